// Table handles: the frame every export follows, and the calls that make and
// end handles.
#include <cstdio>
#include <cstring>

#include "api/api.h"
#include "index/index.h"
#include "runtime/runtime.h"
#include "table/table.h"

namespace tabula {

int32_t remembered_area = -1;

namespace {

// The library's own part of a handle, behind what the host sees.
struct HandleBlock {
  TableHandle handle;
  uint32_t open_serial;  // open_serial of the area the handle was bound to
};

HandleBlock *block_of(TableHandle *h) { return reinterpret_cast<HandleBlock *>(h); }

// The settings every exported open imposes: reads take no lock, and a refused
// lock waits and asks the user.
void impose_open_settings() {
  set_read_lock_mode(2);
  set_lock_retry(1);
}

// Names that the handle or the derived index name could not hold are refused.
bool name_too_long(const char *name) {
  if (std::strlen(name) < static_cast<size_t>(kNameRefused)) return false;
  report_error(ErrorCode::kOpeningFile, {"File Name Too Long"});
  return true;
}

}  // namespace

int handle_frame(TableHandle *h) {
  if (h == nullptr) return -1;
  if (remembered_area != h->area) {
    remembered_area = h->area;
    table_select(h->area);
  }
  // A handle whose table was closed under it (a create that replaced it) names
  // no open table, or another one; refuse to act rather than act on that.
  if (h->area < 0 || workspace.selected_area != h->area || !area_is_open(h->area) ||
      area_record(h->area)->open_serial != block_of(h)->open_serial) {
    remembered_area = -1;
    return -1;
  }
  return 0;
}

void handle_bind(TableHandle *h, int32_t area) {
  h->area = area;
  block_of(h)->open_serial = area_is_open(area) ? area_record(area)->open_serial : 0;
  remembered_area = area;
}

void handle_free(TableHandle *h) { mem_free(block_of(h)); }

void slot_attach(TableHandle *h, const char *index_file, int ref) {
  TableSlot &slot = h->slots[h->slot_count];
  copy_text(slot.name, index_file, TABULA_NAME_LENGTH - 1);
  slot.ref = ref;
  h->slot_count += 1;
  h->order = h->slot_count;
}

TableHandle *handle_new(const char *name, int32_t area) {
  auto *block = static_cast<HandleBlock *>(mem_alloc(sizeof(HandleBlock)));
  TableHandle *h = &block->handle;
  h->found = 0;
  copy_text(h->name, name, TABULA_NAME_LENGTH - 1);
  h->slot_count = 0;
  h->order = 0;
  for (auto &slot : h->slots) {
    slot.name[0] = '\0';
    slot.ref = -1;
  }
  handle_bind(h, area);
  return h;
}

}  // namespace tabula

using namespace tabula;

extern "C" {

TABULA_API TableHandle *TABULA_CALL gdCreateStd(const char *name, int id_width, int text_width) {
  impose_open_settings();
  if (name == nullptr || name_too_long(name)) return nullptr;
  FieldDesc rows[4] = {};
  std::strcpy(rows[0].field_name, "ID");
  rows[0].field_type = 'C';
  rows[0].width = static_cast<int16_t>(id_width);
  std::strcpy(rows[1].field_name, "AREA");
  rows[1].field_type = 'N';
  rows[1].width = 17;
  rows[1].decimals = 5;
  std::strcpy(rows[2].field_name, "PERIMETER");
  rows[2].field_type = 'N';
  rows[2].width = 17;
  rows[2].decimals = 5;
  std::strcpy(rows[3].field_name, "TEXT");
  rows[3].field_type = 'C';
  rows[3].width = static_cast<int16_t>(text_width);
  int count = static_cast<int16_t>(text_width) > 0 ? 4 : 3;
  remembered_area = -1;
  int area = table_create(name, count, rows, 0);
  if (area < 0) return nullptr;
  return handle_new(name, area);
}

TABULA_API TableHandle *TABULA_CALL gdOpenStd(const char *name, int, int) {
  impose_open_settings();
  remembered_area = -1;
  if (name == nullptr || name_too_long(name)) return nullptr;
  int area = table_open(name);
  if (area < 0) return nullptr;
  return handle_new(name, area);
}

TABULA_API TableHandle *TABULA_CALL gdOpen(const char *name, int, int) {
  impose_open_settings();
  remembered_area = -1;
  if (name == nullptr || name_too_long(name)) return nullptr;
  int area = table_open(name);
  if (area < 0) return nullptr;
  char index_file[kNameBufferSize];
  std::snprintf(index_file, sizeof index_file, "%s.NDX", name);
  int ref =
      file_readable(index_file) ? index_open(name) : index_create(name, TABULA_ELEMENT_KEY, 0, 0);
  if (ref < 0) {
    table_close();
    return nullptr;
  }
  TableHandle *h = handle_new(name, area);
  slot_attach(h, name, ref);
  return h;
}

TABULA_API void TABULA_CALL gdClose(TableHandle *h) {
  if (h == nullptr) return;
  if (handle_frame(h) == 0) table_close();
  remembered_area = h->area;
  handle_free(h);
}

}  // extern "C"
