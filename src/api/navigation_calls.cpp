// Exported navigation and seek calls. Each one follows the handle frame (the
// handle's table becomes the selected table), calls one engine operation and
// returns its result unchanged, except the seeks, which turn the engine's seek
// result into the handle's found flag.
#include "api/api.h"
#include "index/index.h"
#include "table/table.h"
#include "tabula32.h"

namespace {

// The found flag of a seek result: 1 found, 2 found on a shorter text, else 0.
int found_flag(int seek_result) {
  switch (seek_result) {
    case tabula::kSeekFound:
      return 1;
    case tabula::kSeekPrefix:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

using namespace tabula;

extern "C" {

TABULA_API int TABULA_CALL gdGoTop(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  return go_top();
}

TABULA_API int TABULA_CALL gdGoBottom(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  return go_bottom();
}

TABULA_API int TABULA_CALL gdSkip(TableHandle *h, int32_t n) {
  if (handle_frame(h) < 0) return -1;
  return skip(n);
}

// A handle without a table reads as standing at both ends, so that a host loop
// waiting for the end of file comes to an end.
TABULA_API int TABULA_CALL gdEof(TableHandle *h) {
  if (handle_frame(h) < 0) return 1;
  return at_eof();
}

TABULA_API int TABULA_CALL gdBof(TableHandle *h) {
  if (handle_frame(h) < 0) return 1;
  return at_bof();
}

TABULA_API int TABULA_CALL gdGoRecno(TableHandle *h, int32_t recno) {
  if (handle_frame(h) < 0) return -1;
  if (recno > 0 && recno <= record_count()) return record_go(recno);
  return go_top();
}

TABULA_API int TABULA_CALL gdSeekStr(TableHandle *h, const char *key) {
  if (handle_frame(h) < 0) return 0;
  h->found = found_flag(seek_text(key != nullptr ? key : ""));
  return h->found;
}

TABULA_API int TABULA_CALL gdSeekDouble(TableHandle *h, double key) {
  if (handle_frame(h) < 0) return 0;
  h->found = found_flag(seek_double(key));
  return h->found;
}

// A null handle has sought nothing: 0, as every other call takes NULL.
TABULA_API int TABULA_CALL gdFound(TableHandle *h) { return h == nullptr ? 0 : h->found; }

}  // extern "C"
