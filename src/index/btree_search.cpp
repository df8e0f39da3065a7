// B-tree search and traversal: seeks by text or double, top, bottom and skip in
// key order over the path of an index (see block_cache.cpp).
//
// Positions. In every node of the path `position` names the entry taken: in an
// inner node the entry whose child is the next node down (0..key count), in
// the deepest node the current key (0..key count - 1), key count for "after
// the last key" and key count + 1 after a seek that ran past the last key.
// After a forward i4skip past the end only the root is left on the path, its
// position one past its last entry.
//
// Every operation here takes the index lock first (index_lock_refresh), so
// cached nodes are used only while they are known to be current.
#include <cstdint>
#include <cstring>

#include "index/index.h"
#include "table/table.h"

namespace tabula {

namespace {

constexpr double kNumericTolerance = 1e-13;

bool numeric_index(const IndexFile *ix) { return ix->key_type != kTypeText; }

using ndx::entry_key;

// Compares the search key with a stored key over `length` bytes (character) or
// as doubles within the tolerance (numeric and date).
int compare_search(const IndexFile *ix, const char *search, const unsigned char *stored,
                   int length) {
  if (numeric_index(ix)) {
    const double d = get_f64(search) - get_f64(stored);
    if (d > kNumericTolerance) return 1;
    if (d < -kNumericTolerance) return -1;
    return 0;
  }
  const int c = std::memcmp(search, stored, static_cast<std::size_t>(length));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compare length of a search key: the whole key for a numeric index; for a
// character index the text's length (up to its terminator, at most the key
// length), or `length` when it is given (not negative).
int compare_length(const IndexFile *ix, const char *key, int length) {
  const int key_length = ndx_key_length(ix);
  if (numeric_index(ix)) return key_length;
  if (length >= 0) return length < key_length ? length : key_length;
  int m = 0;
  while (m < key_length && key[m] != '\0') ++m;
  return m;
}

int search_in_node(int ref, const char *key, int m) {
  if (path_buffer(ref) == nullptr && block_descend(ref, -1) < 0) return -1;
  const IndexFile *ix = index_record(ref);
  BlockBuffer *b = path_buffer(ref);
  const int count = ndx::node_key_count(b->image);
  const int group_length = ndx_group_length(ix);
  if (count == 0) {
    b->position = 0;
    return kSeekEnd;
  }
  int lo = -1;
  int hi = count;
  for (;;) {
    const int mid = (lo + hi) / 2;
    const int c =
        compare_search(ix, key, entry_key(ndx::node_entry(b->image, mid, group_length)), m);
    if (c == 0) {
      if (mid <= lo + 1) {
        b->position = mid;
        return m == ndx_key_length(ix) ? kSeekFound : kSeekPrefix;
      }
      hi = mid + 1;
      continue;
    }
    if (c > 0) {
      lo = mid;
    } else {
      hi = mid;
    }
    if (lo >= hi - 1) break;
  }
  if (lo >= count - 1) {
    b->position = count;
    return kSeekEnd;
  }
  b->position = hi;
  return kSeekAfter;
}

// Leaves only the root on the path (nothing happens to an empty path).
void pop_to_root(int ref) {
  while (path_pop(ref) >= 0) {
  }
}

// The seek of index_seek with an explicit compare length (-1: from the text).
int seek_with_length(int ref, const char *key, int length) {
  const int locked = index_lock_refresh(ref, workspace.lock_retry);
  if (locked < 0) return locked;
  pop_to_root(ref);
  if (path_buffer(ref) == nullptr && block_descend(ref, -1) < 0) return -1;
  const int m = compare_length(index_record(ref), key, length);
  int r = search_in_node(ref, key, m);
  if (r < 0) return -1;
  while (!block_is_leaf(ref)) {
    if (block_descend(ref, -1) < 0) return -1;
    r = search_in_node(ref, key, m);
    if (r < 0) return -1;
  }
  if (r == kSeekEnd) {
    BlockBuffer *b = path_buffer(ref);
    b->position = ndx::node_key_count(b->image) + 1;
  }
  return r;
}

int top_or_bottom(int ref, int direction) {
  const int locked = index_lock_refresh(ref, workspace.lock_retry);
  if (locked < 0) return locked;
  if (path_buffer(ref) != nullptr) {
    pop_to_root(ref);
    BlockBuffer *root = path_buffer(ref);
    const int count = ndx::node_key_count(root->image);
    if (direction < 0) {
      root->position = 0;
    } else {
      root->position = count - (ndx::node_is_leaf(root->image) ? 1 : 0);
      if (root->position < 0) root->position = 0;
    }
  }
  int r = 0;
  while ((r = block_descend(ref, direction)) >= 0) {
  }
  if (r < -1) return -1;
  BlockBuffer *leaf = path_buffer(ref);
  const int count = ndx::node_key_count(leaf->image);
  if (count == 0) return kSeekEnd;  // an empty index: at its end
  leaf->position = direction < 0 ? 0 : count - 1;
  return 0;
}

// The index a seek of the selected table goes through (index_for_seek), or -1
// after error 380 with the table's name (no context without a selected table).
int seek_index() {
  const int ref = index_for_seek();
  if (ref >= 0) return ref;
  if (selected_area_record() == nullptr) return fail(ErrorCode::kSeekWithoutIndex);
  return fail(ErrorCode::kSeekWithoutIndex, {selected_table_name()});
}

}  // namespace

int index_key_compare(int ref, const char *a, const char *b) {
  const IndexFile *ix = index_record(ref);
  return compare_search(ix, a, reinterpret_cast<const unsigned char *>(b), ndx_key_length(ix));
}

int index_for_seek() {
  const DatabaseArea *area = selected_area_record();
  if (area == nullptr) return -1;
  if (area->controlling_index >= 0) return area->controlling_index;
  return area->first_index;
}

int seek_text(const char *text) {
  const int ref = seek_index();
  if (ref < 0) return -1;
  char key[kKeyBufferSize];
  switch (index_record(ref)->key_type) {
    case kTypeText:
      return index_seek_and_go(ref, text);
    case kTypeDateText: {
      // A date text is read as its first eight characters, blank-padded.
      char date[9];
      std::memset(date, ' ', 8);
      date[8] = '\0';
      const std::size_t length = std::strlen(text);
      std::memcpy(date, text, length < 8 ? length : 8);
      double julian = 0;
      if (date_to_julian(date, &julian) == -1) return fail(ErrorCode::kIllegalDate, {text});
      put_f64(key, julian);
      break;
    }
    default:
      put_f64(key, text_to_double(text, static_cast<int>(std::strlen(text))));
      break;
  }
  return index_seek_and_go(ref, key);
}

int seek_double(double value) {
  const int ref = seek_index();
  if (ref < 0) return -1;
  if (index_record(ref)->key_type == kTypeText) return kSeekEnd;
  char key[kKeyBufferSize];
  put_f64(key, value);
  return index_seek_and_go(ref, key);
}

int index_seek_and_go(int ref, const char *key) {
  if (d4changed(workspace.selected_area) < 0) return -1;
  DatabaseArea *area = selected_area_record();
  area->bof = 0;
  area->eof = 0;
  const int r = index_seek(ref, key);
  if (r < 0) return r;
  if (r == kSeekEnd) {
    record_blank();
    const int count = record_count();
    area = selected_area_record();
    area->current_record = count + 1;
    area->eof = 1;
    if (count == 0) area->bof = 1;
    return kSeekEnd;
  }
  const unsigned char *entry = current_entry(ref);
  const int32_t recno = entry == nullptr ? 0 : ndx::entry_recno(entry);
  if (recno < 1) return fail(ErrorCode::kIndexRecordMissing, {index_record(ref)->name});
  const int read = record_read(recno);
  if (read < 0) return read;
  return r;
}

int index_seek(int ref, const char *key) { return seek_with_length(ref, key, -1); }

int index_seek_record(int ref, const char *key, int32_t recno) {
  return index_seek_record_length(ref, key, recno, -1);
}

int index_seek_record_length(int ref, const char *key, int32_t recno, int length) {
  const int r = seek_with_length(ref, key, length);
  if (r == kSeekAfter || r == kSeekEnd) return r;
  if (r < 0) return -1;
  const IndexFile *ix = index_record(ref);
  const int m = r == kSeekFound ? ndx_key_length(ix) : compare_length(ix, key, length);
  const unsigned char *entry = current_entry(ref);
  if (entry == nullptr) return -1;
  if (ndx::entry_recno(entry) == recno) return kSeekFound;
  for (;;) {
    entry = current_entry(ref);
    if (entry == nullptr) return -1;
    if (ndx::entry_recno(entry) > recno) return kSeekOtherRecord;
    const int s = i4skip(ref, 1);
    if (s == -1) return -1;
    if (s == 0) return kSeekOtherRecordAtEnd;
    entry = current_entry(ref);
    if (entry == nullptr) return -1;
    if (compare_search(index_record(ref), key, entry_key(entry), m) != 0) return kSeekOtherRecord;
    if (ndx::entry_recno(entry) == recno) return kSeekFound;
  }
}

int index_seek_full(int ref, const char *key) {
  return seek_with_length(ref, key, ndx_key_length(index_record(ref)));
}

int index_position(int index, int32_t recno) {
  const unsigned char *entry = current_key_entry(index);
  if (entry != nullptr && ndx::entry_recno(entry) == recno) {
    const int r = index_lock_refresh(index, workspace.lock_retry);
    if (r < 0) return r;
    entry = current_key_entry(index);
    if (entry != nullptr && ndx::entry_recno(entry) == recno) return 0;
  }
  const int r = record_read(recno);
  if (r < 0) return r;
  const char *key = index_key_of_record(index);
  if (key == nullptr) return -1;
  char copy[kKeyBufferSize];
  std::memcpy(copy, key, static_cast<std::size_t>(index_key_length(index)));
  const int s = index_seek_record_length(index, copy, recno, index_key_length(index));
  if (s < 0) return -1;
  return s == kSeekFound ? 0 : -3;
}

int index_top(int ref) { return top_or_bottom(ref, -1); }

int index_bottom(int ref) { return top_or_bottom(ref, 1); }

int i4skip(int ref, int n) {
  if (n == INT32_MIN) n = INT32_MIN + 1;  // so that -n exists
  if (index_lock_refresh(ref, workspace.lock_retry) < 0) return -n;
  const int d = n >= 0 ? 1 : -1;

  const BlockBuffer *deepest = path_buffer(ref);
  int r = 0;
  if (deepest == nullptr) {
    r = index_top(ref);
  } else if (deepest->position >= ndx::node_key_count(deepest->image)) {
    r = index_bottom(ref);
  } else if (!ndx::node_is_leaf(deepest->image)) {
    r = index_top(ref);
  }
  if (r < 0) return -n;
  if (r == kSeekEnd) return 0;

  int remaining = n;
  for (;;) {
    int descended = 0;
    while ((descended = block_descend(ref, -d)) >= 0) {
    }
    if (descended < -1) return -n;
    remaining -= block_skip(ref, remaining);
    if (remaining == 0) return n;
    for (;;) {
      const int up = path_pop(ref);
      if (up == -2) {
        report_error(ErrorCode::kOverwrittenMemory, {"i4skip"});
        return -n;
      }
      if (up == -1) {
        if (d > 0) ++path_buffer(ref)->position;
        return n - remaining;
      }
      if (block_skip(ref, d) == d) {
        remaining -= d;
        break;
      }
    }
  }
}

unsigned char *current_entry(int ref) {
  BlockBuffer *b = path_buffer(ref);
  if (b == nullptr) return nullptr;
  const int count = ndx::node_key_count(b->image);
  if (b->position < 0 || b->position > count) return nullptr;
  return ndx::node_entry(b->image, b->position, ndx_group_length(index_record(ref)));
}

unsigned char *current_key_entry(int ref) {
  BlockBuffer *b = path_buffer(ref);
  if (b == nullptr || !ndx::node_is_leaf(b->image)) return nullptr;
  if (b->position < 0 || b->position >= ndx::node_key_count(b->image)) return nullptr;
  return ndx::node_entry(b->image, b->position, ndx_group_length(index_record(ref)));
}

int block_search(int ref, const char *key) {
  return search_in_node(ref, key, compare_length(index_record(ref), key, -1));
}

int block_skip(int ref, int n) {
  BlockBuffer *b = path_buffer(ref);
  if (b == nullptr) return -n;
  const int count = ndx::node_key_count(b->image);
  int moved = 0;
  if (n > 0) {
    int room = count - b->position;
    if (ndx::node_is_leaf(b->image) && room != 0) --room;
    if (room < 0) room = 0;
    moved = n < room ? n : room;
  } else {
    int room = -b->position;
    if (room > 0) room = 0;
    moved = n > room ? n : room;
  }
  b->position += moved;
  return moved;
}

int block_is_leaf(int ref) {
  const BlockBuffer *b = path_buffer(ref);
  return b != nullptr && ndx::node_is_leaf(b->image) ? 1 : 0;
}

}  // namespace tabula
