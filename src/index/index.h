// Index engine: NDX files, the shared block cache and B-tree, key maintenance
// and index building.
//
// Indexes and block buffers are entries of the Workspace pools `indexes` and
// `blocks`, addressed by position (the index reference number, the buffer
// number). Both pools move when they grow, so an address taken from them is
// valid only until the next b4get (blocks) or index_open/index_create
// (indexes); the code here re-fetches addresses after every such call.
//
// A key "in key form" is the character text (at least as long as the compared
// length) for a character index, and the 8 bytes of a double for a numeric or
// date index (a julian day number for dates). It is passed as a byte pointer.
#pragma once

#include <cstdint>

#include "expr/expr.h"
#include "index/ndx_format.h"
#include "runtime/runtime.h"
#include "table/table.h"

namespace tabula {

// A buffer that holds any key in key form: a character key is at most
// ndx::kMaxKeyLength bytes, a numeric or date key ndx::kNumericKeyLength.
constexpr int kKeyBufferSize = ndx::kMaxKeyLength;

// Optional record filter of an index: 0 index the current record, positive
// leave it out, negative error.
using IndexFilter = int (*)(int index_ref);

// One open index file: an entry of workspace.indexes.
struct IndexFile {
  int32_t previous, next;  // links of the owning area's index list
  char name[kNameLength + 1];
  int32_t handle;
  // 0 while this process does not hold the index lock; -1 while it does and the
  // header image is known to be current.
  int32_t locked;
  int32_t area;
  CompiledExpression *key_program;
  int32_t path_head;  // deepest node of the current path, -1 for no position
  int32_t cache_tail, cache_head;
  int32_t cache_count;
  int32_t cache_limit;
  // The key's value type letter (expr.h): kTypeText, kTypeNumber (numeric
  // keys) or kTypeDateText (date keys, stored as julian day numbers).
  char key_type;
  IndexFilter filter;
  int32_t known_update_count;
  // The generation under which the node cache keeps this index's nodes; a new
  // one whenever the nodes can no longer be trusted (see node_cache.cpp).
  uint64_t node_generation;
  unsigned char header[ndx::kHeaderImageSize];
};

// One cached node: an entry of workspace.blocks. Always in exactly one list of
// one index: its path or its cache list.
struct BlockBuffer {
  int32_t previous, next;
  int32_t changed;
  int32_t block_number;
  int32_t position;  // current entry of this node on the path
  unsigned char image[ndx::kBlockSize];
};

// Pool sizes: the entry counts the original 65,504-byte pools allowed; on a
// 64-bit build the records are larger, so the counts are kept, not the bytes.
constexpr int kIndexPoolStart = 10;
constexpr int kBlockPoolStart = 12;
constexpr int kPoolGrowBy = 5;

// Longest path the engine follows from the root. A real tree never comes near
// it (every level needs a full node below it to be created); a deeper path is
// taken as a cycle of child numbers in a corrupt file.
constexpr int kMaxTreeDepth = 32;

// Creates the index pool (10 entries, growing by 5, at most 105) and the block
// buffer pool (12, growing by 5, at most 122). Called once by engine_start.
// Returns 0 or -1.
int index_engine_start();

// The index of a reference number and the buffer of a buffer number (no check).
inline IndexFile *index_record(int ref) { return pool_entry<IndexFile>(workspace.indexes, ref); }
inline BlockBuffer *block_record(int buffer) {
  return pool_entry<BlockBuffer>(workspace.blocks, buffer);
}

// ---- Header image accessors -------------------------------------------------------
inline int32_t ndx_root_block(const IndexFile *ix) {
  return get_i32(ix->header + ndx::kRootBlockOffset);
}
inline int32_t ndx_next_block(const IndexFile *ix) {
  return get_i32(ix->header + ndx::kNextBlockOffset);
}
inline int ndx_key_length(const IndexFile *ix) {
  return get_i16(ix->header + ndx::kKeyLengthOffset);
}
inline int ndx_keys_per_block(const IndexFile *ix) {
  return get_i16(ix->header + ndx::kKeysPerBlockOffset);
}
inline int ndx_numeric_key(const IndexFile *ix) {
  return get_i16(ix->header + ndx::kNumericKeyOffset);
}
inline int ndx_group_length(const IndexFile *ix) {
  return get_i16(ix->header + ndx::kGroupLengthOffset);
}
inline int ndx_unique(const IndexFile *ix) {
  return get_i16(ix->header + ndx::kUniqueFlagOffset) != 0;
}
inline int32_t ndx_update_count(const IndexFile *ix) {
  return get_i32(ix->header + ndx::kUpdateCountOffset);
}
// The node layout of an index, as its header image gives it.
struct NodeLayout {
  int key_length;
  int group_length;
  int keys_per_block;
};
inline NodeLayout ndx_layout(const IndexFile *ix) {
  return {ndx_key_length(ix), ndx_group_length(ix), ndx_keys_per_block(ix)};
}
inline void set_ndx_root_block(IndexFile *ix, int32_t v) {
  put_i32(ix->header + ndx::kRootBlockOffset, v);
}
inline void set_ndx_next_block(IndexFile *ix, int32_t v) {
  put_i32(ix->header + ndx::kNextBlockOffset, v);
}
inline void set_ndx_update_count(IndexFile *ix, int32_t v) {
  put_i32(ix->header + ndx::kUpdateCountOffset, v);
}
// The update count that marks a change after `known`: one more, going round
// from the largest 32-bit value to the smallest (the field is a counter that
// only has to differ; any file may hold any value in it).
inline int32_t next_update_count(int32_t known) {
  return static_cast<int32_t>(static_cast<uint32_t>(known) + 1u);
}
// 0 when the structural fields of a header image (key length, group length,
// keys per block) describe nodes that fit in a block; else -1. Nothing reported.
int ndx_header_valid(const unsigned char *header);

// ---- Files: open, create, close, select, lock (index_file.cpp) ----------------------
// Opens the index file `name` (".NDX" when it has no extension) for the
// selected table (if any) and makes it the controlling index. Returns its
// reference number, or -1 after a reported failure (nothing stays open).
int index_open(const char *name);
// index_create_filtered without a filter.
int index_create(const char *name, const char *expression, int unique, int keep_existing);
// Creates (or rebuilds in place) an index of the selected table and makes it
// the controlling index (see index_create.cpp). Returns its reference number;
// -1 after a reported failure; the negative result of a refused lock.
int index_create_filtered(const char *name, const char *expression, int unique, int keep_existing,
                          IndexFilter filter);
// Writes back and closes an index. Returns 0, or -1 (error 310 when `ref`
// names no open index or its file does not close; a failed write back).
int index_close(int ref);
// Gives the controlling index's lock up and makes `ref` the selected table's
// controlling index when it is one of the table's (else none). Returns the
// previous controlling index (-1 for none), or -1 without a selected table.
int index_select(int ref);
// Gives the controlling index's lock up and leaves the selected table without
// a controlling index.
void index_deselect();
// The open index whose name is `name` (completed with ".NDX"), or -1.
int index_find_open(const char *name);
// Locks the selected table whole (giving up its record locks first) and then
// each of its indexes (index_lock_refresh); with `release` each index's
// buffers are released after its lock. Returns 0; -1 after error 240 without
// a selected table; the negative result of a lock or release.
int area_lock_with_indexes(int retry, int release);
// Takes the index lock (unless held) and rereads the header; a refused lock
// is waited for (with `retry`) only after the table's other index locks were
// given up, unless the whole table is locked. 0; -2 refused; -1 read error.
int index_lock_refresh(int ref, int retry);
// Takes the locks of every index of the selected table without waiting while
// holding one: each is tried once; on a refusal everything held is given up
// (written back first) and the refused lock is waited for, then the round
// starts again. 0; -2 refused (the user answered No, or `retry` is 0); -1.
int index_lock_all(int retry);
// Writes the changed nodes and a changed header back and gives up the index
// lock (all indexes of the selected area for a negative ref). Returns 0, or -1
// when a node or the header could not be written (the lock is then kept).
int index_unlock(int ref);
// The key of the owning area's record buffer in key form (key_length bytes in
// the expression buffer: a character key blank-padded, a date key as its
// julian day number), or nullptr after a reported failure (515 for a date that
// is not valid). Valid until the next evaluation.
char *index_key_of_record(int ref);
// The index's key_length.
int index_key_length(int ref);
// 1 when the index has a filter, else 0.
int index_has_filter(int ref);
// Next index in the owning area's list, -1 after the last.
int index_next_in_area(int ref);
// The index's file name.
const char *index_name(int ref);
// 1 when `ref` names an open index (in range and in its area's index list).
int index_is_open(int ref);
// Closes an index whose orderly close failed: its buffers are dropped without
// being written, its lock byte given up and its file closed. Returns 0, or -1
// when `ref` names no open index.
int index_abandon(int ref);
// Positioned transfers on the index file. ndx_read returns the bytes read or -1;
// ndx_write returns 0 or -1. Failures are reported.
int ndx_read(int ref, int64_t offset, void *buffer, int count);
int ndx_write(int ref, int64_t offset, const void *buffer, int count);
// Reports error 320 ("File is not an Index File") with the index's name and
// returns -1: the one exit of every check that finds the file inconsistent.
int index_corrupt(int ref);

// ---- Block cache (block_cache.cpp) ------------------------------------------------------
// Node of the deepest path entry, or nullptr when the path is empty.
BlockBuffer *path_buffer(int ref);
// A zeroed buffer put in front of the path of `ref` (a full pool first gives
// up a cached buffer, see block_cache.cpp). Returns its number, or -1.
int b4get(int ref);
// Writes the node of `buffer` to its block and clears its changed flag.
// Returns 0, or -1 after error 160 (the flag stays set).
int block_write(int ref, int buffer);
// Writes back the changed nodes of the index and frees all its buffers (it has
// no position afterwards). Returns 0, or -1 when a node could not be written.
int index_release_blocks(int ref);
// The index after `ref` in the cycle over every area's index list (`ref`
// itself when it is the only one).
int next_index_in_cycle(int ref);
// Reads the root (empty path) or the child of the current entry onto the path
// and enters it at its first (`direction` < 0) or last entry. Returns the new
// deepest buffer; -1 when the deepest node is a leaf or has no current entry;
// -2 after a read error or an inconsistent node (reported); -3 no buffer.
int block_descend(int ref, int direction);
// Moves the deepest node from the path to the front of the cache list.
// Returns the new deepest buffer; -1 at the root (nothing moves); -2 when the
// path is empty.
int path_pop(int ref);

// ---- Node cache (node_cache.cpp) ----
// Replaces the node cache by one of at most `bytes` bytes (0: none). Returns
// the bytes in use (a whole number of entries, the count a power of two), 0,
// or -2 for a negative size or when the memory could not be had (no cache).
int32_t node_cache_setup(int32_t bytes);
// A generation number never handed out before in this process.
uint64_t node_cache_generation();
// Copies the kept image of `block` of that generation into `image`; false when
// none is kept.
bool node_cache_fetch(uint64_t generation, int32_t block, unsigned char *image);
// Keeps `image` as the file's content of `block` for that generation.
void node_cache_keep(uint64_t generation, int32_t block, const unsigned char *image);
// Drops what is kept of `block` for that generation.
void node_cache_forget(uint64_t generation, int32_t block);

// ---- B-tree search and traversal (btree_search.cpp) ----------------------------------
// Results of a seek (block_search, index_seek, index_seek_and_go, seek_text,
// seek_double); negative values are errors.
enum : int {
  kSeekFound = 0,   // a key equals the search value over the whole key length
  kSeekPrefix = 1,  // a character search text shorter than the key equals its start
  kSeekAfter = 2,   // no such key: positioned on the first greater key
  kSeekEnd = 3,     // no such key: past the last key (end of file)
};
// Results of index_seek_record besides kSeekFound (the entry of that record is
// current), kSeekAfter and kSeekEnd (the key is not present): the key is
// present, but not with that record number, and the position is where its
// entry belongs, inside the index or at its end.
enum : int {
  kSeekOtherRecord = 1,
  kSeekOtherRecordAtEnd = 4,
};
// Compares two keys of the index in key form: numeric and date keys are
// equal within 1e-13, character keys compare key_length unsigned bytes.
// Returns -1, 0 or 1.
int index_key_compare(int ref, const char *a, const char *b);
// The selected table's controlling index, else the first of its list; -1 when
// it has none or no table is selected (nothing reported).
int index_for_seek();
// Seeks `text` in the index of index_for_seek (a date text as its julian day,
// a numeric index the text's number) and reads the record found. Returns the
// seek result of index_seek_and_go; -1 after error 380 (no index) or 515 (a
// date that is not valid); another negative result of the seek.
int seek_text(const char *text);
// As seek_text for a number (a julian day number for a date index); a
// character index answers kSeekEnd and nothing moves.
int seek_double(double value);
// Writes a changed current record back, seeks `key` and reads the record
// found; kSeekEnd leaves the table at its end of file. Returns the seek
// result, or negative (-1 after error 335 when the entry names no record).
int index_seek_and_go(int ref, const char *key);
// Seeks `key` (a character key over the text's length) from the root and
// leaves the path on the entry found. Returns the seek result, or negative
// (a refused lock; -1).
int index_seek(int ref, const char *key);
// Seeks the entry (key, recno). Returns kSeekFound, kSeekOtherRecord,
// kSeekOtherRecordAtEnd, kSeekAfter or kSeekEnd (above), or -1.
int index_seek_record(int ref, const char *key, int32_t recno);
// index_seek and index_seek_record over the whole key length, whatever the text
// holds (key maintenance and navigation pass keys of records, which may hold
// zero bytes).
int index_seek_full(int ref, const char *key);
// index_seek_record with an explicit compare length (-1: the text's length).
int index_seek_record_length(int ref, const char *key, int32_t recno, int length);
// Positions the index on its first (last) key. Returns 0; kSeekEnd when the
// index is empty; negative on error.
int index_top(int ref);
int index_bottom(int ref);
// Moves n keys on (n > 0) or back in key order. Returns the keys moved, with
// sign: n when the whole move was made, a smaller magnitude when an end of the
// index was reached; -n on error.
int i4skip(int ref, int n);
// The current entry (child, record number, key) of the deepest path node, or
// nullptr. Valid until the next b4get.
unsigned char *current_entry(int ref);
// The current entry when it is a key of a leaf (0 <= position < key count), else
// nullptr. Valid until the next b4get.
unsigned char *current_key_entry(int ref);
// Searches `key` in the deepest path node (reading the root for an empty
// path) and sets its position. Returns the seek result for that node, or -1.
int block_search(int ref, const char *key);
// Moves the deepest node's position by up to n entries within the node.
// Returns the entries moved, with sign; -n when the path is empty.
int block_skip(int ref, int n);
// 1 when the deepest path node is a leaf, else 0 (also for an empty path).
int block_is_leaf(int ref);

// Makes the index's current key that of record `recno` (navigation in key
// order): keeps the position when the current entry already names the record
// and the index did not change, else reads the record and seeks its (key,
// record number). Returns 0; -3 when the record has no entry; -1 or -2.
int index_position(int index, int32_t recno);

// ---- Key maintenance (key_maintenance.cpp) ----------------------------------------------
// Results of index_add_key besides a negative error. A filter's positive
// value is returned as it is: kAddKeyFilteredOut is the one that leaves the
// record out; any other reads as a duplicate.
enum : int {
  kAddKeyAdded = 0,
  kAddKeyDuplicate = 1,  // a unique index that holds the key already
  kAddKeyPresent = 2,    // the entry (key, record number) is present already
  kAddKeyFilteredOut = 3,
};
// Adds the entry (key, recno) unless the filter leaves the record out.
// Returns kAddKeyAdded, kAddKeyDuplicate, kAddKeyPresent, the filter's
// positive value, or negative (the filter's, a seek's or -1).
int index_add_key(int ref, const char *key, int32_t recno);
// What a record write makes of index_add_key's result `added` for index
// `ref`. kAddKeyGoOn for a key added or filtered out, and for a duplicate
// while workspace.unique_error is 0 (the record then stays out of that
// index); kAddKeyRefused for a duplicate while unique_error is set, after
// error 340 with the index's name (the caller undoes its key changes); -1
// after error 330 with the index's name when the entry was present already;
// a negative `added` unchanged.
enum : int { kAddKeyGoOn = 0, kAddKeyRefused = 1 };
int add_key_outcome(int ref, int added);
// Removes the entry (key, recno). Returns 0; 1 when there is no such entry;
// negative (a seek's result, or -1).
int I3REMOVE(int ref, const char *key, int32_t recno);
// Inserts `entry` (group_length bytes) at the deepest node's position,
// splitting full nodes up to a new root. Returns 0, or -1.
int block_insert_entry(int ref, const unsigned char *entry);
// Removes the deepest node's current entry. Returns the entries left in the
// node (an inner node's key-less last child included), 0 when the node is
// emptied, -1 when the path is empty.
int block_remove_entry(int ref);

// ---- Verification (index_check.cpp) --------------------------------------------------------
// Receives one problem: the block it was found in (0 for the header) and a
// description.
using IndexProblemReport = void (*)(void *context, int32_t block, const char *problem);

enum : int {
  // Also compare the tree with the table's records: every entry names a record
  // whose current key it holds, no record is present twice and, unless the
  // index is unique or filtered, every record is present.
  kCheckRecords = 1,
};

// Walks the whole tree of `ref` and reports every problem through `report`:
// key counts, leaf/inner shape, key order of (key, record number), separators,
// blocks outside the file or reached twice, depth. Takes the index lock
// (index_lock_refresh) and reads nodes from the cache or the file without
// changing the cache or the position. With kCheckRecords the owning area is
// selected while its records are read and its record buffer is restored after.
// Returns the number of problems found, or -1 when the check could not run.
int index_check(int ref, int flags, IndexProblemReport report, void *context);

// Rebuilds index `ref`, or every index of the selected table for -1, from all
// records under the whole-table lock (see index_build.cpp). Returns 0, the
// negative result of a refused lock, or -1.
int index_rebuild(int ref);

}  // namespace tabula
