// The NDX index file format, in one place.
//
// An index file is an array of 512-byte blocks; block n starts at byte n * 512.
// Block 0 is the header, blocks 1 and up are B-tree nodes. Integers are
// little-endian and are read and written only through get_i16/get_i32/put_i32
// and friends of runtime/endian.h, never by overlaying a struct. This header
// stands alone (it includes only those helpers), so that the command-line tool
// reads indexes through the same codec as the engine.
//
// Header (block 0); the engine keeps an image of the first 284 bytes:
//
//   OFFSET SIZE  FIELD            MEANING
//        0    4  root_block       block number of the root node
//        4    4  next_block       next unused block number
//        8    1  (unused)         zero when created; left as read
//        9    1  key_letter       'C' character, 'D' date, 'F' numeric key
//       10    2  (unused)         zero when created; left as read
//       12    2  key_length       bytes of a key in an entry (1..100; 8 numeric)
//       14    2  keys_per_block   largest key count of a node (504 / group_length)
//       16    2  numeric_key      0 keys are bytes; 1 keys are 8-byte doubles
//       18    2  group_length     bytes per entry: key_length + key_length % 2 + 8
//       20    2  (unused)         zero when created; left as read
//       22    2  unique_flag      0x0100 unique (byte 23 = 1); any non-zero counts
//       24  256  key_expression   expression text, zero-terminated when shorter
//      280    4  update_count     raised once per locked period that changed it
//      284  228  (filler)         zero
//
// Node (blocks 1 and up):
//
//   OFFSET SIZE          FIELD
//        0    2          key count n (signed)
//        2    2          zero
//        4    group_len  entry 0, entry 1, ... (the entry area is 508 bytes)
//
// Entry:
//
//   OFFSET SIZE        FIELD
//        0    4        child block number (0 in a leaf)
//        4    4        record number (0 in an inner node)
//        8    key_len  key: text compared as unsigned bytes, or a double
//
// A leaf holds n keyed entries; an inner node n keyed entries plus entry n,
// which carries only a child. A node is a leaf exactly when entry 0 has child 0.
#pragma once

#include <cstdint>

#include "runtime/endian.h"

namespace tabula::ndx {

constexpr int kBlockSize = 512;

// ---- Header ---------------------------------------------------------------------
// The header is block 0, kHeaderSize bytes.
constexpr int kHeaderSize = kBlockSize;
constexpr int kHeaderImageSize = 284;
constexpr int kRootBlockOffset = 0;
constexpr int kNextBlockOffset = 4;
constexpr int kKeyLetterOffset = 9;
constexpr int kKeyLengthOffset = 12;
constexpr int kKeysPerBlockOffset = 14;
constexpr int kNumericKeyOffset = 16;
constexpr int kGroupLengthOffset = 18;
constexpr int kUniqueFlagOffset = 22;
constexpr int kKeyExpressionOffset = 24;
constexpr int kKeyExpressionSize = 256;
constexpr int kUpdateCountOffset = 280;

constexpr uint16_t kUniqueFlagValue = 0x0100;

// Limits an index file must meet to be opened.
constexpr int kMinKeyLength = 1;
constexpr int kMaxKeyLength = 100;
constexpr int kMinKeysPerBlock = 4;
constexpr int kMaxKeysPerBlock = 50;
// Size of a key in a numeric or date index.
constexpr int kNumericKeyLength = 8;
// key_letter of a character, a date and a numeric index.
constexpr unsigned char kKeyLetterCharacter = 'C';
constexpr unsigned char kKeyLetterDate = 'D';
constexpr unsigned char kKeyLetterNumeric = 'F';

// ---- Node -----------------------------------------------------------------------
constexpr int kKeyCountOffset = 0;
constexpr int kEntriesOffset = 4;
constexpr int kEntryAreaSize = kBlockSize - kEntriesOffset;  // 508
// Bytes that keys_per_block * group_length may use: the entry area less the
// child number of an inner node's key-less last entry.
constexpr int kKeyedEntryAreaSize = 504;

constexpr int kEntryChildOffset = 0;
constexpr int kEntryRecnoOffset = 4;
constexpr int kEntryKeyOffset = 8;
// Largest group_length the limits above allow (key 100 bytes + 8).
constexpr int kMaxGroupLength = kMaxKeyLength + kEntryKeyOffset;

// Whether the structural fields of a header image meet the limits every index
// file must meet to be opened: a key length of kMinKeyLength..kMaxKeyLength,
// a group length that holds the key and the entry's two numbers, and
// kMinKeysPerBlock..kMaxKeysPerBlock entries per node that, with the last
// child of an inner node, fit in a node, so that no node access can leave the
// 512 bytes of its block.
inline bool header_fits(const unsigned char *header) {
  const int key_length = get_i16(header + kKeyLengthOffset);
  const int keys_per_block = get_i16(header + kKeysPerBlockOffset);
  const int group_length = get_i16(header + kGroupLengthOffset);
  if (key_length < kMinKeyLength || key_length > kMaxKeyLength) return false;
  if (group_length < key_length + kEntryKeyOffset) return false;
  if (keys_per_block < kMinKeysPerBlock || keys_per_block > kMaxKeysPerBlock) return false;
  return keys_per_block * group_length <= kKeyedEntryAreaSize;
}

// Byte offset of block n in the file, computed in 64 bits.
constexpr int64_t block_offset(int32_t block) { return static_cast<int64_t>(block) * kBlockSize; }

// ---- Node accessors (image = the 512 bytes of a node) -----------------------------
inline int node_key_count(const unsigned char *image) { return get_i16(image + kKeyCountOffset); }
inline void set_node_key_count(unsigned char *image, int count) {
  put_i16(image + kKeyCountOffset, static_cast<int16_t>(count));
}
inline unsigned char *node_entry(unsigned char *image, int i, int group_length) {
  return image + kEntriesOffset + i * group_length;
}
inline const unsigned char *node_entry(const unsigned char *image, int i, int group_length) {
  return image + kEntriesOffset + i * group_length;
}
inline int32_t entry_child(const unsigned char *entry) {
  return get_i32(entry + kEntryChildOffset);
}
inline int32_t entry_recno(const unsigned char *entry) {
  return get_i32(entry + kEntryRecnoOffset);
}
inline void set_entry_child(unsigned char *entry, int32_t v) {
  put_i32(entry + kEntryChildOffset, v);
}
inline void set_entry_recno(unsigned char *entry, int32_t v) {
  put_i32(entry + kEntryRecnoOffset, v);
}
inline const unsigned char *entry_key(const unsigned char *entry) {
  return entry + kEntryKeyOffset;
}
inline unsigned char *entry_key(unsigned char *entry) { return entry + kEntryKeyOffset; }
inline bool node_is_leaf(const unsigned char *image) {
  return entry_child(image + kEntriesOffset) == 0;
}

}  // namespace tabula::ndx
