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
//
// This header stands alone (it includes only the little-endian helpers), so
// that the command-line tool reads tables through the same codec as the engine.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/endian.h"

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

// ---- Header length and descriptors ------------------------------------------------

// The header length of a table of n fields: the fixed part, n descriptors and
// the terminator byte. (A new file holds these bytes and the end-of-file byte.)
constexpr int64_t header_length(int64_t field_count) {
  return kFixedHeaderSize + kFieldDescriptorSize * field_count + 1;
}
// Where descriptor i (from 0) begins.
constexpr int64_t descriptor_offset(int64_t i) {
  return kFixedHeaderSize + kFieldDescriptorSize * i;
}

// The number of descriptors in a header of `length` bytes: those before the
// terminator, each wholly inside the header (one the header cuts short is
// not a field), at most kMaxFields. Reads no byte at or beyond `length`.
inline int descriptor_count(const unsigned char *header, int64_t length) {
  int n = 0;
  while (n < kMaxFields && descriptor_offset(n + 1) <= length &&
         header[descriptor_offset(n)] != kEndOfDescriptors)
    ++n;
  return n;
}

// One field descriptor, decoded.
struct Field {
  char name[kFieldNameSize];  // the stored name bytes; the last is always 0
  char type;                  // the type letter as stored
  int width;                  // a "C" field: its 16-bit width (0..65535)
  int decimals;               // 0 for a "C" field
};

// Decodes the descriptor at `d` (kFieldDescriptorSize bytes). A "C" field
// keeps the high byte of its 16-bit width in the decimals byte.
inline Field decode_field(const unsigned char *d) {
  Field f{};
  std::memcpy(f.name, d + kFieldNameOffset, kFieldNameSize);
  f.name[kFieldNameSize - 1] = '\0';
  f.type = static_cast<char>(d[kFieldTypeOffset]);
  if (f.type == 'C') {
    f.width = get_u16(d + kFieldWidthOffset);
    f.decimals = 0;
  } else {
    f.width = d[kFieldWidthOffset];
    f.decimals = d[kFieldDecimalsOffset];
  }
  return f;
}

// Encodes f into the descriptor at `d` (kFieldDescriptorSize bytes, the
// unused ones zero): a "C" field's width as 16 bits, any other field's width
// and decimals as one byte each.
inline void encode_field(unsigned char *d, const Field &f) {
  std::memset(d, 0, kFieldDescriptorSize);
  std::memcpy(d + kFieldNameOffset, f.name, kFieldNameSize);
  d[kFieldTypeOffset] = static_cast<unsigned char>(f.type);
  if (f.type == 'C') {
    put_u16(d + kFieldWidthOffset, static_cast<uint16_t>(f.width));
  } else {
    d[kFieldWidthOffset] = static_cast<unsigned char>(f.width);
    d[kFieldDecimalsOffset] = static_cast<unsigned char>(f.decimals);
  }
}

// ---- Date and record count -----------------------------------------------------------

constexpr int kDateSize = 3;
// The date's first byte counts the years from this one.
constexpr int kDateYearBase = 1900;

// The three date bytes of year, month and day.
inline void encode_date(unsigned char *out, int year, int month, int day) {
  out[0] = static_cast<unsigned char>(year - kDateYearBase);
  out[1] = static_cast<unsigned char>(month);
  out[2] = static_cast<unsigned char>(day);
}

// The date of the last update and the record count lie side by side: a close
// writes them as one piece of kUpdateSize bytes at kDateOffset.
constexpr int kUpdateSize = kRecordCountOffset + 4 - kDateOffset;
inline void encode_update(unsigned char *out, const unsigned char *date, uint32_t record_count) {
  std::memcpy(out, date, kDateSize);
  put_u32(out + (kRecordCountOffset - kDateOffset), record_count);
}

// ---- Memo file -------------------------------------------------------------------------

constexpr int kMemoHeaderSize = 24;
constexpr int kMemoNameOffset = 8;
constexpr int kMemoNameSize = 10;
constexpr int kMemoVersionOffset = 18;
constexpr int kMemoBlockSizeOffset = 20;
constexpr uint16_t kMemoVersion = 0x0102;
constexpr uint16_t kMemoBlockSize = 512;

}  // namespace tabula::dbf
