// Index building: the steps of index_rebuild (declared in index.h), one
// module-wide build at a time.
//
// A build reads every record of the table once through the sequential reader,
// hands (sort key, record number) items to the external sort and writes the
// tree bottom-up through the sequential writer: full leaves first, each inner
// level as its children are written, the root last, the header at the end.
// All of its memory comes from the work arena above the mark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/index.h"
#include "index/ndx_format.h"

namespace tabula {

// One level buffer taken from the work arena has the size of a block buffer
// (its links and flags, then a node image): the image starts kLevelImageOffset
// (20) bytes in, and a buffer takes kLevelBufferSize (532) bytes.
constexpr int32_t kLevelImageOffset = static_cast<int32_t>(offsetof(BlockBuffer, image));
constexpr int32_t kLevelBufferSize = kLevelImageOffset + ndx::kBlockSize;
static_assert(kLevelBufferSize == sizeof(BlockBuffer));
// Read buffer sizes the build tries, largest first (then none).
constexpr int32_t kLargeReadBuffer = 63488;
constexpr int32_t kSmallReadBuffer = 8192;

// Rebuilds one index of the selected area from all its records: takes the
// index lock, runs index_build, frees the sort, gives the index lock up. A
// failed build leaves the file as it was when it failed before writing a
// node, else an index without keys. Returns 0; -1 after a reported failure;
// -2 when the index lock was refused.
int index_build_one(int ref);

// Parses the key again, writes the header fields, lays the level buffers and
// the sort out in the arena, feeds the sort, writes the tree and the header.
// Returns 0 or -1.
int index_build(int ref);

// Evaluates the key on a blank record and sets key_type, key_letter,
// key_length, numeric_key, group_length, keys_per_block and update_count.
// Errors 350 (logical key), 370 (key empty or over 100 bytes), 320 (fewer than
// 4 keys per block). Returns 0 or -1.
int build_set_header(int ref);

// Reads records 1 .. record count and puts one sort item per record that the
// filter keeps. Returns 0 or -1.
int build_feed_sort(int ref);

// Takes the sorted items and writes the tree from block 1 on. Returns 0 or -1.
int build_write_tree();

// Adds `entry` (group_length bytes) to the level above the current one,
// writing that level when it fills. Returns 0 or -1.
int build_add_to_parent(const unsigned char *entry);

// Cuts the file to next_block blocks and writes block 0. Returns 0 or -1
// (error 160).
int build_write_header();

// Takes a read buffer of `size` bytes from the arena and starts the sort for
// the record count with items of `sort_key_length` + 4 bytes. Returns the
// sort's answer: 0 in memory, a positive number of runs, negative when it
// cannot start (-1: no room for the read buffer).
int build_start_sort(int32_t size, int sort_key_length);

// Level buffers a build of the present record count needs at most: 2 plus the
// number of times the count can be divided by keys_per_block before it
// reaches 0.
int build_level_estimate();

}  // namespace tabula
