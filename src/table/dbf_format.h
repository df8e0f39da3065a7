// The DBF table file, as this engine writes and reads it. Little-endian.
//
// Header
//   OFFSET  SIZE  MEANING
//   0       1     version: 0x03, or 0x83 when the table has a memo field
//                 (bits 0-2 the layout level: every level is read with this
//                 layout but 4, whose descriptors are 48 bytes long)
//   1       3     date of the last update: year - 1900, month, day
//   4       4     record count (written at close)
//   8       2     header length: 32 x field count + 33
//   10      2     record length: 1 + the sum of the field widths
//   12      20    zero
//   32      32n   field descriptors, in field order
//   32(n+1) 1     0x0D, the end of the descriptors
//   header length: records, record length bytes each; then 0x1A
//
// Field descriptor
//   0       11    name: upper case, at most 10 characters, zero-filled
//   11      1     type letter C N F D L M
//   12      4     zero
//   16      1     width (a "C" field: low byte of a 16-bit width)
//   17      1     decimals (a "C" field: high byte of its 16-bit width)
//   18      14    zero
//
// Record: the deletion flag (blank live, "*" deleted), then the fields as text.
//
// Memo file (".DBT", 24 bytes): next free block (4) = 1, four zero bytes, the
// base name zero-filled at 8..17, 0x0102 at 18, block size 512 at 20, zero.
#pragma once

#include <cstdint>

namespace tabula::dbf {

constexpr int kVersionOffset = 0;
constexpr int kDateOffset = 1;
constexpr int kRecordCountOffset = 4;
constexpr int kHeaderLengthOffset = 8;
constexpr int kRecordLengthOffset = 10;
constexpr int kFixedHeaderSize = 32;
constexpr int kFieldDescriptorSize = 32;
constexpr int kFieldNameOffset = 0;
constexpr int kFieldNameSize = 11;
constexpr int kFieldTypeOffset = 11;
constexpr int kFieldWidthOffset = 16;
constexpr int kFieldDecimalsOffset = 17;
// The first 10 header bytes are read as one piece at open: version, date,
// record count, header length.
constexpr int kLeadingBytes = 10;

constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kVersionWithMemo = 0x83;
// Bits 0 to 2 of the version byte give the layout level. Level 4 (0x04, 0x8C)
// has a 68-byte fixed header and 48-byte field descriptors, a layout this
// engine does not read.
constexpr uint8_t kVersionLevelMask = 0x07;
constexpr uint8_t kVersionLevelWideDescriptors = 4;
constexpr uint8_t kEndOfDescriptors = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr char kLiveFlag = ' ';
constexpr char kDeletedFlag = '*';

constexpr int kMaxFields = 1022;
constexpr int kMaxRecordLength = 32767;
constexpr int kMaxHeaderLength = 32767;

constexpr int kMemoHeaderSize = 24;
constexpr int kMemoNameOffset = 8;
constexpr int kMemoNameSize = 10;
constexpr int kMemoVersionOffset = 18;
constexpr int kMemoBlockSizeOffset = 20;
constexpr uint16_t kMemoVersion = 0x0102;
constexpr uint16_t kMemoBlockSize = 512;

}  // namespace tabula::dbf
