// Record I/O and the table locks: read, write, append and blank records, write
// back a changed record, and keep every open index of the table in step.
//
// Locks (offsets from the lock base): byte 0 the record count, byte n record
// n, the whole table 1,000,000,000 bytes. The record count is held in memory
// only while this process holds the count byte or the whole table, because
// only then can no other process append.
#include <cstring>

#include "index/index.h"
#include "platform/platform.h"
#include "table/dbf_format.h"
#include "table/table.h"

namespace tabula {

namespace {

void record_number_text(char out[11], int n) {
  int_to_text(n, out, 10);
  out[10] = '\0';
}

// A short record write: one report, with the table and the record number.
int report_record_write_error(const DatabaseArea *a, int n) {
  char number[11];
  record_number_text(number, n);
  return fail(ErrorCode::kWritingFile, {a->name, "Record Number:", number});
}

// Reads record n of the selected table into `into` (record_length bytes).
int read_stored(DatabaseArea *a, int n, char *into) {
  if (a->buffer_mode == kBufferingActive) {
    char *p = buffered_record(workspace.selected_area, n);
    if (p == nullptr) return -1;
    std::memcpy(into, p, static_cast<size_t>(a->record_length));
    return 0;
  }
  if (seek_record(n) < 0) return -1;
  int got = read_bytes(a->handle, into, a->record_length);
  if (got != a->record_length) {
    if (got >= 0) {
      char number[11];
      record_number_text(number, n);
      report_error(ErrorCode::kReadingFile, {a->name, "Record: ", number});
    }
    return -1;
  }
  return 0;
}

// The number of records in a table file of `length` bytes: the whole records
// after the header, less the last of them when it is only the end-of-file
// marker (its first byte, the deletion flag of a record, is 0x1A). That can
// be so in a table of record length 1, where the marker is a whole "record",
// and when the file does not end at a record boundary, where the marker and
// the bytes a writer that did not cut the file left behind it reach past the
// end of a record; a file that ends at a record boundary ends with a record,
// whatever its first byte. The byte is read without moving the table's file
// position (when it cannot be read, the record counts and the read of that
// record reports what is wrong). A length whose count is known (from an
// append of this area, or from an earlier look at a last record that was a
// record) is counted without reading: walking a table asks for the count at
// every step.
int64_t count_from_length(DatabaseArea *a, int64_t length) {
  if (length == a->counted_length) return a->counted_records;
  const int64_t data = length - a->header_length;
  if (data <= 0) return 0;
  const int64_t count = data / a->record_length;
  if (count == 0 || (a->record_length > 1 && data % a->record_length == 0)) return count;
  const int64_t at = record_position(a, count);
  unsigned char flag = 0;
  if (platform_ops().read_at(a->handle, &flag, 1, at) == 1 && flag == dbf::kEndOfFile)
    return count - 1;
  // Only a record is remembered: a marker can become a record (another
  // process appends over it) without the file growing.
  if (count <= INT32_MAX) {
    a->counted_length = length;
    a->counted_records = static_cast<int32_t>(count);
  }
  return count;
}

}  // namespace

int refuse_read_only(const DatabaseArea *a) {
  const char *name = nullptr;
  if (file_read_only(a->handle)) name = a->name;
  for (int i = a->first_index; i >= 0 && name == nullptr; i = index_next_in_area(i))
    if (file_read_only(index_record(i)->handle)) name = index_name(i);
  if (name == nullptr) return 0;
  return fail(ErrorCode::kWritingFile, {name, "File is Read-Only"});
}

int seek_record(int n) {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr) return -1;
  if (file_seek(a->handle, record_position(a, n)) < 0) {
    return fail(ErrorCode::kSeekingFile, {a->name});
  }
  return 0;
}

int is_locked(int n) {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr) return 0;
  if (a->lock_state == kWholeTableLock) return 1;
  if (n > 0) return n == a->locked_record ? 1 : 0;
  if (n == kLockCountByte) return a->lock_state == kCountByteLock ? 1 : 0;
  return 0;
}

int table_lock(int n, int ask) {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  if (n < kLockWholeTable) n = kLockWholeTable;
  if (a->lock_state == kWholeTableLock || (n > 0 && n == a->locked_record)) return 0;
  int r = 0;
  if (n == kLockCountByte) {
    if (a->lock_state == kCountByteLock) return 0;
    r = lock_range(a->handle, kLockBase + kLockCountByte, 1, ask);
    if (r == 0) a->lock_state = kCountByteLock;
  } else if (n == kLockWholeTable) {
    if (table_unlock(kLockWholeTable) < 0) return -1;
    a = selected_area_record();
    r = lock_range(a->handle, kLockBase, kWholeTableLockLength, ask);
    if (r == 0) a->lock_state = kWholeTableLock;
  } else {
    if (a->locked_record > 0) {
      if (table_unlock(kLockHeldRecord) < 0) return -1;
      a = selected_area_record();
    }
    r = lock_range(a->handle, kLockBase + n, 1, ask);
    if (r == 0) a->locked_record = n;
  }
  return r;
}

int table_unlock(int n) {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  const int ref = workspace.selected_area;
  int result = 0;
  if (n == kLockWholeTable && a->lock_state == kWholeTableLock) {
    if (buffer_flush_area(ref) < 0) return -1;
    a = area_record(ref);
    result = unlock_range(a->handle, kLockBase, kWholeTableLockLength);
    a->lock_state = kNoTableLock;
    a->locked_record = 0;
    a->cached_count = -1;
  } else {
    if (a->lock_state == kCountByteLock && (n == kLockWholeTable || n == kLockCountByte)) {
      if (buffer_flush_area(ref) < 0) return -1;
      a = area_record(ref);
      result = unlock_range(a->handle, kLockBase + kLockCountByte, 1);
      a->cached_count = -1;
      a->lock_state = kNoTableLock;
    }
    if (a->locked_record > 0 && (n == kLockWholeTable || n > 0)) {
      if (buffer_flush_area(ref) < 0) return -1;
      a = area_record(ref);
      result = unlock_range(a->handle, kLockBase + a->locked_record, 1);
      a->locked_record = 0;
    }
  }
  if (n == kLockWholeTable && index_unlock(-1) < 0) return -1;
  return result;
}

int record_count() {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr) return -1;
  if (a->cached_count >= 0) return a->cached_count;
  int64_t length = file_length(a->handle);
  if (length < 0) {
    return fail(ErrorCode::kOverwrittenMemory);
  }
  int64_t count = count_from_length(a, length);
  if (count > INT32_MAX) count = INT32_MAX;
  if (a->lock_state == kCountByteLock || a->lock_state == kWholeTableLock)
    a->cached_count = static_cast<int32_t>(count);
  return static_cast<int>(count);
}

int record_read_into(int n, char *into) {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr) return -1;
  if (!is_locked(n)) index_unlock(-1);
  int r = 0;
  if (workspace.read_lock_mode == -1)
    r = table_lock(kLockWholeTable, workspace.lock_retry);
  else if (workspace.read_lock_mode == 1)
    r = table_lock(n, workspace.lock_retry);
  if (r < 0) return r;
  a = selected_area_record();
  a->current_record = n;
  return read_stored(a, n, into);
}

int record_read(int n) {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr) return -1;
  const int ref = workspace.selected_area;
  const int r = record_read_into(n, a->record);
  a = area_record(ref);
  if (r < 0) {
    // No record came (the buffer may hold a part of the file, such as the
    // end-of-file marker): the buffer is blank and holds no record, so that a
    // write that follows is not stored, here or past the end of the table.
    record_blank();
    a->record_in_buffer = 0;
    return r;
  }
  a->record_in_buffer = n;
  return 0;
}

int record_go(int n) {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  if (n <= 0) {
    // There is no record 0: the blank buffer stands for none, as on the
    // end-of-file position, and a write is not stored over the record that
    // stays current.
    d4changed(workspace.selected_area);
    record_blank();
    selected_area_record()->record_in_buffer = 0;
    return 1;
  }
  if (d4changed(workspace.selected_area) < 0) return -1;
  a = selected_area_record();
  a->bof = 0;
  a->eof = 0;
  return record_read(n);
}

void record_blank() {
  DatabaseArea *a = selected_area_record();
  if (a == nullptr || a->record == nullptr) return;
  std::memset(a->record, ' ', static_cast<size_t>(a->record_length));
}

namespace {

// The buffered write of record n of `area`: the record buffer into n's slot
// (which reaches the file later). 0, or -1.
int record_into_slot(int area, int n) {
  char *slot = buffered_slot_for_write(area, n);
  if (slot == nullptr) return -1;
  const DatabaseArea *a = area_record(area);
  std::memcpy(slot, a->record, static_cast<size_t>(a->record_length));
  return 0;
}

}  // namespace

int d4changed(int area) {
  DatabaseArea *a = area_record(area);
  if (!a->changed) return 0;
  if (a->current_record < 1) report_error(ErrorCode::kOverwrittenMemory, {"d4changed()"});
  if (a->buffer_mode == kBufferingActive && a->lock_state == kWholeTableLock &&
      a->first_index < 0 && a->current_record >= 1 && !file_read_only(a->handle)) {
    // What record_write does for a buffered table held whole without indexes
    // (a populate): no lock to take, no keys, the record into its slot. Done
    // here without selecting the table, since every field write of a bulk
    // load comes this way.
    a->changed = 0;
    ++a->stores;
    return record_into_slot(area, a->current_record);
  }
  int previous = table_select(area);
  int r = record_write(a->current_record);
  table_select(previous);
  return r < 0 ? r : 0;
}

namespace {

// The keys of index i for the record buffer (new) and for the stored image
// in saved_record (old), each key_length bytes. 0, or -1 when a key cannot be
// evaluated.
int record_keys(DatabaseArea *a, int i, char *new_key, char *old_key) {
  const size_t length = static_cast<size_t>(index_key_length(i));
  char *key = index_key_of_record(i);
  if (key == nullptr) return -1;
  std::memcpy(new_key, key, length);
  char *record = a->record;
  a->record = a->saved_record;
  key = index_key_of_record(i);
  a->record = record;
  if (key == nullptr) return -1;
  std::memcpy(old_key, key, length);
  return 0;
}

// Takes the new key of each index out and puts the old one back, for the
// indexes from the first up to (not including) `stop`. Used to undo a refused
// or failed write.
int swap_keys_back(DatabaseArea *a, int stop, int32_t recno) {
  for (int i = a->first_index; i >= 0 && i != stop; i = index_next_in_area(i)) {
    char new_key[kKeyBufferSize], old_key[kKeyBufferSize];
    if (record_keys(a, i, new_key, old_key) < 0) return -1;
    if (I3REMOVE(i, new_key, recno) < 0) return -1;
    if (index_add_key(i, old_key, recno) < 0) return -1;
  }
  return 0;
}

// record_write of n > 0, except for remembering what the buffer holds.
int write_buffer_as(int n) {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  const int ref = workspace.selected_area;
  a->changed = 0;
  if (refuse_read_only(a) < 0) return -1;
  bool keys_changed = false;
  if (!is_locked(n)) {
    if (index_unlock(-1) < 0) return -1;
    int r = table_lock(n, workspace.lock_retry);
    if (r < 0) return r;
    a = area_record(ref);
  }
  if (a->first_index >= 0) {
    // The stored image gives the old keys; an unchanged record is not written.
    int r = record_read_into(n, a->saved_record);
    if (r < 0) return r;
    a = area_record(ref);
    if (std::memcmp(a->saved_record, a->record, static_cast<size_t>(a->record_length)) == 0)
      return 0;
    bool indexes_locked = false;  // taken before the first key change
    for (int i = a->first_index; i >= 0; i = index_next_in_area(i)) {
      char new_key[kKeyBufferSize], old_key[kKeyBufferSize];
      if (record_keys(a, i, new_key, old_key) < 0) return -1;
      if (std::memcmp(new_key, old_key, static_cast<size_t>(index_key_length(i))) == 0 &&
          !index_has_filter(i))
        continue;
      if (!indexes_locked) {
        // All of the table's index locks before the first change, without
        // waiting while holding one (see index_lock_all).
        r = index_lock_all(workspace.lock_retry);
        if (r < 0) return r;
        indexes_locked = true;
        keys_changed = true;
        a = area_record(ref);
      }
      r = I3REMOVE(i, old_key, n);
      if (r < 0) return r;
      r = add_key_outcome(i, index_add_key(i, new_key, n));
      a = area_record(ref);
      if (r == kAddKeyGoOn) continue;
      if (r < 0) return -1;
      // This index lost its old key and did not take the new one: put it back,
      // and undo every index before it.
      if (index_add_key(i, old_key, n) < 0) return -1;
      if (swap_keys_back(a, i, n) < 0) return -1;
      return -3;
    }
  }
  a = area_record(ref);
  a->current_record = n;
  if (a->buffer_mode == kBufferingActive) return record_into_slot(ref, n);
  if (seek_record(n) < 0) return -1;
  if (write_bytes_unreported(a->handle, a->record, a->record_length) < 0) {
    report_record_write_error(a, n);
    // The write may have reached the file in part. With indexes the stored
    // image is at hand: it goes back (whatever that write answers), and the
    // indexes go back to its keys, so that both keep describing one record.
    a = area_record(ref);
    if (a->first_index >= 0 && seek_record(n) == 0)
      write_bytes_unreported(a->handle, a->saved_record, a->record_length);
    if (keys_changed) swap_keys_back(area_record(ref), -1, n);
    return -1;
  }
  return 0;
}

// record_append, except for remembering what the buffer holds.
int append_buffer() {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  const int ref = workspace.selected_area;
  if (refuse_read_only(a) < 0) return -1;
  a->eof = a->bof = a->changed = 0;
  if (!is_locked(kLockCountByte)) {
    if (table_unlock(kLockWholeTable) < 0) return -1;
    int r = table_lock(kLockCountByte, workspace.lock_retry);
    if (r < 0) return r;
  }
  int d = record_count() + 1;
  a = area_record(ref);
  a->current_record = d;
  if (a->first_index >= 0) {
    // Every index takes a key: all their locks first (see index_lock_all).
    int r = index_lock_all(workspace.lock_retry);
    if (r < 0) return r;
    a = area_record(ref);
  }
  for (int i = a->first_index; i >= 0; i = index_next_in_area(i)) {
    char *key = index_key_of_record(i);
    if (key == nullptr) return -1;
    const int r = add_key_outcome(i, index_add_key(i, key, d));
    a = area_record(ref);
    if (r == kAddKeyGoOn) continue;
    if (r < 0) return r;
    for (int j = a->first_index; j >= 0 && j != i; j = index_next_in_area(j)) {
      char *k = index_key_of_record(j);
      if (k == nullptr || I3REMOVE(j, k, d) < 0) return -1;
    }
    return -3;
  }
  a = area_record(ref);
  a->cached_count = d;
  if (a->buffer_mode == kBufferingActive) return buffered_append(ref, d) < 0 ? -1 : 0;
  if (seek_record(d) < 0) return -1;
  // The record and the end-of-file marker in one write, through the byte kept
  // after the record buffer.
  a->record[a->record_length] = static_cast<char>(dbf::kEndOfFile);
  int w = write_bytes_unreported(a->handle, a->record, a->record_length + 1);
  a->record[a->record_length] = '\0';
  if (w == 0) {
    // A file that ends with this record's marker holds d records.
    a->counted_length = record_position(a, static_cast<int64_t>(d) + 1) + 1;
    a->counted_records = d;
  }
  if (w < 0) {
    report_record_write_error(a, d);
    // Record d is not in the file: its keys come out of the indexes again and
    // the count stays, so that the next append takes number d (a short write
    // leaves only a part of a record, which the count from the file length
    // does not include, and the next append writes over it).
    a = area_record(ref);
    a->cached_count = d - 1;
    for (int i = a->first_index; i >= 0; i = index_next_in_area(i)) {
      const char *key = index_key_of_record(i);
      if (key == nullptr) continue;
      char copy[kKeyBufferSize];
      std::memcpy(copy, key, static_cast<size_t>(index_key_length(i)));
      I3REMOVE(i, copy, d);
    }
    return -1;
  }
  return 0;
}

}  // namespace

int record_write(int n) {
  if (n <= 0) return record_append();
  const int r = write_buffer_as(n);
  if (r == 0) {
    DatabaseArea *a = selected_area_record();
    a->record_in_buffer = n;
    ++a->stores;
  }
  return r;
}

int record_append() {
  const int r = append_buffer();
  DatabaseArea *a = selected_area_record();
  // A refused or failed append leaves no record that a write can reach: the
  // record that was current is no longer in the buffer, and the new one is
  // not in the table.
  if (a != nullptr) a->record_in_buffer = r == 0 ? a->current_record : 0;
  if (a != nullptr && r == 0) ++a->stores;
  return r;
}

int has_current_record() {
  const DatabaseArea *a = selected_area_record();
  return a != nullptr && buffer_holds_current_record(a) ? 1 : 0;
}

int record_add_blank() {
  if (require_selected_area() == nullptr) return -1;
  if (d4changed(workspace.selected_area) < 0) return -1;
  record_blank();
  return record_append();
}

}  // namespace tabula
