// NDX files: open, close, select, the index lock and its update counter, and
// the key of the current record.
//
// Multi-user protocol. Every index file is shared between processes through
// one lock byte at offset 1,000,000,000 and the header's update_count:
//  - index_lock_refresh takes the lock (unless held), rereads the 284 header
//    bytes and, when update_count moved since this process last saw it, drops
//    every cached node of the index: another process changed the tree.
//  - A change sets update_count to known_update_count + 1 (once per locked
//    period, however many changes).
//  - index_unlock writes the changed nodes back, writes the header when
//    update_count moved, and gives the lock byte up.
// Cached nodes are therefore trusted only while this process holds the lock.
//
// No waiting while holding. A process keeps the index locks it took for a
// write until it reads or writes a record it has not locked, so it may hold
// some of a table's index locks when it needs another: the next field write
// of the same record changes another index, or a seek takes the controlling
// one. Two processes that each hold one index and wait for the other's would
// wait for ever (a field-by-field rewrite takes its indexes in field order,
// an append in list order). So no index lock is waited for while another of
// the same table is held, unless the whole table is locked (then no other
// process writes, and readers do not wait while holding):
//  - index_lock_refresh, when its lock is refused, first gives up the table's
//    other index locks (their changes are complete and are written back);
//  - index_lock_all takes every index of a table before a write changes any
//    of them, trying each without waiting and, on a refusal, giving up all it
//    holds before it waits. A write's index changes therefore become visible
//    to other processes together, after its record reached the file.
#include <cerrno>
#include <cstring>

#include "expr/expr.h"
#include "index/index.h"
#include "platform/platform.h"
#include "table/table.h"

namespace tabula {

namespace {

constexpr const char *kIndexExtension = ".NDX";

using ndx::header_fits;

// Gives back what a failed index_open took for `ref`, which was never linked
// into an area: its key program and its file when it has them, then its pool
// entry. Returns -1.
int release_half_open(int ref) {
  IndexFile *ix = index_record(ref);
  mem_free(ix->key_program);
  if (ix->handle >= 0) file_close(ix->handle);
  pool_free(workspace.indexes, ref);
  return -1;
}

// Checks the key of a newly opened index (its value's type and length) against
// the index's header. Returns 0, or -1 after error 350 (a logical key) or 360
// (a type or length the header does not describe) with the index's name.
int key_fits_header(const IndexFile *ix, int type, int length) {
  if (type == kTypeLogical) return fail(ErrorCode::kLogicalKey, {ix->name});
  if (type == kTypeText && (ndx_numeric_key(ix) != 0 || length != ndx_key_length(ix)))
    return fail(ErrorCode::kKeyChanged, {ix->name});
  // A numeric or date key is an 8-byte double; a header claiming another key
  // length would make every key read run past its entry.
  if (type != kTypeText && ndx_key_length(ix) != ndx::kNumericKeyLength)
    return fail(ErrorCode::kKeyChanged, {ix->name});
  return 0;
}

// 1 when `ref` is in the index list of area `area`.
bool in_area_list(int area, int ref) {
  if (!area_is_open(area)) return false;
  int guard = 0;
  for (int i = area_record(area)->first_index; i >= 0; i = index_record(i)->next) {
    if (i == ref) return true;
    if (++guard > kMaxIndexes) break;
  }
  return false;
}

// Evaluates the key once on a blank record of the selected area (or with no
// area, directly), leaving the area's record buffer as it was. Returns the
// value or nullptr.
char *evaluate_on_blank_record(const CompiledExpression *program) {
  DatabaseArea *area = selected_area_record();
  if (area == nullptr) return expr_key_value(program);
  const int length = area->record_length;
  char *saved = static_cast<char *>(mem_alloc(static_cast<std::size_t>(length)));
  std::memcpy(saved, area->record, static_cast<std::size_t>(length));
  d4changed(workspace.selected_area);
  record_blank();
  char *value = expr_key_value(program);
  area = selected_area_record();
  std::memcpy(area->record, saved, static_cast<std::size_t>(length));
  mem_free(saved);
  return value;
}

}  // namespace

int ndx_header_valid(const unsigned char *header) { return header_fits(header) ? 0 : -1; }

int index_engine_start() {
  if (h4create(&workspace.indexes, kIndexPoolStart, static_cast<int>(sizeof(IndexFile)),
               kPoolGrowBy, kMaxIndexes) < 0)
    return -1;
  if (h4create(&workspace.blocks, kBlockPoolStart, static_cast<int>(sizeof(BlockBuffer)),
               kPoolGrowBy, kMaxBlocks) < 0)
    return -1;
  workspace.block_reuse_cursor = -1;
  return 0;
}

int index_corrupt(int ref) { return fail(ErrorCode::kNotAnIndex, {index_record(ref)->name}); }

int ndx_read(int ref, int64_t offset, void *buffer, int count) {
  IndexFile *ix = index_record(ref);
  if (file_seek(ix->handle, offset) < 0) return fail(ErrorCode::kReadingFile, {ix->name});
  return read_bytes(ix->handle, buffer, count);
}

int ndx_write(int ref, int64_t offset, const void *buffer, int count) {
  IndexFile *ix = index_record(ref);
  if (file_seek(ix->handle, offset) < 0 || write_bytes_unreported(ix->handle, buffer, count) < 0)
    return fail(ErrorCode::kWritingFile, {ix->name});
  return 0;
}

namespace {

// Gives up the lock byte; a failure (other than "no byte locking here") reports
// error 450 with the index's name.
int unlock_index_byte(const IndexFile *ix) {
  if (unlock_range_unreported(ix->handle, ndx::kIndexLockOffset, ndx::kIndexLockLength) < 0)
    return fail(ErrorCode::kUnlocking, {ix->name});
  return 0;
}

}  // namespace

int index_is_open(int ref) {
  if (workspace.indexes == nullptr || ref < 0 || ref >= pool_capacity(workspace.indexes)) return 0;
  return in_area_list(index_record(ref)->area, ref) ? 1 : 0;
}

int index_open(const char *name) {
  char completed[kNameBufferSize];
  name_with_default_extension(completed, name, kIndexExtension);
  const int ref = pool_get(&workspace.indexes, -1);
  if (ref < 0) return -1;
  IndexFile *ix = index_record(ref);
  // The completed name has its file part upper-cased; the directory stays as
  // the host wrote it.
  copy_text(ix->name, completed, kNameLength);
  ix->handle = -1;
  ix->key_program = nullptr;
  ix->path_head = ix->cache_head = ix->cache_tail = -1;

  const int handle = file_open(ix->name, kModeOpen);
  if (handle < 0) return release_half_open(ref);
  ix->handle = handle;

  const int got = ndx_read(ref, 0, ix->header, ndx::kHeaderImageSize);
  if (got != ndx::kHeaderImageSize) {
    if (got >= 0) report_error(ErrorCode::kReadingFile, {ix->name});
    return release_half_open(ref);
  }
  if (!header_fits(ix->header)) {
    index_corrupt(ref);
    return release_half_open(ref);
  }

  ix->area = workspace.selected_area;
  // The expression field need not be terminated: parse at most its 256 bytes.
  char expression[ndx::kKeyExpressionSize + 1];
  std::memcpy(expression, ix->header + ndx::kKeyExpressionOffset, ndx::kKeyExpressionSize);
  expression[ndx::kKeyExpressionSize] = '\0';
  CompiledExpression *program = nullptr;
  if (expr_parse(expression, &program) < 0) return release_half_open(ref);
  index_record(ref)->key_program = program;

  const char *value = evaluate_on_blank_record(program);
  ix = index_record(ref);
  if (value == nullptr) return release_half_open(ref);
  const char type = static_cast<char>(expr_result_type());
  if (key_fits_header(ix, type, expr_result_length()) < 0) return release_half_open(ref);

  ix->key_type = (type == kTypeNumber || type == kTypeDateText) ? type : kTypeText;
  ix->cache_count = 0;
  ix->cache_limit = workspace.blocks_per_index;
  ix->locked = 0;
  ix->known_update_count = ndx_update_count(ix);
  ix->node_generation = node_cache_generation();
  DatabaseArea *area = selected_area_record();
  if (area != nullptr) {
    list_insert(workspace.indexes, area->first_index, ref, 0);
    area->first_index = ref;
    area->controlling_index = ref;
  }
  return ref;
}

namespace {

// The end of index_close and index_abandon, once the file is closed: frees the
// key program, takes the index out of its area (as the head of its index list
// and as its controlling index) and gives its entry back to the pool, which
// unlinks it from the list. Returns 0.
int release_closed(int ref) {
  IndexFile *ix = index_record(ref);
  mem_free(ix->key_program);
  ix->key_program = nullptr;
  const int next = ix->next;
  DatabaseArea *area = area_record(ix->area);
  if (area->first_index == ref) area->first_index = next;
  if (area->controlling_index == ref) area->controlling_index = -1;
  pool_free(workspace.indexes, ref);
  return 0;
}

}  // namespace

int index_close(int ref) {
  if (ref < 0) return fail(ErrorCode::kClosingIndex);
  if (ref == workspace.block_reuse_cursor) workspace.block_reuse_cursor = -1;
  if (!index_is_open(ref)) return fail(ErrorCode::kClosingIndex);
  if (index_release_blocks(ref) < 0) return -1;
  if (index_unlock(ref) < 0) return -1;
  IndexFile *ix = index_record(ref);
  if (ix->handle >= 0) {
    if (file_close(ix->handle) < 0) return fail(ErrorCode::kClosingIndex);
    ix->handle = -1;
  }
  return release_closed(ref);
}

int index_abandon(int ref) {
  if (!index_is_open(ref)) return -1;
  if (ref == workspace.block_reuse_cursor) workspace.block_reuse_cursor = -1;
  IndexFile *ix = index_record(ref);
  for (int list : {ix->path_head, ix->cache_head}) {
    for (int b = list; b >= 0;) {
      const int next = block_record(b)->next;
      pool_free(workspace.blocks, b);
      b = next;
    }
  }
  ix = index_record(ref);
  ix->path_head = ix->cache_head = ix->cache_tail = -1;
  ix->cache_count = 0;
  if (ix->handle >= 0) {
    if (ix->locked) unlock_index_byte(ix);
    file_close(ix->handle);
  }
  return release_closed(ref);
}

void index_deselect() {
  DatabaseArea *area = selected_area_record();
  if (area == nullptr || area->controlling_index < 0) return;
  const int ref = area->controlling_index;
  index_unlock(ref);
  area = selected_area_record();
  area->controlling_index = -1;
}

int index_select(int ref) {
  DatabaseArea *area = selected_area_record();
  if (area == nullptr) return -1;
  const int previous = area->controlling_index;
  index_deselect();
  if (ref >= 0 && in_area_list(workspace.selected_area, ref))
    selected_area_record()->controlling_index = ref;
  return previous;
}

int index_find_open(const char *name) {
  char completed[kNameBufferSize];
  name_with_default_extension(completed, name, kIndexExtension);
  const std::size_t length = std::strlen(completed);
  if (workspace.areas == nullptr) return -1;
  for (int a = workspace.first_area; a >= 0; a = area_record(a)->next) {
    for (int i = area_record(a)->first_index; i >= 0; i = index_record(i)->next) {
      const char *candidate = index_record(i)->name;
      if (std::strncmp(candidate, completed, length) == 0 &&
          (candidate[length] == ' ' || candidate[length] == '\0'))
        return i;
    }
  }
  return -1;
}

int area_lock_with_indexes(int retry, int release) {
  DatabaseArea *area = require_selected_area();
  if (area == nullptr) return -1;
  if (area->lock_state != kWholeTableLock) {
    const int r = table_unlock(kLockWholeTable);
    if (r < 0) return r;
  }
  int r = table_lock(kLockWholeTable, retry);
  if (r < 0) return r;
  for (int i = selected_area_record()->first_index; i >= 0; i = index_record(i)->next) {
    r = index_lock_refresh(i, retry);
    if (r < 0) return r;
    if (release && index_release_blocks(i) < 0) return -1;
  }
  return 0;
}

namespace {

// Gives up the locks of the other indexes of `ref`'s table (see "No waiting
// while holding"). Returns 0 or -1.
int unlock_other_indexes(int ref) {
  const int area = index_record(ref)->area;
  if (area < 0 || !area_is_open(area)) return 0;
  for (int i = area_record(area)->first_index; i >= 0; i = index_record(i)->next) {
    if (i != ref && index_record(i)->locked && index_unlock(i) < 0) return -1;
  }
  return 0;
}

bool table_wholly_locked(int ref) {
  const int area = index_record(ref)->area;
  return area >= 0 && area_is_open(area) && area_record(area)->lock_state == kWholeTableLock;
}

}  // namespace

int index_lock_refresh(int ref, int retry) {
  IndexFile *ix = index_record(ref);
  if (ix->locked) return 0;
  int r = lock_range(ix->handle, ndx::kIndexLockOffset, ndx::kIndexLockLength, 0);
  if (r == -2 && retry) {
    if (!table_wholly_locked(ref) && unlock_other_indexes(ref) < 0) return -1;
    r = lock_range(index_record(ref)->handle, ndx::kIndexLockOffset, ndx::kIndexLockLength, retry);
  }
  if (r != 0) return r;
  ix = index_record(ref);
  ix->known_update_count = ndx_update_count(ix);

  // Read into a copy: a short read keeps the bytes it did not reach, and a header
  // that another program left inconsistent never replaces the current one.
  unsigned char fresh[ndx::kHeaderImageSize];
  std::memcpy(fresh, ix->header, sizeof fresh);
  const int got = ndx_read(ref, 0, fresh, ndx::kHeaderImageSize);
  ix = index_record(ref);
  if (got < 0) return -1;
  if (!header_fits(fresh) || get_i16(fresh + ndx::kKeyLengthOffset) != ndx_key_length(ix) ||
      get_i16(fresh + ndx::kGroupLengthOffset) != ndx_group_length(ix) ||
      get_i16(fresh + ndx::kKeysPerBlockOffset) != ndx_keys_per_block(ix) ||
      std::strncmp(reinterpret_cast<const char *>(fresh + ndx::kKeyExpressionOffset),
                   reinterpret_cast<const char *>(ix->header + ndx::kKeyExpressionOffset),
                   ndx::kKeyExpressionSize) != 0) {
    // The node layout or the key this index was opened with no longer holds
    // (another process made the file again with another key): its keys
    // would be made by the old expression.
    unlock_index_byte(ix);
    return index_corrupt(ref);
  }
  std::memcpy(ix->header, fresh, sizeof fresh);
  ix->locked = -1;
  if (ndx_update_count(ix) != ix->known_update_count) {
    ix->known_update_count = ndx_update_count(ix);
    if (index_release_blocks(ref) < 0) return -1;
  }
  return 0;
}

int index_lock_all(int retry) {
  const DatabaseArea *area = selected_area_record();
  if (area == nullptr) return 0;
  const int table = workspace.selected_area;
  for (;;) {
    int refused = -1;
    for (int i = area_record(table)->first_index; i >= 0; i = index_record(i)->next) {
      const int r = index_lock_refresh(i, 0);
      if (r == -2) {
        refused = i;
        break;
      }
      if (r < 0) return r;
    }
    if (refused < 0) return 0;
    if (!retry) return -2;
    if (area_record(table)->lock_state == kWholeTableLock) {
      // Under the whole-table lock nobody waits for what this process holds.
      const int r = index_lock_refresh(refused, retry);
      if (r < 0) return r;
      continue;
    }
    for (int i = area_record(table)->first_index; i >= 0; i = index_record(i)->next) {
      if (index_unlock(i) < 0) return -1;
    }
    const int r = index_lock_refresh(refused, retry);
    if (r < 0) return r;
  }
}

int index_unlock(int ref) {
  if (ref < 0) {
    DatabaseArea *area = selected_area_record();
    if (area == nullptr) return 0;
    for (int i = area->first_index; i >= 0; i = index_record(i)->next) {
      if (index_unlock(i) < 0) return -1;
    }
    return 0;
  }
  IndexFile *ix = index_record(ref);
  // A node that cannot be written keeps its changed flag, and the header and
  // the lock stay as they are: giving the lock up would let other processes
  // (and this one, after it rereads) work on a tree whose file lacks the node.
  // The next unlock tries the node again.
  bool unwritten = false;
  for (int list : {ix->path_head, ix->cache_head}) {
    for (int b = list; b >= 0; b = block_record(b)->next) {
      if (block_record(b)->changed && block_write(ref, b) < 0) unwritten = true;
    }
  }
  if (unwritten) return -1;
  ix = index_record(ref);
  if (!ix->locked) return 0;
  if (ndx_update_count(ix) != ix->known_update_count) {
    // known_update_count follows only a header that reached the file, so that a
    // failed write is tried again by the next unlock.
    if (ndx_write(ref, 0, ix->header, ndx::kHeaderImageSize) < 0) return -1;
    ix = index_record(ref);
    ix->known_update_count = ndx_update_count(ix);
  }
  if (unlock_index_byte(ix) < 0) return -1;
  ix->locked = 0;
  return 0;
}

char *index_key_of_record(int ref) {
  IndexFile *ix = index_record(ref);
  char *value = expr_key_value(ix->key_program);
  if (value == nullptr) return nullptr;
  ix = index_record(ref);
  if (ix->key_type == kTypeDateText) {
    char text[9];
    std::memcpy(text, value, 8);
    text[8] = '\0';
    double julian = 0;
    if (date_to_julian(text, &julian) == -1) {
      report_error(ErrorCode::kIllegalDate, {text});
      return nullptr;
    }
    put_f64(value, julian);
  } else if (ix->key_type == kTypeText) {
    // A key expression whose length varies (TRIM, for one) may come out shorter
    // than the key: the rest is blank, never the bytes of an older value.
    const int length = expr_result_length();
    const int key_length = ndx_key_length(ix);
    if (length < key_length) {
      std::memset(value + (length > 0 ? length : 0), ' ',
                  static_cast<std::size_t>(key_length - (length > 0 ? length : 0)));
      value[key_length] = '\0';
    }
  }
  return value;
}

int index_key_length(int ref) { return ndx_key_length(index_record(ref)); }

int index_has_filter(int ref) { return index_record(ref)->filter != nullptr ? 1 : 0; }

int index_next_in_area(int ref) { return index_record(ref)->next; }

const char *index_name(int ref) { return index_record(ref)->name; }

}  // namespace tabula
