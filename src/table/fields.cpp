// Fields of the current record: lookup by name, descriptors, reads and writes.
//
// A field reference number is the area's reference number x 65,536 + the
// field's position (from 0); it stays valid while its table is open and does
// not depend on the selection. Every write goes through d4changed at once, so a
// change reaches the table (or its record buffers) within the same call.
#include <cstring>

#include "table/table.h"

namespace tabula {

namespace {

constexpr int kFieldTextLimit = 256;
char field_text_buffer[kFieldTextLimit + 1];

DatabaseArea *area_of(int32_t ref, int *position) {
  if (ref < 0) return nullptr;
  int area = field_ref_area(ref);
  int pos = field_ref_position(ref);
  if (!area_is_open(area)) return nullptr;
  DatabaseArea *a = area_record(area);
  if (pos >= a->field_count || a->record == nullptr) return nullptr;
  *position = pos;
  return a;
}

}  // namespace

// Finds a field of the selected table by name. The name is taken up to its
// first blank (at most 10 characters). A field whose stored name is exactly
// that is taken first; else the first whose name matches it without regard to
// case, so that names stored in lower or mixed case (as other programs write
// them: "name", "pop_est") are found as "NAME" and "name" alike.
int32_t f4ref(const char *name) {
  if (selected_area_record() == nullptr)
    return fail(ErrorCode::kNoOpenDatabase, {"When Calling 'f4ref()'"});
  char wanted[11] = {0};
  for (int i = 0; i < 10 && name[i]; ++i) wanted[i] = name[i];
  if (wanted[0] == ' ' || wanted[0] == '\0') return -1;
  int length = 0;
  while (length < 10 && wanted[length] != ' ' && wanted[length] != '\0') ++length;
  DatabaseArea *a = selected_area_record();
  for (const bool exact : {true, false}) {
    for (int i = 0; i < a->field_count; ++i) {
      const char *stored = a->fields[i].field_name;
      int k = 0;
      while (k < length && (exact ? stored[k] == wanted[k]
                                  : upper_case_char(static_cast<unsigned char>(stored[k])) ==
                                        upper_case_char(static_cast<unsigned char>(wanted[k]))))
        ++k;
      if (k < length) continue;
      if (length == 10 || stored[length] == ' ' || stored[length] == '\0')
        return field_ref(workspace.selected_area, i);
    }
  }
  return -1;
}

int32_t field_ref_by_position(int n) {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr || n < 1 || n > a->field_count) return -1;
  return field_ref(workspace.selected_area, n - 1);
}

int field_count() {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  return a->field_count;
}

const FieldDesc *field_desc(int32_t ref) {
  int pos = 0;
  DatabaseArea *a = area_of(ref, &pos);
  return a ? &a->fields[pos] : nullptr;
}

int field_width(int32_t ref) {
  const FieldDesc *f = field_desc(ref);
  return f ? f->width : -1;
}

char field_type(int32_t ref) {
  const FieldDesc *f = field_desc(ref);
  return f ? f->field_type : '\0';
}

int field_decimals(int32_t ref) {
  const FieldDesc *f = field_desc(ref);
  return f ? f->decimals : -1;
}

char *field_pointer(int32_t ref) {
  int pos = 0;
  DatabaseArea *a = area_of(ref, &pos);
  return a ? a->record + a->fields[pos].offset : nullptr;
}

char *field_pointer_for_write(int32_t ref) {
  int pos = 0;
  DatabaseArea *a = area_of(ref, &pos);
  if (a == nullptr) {
    report_error(ErrorCode::kOverwrittenMemory, {"Illegal Field Reference Number"});
    return nullptr;
  }
  // Only the stored record of the current position is written back. On the
  // end-of-file position the buffer is the blank phantom record; after a
  // failed read or append, or a move to record 0, it holds no record either.
  if (buffer_holds_current_record(a)) a->changed = 1;
  return a->record + a->fields[pos].offset;
}

char *field_text(int32_t ref) {
  const FieldDesc *f = field_desc(ref);
  if (f == nullptr) return nullptr;
  int n = f->width < kFieldTextLimit ? f->width : kFieldTextLimit;
  std::memcpy(field_text_buffer, field_pointer(ref), static_cast<size_t>(n));
  field_text_buffer[n] = '\0';
  return field_text_buffer;
}

double field_double(int32_t ref) {
  const FieldDesc *f = field_desc(ref);
  if (f == nullptr) return 0.0;
  const char *p = field_pointer(ref);
  if (f->field_type == 'D') {
    // Eight characters; a date field of another width (a file of another
    // program may declare one) is read blank-padded or cut, never beyond it.
    char date[9];
    std::memset(date, ' ', 8);
    date[8] = '\0';
    std::memcpy(date, p, static_cast<size_t>(f->width < 8 ? (f->width < 0 ? 0 : f->width) : 8));
    double julian = 0.0;
    if (date_to_julian(date, &julian) == -1) return 0.0;
    return julian;
  }
  return text_to_double(p, f->width);
}

int32_t field_long(int32_t ref) {
  const FieldDesc *f = field_desc(ref);
  if (f == nullptr) return 0;
  return text_to_long(field_pointer(ref), f->width);
}

int field_char(int32_t ref) {
  const char *p = field_pointer(ref);
  if (p == nullptr) return 0;
  return static_cast<signed char>(*p);
}

int field_set_text(int32_t ref, const char *text) {
  char *p = field_pointer_for_write(ref);
  if (p == nullptr) return -1;
  size_t w = static_cast<size_t>(field_width(ref));
  size_t n = std::strlen(text);
  if (n > w) n = w;
  std::memcpy(p, text, n);
  std::memset(p + n, ' ', w - n);
  return d4changed(field_ref_area(ref));
}

int field_set_double(int32_t ref, double value) {
  char *p = field_pointer_for_write(ref);
  if (p == nullptr) return -1;
  const FieldDesc *f = field_desc(ref);
  if (f->field_type == 'D') {
    // The date's eight characters, as far as the field reaches.
    char date[9];
    C3DT_DBF(date, &value);
    const int n = f->width < 8 ? f->width : 8;
    std::memcpy(p, date, static_cast<size_t>(n));
    if (f->width > 8) std::memset(p + 8, ' ', static_cast<size_t>(f->width - 8));
  } else {
    // The conversion makes at most 128 characters; a wider (character) field
    // gets them right-aligned.
    int n = f->width < 128 ? f->width : 128;
    const char *text = double_to_text(value, n, f->decimals);
    std::memset(p, ' ', static_cast<size_t>(f->width - n));
    std::memcpy(p + (f->width - n), text, static_cast<size_t>(n));
  }
  return d4changed(field_ref_area(ref));
}

int field_set_long(int32_t ref, int32_t value) {
  return field_set_double(ref, static_cast<double>(value));
}

int field_set_char(int32_t ref, int c) {
  char *p = field_pointer_for_write(ref);
  if (p == nullptr) return -1;
  std::memset(p, ' ', static_cast<size_t>(field_width(ref)));
  *p = static_cast<char>(c);
  return d4changed(field_ref_area(ref));
}

}  // namespace tabula
