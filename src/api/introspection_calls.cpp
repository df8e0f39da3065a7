// Introspection of a handle's table and indexes, the last error report and
// the library's version: what a host needs to learn about what it opened
// without reading the files itself, and to act on a failure without parsing
// the text of its message.
#include <cstddef>
#include <cstring>

#include "api/api.h"
#include "index/index.h"
#include "runtime/runtime.h"
#include "table/dbf_format.h"
#include "table/table.h"
#include "tabula32.h"

using namespace tabula;

namespace {

// Each structure's first version ends within its _SIZE_1 bytes; a later
// version adds members after them only.
static_assert(offsetof(TabulaFieldInfo, ref) + sizeof(int32_t) <= TABULA_FIELD_INFO_SIZE_1);
static_assert(sizeof(TabulaFieldInfo) == TABULA_FIELD_INFO_SIZE_1);
static_assert(offsetof(TabulaTableInfo, file_name) + TABULA_NAME_LENGTH <=
              TABULA_TABLE_INFO_SIZE_1);
static_assert(sizeof(TabulaTableInfo) == TABULA_TABLE_INFO_SIZE_1);
static_assert(offsetof(TabulaIndexInfo, key_expression) + ndx::kKeyExpressionSize + 1 <=
              TABULA_INDEX_INFO_SIZE_1);
static_assert(sizeof(TabulaIndexInfo) == TABULA_INDEX_INFO_SIZE_1);

// Whether the host's structure can take this version's members: its size
// says at least the first version's.
template <typename Info>
bool acceptable(const Info *info, int32_t first_size) {
  return info != nullptr && info->size >= first_size;
}

// Copies what the host's structure holds room for of `filled` (the library's
// structure, all of it set) into `info`, and sets its size to the bytes filled.
template <typename Info>
void deliver(Info *info, Info &filled) {
  const size_t room = static_cast<size_t>(info->size);
  const size_t n = room < sizeof(Info) ? room : sizeof(Info);
  filled.size = static_cast<int32_t>(n);
  std::memcpy(info, &filled, n);
}

// Copies at most `limit` characters of `from` (which need not be terminated
// within them) into `to`, zero-filling the rest of its limit + 1 bytes.
void copy_bounded(char *to, const char *from, size_t limit) {
  std::memset(to, 0, limit + 1);
  size_t n = 0;
  while (n < limit && from[n] != '\0') ++n;
  std::memcpy(to, from, n);
}

}  // namespace

extern "C" {

TABULA_API const char *TABULA_CALL tabula_version(void) { return TABULA_VERSION; }

TABULA_API int TABULA_CALL tabula_field_count(TableHandle *h) {
  if (handle_frame(h) != 0) return -1;
  return area_record(h->area)->field_count;
}

TABULA_API int TABULA_CALL tabula_field_info(TableHandle *h, int position, TabulaFieldInfo *info) {
  if (handle_frame(h) != 0 || !acceptable(info, TABULA_FIELD_INFO_SIZE_1)) return -1;
  const DatabaseArea *a = area_record(h->area);
  if (position < 0 || position >= a->field_count) return -1;
  const FieldDesc &f = a->fields[position];
  TabulaFieldInfo filled{};
  copy_bounded(filled.name, f.field_name, sizeof filled.name - 1);
  filled.type = f.field_type;
  filled.width = f.width;
  filled.decimals = f.decimals;
  filled.ref = field_ref(h->area, position);
  deliver(info, filled);
  return 0;
}

TABULA_API int TABULA_CALL tabula_table_info(TableHandle *h, TabulaTableInfo *info) {
  if (handle_frame(h) != 0 || !acceptable(info, TABULA_TABLE_INFO_SIZE_1)) return -1;
  const int count = record_count();
  if (count < 0) return -1;
  const DatabaseArea *a = area_record(h->area);
  TabulaTableInfo filled{};
  filled.field_count = a->field_count;
  filled.record_count = count;
  filled.record_length = a->record_length;
  filled.header_length = a->header_length;
  filled.year = dbf::kDateYearBase + a->date[0];
  filled.month = a->date[1];
  filled.day = a->date[2];
  copy_bounded(filled.file_name, a->name, TABULA_NAME_LENGTH - 1);
  deliver(info, filled);
  return 0;
}

TABULA_API int TABULA_CALL tabula_index_info(TableHandle *h, int slot, TabulaIndexInfo *info) {
  if (handle_frame(h) != 0 || !acceptable(info, TABULA_INDEX_INFO_SIZE_1)) return -1;
  if (slot < 1 || slot > h->slot_count) return -1;
  const int ref = h->slots[slot - 1].ref;
  if (ref < 0 || !index_is_open(ref)) return -1;
  const IndexFile *ix = index_record(ref);
  if (ix->area != h->area) return -1;
  TabulaIndexInfo filled{};
  filled.key_length = ndx_key_length(ix);
  filled.unique = ndx_unique(ix);
  filled.key_type = ix->key_type;
  copy_bounded(filled.file_name, ix->name, TABULA_NAME_LENGTH - 1);
  copy_bounded(filled.key_expression,
               reinterpret_cast<const char *>(ix->header + ndx::kKeyExpressionOffset),
               ndx::kKeyExpressionSize);
  deliver(info, filled);
  return 0;
}

TABULA_API int TABULA_CALL tabula_last_error(void) { return last_error_code(); }

TABULA_API const char *TABULA_CALL tabula_last_error_message(void) {
  const char *message = error_message_text(last_error_code());
  return message != nullptr ? message : "";
}

TABULA_API const char *TABULA_CALL tabula_last_error_context(int line) {
  return last_error_context(line);
}

TABULA_API void TABULA_CALL tabula_clear_last_error(void) { last_error_clear(); }

}  // extern "C"
