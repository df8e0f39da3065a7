// Maintenance: delete and recall (the deletion flag, byte 0 of a record), and
// pack and zap, which compact the table file and rebuild its indexes.
//
// Pack and zap hold the whole table and every index of it from their first
// step to the end (area_lock_with_indexes), write the record buffers back and
// suspend the borrowable tables' buffering, and move the records through one
// transfer buffer: all free space of the work arena above its mark, or the
// table's own two record buffers when that is less than one record. They end
// by cutting the file to header + n records and an end-of-file byte, rebuilding
// every index, leaving the table on the end-of-file position of record 1 and
// giving up all locks. A failure during the transfer leaves the file partly
// compacted (moved records followed by the old tail), with the indexes not
// rebuilt.
//
// A pack gives up every lock whatever happens, and a pack that changed the
// table without rebuilding its indexes says so (kIndexesStale): the host must
// not take the indexes for current. A stale index is left as the failure left
// it (see index_build_one), still open and kept by later writes like any
// other, and stays stale until it is rebuilt (a reindex, or the next pack).
#include <cstring>

#include "index/index.h"
#include "table/dbf_format.h"
#include "table/table.h"

namespace tabula {

namespace {

// Reads record n (with the pending change written back first), sets its
// deletion flag and writes it. Returns record_go's result when it is not 0,
// else record_write's.
int set_deletion_flag(int n, char flag) {
  int r = record_go(n);
  if (r != 0) return r;
  selected_area_record()->record[0] = flag;
  return record_write(n);
}

// The transfer buffer of pack and zap: `records` whole records at `buffer`.
struct Transfer {
  char *buffer;
  int records;
};

// Everything above the arena mark, or the two record buffers (saved_record is
// followed directly by record) when that holds less than one record.
Transfer take_transfer_buffer(DatabaseArea *a) {
  arena_release();
  const int32_t free_bytes = arena_free_bytes();
  const int k = free_bytes / a->record_length;
  if (k >= 1) {
    void *p = arena_alloc(free_bytes, 1);
    if (p != nullptr) return {static_cast<char *>(p), k};
  }
  return {a->saved_record, 2};
}

// Reads up to `wanted` records from record e into the transfer buffer.
// Returns the whole records read, or -1 after an error (140 with the table's
// name when not one whole record came).
int read_records(DatabaseArea *a, const Transfer &t, int e, int wanted) {
  if (seek_record(e) < 0) return -1;
  const int got = read_bytes(a->handle, t.buffer, wanted * a->record_length);
  if (got < 0) return -1;
  const int n = got / a->record_length;
  if (n == 0) {
    return fail(ErrorCode::kReadingFile, {a->name});
  }
  return n;
}

int write_records(DatabaseArea *a, const Transfer &t, int w, int count) {
  if (count <= 0) return 0;
  if (seek_record(w) < 0) return -1;
  return write_bytes(a->handle, t.buffer, count * a->record_length);
}

// The common start of pack and zap after the locks: write back the table's
// buffers and suspend buffering. Returns 0, or -1.
int suspend_for_transfer(int ref) {
  ++area_record(ref)->stores;  // the records are about to move
  if (buffer_flush_area(ref) < 0) return -1;
  if (buffer_suspend(1) == -1) return -1;
  return 0;
}

// Buffering comes back with empty slots: the transfer overwrote the arena
// above the mark.
void resume_after_transfer() {
  buffer_layout();
  buffer_resume();
}

// The result of a pack or zap that moved records and then failed: the
// indexes of the table, if it has any, are stale; else a plain failure.
int stale_if_indexed() {
  const DatabaseArea *a = selected_area_record();
  return a != nullptr && a->first_index >= 0 ? kIndexesStale : -1;
}

// Ends pack and zap with n records left: cuts the file to header + n records,
// writes the end-of-file byte, caches the count, rebuilds every index,
// positions on the blank end-of-file record 1 and gives up every lock (also
// when something failed). Returns 0; when the file could not be cut (error
// 160, or 150 from the seek) or an index not rebuilt (its error has been
// shown), kIndexesStale (the records have moved, the indexes not), or -1 for
// a table without indexes; -1 when only giving up the locks failed.
int finish_compaction(int n) {
  DatabaseArea *a = selected_area_record();
  const int64_t length = record_position(a, static_cast<int64_t>(n) + 1);
  int result = 0;
  if (file_resize(a->handle, length) != 0) {
    report_error(ErrorCode::kWritingFile, {a->name});
    result = stale_if_indexed();
  } else if (seek_record(n + 1) < 0) {
    result = stale_if_indexed();
  } else {
    const char end = static_cast<char>(dbf::kEndOfFile);
    if (write_bytes_unreported(a->handle, &end, 1) != 0) {
      report_error(ErrorCode::kWritingFile, {a->name});
      result = stale_if_indexed();
    }
  }
  if (result == 0) {
    a->cached_count = n;
    if (index_rebuild(-1) < 0) result = kIndexesStale;
  }
  a = selected_area_record();
  a->current_record = 1;
  a->eof = 1;
  a->changed = 0;
  a->record_in_buffer = 0;  // the blank end-of-file record, not record 1
  record_blank();
  if (table_unlock(kLockWholeTable) < 0 && result == 0) result = -1;
  return result;
}

// Gives up every lock of the selected table after a failed pack; returns
// `result`.
int give_up_locks(int result) {
  table_unlock(kLockWholeTable);
  return result;
}

}  // namespace

// Marks record n deleted ("*" in its first byte) and writes it under its
// record lock; the table is left on record n. Returns 0; 1 for n <= 0
// (nothing done); -1 on any failure, a refused lock included.
int record_delete(int n) {
  const int r = set_deletion_flag(n, dbf::kDeletedFlag);
  if (r < 0) return -1;
  return r;
}

// Marks record n live (a blank first byte) as record_delete does. Returns 0;
// 1 for n <= 0; the negative result of the read or write (-1 error, -2 lock
// refused, -3 duplicate key refused).
int record_recall(int n) { return set_deletion_flag(n, dbf::kLiveFlag); }

// 1 when the record buffer's deletion flag is "*", else 0 (so also on the
// blank end-of-file position); -1 after error 240 with no table selected.
int record_is_deleted() {
  DatabaseArea *a = require_selected_area();
  if (a == nullptr) return -1;
  return a->record[0] == dbf::kDeletedFlag ? 1 : 0;
}

// Removes every record whose deletion flag is not a blank, keeping the others
// in order, and rebuilds the indexes. Needs the whole table and every index
// of it (taken here); no lock is held afterwards, whatever the result.
// Returns 0; -2 when a lock was refused; -1 on a failure that left the table
// as it was; kIndexesStale when records were moved but the indexes were not
// rebuilt (a failed transfer, cut or rebuild, whose error has been shown).
int table_pack() {
  if (require_selected_area() == nullptr) return -1;
  if (refuse_read_only(selected_area_record()) < 0) return -1;
  const int ref = workspace.selected_area;
  int r = area_lock_with_indexes(workspace.lock_retry, 1);
  if (r < 0) return give_up_locks(r);
  if (suspend_for_transfer(ref) < 0) {
    resume_after_transfer();
    return give_up_locks(-1);
  }
  DatabaseArea *a = area_record(ref);
  Transfer t = take_transfer_buffer(a);
  const int total = record_count();
  a = area_record(ref);
  const int length = a->record_length;
  int k = t.records;
  int e = 1;
  int w = 1;
  bool failed = total < 0;
  bool moved = false;  // some record written to another place
  while (!failed && e <= total) {
    const int wanted = k < total - e + 1 ? k : total - e + 1;
    const int n = read_records(a, t, e, wanted);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n < wanted) k = n;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      char *record = t.buffer + static_cast<std::ptrdiff_t>(i) * length;
      if (record[0] != dbf::kLiveFlag) continue;
      if (kept != i) {
        std::memmove(t.buffer + static_cast<std::ptrdiff_t>(kept) * length, record,
                     static_cast<size_t>(length));
        moved = true;
      }
      ++kept;
    }
    if (kept > 0 && w != e) moved = true;
    if (write_records(a, t, w, kept) < 0) {
      failed = true;
      break;
    }
    w += kept;
    e += n;
  }
  resume_after_transfer();
  if (failed) return give_up_locks(moved ? stale_if_indexed() : -1);
  return finish_compaction(w - 1);
}

// Removes records first..last (clamped to 1..record count) and moves the
// records behind them down, then rebuilds the indexes. Needs the whole table
// and every index (taken here, and given up at the end as after every zap,
// also when nothing is to be removed; the position then stays as it was).
// Returns 0; -2 when a lock was refused; -1 on failure.
int table_zap(int first, int last) {
  if (require_selected_area() == nullptr) return -1;
  if (refuse_read_only(selected_area_record()) < 0) return -1;
  const int ref = workspace.selected_area;
  int r = area_lock_with_indexes(workspace.lock_retry, 1);
  if (r < 0) return r;
  const int total = record_count();
  if (total < 0) return -1;
  if (last > total) last = total;
  if (first <= 0) first = 1;
  if (last < first) return table_unlock(kLockWholeTable) < 0 ? -1 : 0;
  if (suspend_for_transfer(ref) < 0) {
    resume_after_transfer();
    return -1;
  }
  DatabaseArea *a = area_record(ref);
  Transfer t = take_transfer_buffer(a);
  const int removed = last - first + 1;
  int k = t.records;
  bool failed = false;
  for (int e = last + 1; e <= total;) {
    const int wanted = k < total - e + 1 ? k : total - e + 1;
    const int n = read_records(a, t, e, wanted);
    if (n < 0 || write_records(a, t, e - removed, n) < 0) {
      failed = true;
      break;
    }
    if (n < wanted) k = n;
    e += n;
  }
  resume_after_transfer();
  if (failed) return -1;
  return finish_compaction(total - removed);
}

}  // namespace tabula
