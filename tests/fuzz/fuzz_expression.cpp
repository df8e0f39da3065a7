// libFuzzer target of the expression engine: every input is an expression text
// that is compiled against a table with fields of every type and, when it
// compiles, evaluated in its plain, key and sort forms and freed.
//
// The tables are created once in a temporary directory that is removed at
// exit. The working directory is restored right after the setup (open tables
// need no path), so relative corpus and artifact paths keep working.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "runtime/runtime.h"
#include "table/table.h"
#include "tabula32.h"

namespace {

using namespace tabula;

std::string g_dir;
int g_parts = -1;

int TABULA_CALL quiet(void *, int, const char *, const char *) { return TABULA_ANSWER_NO; }

FieldDesc field(const char *name, char type, int width, int decimals) {
  FieldDesc row{};
  std::strncpy(row.field_name, name, sizeof row.field_name - 1);
  row.field_type = type;
  row.width = static_cast<int16_t>(width);
  row.decimals = static_cast<int16_t>(decimals);
  return row;
}

void set(const char *name, const char *text) {
  if (field_set_text(f4ref(name), text) != 0) std::abort();
}

void remove_directory() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

bool setup() {
  tabula_set_message_handler(quiet, nullptr);
  char pattern[] = "/tmp/tabula-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_dir = pattern;
  std::atexit(remove_directory);
  const std::string previous = std::filesystem::current_path().string();
  if (chdir(g_dir.c_str()) != 0) std::abort();

  const std::vector<FieldDesc> other = {field("NAME", 'C', 4, 0), field("SIZE", 'N', 3, 0)};
  if (table_create("OTHER", 2, other.data(), 1) < 0 || record_add_blank() != 0) std::abort();
  set("NAME", "oth");
  set("SIZE", " 12");

  const std::vector<FieldDesc> parts = {
      field("NAME", 'C', 5, 0),   field("CODE", 'C', 3, 0),  field("AMOUNT", 'N', 8, 2),
      field("QTY", 'N', 5, 0),    field("RATE", 'F', 10, 3), field("WHEN", 'D', 8, 0),
      field("DATE", 'D', 8, 0),   field("DONE", 'L', 1, 0),  field("NOTE", 'M', 10, 0),
      field("WIDE", 'C', 300, 0),
  };
  g_parts = table_create("PARTS", static_cast<int>(parts.size()), parts.data(), 1);
  if (g_parts < 0) std::abort();
  // Record 1 holds values; record 2 stays blank (blank dates and numbers).
  if (record_add_blank() != 0) std::abort();
  set("NAME", "abc");
  set("CODE", "XY");
  set("AMOUNT", "   -3.50");
  set("QTY", "   41");
  set("RATE", "     2.250");
  set("WHEN", "20000229");
  set("DATE", "1999123x");  // neither a valid date nor blank
  set("DONE", "T");
  set("WIDE", std::string(300, 'w').c_str());
  if (record_add_blank() != 0) std::abort();

  if (chdir(previous.c_str()) != 0) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = setup();
  (void)ready;
  table_select(g_parts);
  if (record_go(size > 0 && (data[0] & 1) ? 2 : 1) < 0) std::abort();

  const std::string text(reinterpret_cast<const char *>(data), size);
  CompiledExpression *program = nullptr;
  const int bytes = expr_parse(text.c_str(), &program);
  if (workspace.selected_area != g_parts) std::abort();
  if (bytes < 0) return 0;
  if (bytes > kExpressionBufferSize - kOperatorStackBytes) std::abort();

  const int type = expr_result_type();
  if (char *value = e4vary(program)) {
    if (expr_result_type() != type || value != workspace.expression_buffer) std::abort();
    if (expr_result_length() < 0 || expr_result_length() >= kExpressionBufferSize) std::abort();
    if (value[expr_result_length()] != 0) std::abort();
  }
  expr_key_value(program);
  expr_sort_key(program);
  if (workspace.selected_area != g_parts) std::abort();
  mem_free(program);
  return 0;
}
