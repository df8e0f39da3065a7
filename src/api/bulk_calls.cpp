// Index creation, reindex and the bulk modes of a handle: scan (the table
// reopened for exclusive use, read through large record buffers) and populate
// (appends with no index open, every index rebuilt at the end).
//
// Each bracket call closes and reopens the handle's table, so the handle's
// area and its slots' reference numbers change; the handle itself stays valid.
// A slot whose index is not open holds a negative reference number. When the
// table cannot be opened again at all, the handle's area becomes -1, every
// slot's reference number -1, and nothing more runs: the call returns a
// negative result.
#include <strings.h>

#include <cstring>

#include "api/api.h"
#include "index/index.h"
#include "runtime/runtime.h"
#include "table/table.h"

namespace tabula {

namespace {

// The key of the index in slot 1 of a handle made by gdOpen.
constexpr const char *kSectionIdKey = "SECTION+ID";

// Record buffering of a scan: 500 records in 25 slots of 20 records, above
// the arena mark.
constexpr int kScanRecords = 500;
constexpr int kScanSlots = 25;
constexpr int kScanRecordsPerBlock = 20;

// 1 when the handle has a slot 1 to open or create. A handle from gdOpenStd or
// gdCreateStd has none: its slot 1 name would complete to the bare extension.
bool has_slot_one(const TableHandle *h) { return h->slot_count > 0 && h->slots[0].name[0] != '\0'; }

// 1 when slot k's reference number names an open index of the handle's table
// opened from the slot's file. After a reopen a stale number may have been
// given to another index, which must not be closed in its place.
bool slot_index_open(const TableHandle *h, int k) {
  const int ref = h->slots[k].ref;
  if (ref < 0 || !index_is_open(ref) || index_record(ref)->area != h->area) return false;
  char completed[kNameBufferSize];
  name_with_default_extension(completed, h->slots[k].name, ".NDX");
  return strcasecmp(completed, index_name(ref)) == 0;
}

void forget_slots(TableHandle *h, int first) {
  for (int k = first; k < TABULA_SLOT_COUNT; ++k) h->slots[k].ref = -1;
}

// Opens the indexes of slots first .. slot_count - 1 (counted from 0) again, in
// slot order; a failed open leaves a negative number in its slot.
void reopen_slots_in_order(TableHandle *h, int first) {
  for (int k = first; k < h->slot_count; ++k) h->slots[k].ref = index_open(h->slots[k].name);
}

// Closes the handle's table (the frame has selected it) and opens it again:
// for exclusive use first when `exclusive` (falling back to a shared open when
// that is refused), else shared. Binds the handle to the new area and returns
// it; on failure the handle's area and every slot's number become -1 and the
// negative result of the last open is returned.
int reopen_table(TableHandle *h, bool exclusive) {
  table_close();
  int area = exclusive ? table_open_exclusive(h->name) : -1;
  if (area < 0) area = table_open(h->name);
  if (area < 0) {
    handle_bind(h, -1);
    forget_slots(h, 0);
    return area;
  }
  handle_bind(h, area);
  return area;
}

// Creates slot 1's "SECTION+ID" index afresh and makes it control the order.
// A handle without slot 1 is refused: slot 1 gets -1 and so does the result.
int create_slot_one(TableHandle *h) {
  if (!has_slot_one(h)) {
    h->slots[0].ref = -1;
    return -1;
  }
  h->slots[0].ref = index_create(h->slots[0].name, kSectionIdKey, 0, 0);
  h->order = 1;
  return h->slots[0].ref;
}

// The result of gdReindex and gdEndPopulate: slot 1's number, unless the
// rebuild of the other indexes failed (its message has been shown), which the
// host must not take for success.
int rebuild_result(int rebuilt, int slot_one) {
  if (slot_one < 0) return slot_one;
  return rebuilt < 0 ? rebuilt : slot_one;
}

}  // namespace

}  // namespace tabula

using namespace tabula;

extern "C" {

TABULA_API int TABULA_CALL gdIndexOn(TableHandle *h, const char *expression,
                                     const char *index_file) {
  if (handle_frame(h) < 0) return -1;
  if (h->slot_count >= TABULA_SLOT_COUNT) return 1;
  if (index_file == nullptr) return 2;
  const int ref = index_create(index_file, expression, 0, 0);
  if (ref < 0) return 2;
  TableSlot &slot = h->slots[h->slot_count];
  copy_text(slot.name, index_file, TABULA_NAME_LENGTH - 1);
  slot.ref = ref;
  h->slot_count += 1;
  h->order = h->slot_count;
  return 0;
}

TABULA_API int TABULA_CALL gdReindex(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  for (int k = 0; k < h->slot_count; ++k) {
    if (slot_index_open(h, k)) index_close(h->slots[k].ref);
    h->slots[k].ref = -1;
  }
  reopen_slots_in_order(h, 1);
  const int rebuilt = index_rebuild(-1);
  return rebuild_result(rebuilt, create_slot_one(h));
}

TABULA_API int TABULA_CALL gdStartScan(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  if (reopen_table(h, true) < 0) return -1;
  // Only slot 1's index is open during the scan; the others are closed.
  forget_slots(h, 1);
  h->slots[0].ref = has_slot_one(h) ? index_open(h->slots[0].name) : -1;
  buffer_configure(kScanRecords, kScanSlots, 1);
  return buffer_start(kScanRecordsPerBlock);
}

TABULA_API int TABULA_CALL gdEndScan(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  if (reopen_table(h, false) < 0) return -1;
  // From the last slot to slot 1: each open makes its index the controlling
  // one, so slot 1's ends up controlling.
  for (int k = h->slot_count - 1; k >= 0; --k) h->slots[k].ref = index_open(h->slots[k].name);
  if (h->slot_count > 0) h->order = 1;
  remembered_area = h->area;
  return buffer_configure(0, 0, 0);
}

TABULA_API int TABULA_CALL gdStartPopulate(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  const int area = reopen_table(h, true);
  // No index of the table is open while records are appended.
  forget_slots(h, 0);
  return area;
}

TABULA_API int TABULA_CALL gdEndPopulate(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  if (reopen_table(h, false) < 0) return -1;
  reopen_slots_in_order(h, 1);
  const int rebuilt = index_rebuild(-1);
  return rebuild_result(rebuilt, create_slot_one(h));
}

}  // extern "C"
