// libFuzzer target of the table file: every input is a whole DBF file (header,
// field descriptors and records), opened through the exports and then read
// field by field, walked, appended to, written, indexed, sought and closed.
// Nothing a file holds may make the library read or write out of bounds, hang
// or leak.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "table/table.h"
#include "tabula32.h"

using namespace tabula;

namespace {

// Reads every field of the current record through every read call.
void read_fields(TableHandle *h, int count) {
  for (int i = 1; i <= count && i <= 64; ++i) {
    const int32_t ref = field_ref_by_position(i);
    (void)gdFieldWidth(h, ref);
    (void)gdFieldType(h, ref);
    if (const char *text = gdFieldValueStr(h, ref)) (void)std::strlen(text);
    if (const char *text = gdFieldValueStrTrimmed(h, ref)) (void)std::strlen(text);
    (void)gdFieldValueDouble(h, ref);
    (void)gdFieldValueLong(h, ref);
    (void)gdFieldValueChar(h, ref);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (fuzz::setup_scratch("tabula-fuzz-dbf"), true);
  (void)ready;
  const std::string table = fuzz::scratch("F.DBF");
  fuzz::write_bytes(table, data, size);
  std::remove(fuzz::scratch("FX.NDX").c_str());

  TableHandle *h = gdOpenStd(table.c_str(), 0, 0);
  if (h == nullptr) return 0;
  table_select(h->area);
  const int fields = field_count();
  const int count = gdReccount(h);
  if (gdGoTop(h) >= 0) read_fields(h, fields);
  for (int i = 0; i < 4 && !gdEof(h); ++i) gdSkip(h, 1);
  read_fields(h, fields);
  gdGoBottom(h);
  gdSkip(h, -2);
  gdGoRecno(h, count / 2 + 1);
  read_fields(h, fields);
  gdDeleted(h);

  // Writes: a new record, a rewrite, a clone.
  if (gdAddNew(h) == 0 && fields > 0) {
    gdSetFieldValueStr(h, field_ref_by_position(1), "fuzzed value");
    gdSetFieldValueDouble(h, field_ref_by_position(fields), -12.5);
    gdSetFieldValueChar(h, field_ref_by_position((fields + 1) / 2), 'T');
  }
  gdGoRecno(h, 1);
  if (fields > 0) gdSetFieldValueLong(h, field_ref_by_position(1), 42);
  gdClone(h);

  // An index over the first field (its descriptor's name, as read), then seeks.
  if (fields > 0 && count < 5000) {
    const FieldDesc *d = field_desc(field_ref_by_position(1));
    char expression[16] = {};
    std::memcpy(expression, d->field_name, 10);
    if (gdIndexOn(h, expression, fuzz::scratch("FX").c_str()) == 0) {
      gdSeekStr(h, "fuzzed");
      gdSeekDouble(h, 42.0);
      gdGoTop(h);
      gdSkip(h, 3);
      gdSkip(h, -1);
    }
  }
  gdDelete(h);
  gdRecall(h);
  gdClose(h);
  return 0;
}
