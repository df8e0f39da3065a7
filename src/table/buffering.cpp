// Record buffering: a small direct-mapped cache of record blocks per table.
//
// A table's buffer is `slot_count` slots of `records_per_block` records each
// in `buffer_memory`, which lies in the work arena. Record r belongs to block
// r / records_per_block and to slot block mod slot_count; slot s occupies
// bytes s x block_bytes .. (s + 1) x block_bytes - 1, and a slot holding
// first_record f keeps record r at (r - f) x record_length within it. Block 0
// begins with record 1 (there is no record 0).
//
// Reads fill a slot from the file: a whole block while this process holds the
// whole table, otherwise only the record asked for. Even under the whole
// table, a read more than a block away from the read before fills only its
// record: a walk in the order of an index meets the records in no order of
// the file, and reading twenty records for each one it uses would copy twenty
// times what it needs. Reads along the file keep filling whole blocks.
//
// Writes and appends go into the slot and reach the file later (write-behind):
// when the slot is needed for another block, when a lock of the table is given
// up (table_unlock runs buffer_flush_area first), and when buffering is
// stopped, suspended or the table is closed. So no buffered change outlives
// the lock it was made under.
//
// The changed slots of a table are one list through the slot descriptors'
// links; `changed_slot` names any member. Writing a slot unlinks it.
//
// Tables whose `borrowable` flag is set stand at the front of the workspace's
// list of open tables. buffer_layout puts the buffers of the other tables
// below the arena mark and the borrowable ones above it, so a bulk operation
// that takes the arena above the mark (after buffer_suspend emptied those
// tables) overwrites nothing that is still needed.
#include <cstring>

#include "table/table.h"

namespace tabula {

namespace {

// The largest block a slot may hold.
constexpr int32_t kMaxBlockBytes = 65520;

BufferSlot *slot_at(const DatabaseArea *a, int s) { return pool_entry<BufferSlot>(a->slots, s); }

char *slot_memory(const DatabaseArea *a, int s) {
  return reinterpret_cast<char *>(a->buffer_memory) +
         static_cast<std::ptrdiff_t>(s) * a->block_bytes;
}

char *record_in_slot(const DatabaseArea *a, int s, int r) {
  return slot_memory(a, s) +
         static_cast<std::ptrdiff_t>(r - slot_at(a, s)->first_record) * a->record_length;
}

bool slot_holds(const DatabaseArea *a, int s, int r) {
  const BufferSlot *slot = slot_at(a, s);
  return slot->first_record >= 1 && r >= slot->first_record && r <= slot->last_record;
}

void empty_slot(BufferSlot *slot) { slot->first_record = slot->last_record = -1; }

// Forgets every slot's contents and the changed list (only for slots already
// written back, or whose memory has gone).
void empty_all_slots(DatabaseArea *a) {
  for (int s = 0; s < a->slot_limit; ++s) {
    BufferSlot *slot = slot_at(a, s);
    slot->prev = slot->next = -1;
    slot->slot_changed = 0;
    empty_slot(slot);
  }
  a->changed_slot = -1;
}

// The slot of record r. Buffering is in use only with slot_count > 0 and
// records from 1 on; anything else is an inconsistency of the engine.
int slot_of(const DatabaseArea *a, int r) {
  if (a->slot_count <= 0 || a->records_per_block <= 0 || a->buffer_memory == nullptr || r < 1 ||
      a->slots == nullptr)
    return -1;
  return (r / a->records_per_block) % a->slot_count;
}

void report_unreadable(const DatabaseArea *a, int r) {
  char number[11];
  int_to_text(r, number, 10);
  number[10] = '\0';
  report_error(ErrorCode::kReadingFile, {a->name, "Record: ", number});
}

// Links slot s into the changed list (in front of changed_slot, which it
// then becomes) unless it is changed already.
void mark_changed(DatabaseArea *a, int s) {
  BufferSlot *slot = slot_at(a, s);
  if (slot->slot_changed) return;
  slot->slot_changed = 1;
  list_insert(a->slots, a->changed_slot, s, 0);
  a->changed_slot = s;
}

// Fills slot s (already written back) so that it holds record r: r's whole
// block while this process holds the whole table, unless the read before was
// more than a block away from r; else r alone. The slot then holds only the
// records that exist. Returns r's address, or nullptr after error 140.
char *load_slot(int area, int s, int r) {
  DatabaseArea *a = area_record(area);
  BufferSlot *slot = slot_at(a, s);
  const int64_t distance = static_cast<int64_t>(r) - a->last_loaded;
  const bool along =
      a->last_loaded == 0 ||
      (distance <= a->records_per_block && distance >= -static_cast<int64_t>(a->records_per_block));
  a->last_loaded = r;
  if (a->lock_state == kWholeTableLock && along) {
    slot->first_record = r - r % a->records_per_block;
    slot->last_record = slot->first_record + a->records_per_block - 1;
    if (slot->first_record == 0) slot->first_record = 1;
  } else {
    slot->first_record = slot->last_record = r;
  }
  const int first = slot->first_record;
  const int wanted = (slot->last_record - first + 1) * a->record_length;
  if (file_seek(a->handle, record_position(a, first)) < 0) {
    empty_slot(slot);
    report_error(ErrorCode::kSeekingFile, {a->name});
    return nullptr;
  }
  const int got = read_bytes(a->handle, slot_memory(a, s), wanted);
  if (got < 0) {  // read_bytes has reported the failure
    empty_slot(slot);
    return nullptr;
  }
  slot->last_record = first - 1 + got / a->record_length;
  if (slot->last_record < first) empty_slot(slot);
  if (slot->last_record < r) {
    report_unreadable(a, r);
    return nullptr;
  }
  return record_in_slot(a, s, r);
}

// Runs buffer_flush_area for the tables in front of `area` in the list.
int flush_tables_in_front(int area) {
  for (int t = workspace.first_area; t >= 0 && t != area; t = area_record(t)->next)
    if (buffer_flush_area(t) < 0) return -1;
  return 0;
}

}  // namespace

// Sets the selected table's buffering up: `records` records of buffer memory
// in `slots` slot descriptors, and whether the memory may be lent to bulk
// operations (negative values keep the current settings). Everything buffered
// is written back and emptied first, and buffering stays off (buffer_mode 0)
// until buffer_start. A change of the borrowable flag moves the table in the
// workspace's list (to the front when set; behind the last borrowable table
// when cleared) and every change of memory lays all buffers out again.
// Returns 0; 1 when the descriptors could not be had or some table got no
// buffer memory (it then runs unbuffered); -1 when writing back failed.
int buffer_configure(int records, int slots, int borrowable) {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  const int ref = workspace.selected_area;
  if (records < 0) records = a->buffer_records;
  if (slots < 0) slots = a->slot_limit;
  if (borrowable < 0) borrowable = a->borrowable;
  borrowable = borrowable ? 1 : 0;

  if (buffer_flush_area(ref) < 0) return -1;
  a = area_record(ref);
  a->slot_count = 0;
  a->buffer_mode = kBufferingOff;

  if (slots != a->slot_limit) {
    pool_destroy(&a->slots);
    a->changed_slot = -1;
    a->slot_limit = 0;
    if (slots > 0) {
      if (h4create(&a->slots, slots, sizeof(BufferSlot), 0, slots) < 0) {
        a->slots = nullptr;
        return 1;
      }
      a->slot_limit = slots;
      empty_all_slots(a);
    }
  }

  if (records == a->buffer_records && borrowable == a->borrowable) return 0;

  if (borrowable == a->borrowable) {
    if (flush_tables_in_front(ref) < 0) return -1;
    area_record(ref)->buffer_records = records;
    return buffer_layout();
  }

  if (borrowable == 1) {
    if (flush_tables_in_front(ref) < 0) return -1;
    if (workspace.first_area != ref) {
      list_move(workspace.areas, workspace.first_area, ref, 0);
      workspace.first_area = ref;
    }
  } else {
    const int last_flagged = buffer_suspend(0);
    if (last_flagged < 0) return -1;
    if (last_flagged != ref) {
      if (workspace.first_area == ref) workspace.first_area = area_record(ref)->next;
      list_move(workspace.areas, last_flagged, ref, 1);
    }
  }
  a = area_record(ref);
  a->buffer_records = records;
  a->borrowable = borrowable;
  return buffer_layout();
}

// Makes the selected table's buffering active with blocks of
// `records_per_block` records. Returns 0 (buffer_mode 2); 1 when it is not
// possible (nothing set up, fewer buffer records than one block, or a block
// above 65,520 bytes), in which case the settings stay as they were; -1 when
// writing back the current slots failed.
int buffer_start(int records_per_block) {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  const int ref = workspace.selected_area;
  if (a->slots == nullptr || a->slot_limit <= 0 || a->buffer_memory == nullptr) return 1;
  if (a->slot_count > 0 && buffer_flush_area(ref) < 0) return -1;
  a = area_record(ref);
  if (records_per_block < 1 || a->buffer_records < records_per_block) return 1;
  const int64_t block_bytes = static_cast<int64_t>(records_per_block) * a->record_length;
  if (block_bytes > kMaxBlockBytes) return 1;
  // The slots are empty now (or were never used): the new block size cannot
  // leave a slot holding records laid out for the old one.
  a->block_bytes = static_cast<int32_t>(block_bytes);
  a->records_per_block = records_per_block;
  const int by_memory = a->buffer_records / records_per_block;
  a->slot_count = by_memory < a->slot_limit ? by_memory : a->slot_limit;
  if (a->slot_count > 0) a->buffer_mode = kBufferingActive;
  return 0;
}

// The buffered read: the address of record r in its slot, filling the slot
// from the file when r is not there (after writing the slot's changes back).
// A record found in a slot is returned as it is, also without a lock on it.
// Returns nullptr after an error (140 when the record does not exist).
char *buffered_record(int area, int r) {
  DatabaseArea *a = area_record(area);
  const int s = slot_of(a, r);
  if (s < 0) {
    report_unreadable(a, r);
    return nullptr;
  }
  if (slot_holds(a, s, r)) return record_in_slot(a, s, r);
  if (buffer_write_slot(area, s) < 0) return nullptr;
  return load_slot(area, s, r);
}

// The place where record_write puts record r: its slot, made to hold r (the
// whole block is read first while the whole table is held; otherwise the slot
// is written back and holds r alone, unread) and marked changed. Returns
// nullptr after an error.
char *buffered_slot_for_write(int area, int r) {
  DatabaseArea *a = area_record(area);
  const int s = slot_of(a, r);
  if (s < 0) {
    report_unreadable(a, r);
    return nullptr;
  }
  if (!slot_holds(a, s, r)) {
    if (buffer_write_slot(area, s) < 0) return nullptr;
    a = area_record(area);
    if (a->lock_state == kWholeTableLock) {
      if (load_slot(area, s, r) == nullptr) return nullptr;
    } else {
      BufferSlot *slot = slot_at(a, s);
      slot->first_record = slot->last_record = r;
    }
  }
  a = area_record(area);
  mark_changed(a, s);
  return record_in_slot(a, s, r);
}

// Places the record buffer as the new last record r (record count + 1) in its
// slot: it extends the slot when the slot holds the run just before r in r's
// block (without the whole-table lock, only a changed slot); otherwise the
// slot starts again with r (and, without the whole-table lock, the slot before
// it is written back and emptied too). No end-of-file marker is written.
// Returns 0, or -1.
int buffered_append(int area, int r) {
  DatabaseArea *a = area_record(area);
  const int s = slot_of(a, r);
  if (s < 0) {
    report_unreadable(a, r);
    return -1;
  }
  const int block = r / a->records_per_block;
  BufferSlot *slot = slot_at(a, s);
  // Without the whole table, a clean slot holds a record read without its
  // lock, perhaps changed by another process since: only a changed slot
  // (records written under locks still held) is extended, so the append never
  // writes such a record back.
  const bool extendable = a->lock_state == kWholeTableLock || slot->slot_changed;
  if (extendable && slot->first_record >= 1 && r == slot->last_record + 1 &&
      slot->first_record / a->records_per_block == block) {
    slot->last_record = r;
  } else {
    if (a->lock_state == kWholeTableLock) {
      if (buffer_write_slot(area, s) < 0) return -1;
    } else {
      const int before = s == 0 ? a->slot_count - 1 : s - 1;
      if (buffer_drop_slot(area, s) < 0 || buffer_drop_slot(area, before) < 0) return -1;
    }
    a = area_record(area);
    slot = slot_at(a, s);
    slot->first_record = slot->last_record = r;
  }
  a = area_record(area);
  mark_changed(a, s);
  std::memcpy(record_in_slot(a, s, r), a->record, static_cast<size_t>(a->record_length));
  return 0;
}

// Writes slot s back to the file if it is changed and takes it off the
// changed list; its records stay valid in memory. Returns 0, or -1 (150 when
// the file cannot be positioned, 160 with "Flushing Buffer of File:" when the
// write is short; the slot is then clean in its flags but not in the file).
int buffer_write_slot(int area, int s) {
  DatabaseArea *a = area_record(area);
  if (s < 0 || s >= a->slot_limit || a->slots == nullptr) return -1;
  BufferSlot *slot = slot_at(a, s);
  if (!slot->slot_changed) return 0;
  a->changed_slot = list_remove(a->slots, s);
  slot->slot_changed = 0;
  const int64_t position = record_position(a, slot->first_record);
  if (file_seek(a->handle, position) < 0 || file_position(a->handle) != position) {
    return fail(ErrorCode::kSeekingFile, {a->name});
  }
  const int bytes = (slot->last_record - slot->first_record + 1) * a->record_length;
  if (write_bytes_unreported(a->handle, slot_memory(a, s), bytes) < 0) {
    return fail(ErrorCode::kWritingFile, {"Flushing Buffer of File:", a->name});
  }
  return 0;
}

// buffer_write_slot, and on success the slot is empty.
int buffer_drop_slot(int area, int s) {
  const int r = buffer_write_slot(area, s);
  if (r == 0) empty_slot(slot_at(area_record(area), s));
  return r;
}

// Writes back the area's changed record (d4changed) and every slot, and
// empties the slots. Runs before any lock of the table is given up. Returns
// 0, or -1 at the first failure.
int buffer_flush_area(int area) {
  if (area < 0) return -1;
  if (area_record(area)->changed && d4changed(area) < 0) return -1;
  for (int s = 0; s < area_record(area)->slot_count; ++s)
    if (buffer_drop_slot(area, s) < 0) return -1;
  return 0;
}

// buffer_flush_area for every open table in list order (before the arena is
// replaced). A failing table does not stop the others. Returns 0, or -1.
int buffer_flush_all() {
  if (workspace.areas == nullptr) return 0;
  int result = 0;
  for (int t = workspace.first_area; t >= 0; t = area_record(t)->next)
    if (buffer_flush_area(t) < 0) result = -1;
  return result;
}

// Writes back the area's changed record and its changed slots, keeping their
// contents; a negative area does this for every open table (a failing table
// does not stop the others). Returns 0, or -1.
int buffer_write_changed(int area) {
  if (area < 0) {
    if (workspace.areas == nullptr) return 0;
    int result = 0;
    for (int t = workspace.first_area; t >= 0; t = area_record(t)->next)
      if (buffer_write_changed(t) < 0) result = -1;
    return result;
  }
  if (d4changed(area) < 0) return -1;
  // Each write takes one slot off the list; the bound only guards the loop.
  for (int n = area_record(area)->slot_limit; area_record(area)->changed_slot >= 0 && n > 0; --n)
    if (buffer_write_slot(area, area_record(area)->changed_slot) < 0) return -1;
  return 0;
}

// Writes back and empties the borrowable tables at the front of the list and,
// with set_mode 1, suspends their buffering (buffer_mode 1); afterwards the
// arena above the mark may be used. Returns the last table walked, -2 when the
// first table is not borrowable or no table is open, -1 when writing back
// failed.
int buffer_suspend(int set_mode) {
  if (workspace.areas == nullptr || workspace.first_area < 0) return -2;
  if (!area_record(workspace.first_area)->borrowable) return -2;
  int last = -2;
  for (int t = workspace.first_area; t >= 0 && area_record(t)->borrowable;
       t = area_record(t)->next) {
    if (buffer_flush_area(t) < 0) return -1;
    if (set_mode == 1) area_record(t)->buffer_mode = kBufferingSuspended;
    last = t;
  }
  return last;
}

// Makes buffering active again for every open table that has slots in use.
void buffer_resume() {
  if (workspace.areas == nullptr) return;
  for (int t = workspace.first_area; t >= 0; t = area_record(t)->next)
    if (area_record(t)->slot_count > 0) area_record(t)->buffer_mode = kBufferingActive;
}

// Lays the buffer memory of every open table out again from the start of the
// arena: from the last table of the list to the first, the tables that are
// not borrowable first, then the mark, then the borrowable ones (the mark goes
// to the end when no borrowable table has buffer memory). A table whose
// memory moves loses its slots' contents, which the callers have written back
// and emptied before. Returns 0; 1 when some table got no memory (its
// buffering is then off).
int buffer_layout() {
  arena_reset();
  int result = 0;
  bool marked = false;
  if (workspace.areas != nullptr && workspace.first_area >= 0) {
    for (int t = list_last(workspace.areas, workspace.first_area); t >= 0;
         t = area_record(t)->previous) {
      DatabaseArea *a = area_record(t);
      std::byte *memory = nullptr;
      if (a->buffer_records > 0) {
        if (a->borrowable && !marked) {
          arena_set_mark();
          marked = true;
        }
        const int64_t bytes = static_cast<int64_t>(a->buffer_records) * a->record_length;
        if (bytes <= INT32_MAX)
          memory = static_cast<std::byte *>(arena_alloc(static_cast<int32_t>(bytes), 1));
        if (memory == nullptr) result = 1;
      }
      if (memory != a->buffer_memory && a->slots != nullptr) empty_all_slots(a);
      a->buffer_memory = memory;
      if (memory == nullptr) {
        a->slot_count = 0;
        a->buffer_mode = kBufferingOff;
      }
    }
  }
  if (!marked) arena_set_mark();
  return result;
}

}  // namespace tabula
