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
#include "table/dbf_format.h"
#include "table/table.h"

namespace tabula {

namespace {

// Record buffering of a scan: 500 records in 25 slots of 20 records, above
// the arena mark.
constexpr int kScanRecords = 500;
constexpr int kScanSlots = 25;
constexpr int kScanRecordsPerBlock = 20;

// Record buffering of a populate: one slot whose block holds as many records
// as fit in at most this many bytes (the largest block the buffers take) and
// in the work arena, but never fewer than two records.
constexpr int kPopulateBlockBytes = 65520;
constexpr int kPopulateMinimumRecords = 2;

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

// Slot 1's index file as it is, when its creation failed or was not tried:
// the handle keeps the index attached (so that its later writes still change
// it, and the host can check and rebuild it). Returns the reference number,
// or -1 (nothing reported) when there is no such file or it does not open.
int attach_slot_one_as_it_is(TableHandle *h) {
  char completed[kNameBufferSize];
  name_with_default_extension(completed, h->slots[0].name, ".NDX");
  const int ref = file_readable(completed) ? index_open(h->slots[0].name) : -1;
  if (ref >= 0) h->slots[0].ref = ref;
  return ref;
}

// Creates slot 1's "SECTION+ID" index afresh and makes it control the order.
// A handle without slot 1 is refused: slot 1 gets -1 and so does the result.
// When the creation fails or a lock is refused, the result is negative and
// slot 1 keeps its file attached as it is, if it opens.
int create_slot_one(TableHandle *h) {
  if (!has_slot_one(h)) {
    h->slots[0].ref = -1;
    return -1;
  }
  const int ref = index_create(h->slots[0].name, TABULA_ELEMENT_KEY, 0, 0);
  h->slots[0].ref = ref;
  h->order = 1;
  if (ref < 0) attach_slot_one_as_it_is(h);
  return ref;
}

// Holds the records appended and written during a populate in the record
// buffers instead of writing each field change at once: only while the
// populate holds the whole table (no other process can read or write it), in
// one slot of one large block, so that appends reach the file a block at a
// time. Everything buffered is written back before the whole-table lock is
// given up (closing the table, or any unlock, writes the slots first). When no
// block of at least two records fits in the work arena, the populate runs
// unbuffered, as it would without this.
void buffer_populate(int area) {
  DatabaseArea *a = area_record(area);
  if (a->lock_state != kWholeTableLock || a->record_length <= 0) return;
  int records = kPopulateBlockBytes / a->record_length;
  const int by_arena = work_arena.size / a->record_length;
  if (by_arena < records) records = by_arena;
  for (; records >= kPopulateMinimumRecords; records -= records / 8 + 1) {
    if (buffer_configure(records, 1, 1) < 0) return;
    if (area_record(area)->buffer_memory != nullptr && buffer_start(records) == 0) return;
  }
  buffer_configure(0, 0, 0);
}

// Ends the buffering of a populate: writes the buffered records back and
// turns buffering off. Buffered appends leave the end-of-file marker out (the
// records reach the file a block at a time); the marker is written after the
// last record here, so that the file ends as unbuffered appends leave it.
// Returns 0, or -1 when writing back failed (its message has been shown).
int end_populate_buffering() {
  DatabaseArea *a = selected_area_record();
  // Only buffers that this table was given (a populate's or a scan's) under
  // the whole-table lock: buffer_configure lays every table's buffers out
  // again, which must not touch a table that has none.
  if (a == nullptr || a->buffer_records <= 0 || a->lock_state != kWholeTableLock) return 0;
  if (buffer_configure(0, 0, 0) < 0) return -1;
  a = selected_area_record();
  const int count = record_count();
  if (count < 0) return -1;
  a = selected_area_record();
  const int64_t end = record_position(a, static_cast<int64_t>(count) + 1);
  if (file_length(a->handle) != end) return 0;
  const char marker = static_cast<char>(dbf::kEndOfFile);
  if (file_seek(a->handle, end) < 0 || write_bytes(a->handle, &marker, 1) < 0) return -1;
  return 0;
}

// The result of gdReindex: slot 1's number, unless the rebuild of the other
// indexes failed (its message has been shown), which the host must not take
// for success.
int rebuild_result(int rebuilt, int slot_one) {
  if (slot_one < 0) return slot_one;
  return rebuilt < 0 ? rebuilt : slot_one;
}

// 1 when the keys of the indexes that were closed during the scan of the
// selected table may have changed: some record was stored or the table was
// compacted since the scan began.
bool scan_may_have_changed_keys() { return selected_area_record()->stores != 0; }

// Brings the indexes of slots 2 and up, which were closed during the scan,
// up to date with the table before the scan's table is closed: each is opened
// on it and rebuilt while the scan's whole-table lock (when it got one) is
// still held. The reopen that follows closes them. Returns 0, or the negative
// result of the first rebuild that failed or was refused (its message has been
// shown); an index that does not open is left to the reopen, which leaves its
// slot negative.
int rebuild_scan_slots(TableHandle *h) {
  for (int k = 1; k < h->slot_count; ++k) {
    const int ref = index_open(h->slots[k].name);
    if (ref < 0) continue;
    const int r = index_rebuild(ref);
    if (r < 0) return r;
  }
  return 0;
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
  slot_attach(h, index_file, ref);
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
  selected_area_record()->stores = 0;
  // Only slot 1's index is open during the scan; the others are closed.
  forget_slots(h, 1);
  h->slots[0].ref = has_slot_one(h) ? index_open(h->slots[0].name) : -1;
  buffer_configure(kScanRecords, kScanSlots, 1);
  return buffer_start(kScanRecordsPerBlock);
}

TABULA_API int TABULA_CALL gdEndScan(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  // Only slot 1's index was kept during the scan; the others catch up first.
  int rebuilt = 0;
  if (h->slot_count > 1 && scan_may_have_changed_keys()) rebuilt = rebuild_scan_slots(h);
  if (reopen_table(h, false) < 0) return -1;
  // From the last slot to slot 1: each open makes its index the controlling
  // one, so slot 1's ends up controlling.
  for (int k = h->slot_count - 1; k >= 0; --k) h->slots[k].ref = index_open(h->slots[k].name);
  if (h->slot_count > 0) h->order = 1;
  remembered_area = h->area;
  const int r = buffer_configure(0, 0, 0);
  return rebuilt < 0 ? TABULA_INDEXES_STALE : r;
}

TABULA_API int TABULA_CALL gdStartPopulate(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  const int area = reopen_table(h, true);
  // No index of the table is open while records are appended.
  forget_slots(h, 0);
  if (area >= 0) buffer_populate(area);
  return area;
}

TABULA_API int TABULA_CALL gdEndPopulate(TableHandle *h) {
  if (handle_frame(h) < 0) return -1;
  // A failed write-back has been reported; closing the table tries the
  // remaining slots again, and the call goes on as it would without buffers.
  end_populate_buffering();
  if (reopen_table(h, false) < 0) return -1;
  reopen_slots_in_order(h, 1);
  const int rebuilt = index_rebuild(-1);
  if (!has_slot_one(h)) return rebuild_result(rebuilt, create_slot_one(h));
  // A rebuild refused its lock (the user has answered No): slot 1's index is
  // attached as it is rather than asking again for the same lock.
  int slot_one = -1;
  if (rebuilt == -2) {
    h->slots[0].ref = -1;
    h->order = 1;
    attach_slot_one_as_it_is(h);
  } else {
    slot_one = create_slot_one(h);
  }
  // The appended records are missing from every index not rebuilt.
  if (rebuilt < 0 || slot_one < 0) return TABULA_INDEXES_STALE;
  return slot_one;
}

}  // extern "C"
