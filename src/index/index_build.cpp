// Index building and reindex: every record read once in record order, the
// keys sorted with their record numbers by the external sort, the tree written
// bottom-up in one sequential pass.
//
// The build state below is module-wide: one build runs at a time (the engine is
// single-threaded and builds never nest). Every piece of memory a build uses
// comes from the work arena above its mark and goes back when the rebuild
// ends; no node is ever read back or rewritten during a build.
//
// Tree shape. Leaves are filled with keys_per_block keys each, in (key, record
// number) order. Each written node passes one entry to the level above: a full
// node its last key (the greatest of its subtree, which becomes the separator)
// with the node's block number as child. An inner level is written when it has
// keys_per_block keys and one more child; its key-less last child is the child
// of the entry that filled it, and that entry's key moves up as the separator.
// When the keys run out, the last leaf passes up the slot after its last entry
// (a key-less last child), and the levels are finished from the bottom: a level
// with keys is written, a level with a single child is not written and its
// child hangs directly under the next level, an empty level is passed over.
// The last block written is the root.
#include "index/index_build.h"

#include <cstring>

#include "expr/expr.h"
#include "index/index.h"
#include "index/ndx_format.h"
#include "sort/sort.h"
#include "table/table.h"

namespace tabula {

namespace {

// Bytes of the record number that follows the sort key in each sort item.
constexpr int kRecnoBytes = 4;
// A blank date's leading blank becomes this byte in the sort key, so that blank
// dates sort after every real date.
constexpr unsigned char kBlankDateSortByte = 0xFF;
constexpr int kDateTextLength = 8;
// Length of the sort key of a numeric index (see number_to_sort_key).
constexpr int kNumericSortKeyLength = 8;

struct BuildState {
  int ref = -1;              // the index being built
  int32_t record_count = 0;  // taken when the rebuild starts
  int32_t next_block = 1;    // next block number to give out
  // The node cache generation of the tree being written: the nodes are kept
  // under it as they are written, and it becomes the index's generation once
  // the whole tree has reached the file.
  uint64_t generation = 0;
  NodeLayout layout{};
  int sort_key_length = 0;
  int current_level = 0;
  int highest_level = 0;
  int level_count = 0;          // level buffers taken (build_level_estimate)
  std::byte *levels = nullptr;  // level_count pieces of kLevelBufferSize
  std::byte *read_buffer = nullptr;
  int32_t read_buffer_size = 0;  // 0: the reader and writer go straight to the file
  // Set once the tree's nodes start going to the file: from then on the file
  // no longer holds the old tree.
  bool tree_started = false;
  // Unique index: the sort key of the last item kept.
  bool remembered = false;
  unsigned char last_key[kKeyBufferSize];
};

BuildState build;

// The 512-byte node image of a level buffer. The key count field of a level
// above the leaves holds the index of its last entry: -1 while it is empty.
unsigned char *level_image(int level) {
  return reinterpret_cast<unsigned char *>(build.levels) +
         static_cast<std::ptrdiff_t>(level) * kLevelBufferSize + kLevelImageOffset;
}

// Numeric keys are sorted by an 8-byte form of their double whose unsigned
// byte order is numeric order: the IEEE 754 bits, most significant byte first,
// with the sign bit set for positive values and every bit inverted for negative
// ones. Decoding gives back exactly the double that key maintenance stores for
// the same record, so a built index and one grown key by key hold the same
// keys. (A digit text of fixed width would round computed numbers to two
// decimals, overflow at 1.0E+15 and misorder numeric field texts that are not
// right-aligned.) Zero of either sign sorts as +0, as the key compare treats
// them as equal.
void number_to_sort_key(double value, unsigned char *out) {
  if (value == 0) value = 0.0;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  for (int i = 0; i < kNumericSortKeyLength; ++i)
    out[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
}

double number_from_sort_key(const unsigned char *in) {
  uint64_t bits = 0;
  for (int i = 0; i < kNumericSortKeyLength; ++i) bits = (bits << 8) | in[i];
  bits = (bits >> 63) != 0 ? bits & ~(uint64_t{1} << 63) : ~bits;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The key expression of the header image as a terminated text (the field need
// not hold a zero byte).
void header_expression(const IndexFile *ix, char *out) {
  std::memcpy(out, ix->header + ndx::kKeyExpressionOffset, ndx::kKeyExpressionSize);
  out[ndx::kKeyExpressionSize] = '\0';
}

// Evaluates the key of the area's current record in sort form into `out`
// (build.sort_key_length bytes). Character keys: the text, blank-padded or cut
// to the sort key length. Date keys: "CCYYMMDD", a leading blank replaced by
// 0xFF. Numeric keys: number_to_sort_key of the key value. Returns 0, or -1
// when the evaluation failed (it has reported why).
int current_sort_key(int ref, unsigned char *out) {
  const IndexFile *ix = index_record(ref);
  const int length = build.sort_key_length;
  if (ix->key_type == kTypeNumber) {
    const char *value = expr_key_value(ix->key_program);
    if (value == nullptr) return -1;
    number_to_sort_key(get_f64(value), out);
    return 0;
  }
  const char *value = expr_sort_key(ix->key_program);
  if (value == nullptr) return -1;
  int got = expr_result_length();
  if (got < 0) got = 0;
  if (got > length) got = length;
  std::memcpy(out, value, static_cast<std::size_t>(got));
  std::memset(out + got, ' ', static_cast<std::size_t>(length - got));
  if (expr_result_type() == kTypeDateText && out[0] == ' ') out[0] = kBlankDateSortByte;
  return 0;
}

// Fills leaf entry `entry` from a sort item: child 0, the item's record
// number, the key in key form. Returns 0, or -1 after error 515 for a date key
// that is not a valid date (key maintenance refuses the same record the same
// way).
int store_leaf_entry(unsigned char *entry, const unsigned char *item, char key_type) {
  ndx::set_entry_child(entry, 0);
  ndx::set_entry_recno(entry, get_i32(item + build.sort_key_length));
  unsigned char *key = entry + ndx::kEntryKeyOffset;
  if (key_type == kTypeNumber) {
    put_f64(key, number_from_sort_key(item));
  } else if (key_type == kTypeDateText) {
    char text[kDateTextLength + 1];
    std::memcpy(text, item, kDateTextLength);
    text[kDateTextLength] = '\0';
    if (static_cast<unsigned char>(text[0]) == kBlankDateSortByte) text[0] = ' ';
    double julian = 0;
    if (date_to_julian(text, &julian) == -1) return fail(ErrorCode::kIllegalDate, {text});
    put_f64(key, julian);  // a blank date gives 1.0E+100
  } else {
    std::memcpy(key, item, static_cast<std::size_t>(build.layout.key_length));
  }
  return 0;
}

// Writes a node image as the next block; returns its block number or -1.
int32_t write_block(const unsigned char *image) {
  if (seq_writer_put(image, ndx::kBlockSize) < 0) return -1;
  node_cache_keep(build.generation, build.next_block, image);
  return build.next_block++;
}

// Finishes the levels above the leaves once the keys have run out, from level
// 1 up to the highest (which may grow while this runs). Returns 0 or -1.
int finish_levels() {
  const int group = build.layout.group_length;
  for (int level = 1; level <= build.highest_level; ++level) {
    unsigned char *image = level_image(level);
    const int last = ndx::node_key_count(image);
    if (last < 0) continue;  // empty
    unsigned char entry[ndx::kMaxGroupLength];
    if (last == 0) {
      // A single child: the level is not written, and the child hangs directly
      // under the next level (or is the root).
      if (level == build.highest_level) break;
      std::memcpy(entry, ndx::node_entry(image, 0, group), static_cast<std::size_t>(group));
    } else {
      const int32_t block = write_block(image);
      if (block < 0) return -1;
      if (level == build.highest_level) break;
      std::memcpy(entry, ndx::node_entry(image, last, group), static_cast<std::size_t>(group));
      ndx::set_entry_child(entry, block);
    }
    build.current_level = level;
    if (build_add_to_parent(entry) < 0) return -1;
  }
  return 0;
}

}  // namespace

int build_level_estimate() {
  int levels = 2;
  if (build.layout.keys_per_block <= 1) return levels;
  for (int32_t c = build.record_count / build.layout.keys_per_block; c > 0;
       c /= build.layout.keys_per_block)
    ++levels;
  return levels;
}

int build_add_to_parent(const unsigned char *entry_in) {
  const int level = build.current_level + 1;
  const int group = build.layout.group_length;
  IndexFile *ix = index_record(build.ref);
  if (level >= build.level_count) {
    // Cannot happen for a tree of at most record_count keys; refuse rather than
    // write past the level buffers.
    return fail(ErrorCode::kSortMemory, {ix->name});
  }
  unsigned char *image = level_image(level);
  if (level > build.highest_level) {
    std::memset(image, 0, ndx::kBlockSize);
    ndx::set_node_key_count(image, -1);
    build.highest_level = level;
  }
  // A copy: the entry may lie in a level buffer that is cleared below.
  unsigned char entry[ndx::kMaxGroupLength];
  std::memcpy(entry, entry_in, static_cast<std::size_t>(group));
  ndx::set_entry_recno(entry, 0);

  build.current_level = level;
  int result = 0;
  const int count = ndx::node_key_count(image) + 1;
  ndx::set_node_key_count(image, count);
  if (count < build.layout.keys_per_block) {
    std::memcpy(ndx::node_entry(image, count, group), entry, static_cast<std::size_t>(group));
  } else {
    // Full: the entry's child becomes the key-less last child, the node is
    // written with keys_per_block keys, and the entry's key (the greatest of
    // this subtree) goes up as the separator.
    ndx::set_entry_child(ndx::node_entry(image, count, group), ndx::entry_child(entry));
    const int32_t block = write_block(image);
    if (block < 0) {
      result = -1;
    } else {
      std::memset(image, 0, ndx::kBlockSize);
      ndx::set_node_key_count(image, -1);
      ndx::set_entry_child(entry, block);
      result = build_add_to_parent(entry);
    }
  }
  build.current_level = level - 1;
  return result;
}

int build_set_header(int ref) {
  record_blank();
  IndexFile *ix = index_record(ref);
  const char *value = e4vary(ix->key_program);
  if (value == nullptr) return -1;
  const int type = expr_result_type();
  int length = expr_result_length();
  ix = index_record(ref);
  // Numbers (doubles or numeric field texts) give a numeric key, dates (texts
  // or julian day numbers) a date key.
  char key_type = kTypeText;
  unsigned char key_letter = ndx::kKeyLetterCharacter;
  if (type == kTypeNumber || type == kTypeNumericText) {
    key_type = kTypeNumber;
    key_letter = ndx::kKeyLetterNumeric;
  }
  if (type == kTypeDateText || type == kTypeJulian) {
    key_type = kTypeDateText;
    key_letter = ndx::kKeyLetterDate;
  }
  if (type == kTypeLogical) {
    // index_open refuses such a file; refuse to make one.
    return fail(ErrorCode::kLogicalKey, {ix->name});
  }
  int numeric = 0;
  if (key_type != kTypeText) {
    length = ndx::kNumericKeyLength;
    numeric = 1;
  }
  if (length > ndx::kMaxKeyLength || length <= 0) {
    char expression[ndx::kKeyExpressionSize + 1];
    header_expression(ix, expression);
    return fail(ErrorCode::kKeyTooLong, {ix->name, "Expression:", expression});
  }
  const int group = length + length % 2 + ndx::kEntryKeyOffset;
  const int keys_per_block = ndx::kKeyedEntryAreaSize / group;
  ix->key_type = key_type;
  ix->header[ndx::kKeyLetterOffset] = key_letter;
  put_i16(ix->header + ndx::kKeyLengthOffset, static_cast<int16_t>(length));
  put_i16(ix->header + ndx::kNumericKeyOffset, static_cast<int16_t>(numeric));
  put_i16(ix->header + ndx::kGroupLengthOffset, static_cast<int16_t>(group));
  put_i16(ix->header + ndx::kKeysPerBlockOffset, static_cast<int16_t>(keys_per_block));
  set_ndx_update_count(ix, next_update_count(ix->known_update_count));
  if (keys_per_block < ndx::kMinKeysPerBlock) return fail(ErrorCode::kNotAnIndex, {ix->name});
  return 0;
}

int build_start_sort(int32_t size, int sort_key_length) {
  std::byte *buffer = nullptr;
  if (size > 0) {
    buffer = static_cast<std::byte *>(arena_alloc(size, 1));
    if (buffer == nullptr) return -1;
  }
  build.read_buffer = buffer;
  build.read_buffer_size = size;
  build.sort_key_length = sort_key_length;
  return sort_init(build.record_count, sort_key_length, kRecnoBytes);
}

int build_feed_sort(int ref) {
  const int area_ref = index_record(ref)->area;
  DatabaseArea *area = area_record(area_ref);
  if (seq_reader_open(area->handle, build.read_buffer, build.read_buffer_size,
                      area->header_length) < 0)
    return -1;
  unsigned char key[kKeyBufferSize];
  unsigned char recno[kRecnoBytes];
  for (int32_t n = 1; n <= build.record_count; ++n) {
    area = area_record(area_ref);
    area->current_record = n;  // RECNO() in the key sees the record being read
    if (seq_reader_get(area->record, area->record_length) < 0) return -1;
    const IndexFilter filter = index_record(ref)->filter;
    if (filter != nullptr) {
      const int keep = filter(ref);
      if (keep < 0) return -1;
      if (keep > 0) continue;
    }
    if (current_sort_key(ref, key) < 0) return -1;
    put_i32(recno, n);
    if (sort_put(key, recno) < 0) return -1;
  }
  return 0;
}

int build_write_tree() {
  IndexFile *ix = index_record(build.ref);
  build.tree_started = true;
  if (seq_writer_open(ix->handle, build.read_buffer, build.read_buffer_size, ndx::block_offset(1)) <
      0)
    return -1;
  const bool unique = ndx_unique(ix) != 0;
  const char key_type = ix->key_type;
  const int group = build.layout.group_length;
  const int per_block = build.layout.keys_per_block;
  const auto key_bytes = static_cast<std::size_t>(build.sort_key_length);
  build.next_block = 1;
  build.current_level = build.highest_level = 0;
  build.remembered = false;
  unsigned char *leaf = level_image(0);
  unsigned char entry[ndx::kMaxGroupLength];

  for (;;) {
    std::memset(leaf, 0, ndx::kBlockSize);
    ndx::set_node_key_count(leaf, per_block);
    int n = 0;
    while (n < per_block) {
      std::byte *item = nullptr;
      if (sort_get(&item) < 0) return -1;
      if (item == nullptr) break;
      const auto *sort_item = reinterpret_cast<const unsigned char *>(item);
      if (unique) {
        if (build.remembered && std::memcmp(sort_item, build.last_key, key_bytes) == 0) {
          if (workspace.unique_error)
            return fail(ErrorCode::kKeyNotUnique, {index_record(build.ref)->name});
          continue;  // a unique index keeps the first record of each key
        }
        std::memcpy(build.last_key, sort_item, key_bytes);
        build.remembered = true;
      }
      if (store_leaf_entry(ndx::node_entry(leaf, n, group), sort_item, key_type) < 0) return -1;
      ++n;
    }
    if (n == per_block) {
      const int32_t block = write_block(leaf);
      if (block < 0) return -1;
      std::memcpy(entry, ndx::node_entry(leaf, n - 1, group), static_cast<std::size_t>(group));
      ndx::set_entry_child(entry, block);
      build.current_level = 0;
      if (build_add_to_parent(entry) < 0) return -1;
      continue;
    }
    // The keys have run out. A leaf holding keys, or the one empty leaf of an
    // index without keys, is written and passes up the (zeroed) slot after its
    // last entry as a key-less last child.
    if (n > 0 || build.highest_level == 0) {
      ndx::set_node_key_count(leaf, n);
      const int32_t block = write_block(leaf);
      if (block < 0) return -1;
      std::memcpy(entry, ndx::node_entry(leaf, n, group), static_cast<std::size_t>(group));
      ndx::set_entry_child(entry, block);
      build.current_level = 0;
      if (build_add_to_parent(entry) < 0) return -1;
    }
    break;
  }
  if (finish_levels() < 0) return -1;
  ix = index_record(build.ref);
  set_ndx_root_block(ix, build.next_block - 1);
  set_ndx_next_block(ix, build.next_block);
  return 0;
}

int build_write_header() {
  IndexFile *ix = index_record(build.ref);
  unsigned char block[ndx::kBlockSize] = {};
  std::memcpy(block, ix->header, ndx::kHeaderImageSize);
  if (file_seek(ix->handle, 0) < 0 ||
      file_resize(ix->handle, ndx::block_offset(build.next_block)) < 0 ||
      write_bytes_unreported(ix->handle, block, ndx::kBlockSize) < 0) {
    return fail(ErrorCode::kWritingFile, {ix->name});
  }
  return 0;
}

int index_build(int ref) {
  build.ref = ref;
  IndexFile *ix = index_record(ref);

  // The key is parsed again against the table as it is now. The old program
  // stays in place when that fails, so the open index never lacks one.
  char expression[ndx::kKeyExpressionSize + 1];
  header_expression(ix, expression);
  CompiledExpression *program = nullptr;
  if (expr_parse(expression, &program) < 0) return -1;
  ix = index_record(ref);
  mem_free(ix->key_program);
  ix->key_program = program;

  if (build_set_header(ref) < 0) return -1;
  ix = index_record(ref);
  build.layout = ndx_layout(ix);
  build.sort_key_length =
      ix->key_type == kTypeText ? build.layout.key_length : kNumericSortKeyLength;
  // The sort form once more on the blank record: a key that cannot be
  // evaluated fails here rather than on the first record.
  unsigned char scratch[kKeyBufferSize];
  if (current_sort_key(ref, scratch) < 0) return -1;
  const int sort_key_length = build.sort_key_length;

  arena_release();
  build.level_count = build_level_estimate();
  build.levels = static_cast<std::byte *>(arena_alloc(build.level_count, kLevelBufferSize));
  if (build.levels == nullptr) return fail(ErrorCode::kSortMemory, {index_record(ref)->name});
  arena_set_mark();

  // The large read buffer only when the whole sort then fits in memory; else a
  // small one (the sort gets the room), else none.
  int started = build_start_sort(kLargeReadBuffer, sort_key_length);
  if (started != 0) {
    if (started > 0) sort_free();
    arena_release();
    started = build_start_sort(kSmallReadBuffer, sort_key_length);
    if (started < 0) {
      arena_release();
      started = build_start_sort(0, sort_key_length);
      if (started < 0) {
        arena_release();
        return fail(ErrorCode::kSortMemory, {index_record(ref)->name});
      }
    }
  }

  if (build_feed_sort(ref) < 0) return -1;
  if (build_write_tree() < 0) return -1;
  if (seq_writer_flush() < 0) return -1;
  if (build_write_header() < 0) return -1;
  return 0;
}

namespace {

// What a failed build leaves, so that no process ever reads a tree that is
// partly the old one and partly the new. Before the first node went to the
// file, the file still holds the old tree: the header image goes back to what
// it was before the build (`before`), with the update count this process
// last saw, so the unlock writes no header and the file stays as it was.
// Once nodes were written, the file becomes an index without keys: an empty
// leaf as block 1, the header (whose layout the build has set) naming it as
// the root, the file cut after it, and the update count moved, so that every
// process drops what it cached. Such an index stays without keys (records
// appended or written later take keys as usual) until it is rebuilt. When
// even that cannot be written, the header is left as the file has it.
void settle_failed_build(int ref, const unsigned char *before) {
  IndexFile *ix = index_record(ref);
  if (build.tree_started) {
    const unsigned char empty_leaf[ndx::kBlockSize] = {};
    if (file_seek(ix->handle, ndx::block_offset(1)) == 0 &&
        write_bytes_unreported(ix->handle, empty_leaf, ndx::kBlockSize) == 0 &&
        file_resize(ix->handle, ndx::block_offset(2)) == 0) {
      set_ndx_root_block(ix, 1);
      set_ndx_next_block(ix, 2);
      set_ndx_update_count(ix, next_update_count(ix->known_update_count));
      return;
    }
  }
  std::memcpy(ix->header, before, ndx::kHeaderImageSize);
  set_ndx_update_count(ix, ix->known_update_count);
}

}  // namespace

int index_build_one(int ref) {
  build.read_buffer = nullptr;
  build.read_buffer_size = 0;
  build.tree_started = false;
  // The index lock is held while the file is rewritten, so that another
  // process never reads a half-built tree; the cached nodes of the old tree
  // are given up under it.
  int r = index_lock_refresh(ref, workspace.lock_retry);
  if (r < 0) return r;
  if (index_release_blocks(ref) < 0) {
    index_unlock(ref);
    return -1;
  }
  unsigned char before[ndx::kHeaderImageSize];
  std::memcpy(before, index_record(ref)->header, sizeof before);
  build.generation = node_cache_generation();
  r = index_build(ref);
  if (r < 0) settle_failed_build(ref, before);
  // The file now holds the tree just written, whose nodes the cache kept as
  // they were written; after a failure, part of one, so nothing kept counts.
  index_record(ref)->node_generation = r < 0 ? node_cache_generation() : build.generation;
  sort_free();
  if (index_unlock(ref) < 0) r = -1;
  return r < 0 ? -1 : 0;
}

// Rebuilds one index (ref >= 0, selecting its table meanwhile) or every index
// of the selected table (ref -1) from all records, under the whole-table lock.
// The table's buffered records are written first and record buffering is
// suspended for the build; the work arena, record buffering, the selection,
// the current record (number, flags and buffer) and the lock state are as
// before afterwards: a whole-table lock that the rebuild took itself is given
// up at the end, so that other processes can write again. Returns 0, the
// negative result of a refused lock, or -1.
int index_rebuild(int ref) {
  const int previous = workspace.selected_area;
  if (ref >= 0) {
    if (!index_is_open(ref)) return fail(ErrorCode::kClosingIndex);
    table_select(index_record(ref)->area);
  }
  const int area_ref = workspace.selected_area;
  if (require_selected_area() == nullptr) return -1;
  const bool held = is_locked(kLockWholeTable) != 0;
  int result = table_lock(kLockWholeTable, workspace.lock_retry);
  if (result < 0) {
    table_select(previous);
    return result;
  }
  if (buffer_write_changed(area_ref) < 0 || buffer_suspend(1) == -1) {
    if (!held) table_unlock(kLockWholeTable);
    table_select(previous);
    return -1;
  }

  WorkArena arena_state;
  arena_snapshot(&arena_state);
  build.record_count = record_count();

  // The current record is kept aside in saved_record, which only record_write
  // uses, and nothing writes records during a build. Without this, the build
  // would leave the buffer holding the last record read under the number of
  // the record that was current, and a field write would overwrite it.
  DatabaseArea *area = area_record(area_ref);
  const int32_t current = area->current_record;
  const int32_t bof = area->bof;
  const int32_t eof = area->eof;
  std::memcpy(area->saved_record, area->record, static_cast<std::size_t>(area->record_length));

  if (ref >= 0) {
    result = index_build_one(ref);
  } else {
    for (int i = area->first_index; i >= 0; i = index_next_in_area(i)) {
      // Each build lays its level buffers and sort out afresh.
      arena_restore(&arena_state);
      result = index_build_one(i);
      if (result != 0) break;
    }
  }

  area = area_record(area_ref);
  std::memcpy(area->record, area->saved_record, static_cast<std::size_t>(area->record_length));
  area->current_record = current;
  area->bof = bof;
  area->eof = eof;
  area->changed = 0;
  arena_restore(&arena_state);
  buffer_resume();
  if (!held && table_unlock(kLockWholeTable) < 0 && result == 0) result = -1;
  table_select(previous);
  return result;
}

}  // namespace tabula
