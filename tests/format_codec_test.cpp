// The DBF and NDX format codecs that the engine and the command-line tool
// share: header lengths, field descriptors, the descriptor walk, the update
// bytes of a close and the validity rule of an index header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "index/ndx_format.h"
#include "table/dbf_format.h"

namespace tabula {
namespace {

TEST(DbfCodec, HeaderLengthAndDescriptorPlaces) {
  EXPECT_EQ(dbf::header_length(0), 33);
  EXPECT_EQ(dbf::header_length(3), 129);
  EXPECT_EQ(dbf::header_length(1022), 32737);
  EXPECT_EQ(dbf::descriptor_offset(0), 32);
  EXPECT_EQ(dbf::descriptor_offset(2), 96);
}

dbf::Field field(const char *name, char type, int width, int decimals) {
  dbf::Field f{};
  std::memcpy(f.name, name, std::strlen(name));  // the rest stays zero
  f.type = type;
  f.width = width;
  f.decimals = decimals;
  return f;
}

TEST(DbfCodec, FieldDescriptorBytesAndRoundTrip) {
  struct Case {
    dbf::Field field;
    unsigned char width_byte, decimals_byte;
  };
  const Case cases[] = {
      {field("NAME", 'C', 20, 0), 20, 0},
      {field("LONGTEXT", 'C', 300, 0), 0x2C, 0x01},  // 16-bit width, high byte at 17
      {field("WIDEST", 'C', 40000, 0), 0x40, 0x9C},  // above 32,767: stays unsigned
      {field("AMOUNT", 'N', 12, 3), 12, 3},
      {field("WHEN", 'D', 8, 0), 8, 0},
      {field("ABCDEFGHIJ", 'L', 1, 0), 1, 0},
  };
  for (const Case &c : cases) {
    unsigned char d[dbf::kFieldDescriptorSize];
    std::memset(d, 0xEE, sizeof d);
    dbf::encode_field(d, c.field);
    EXPECT_EQ(std::memcmp(d, c.field.name, dbf::kFieldNameSize), 0) << c.field.name;
    EXPECT_EQ(d[11], static_cast<unsigned char>(c.field.type)) << c.field.name;
    EXPECT_EQ(d[16], c.width_byte) << c.field.name;
    EXPECT_EQ(d[17], c.decimals_byte) << c.field.name;
    for (int i : {12, 13, 14, 15, 18, 24, 31}) EXPECT_EQ(d[i], 0) << c.field.name << " byte " << i;

    const dbf::Field back = dbf::decode_field(d);
    EXPECT_STREQ(back.name, c.field.name);
    EXPECT_EQ(back.type, c.field.type);
    EXPECT_EQ(back.width, c.field.width) << c.field.name;
    EXPECT_EQ(back.decimals, c.field.decimals) << c.field.name;
  }
}

TEST(DbfCodec, DecodedNameEndsAtTenCharactersAndCWidthTakesNoDecimals) {
  unsigned char d[dbf::kFieldDescriptorSize] = {};
  std::memcpy(d, "ELEVENCHARS", 11);  // no terminator in the file
  d[11] = 'C';
  d[16] = 5;
  d[17] = 2;
  const dbf::Field f = dbf::decode_field(d);
  EXPECT_STREQ(f.name, "ELEVENCHAR");
  EXPECT_EQ(f.width, 5 + 2 * 256);
  EXPECT_EQ(f.decimals, 0);
}

// A header of `length` bytes with `fields` descriptors (first byte 'A') and
// the terminator after them when it fits. Sized exactly, so that a walk that
// reads beyond the header is caught by the address sanitizer.
std::vector<unsigned char> header_of(int length, int fields, bool terminated) {
  std::vector<unsigned char> h(static_cast<size_t>(length), 0);
  for (int i = 0; i < fields; ++i)
    if (dbf::descriptor_offset(i) < length) h[dbf::descriptor_offset(i)] = 'A';
  const int64_t end = dbf::descriptor_offset(fields);
  if (terminated && end < length) h[end] = dbf::kEndOfDescriptors;
  return h;
}

TEST(DbfCodec, DescriptorCountStopsAtTheTerminatorOrTheHeaderEnd) {
  struct Case {
    const char *what;
    int length, fields;
    bool terminated;
    int expected;
  };
  const Case cases[] = {
      {"no fields", 33, 0, true, 0},
      {"two fields", 97, 2, true, 2},
      {"terminator before the last descriptor", 200, 1, true, 1},
      {"no terminator: whole descriptors only", 32 + 64 + 10, 3, false, 2},
      {"header ends right after a descriptor", 96, 2, false, 2},
      {"header shorter than the fixed part", 20, 0, false, 0},
      {"more than the most fields", 32 + 32 * 1100, 1100, false, dbf::kMaxFields},
  };
  for (const Case &c : cases) {
    const std::vector<unsigned char> h = header_of(c.length, c.fields, c.terminated);
    EXPECT_EQ(dbf::descriptor_count(h.data(), c.length), c.expected) << c.what;
  }
}

TEST(DbfCodec, UpdateBytesAreDateThenRecordCount) {
  unsigned char date[dbf::kDateSize];
  dbf::encode_date(date, 2024, 2, 29);
  EXPECT_EQ(date[0], 124);
  EXPECT_EQ(date[1], 2);
  EXPECT_EQ(date[2], 29);
  unsigned char header[32] = {};
  dbf::encode_update(header + dbf::kDateOffset, date, 0x01020304u);
  const unsigned char expected[] = {0, 124, 2, 29, 4, 3, 2, 1, 0};
  EXPECT_EQ(std::memcmp(header, expected, sizeof expected), 0);
  EXPECT_EQ(get_u32(header + dbf::kRecordCountOffset), 0x01020304u);
}

TEST(NdxCodec, HeaderFitsTheEngineLimits) {
  struct Case {
    int key_length, keys_per_block, group_length;
    bool fits;
  };
  const Case cases[] = {
      {10, 28, 18, true},                        // a character key: 28 x 18 = 504
      {8, 31, 16, true},                         // a numeric key: 496 bytes
      {100, 4, 108, true},                       // the longest key
      {0, 28, 8, false},                         // no key
      {101, 4, 110, false},                      // key too long
      {10, 28, 17, false},                       // group shorter than key + 8
      {10, 3, 18, false},                        // fewer than 4 keys a node
      {10, 1, 18, false},   {2, 51, 10, false},  // more than 50 keys a node
      {10, 4, 126, true},                        // 4 x 126 = 504: the last child fits after them
      {10, 4, 127, false},                       // 4 x 127 = 508: it no longer does
      {10, 29, 18, false},                       // 29 x 18 = 522
  };
  for (const Case &c : cases) {
    unsigned char header[ndx::kHeaderSize] = {};
    put_i16(header + ndx::kKeyLengthOffset, static_cast<int16_t>(c.key_length));
    put_i16(header + ndx::kKeysPerBlockOffset, static_cast<int16_t>(c.keys_per_block));
    put_i16(header + ndx::kGroupLengthOffset, static_cast<int16_t>(c.group_length));
    EXPECT_EQ(ndx::header_fits(header), c.fits)
        << c.key_length << " " << c.keys_per_block << " " << c.group_length;
  }
}

}  // namespace
}  // namespace tabula
