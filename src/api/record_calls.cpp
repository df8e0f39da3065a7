// The exported field and record calls: thin calls through the handle frame
// to one engine operation each.
#include <cstring>

#include "api/api.h"
#include "api/exports.h"
#include "table/table.h"

using namespace tabula;

namespace {
// The handle frame; exports return `refused` when it fails.
#define FRAME_OR(refused) \
  if (handle_frame(h) != 0) return refused
}  // namespace

extern "C" {

TABULA_API int32_t TABULA_CALL gdFieldRef(TableHandle *h, const char *field_name) {
  FRAME_OR(-1);
  if (field_name == nullptr) return -1;
  // At most the longest field name is passed on: a longer name is cut.
  char name[11];
  copy_text(name, field_name, 10);
  return f4ref(name);
}

TABULA_API int TABULA_CALL gdFieldWidth(TableHandle *h, int32_t field) {
  FRAME_OR(-1);
  return field_width(field);
}

TABULA_API char TABULA_CALL gdFieldType(TableHandle *h, int32_t field) {
  FRAME_OR('\0');
  return field_type(field);
}

TABULA_API const char *TABULA_CALL gdFieldValueStr(TableHandle *h, int32_t field) {
  FRAME_OR(nullptr);
  return field_text(field);
}

TABULA_API const char *TABULA_CALL gdFieldValueStrTrimmed(TableHandle *h, int32_t field) {
  FRAME_OR(nullptr);
  char *text = field_text(field);
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return text;
}

TABULA_API double TABULA_CALL gdFieldValueDouble(TableHandle *h, int32_t field) {
  FRAME_OR(0.0);
  if (field < 0) return 0.0;
  return field_double(field);
}

TABULA_API int32_t TABULA_CALL gdFieldValueLong(TableHandle *h, int32_t field) {
  FRAME_OR(0);
  return field_long(field);
}

TABULA_API int TABULA_CALL gdFieldValueChar(TableHandle *h, int32_t field) {
  FRAME_OR(0);
  return field_char(field);
}

TABULA_API int TABULA_CALL gdSetFieldValueStr(TableHandle *h, int32_t field, const char *text) {
  FRAME_OR(-1);
  return field_set_text(field, text ? text : "");
}

TABULA_API int TABULA_CALL gdSetFieldValueDouble(TableHandle *h, int32_t field, double value) {
  FRAME_OR(-1);
  return field_set_double(field, value);
}

TABULA_API int TABULA_CALL gdSetFieldValueLong(TableHandle *h, int32_t field, int32_t value) {
  FRAME_OR(-1);
  return field_set_long(field, value);
}

TABULA_API int TABULA_CALL gdSetFieldValueChar(TableHandle *h, int32_t field, char c) {
  FRAME_OR(-1);
  return field_set_char(field, c);
}

// gdRecno and gdGetBookmark are one function under two names.
TABULA_API int32_t TABULA_CALL gdRecno(TableHandle *h) {
  FRAME_OR(0);
  return record_number();
}
TABULA_SECOND_NAME(int32_t, gdGetBookmark, gdRecno, (TableHandle * h), (h))

TABULA_API int TABULA_CALL gdSetBookmark(TableHandle *h, int32_t bookmark) {
  FRAME_OR(-1);
  return record_go(bookmark);
}

TABULA_API void TABULA_CALL gdFreeBookmark(TableHandle *, int32_t) {}

TABULA_API int32_t TABULA_CALL gdReccount(TableHandle *h) {
  FRAME_OR(-1);
  return record_count();
}

TABULA_API int TABULA_CALL gdAddNew(TableHandle *h) {
  FRAME_OR(-1);
  return record_add_blank();
}

// gdUpdate and gdEdit are one function under two names: field writes already
// reach the file, so there is nothing left to do.
TABULA_API void TABULA_CALL gdUpdate(TableHandle *) {}
TABULA_SECOND_NAME(void, gdEdit, gdUpdate, (TableHandle * h), (h))

TABULA_API void TABULA_CALL gdBlank(TableHandle *h) {
  if (handle_frame(h) != 0) return;
  record_blank();
}

TABULA_API int TABULA_CALL gdClone(TableHandle *h) {
  FRAME_OR(-1);
  // Without a current record (the end-of-file position, a failed read or
  // append, a move to record 0) there is nothing to write back: the buffer is
  // appended as it is, instead of being written over a record or past the end.
  if (has_current_record()) {
    int r = record_write(record_number());
    if (r < 0) return r;
  }
  return record_append();
}

}  // extern "C"
