// libFuzzer target of the index file: every input is a whole NDX file, attached
// to a fixed table whose fields its key expression may name (NAME C 10, NUM
// N 8.2, DAY D, CODE C 7), then sought, walked both ways, given new keys by
// appends and rewrites, checked and closed. The table is written afresh for
// every input. Nothing an index file holds may make the library read or write
// out of bounds, hang or leak.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "index/index.h"
#include "table/table.h"
#include "tabula32.h"

using namespace tabula;

namespace {

std::vector<uint8_t> g_table;  // the pristine table file

std::vector<uint8_t> read_all(const std::string &path) {
  std::vector<uint8_t> out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

bool setup() {
  fuzz::setup_scratch("tabula-fuzz-ndx");
  FieldDesc rows[4] = {};
  const struct {
    const char *name;
    char type;
    int width, decimals;
  } fields[4] = {{"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 2}, {"DAY", 'D', 8, 0}, {"CODE", 'C', 7, 0}};
  for (int i = 0; i < 4; ++i) {
    copy_text(rows[i].field_name, fields[i].name, 10);
    rows[i].field_type = fields[i].type;
    rows[i].width = static_cast<int16_t>(fields[i].width);
    rows[i].decimals = static_cast<int16_t>(fields[i].decimals);
  }
  const std::string table = fuzz::scratch("T.DBF");
  if (table_create(table.c_str(), 4, rows, 0) < 0 || table_close() != 0) std::abort();
  TableHandle *h = gdOpenStd(table.c_str(), 0, 0);
  if (h == nullptr) std::abort();
  for (int i = 0; i < 40; ++i) {
    char text[16];
    if (gdAddNew(h) != 0) std::abort();
    std::snprintf(text, sizeof text, "K%03d", (i * 37) % 41);
    gdSetFieldValueStr(h, gdFieldRef(h, "NAME"), text);
    gdSetFieldValueDouble(h, gdFieldRef(h, "NUM"), (i - 20) * 1.25);
    std::snprintf(text, sizeof text, "19%02d0%d1%d", 50 + i, 1 + i % 9, i % 10);
    gdSetFieldValueStr(h, gdFieldRef(h, "DAY"), text);
    gdSetFieldValueStr(h, gdFieldRef(h, "CODE"), text + 1);
  }
  gdClose(h);
  g_table = read_all(table);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = setup();
  (void)ready;
  const std::string table = fuzz::scratch("T.DBF");
  fuzz::write_bytes(table, g_table.data(), g_table.size());
  fuzz::write_bytes(fuzz::scratch("F.NDX"), data, size);

  TableHandle *h = gdOpenStd(table.c_str(), 0, 0);
  if (h == nullptr) std::abort();
  if (gdSetIndex(h, fuzz::scratch("F.NDX").c_str()) != 0) {
    gdClose(h);
    return 0;
  }
  gdSeekStr(h, "K017");
  gdSeekStr(h, "K");
  gdSeekDouble(h, 2.5);
  gdSeekStr(h, "19550614");
  gdGoTop(h);
  for (int i = 0; i < 50 && !gdEof(h); ++i) gdSkip(h, 1);
  gdGoBottom(h);
  for (int i = 0; i < 10 && !gdBof(h); ++i) gdSkip(h, -1);
  gdSkip(h, 7);
  // New keys: an append and rewrites of every field a key may use.
  if (gdAddNew(h) == 0) {
    gdSetFieldValueStr(h, gdFieldRef(h, "NAME"), "K020");
    gdSetFieldValueDouble(h, gdFieldRef(h, "NUM"), -3.75);
    gdSetFieldValueStr(h, gdFieldRef(h, "DAY"), "20000229");
    gdSetFieldValueStr(h, gdFieldRef(h, "CODE"), "X1");
  }
  gdGoRecno(h, 5);
  gdSetFieldValueStr(h, gdFieldRef(h, "NAME"), "K999");
  gdSetFieldValueDouble(h, gdFieldRef(h, "NUM"), 99.5);
  gdGoRecno(h, 12);
  gdDelete(h);
  table_select(h->area);
  for (int i = selected_area_record()->first_index; i >= 0; i = index_next_in_area(i))
    index_check(i, kCheckRecords, nullptr, nullptr);
  gdClose(h);
  return 0;
}
