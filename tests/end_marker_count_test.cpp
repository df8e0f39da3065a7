// The record count from the file length and the end-of-file marker: the
// marker, with whatever bytes follow it, is not a record, in a table without
// fields (record length 1) and in a file that a writer left longer than its
// records; the count that a close writes into the header follows.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;
using testing::write_file;

struct Field {
  const char *name;
  int width;  // a "C" field
};

// A table file as another program writes it: version 0x03, a date, the
// record count `header_count`, the header and record lengths of `fields`,
// the descriptors and 0x0D; then `data` as it stands.
std::vector<uint8_t> table_file(const std::vector<Field> &fields, uint32_t header_count,
                                const std::string &data) {
  const int header = 32 * static_cast<int>(fields.size()) + 33;
  int record = 1;
  for (const Field &f : fields) record += f.width;
  std::vector<uint8_t> file(32, 0);
  file[0] = 0x03;
  file[1] = 95;  // 1995-07-14
  file[2] = 7;
  file[3] = 14;
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(header_count >> (8 * i));
  file[8] = static_cast<uint8_t>(header);
  file[9] = static_cast<uint8_t>(header >> 8);
  file[10] = static_cast<uint8_t>(record);
  file[11] = static_cast<uint8_t>(record >> 8);
  for (const Field &f : fields) {
    std::vector<uint8_t> d(32, 0);
    std::memcpy(d.data(), f.name, std::strlen(f.name));
    d[11] = 'C';
    d[16] = static_cast<uint8_t>(f.width);
    file.insert(file.end(), d.begin(), d.end());
  }
  file.push_back(0x0D);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

uint32_t header_count(const std::vector<uint8_t> &file) {
  return file[4] | file[5] << 8 | file[6] << 16 | static_cast<uint32_t>(file[7]) << 24;
}

std::string padded(const std::string &text, size_t width) {
  return (text + std::string(width, ' ')).substr(0, width);
}

const std::string kEnd(1, '\x1A');

// One field NAME C 30 (header 65, record 31). The 128-byte file holds one
// record, the marker, and the 30 bytes and marker left from a second record
// that was removed without cutting the file.
const std::vector<Field> kNameOnly = {{"NAME", 30}};
const std::string kAlice = " " + padded("Alice", 30);
const std::string kLeftover = padded("Bob", 30) + kEnd;

TEST_F(EngineTest, TheEndMarkerIsNotARecord) {
  struct Case {
    const char *what;
    std::vector<Field> fields;
    std::string data;
    int count;
  };
  const Case cases[] = {
      {"records and the marker", kNameOnly, kAlice + kAlice + kEnd, 2},
      {"the marker and bytes left behind it", kNameOnly, kAlice + kEnd + kLeftover, 1},
      {"the marker and a part of a record left behind it", kNameOnly,
       kAlice + kEnd + padded("Bob", 30) + " Car", 1},
      {"a last record that begins with 0x1A and ends the file", kNameOnly,
       kAlice + kEnd + padded("Bob", 30), 2},
      {"only the marker", kNameOnly, kEnd, 0},
      {"no fields: records and the marker", {}, "  *" + kEnd, 3},
      {"no fields: records without the marker", {}, "  *", 3},
      {"no fields: only the marker", {}, kEnd, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file("T.DBF", table_file(c.fields, 9, c.data));
    const int ref = table_open("t");
    ASSERT_GE(ref, 0);
    EXPECT_EQ(record_count(), c.count);
    EXPECT_EQ(record_count(), c.count);  // asked again, of the same length
    ASSERT_EQ(table_lock(0, 0), 0);      // and counted into the cache
    EXPECT_EQ(record_count(), c.count);
    ASSERT_EQ(table_close(), 0);
    EXPECT_EQ(header_count(read_file("T.DBF")), static_cast<uint32_t>(c.count));
  }
  EXPECT_TRUE(log.messages.empty());
}

// The 128-byte table read, closed and appended to through the exports: one
// record, no phantom after it, and the append takes the marker's place without
// making the file longer; a handle that has counted the table before sees the
// new record at once.
TEST_F(EngineTest, ATableLongerThanItsRecordsKeepsItsCount) {
  write_file("D3.DBF", table_file(kNameOnly, 1, kAlice + kEnd + kLeftover));
  ASSERT_EQ(read_file("D3.DBF").size(), 128u);
  TableHandle *h = gdOpenStd("d3", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 1);
  EXPECT_EQ(gdGoTop(h), 0);
  EXPECT_EQ(gdSkip(h, 1), 3);
  EXPECT_EQ(gdRecno(h), 2);
  EXPECT_EQ(gdGoBottom(h), 0);
  EXPECT_EQ(gdRecno(h), 1);
  gdClose(h);
  EXPECT_EQ(header_count(read_file("D3.DBF")), 1u);

  TableHandle *reader = gdOpenStd("d3", 0, 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(gdReccount(reader), 1);
  h = gdOpenStd("d3", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdAddNew(h), 0);
  EXPECT_EQ(gdRecno(h), 2);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "NAME"), "Carol"), 0);
  ASSERT_EQ(read_file("D3.DBF").size(), 128u);  // record 2 and its marker over the old tail
  EXPECT_EQ(gdReccount(reader), 2);
  EXPECT_EQ(gdGoBottom(reader), 0);
  EXPECT_STREQ(gdFieldValueStrTrimmed(reader, gdFieldRef(reader, "NAME")), "Carol");
  gdClose(h);
  gdClose(reader);
  const auto file = read_file("D3.DBF");
  EXPECT_EQ(header_count(file), 2u);
  EXPECT_EQ(std::string(file.begin() + 65, file.end()), kAlice + " " + padded("Carol", 30) + kEnd);
  EXPECT_TRUE(log.messages.empty());
}

// A table without fields: appends and a pack count their records only.
TEST_F(EngineTest, ATableWithoutFieldsCountsItsRecordsOnly) {
  ASSERT_GE(table_create("bare", 0, nullptr, 0), 0);
  ASSERT_EQ(table_close(), 0);
  TableHandle *h = gdOpenStd("bare", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(gdAddNew(h), 0);
    EXPECT_EQ(gdRecno(h), i);
  }
  EXPECT_EQ(gdReccount(h), 3);
  gdClose(h);
  auto file = read_file("BARE.DBF");
  EXPECT_EQ(header_count(file), 3u);
  EXPECT_EQ(std::string(file.begin() + 33, file.end()), "   " + kEnd);

  h = gdOpenStd("bare", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 3);
  ASSERT_EQ(gdGoRecno(h, 2), 0);
  ASSERT_EQ(gdDelete(h), 0);
  ASSERT_EQ(gdPack(h), 0);
  EXPECT_EQ(gdReccount(h), 2);
  gdClose(h);
  file = read_file("BARE.DBF");
  EXPECT_EQ(header_count(file), 2u);
  EXPECT_EQ(std::string(file.begin() + 33, file.end()), "  " + kEnd);
  EXPECT_TRUE(log.messages.empty());
}

}  // namespace
}  // namespace tabula
