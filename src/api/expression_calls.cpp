// Exported checking and evaluation of dBASE expressions against a table: the
// parser and the evaluator of the index keys, reached through a handle.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/api.h"
#include "expr/expr.h"
#include "runtime/runtime.h"
#include "table/table.h"
#include "tabula32.h"

using namespace tabula;

namespace {

// One table a compiled expression reads: its area and the serial number of
// the open that made the area, which tells a closed (or reopened) table apart.
struct TableRead {
  int32_t area;
  uint32_t serial;
};

}  // namespace

// The host's compiled expression: one block from mem_alloc, this header and
// then `table_count` TableRead entries. The program is a block of its own.
struct TabulaExpression {
  CompiledExpression *program;
  int32_t type;  // 'C', 'N', 'D' or 'L'
  int32_t table_count;
};

namespace {

TableRead *tables_of(TabulaExpression *e) { return reinterpret_cast<TableRead *>(e + 1); }

// The type letter a host sees for an engine value type: numeric field texts
// are numbers, julian day numbers dates.
int32_t host_type(int32_t type) {
  if (type == kTypeNumericText) return kTypeNumber;
  if (type == kTypeJulian) return kTypeDateText;
  return type;
}

const char *program_text(const CompiledExpression *program) {
  return reinterpret_cast<const char *>(program) + 8;
}

// The first instruction of a program (after the source item and home area).
const char *first_instruction(const CompiledExpression *program) {
  const auto *p = reinterpret_cast<const char *>(program);
  return p + 12 + get_i32(p + 4);
}

int32_t home_area_of(const CompiledExpression *program) {
  const auto *p = reinterpret_cast<const char *>(program);
  return get_i32(p + 8 + get_i32(p + 4));
}

// Calls `visit` with the area of every field operand of the program.
template <typename Visit>
void for_each_field_area(const CompiledExpression *program, Visit visit) {
  const char *p = first_instruction(program);
  for (int32_t code = get_i32(p); code != kCodeEnd; code = get_i32(p)) {
    if (code >= kCodeCharField && code <= kCodeNumericField) {
      visit(field_ref_area(get_i32(p + 4)));
      p += 8;
    } else if (code == kCodeTextConstant) {
      p += 8 + get_i32(p + 4);
    } else if (code == kCodeNumberConstant) {
      p += 12;
    } else {
      p += 4;
    }
  }
}

// The distinct areas the program reads: its home area and those of its
// fields, written into `out` (room for kMaxAreas + 1); returns their count.
int32_t areas_read(const CompiledExpression *program, int32_t *out) {
  int32_t count = 0;
  auto add = [&](int32_t area) {
    if (area < 0) return;
    for (int32_t i = 0; i < count; ++i)
      if (out[i] == area) return;
    if (count <= kMaxAreas) out[count++] = area;
  };
  add(home_area_of(program));
  for_each_field_area(program, add);
  return count;
}

// Compiles `text` on the handle's table (selected by the frame). nullptr when
// it is refused; `failure` then says why.
CompiledExpression *compile_on(const char *text, ExprFailure *failure) {
  CompiledExpression *program = nullptr;
  if (expr_parse(text, &program) < 0) {
    *failure = expr_parse_failure_detail();
    return nullptr;
  }
  return program;
}

// The length of the value on a blank record of the selected table (whose
// record buffer is restored afterwards), -1 when the evaluation failed.
int32_t length_on_blank_record(const CompiledExpression *program) {
  DatabaseArea *area = selected_area_record();
  const auto length = static_cast<std::size_t>(area->record_length);
  char *saved = static_cast<char *>(mem_alloc(length));
  std::memcpy(saved, area->record, length);
  std::memset(area->record, ' ', length);
  const char *value = e4vary(program);
  std::memcpy(selected_area_record()->record, saved, length);
  mem_free(saved);
  return value == nullptr ? -1 : expr_result_length();
}

// Copies `count` bytes of `value` into the host's buffer, cut to fit.
void copy_out(char *text, int32_t size, const char *value, int32_t count) {
  if (text == nullptr || size <= 0) return;
  const int32_t n = count < size - 1 ? count : size - 1;
  std::memcpy(text, value, static_cast<std::size_t>(n));
  text[n] = 0;
}

}  // namespace

extern "C" {

TABULA_API int TABULA_CALL tabula_expression_check(TableHandle *h, const char *expression,
                                                   char *type, int32_t *length, char *why,
                                                   int32_t why_size, int32_t *position) {
  if (handle_frame(h) < 0) return -1;
  ExprFailure failure{};
  CompiledExpression *program = compile_on(expression, &failure);
  if (program == nullptr) {
    if (why != nullptr && why_size > 0)
      std::snprintf(why, static_cast<std::size_t>(why_size), "%s", failure.why);
    if (position != nullptr) *position = failure.position;
    return failure.code;
  }
  const int32_t value_type = host_type(expr_result_type());
  int32_t value_length = 1;
  if (value_type == kTypeText)
    value_length = length_on_blank_record(program);
  else if (value_type != kTypeLogical)
    value_length = 8;
  mem_free(program);
  if (type != nullptr) *type = static_cast<char>(value_type);
  if (length != nullptr) *length = value_length;
  if (position != nullptr) *position = -1;
  if (why != nullptr && why_size > 0) why[0] = 0;
  return 0;
}

TABULA_API TabulaExpression *TABULA_CALL tabula_expression_compile(TableHandle *h,
                                                                   const char *expression) {
  if (handle_frame(h) < 0) return nullptr;
  ExprFailure failure{};
  CompiledExpression *program = compile_on(expression, &failure);
  if (program == nullptr) {
    if (!failure.reported) {
      if (expression != nullptr)
        report_error(failure.code, {failure.why, "Expression:", expression});
      else
        report_error(failure.code, {failure.why});
    }
    return nullptr;
  }
  const int32_t type = host_type(expr_result_type());
  int32_t areas[kMaxAreas + 1];
  const int32_t count = areas_read(program, areas);
  auto *e = static_cast<TabulaExpression *>(
      mem_alloc(sizeof(TabulaExpression) + sizeof(TableRead) * static_cast<std::size_t>(count)));
  e->program = program;
  e->type = type;
  e->table_count = count;
  for (int32_t i = 0; i < count; ++i)
    tables_of(e)[i] = {areas[i], area_record(areas[i])->open_serial};
  return e;
}

TABULA_API int TABULA_CALL tabula_expression_evaluate(TabulaExpression *expression, char *text,
                                                      int32_t size, int32_t *length,
                                                      double *number) {
  if (expression == nullptr) return -1;
  // The field references name areas by number: a table closed since (or an
  // area reused by another open) must never be read through them.
  for (int32_t i = 0; i < expression->table_count; ++i) {
    const TableRead &t = tables_of(expression)[i];
    if (!area_is_open(t.area) || area_record(t.area)->open_serial != t.serial)
      return fail(ErrorCode::kNoDatabaseInExpression, {program_text(expression->program)});
  }
  const char *value = expr_key_value(expression->program);
  if (value == nullptr) return -1;
  const int32_t type = host_type(expr_result_type());
  int32_t value_length = 0;
  double value_number = 0;
  switch (type) {
    case kTypeText:
      value_length = expr_result_length();
      copy_out(text, size, value, value_length);
      break;
    case kTypeDateText: {
      value_length = 8;
      copy_out(text, size, value, 8);
      double julian = 0;
      if (date_to_julian(value, &julian) == -1) julian = 0;
      value_number = julian;
      break;
    }
    case kTypeNumber:
      std::memcpy(&value_number, value, sizeof value_number);
      copy_out(text, size, "", 0);
      break;
    default: {  // kTypeLogical
      int32_t logical = 0;
      std::memcpy(&logical, value, sizeof logical);
      value_number = logical != 0 ? 1 : 0;
      value_length = 1;
      copy_out(text, size, logical != 0 ? "T" : "F", 1);
      break;
    }
  }
  if (length != nullptr) *length = value_length;
  if (number != nullptr) *number = value_number;
  return type;
}

TABULA_API void TABULA_CALL tabula_expression_free(TabulaExpression *expression) {
  if (expression == nullptr) return;
  mem_free(expression->program);
  mem_free(expression);
}

}  // extern "C"
