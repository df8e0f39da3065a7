// Tables that other programs wrote in layouts our own create never writes:
// the version bytes of other writers, a layout whose field descriptors are 48
// bytes long, and a header whose record length is longer than its fields. Each
// fixture is built here byte by byte.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime.h"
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
  char type;
  int width;
};

const std::vector<Field> kFields = {{"NAME", 'C', 20}, {"CODE", 'C', 37}};  // 58 bytes a record

int fields_length(const std::vector<Field> &fields) {
  int n = 1;
  for (const auto &f : fields) n += f.width;
  return n;
}

// One record: the deletion flag, each value left-aligned in its field, then
// `pad` up to `length` bytes.
std::string record(const std::vector<Field> &fields, const std::vector<std::string> &values,
                   int length, char pad = '~', char flag = ' ') {
  std::string r(1, flag);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string v = values[i];
    v.resize(static_cast<size_t>(fields[i].width), ' ');
    r += v;
  }
  r.resize(static_cast<size_t>(length), pad);
  return r;
}

// A table in the 32-byte descriptor layout: version byte, the header's record
// count and record length as given, `after_terminator` bytes of zeros after
// the 0x0D (the backlink area some writers keep), then the records' bytes as
// given and an end-of-file byte when `marker`.
std::vector<uint8_t> table_bytes(uint8_t version, const std::vector<Field> &fields, uint32_t count,
                                 int stated_length, const std::vector<std::string> &records,
                                 int after_terminator = 0, bool marker = true) {
  const int header = 32 * static_cast<int>(fields.size()) + 33 + after_terminator;
  std::vector<uint8_t> b(static_cast<size_t>(header), 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 1;
  b[3] = 2;
  put_u32(&b[4], count);
  put_u16(&b[8], static_cast<uint16_t>(header));
  put_u16(&b[10], static_cast<uint16_t>(stated_length));
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t *d = &b[32 * (i + 1)];
    std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
    d[11] = static_cast<uint8_t>(fields[i].type);
    d[16] = static_cast<uint8_t>(fields[i].width);
  }
  b[32 * (fields.size() + 1)] = 0x0D;
  for (const auto &r : records) b.insert(b.end(), r.begin(), r.end());
  if (marker) b.push_back(0x1A);
  return b;
}

// A table in the layout of level 4 (version 0x04, or 0x8C with a memo): a
// fixed header of 68 bytes and a descriptor of 48 bytes per field (name in 32
// bytes, type, width, decimals), then 0x0D and the records.
std::vector<uint8_t> wide_descriptor_table(uint8_t version, const std::vector<Field> &fields,
                                           const std::vector<std::vector<std::string>> &rows) {
  const int header = 68 + 48 * static_cast<int>(fields.size()) + 1;
  const int length = fields_length(fields);
  std::vector<uint8_t> b(static_cast<size_t>(header), 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 1;
  b[3] = 2;
  put_u32(&b[4], static_cast<uint32_t>(rows.size()));
  put_u16(&b[8], static_cast<uint16_t>(header));
  put_u16(&b[10], static_cast<uint16_t>(length));
  std::memcpy(&b[32], "DBWINUS0", 8);  // the language driver name
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t *d = &b[68 + 48 * i];
    std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
    d[32] = static_cast<uint8_t>(fields[i].type);
    d[33] = static_cast<uint8_t>(fields[i].width);
  }
  b[static_cast<size_t>(header - 1)] = 0x0D;
  for (const auto &row : rows) {
    const std::string r = record(fields, row, length);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(0x1A);
  return b;
}

std::string trimmed(TableHandle *h, const char *field) {
  const char *text = gdFieldValueStrTrimmed(h, gdFieldRef(h, field));
  return text ? text : "(none)";
}

// "NAME/CODE" of every record in record order, read through the exports.
std::string all_records(TableHandle *h) {
  std::string out;
  for (int n = 1; n <= gdReccount(h); ++n) {
    if (gdGoRecno(h, n) != 0) return out + "(read " + std::to_string(n) + " failed)";
    out += trimmed(h, "NAME") + "/" + trimmed(h, "CODE") + " ";
  }
  return out;
}

class ForeignTableTest : public EngineTest {};

TEST_F(ForeignTableTest, VersionBytesOfTheWideDescriptorLayoutAreRefusedOthersOpen) {
  const std::vector<std::vector<std::string>> rows = {{"one", "c1"}, {"two", "c2"}};
  const int length = fields_length(kFields);
  const std::vector<std::string> records = {record(kFields, rows[0], length),
                                            record(kFields, rows[1], length)};
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"0x04", wide_descriptor_table(0x04, kFields, rows), true},
      {"0x8C", wide_descriptor_table(0x8C, kFields, rows), true},
      {"0x03", table_bytes(0x03, kFields, 2, length, records), false},
      {"0x83", table_bytes(0x83, kFields, 2, length, records), false},
      {"0x30", table_bytes(0x30, kFields, 2, length, records, 263), false},
      {"0x31", table_bytes(0x31, kFields, 2, length, records, 263), false},
      {"0x32", table_bytes(0x32, kFields, 2, length, records, 263), false},
      {"0x8B", table_bytes(0x8B, kFields, 2, length, records), false},
      {"0xF5", table_bytes(0xF5, kFields, 2, length, records), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    write_file("OTHER.DBF", c.bytes);
    TableHandle *h = gdOpenStd("other", 0, 0);
    if (c.refused) {
      EXPECT_EQ(h, nullptr);
      ASSERT_TRUE(log.only_error(200));
      EXPECT_NE(log.errors()[0].find("OTHER.DBF\nTable Layout not Supported"), std::string::npos)
          << log.errors()[0];
      EXPECT_EQ(workspace.first_area, -1);
      // Nothing was written: the header keeps its record count.
      EXPECT_EQ(read_file("OTHER.DBF"), c.bytes);
      // gdOpen, which would create the table's index, leaves nothing either.
      log.clear();
      EXPECT_EQ(gdOpen("other", 0, 0), nullptr);
      EXPECT_TRUE(log.only_error(200));
      EXPECT_FALSE(testing::file_exists("OTHER.NDX"));
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(all_records(h), "one/c1 two/c2 ");
    ASSERT_EQ(gdAddNew(h), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "NAME"), "three"), 0);
    gdClose(h);
    EXPECT_TRUE(log.messages.empty());
    // The version byte and the bytes after the terminator stay; the count is 3.
    const std::vector<uint8_t> after = read_file("OTHER.DBF");
    ASSERT_EQ(after.size(), c.bytes.size() + static_cast<size_t>(length));
    EXPECT_EQ(after[0], c.bytes[0]);
    EXPECT_EQ(get_u32(&after[4]), 3u);
    const size_t header = get_u16(&c.bytes[8]);
    EXPECT_TRUE(std::equal(after.begin() + 8, after.begin() + static_cast<long>(header),
                           c.bytes.begin() + 8));
  }
}

TEST_F(ForeignTableTest, ARecordLengthLongerThanTheFieldsIsTheStrideWhenTheFileBearsItOut) {
  // Header record length 77, fields of 58 bytes: 19 bytes after the fields of
  // every record, which are kept as they are.
  const int stride = 77;
  const std::vector<std::string> records = {record(kFields, {"one", "c1"}, stride, '1'),
                                            record(kFields, {"two", "c2"}, stride, '2'),
                                            record(kFields, {"three", "c3"}, stride, '3')};
  const std::vector<uint8_t> original = table_bytes(0x03, kFields, 3, stride, records);
  write_file("PAD.DBF", original);
  TableHandle *h = gdOpenStd("pad", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 3);
  EXPECT_EQ(all_records(h), "one/c1 two/c2 three/c3 ");
  // An index built over the records reads them at the same stride.
  ASSERT_EQ(gdIndexOn(h, "CODE", "PADCODE"), 0);
  ASSERT_EQ(gdSeekStr(h, "c3"), 2);
  EXPECT_EQ(trimmed(h, "NAME"), "three");
  // A write of record 2 keeps its bytes after the fields; an append writes
  // blanks there; a pack moves whole records.
  ASSERT_EQ(gdGoRecno(h, 2), 0);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "CODE"), "changed"), 0);
  ASSERT_EQ(gdAddNew(h), 0);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "NAME"), "four"), 0);
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  ASSERT_EQ(gdDelete(h), 0);
  ASSERT_EQ(gdPack(h), 0);
  EXPECT_EQ(all_records(h), "two/changed three/c3 four/ ");
  gdClose(h);
  EXPECT_TRUE(log.messages.empty());

  std::vector<uint8_t> expected =
      table_bytes(0x03, kFields, 3, stride,
                  {record(kFields, {"two", "changed"}, stride, '2'), records[2],
                   record(kFields, {"four", ""}, stride, ' ')});
  const std::vector<uint8_t> after = read_file("PAD.DBF");
  ASSERT_EQ(after.size(), expected.size());
  std::copy(after.begin() + 1, after.begin() + 4, expected.begin() + 1);  // the date
  EXPECT_EQ(after, expected);
}

TEST_F(ForeignTableTest, ARecordLengthThatDisagreesWithTheFieldsIsRefusedUnlessTheFileBearsItOut) {
  const int fields = fields_length(kFields);  // 58
  auto records_of = [&](int length, int count) {
    std::vector<std::string> r;
    for (int i = 0; i < count; ++i) r.push_back(record(kFields, {"n", "c"}, length, '~'));
    return r;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    int code;  // 0: opens, with `records` records
    int records;
  };
  const std::vector<Case> cases = {
      // The header counts no record (never updated); three records of 77
      // bytes and no end-of-file byte.
      {"a stale count", table_bytes(0x03, kFields, 0, 77, records_of(77, 3), 0, false), 0, 3},
      {"shorter than the fields", table_bytes(0x03, kFields, 3, 40, records_of(77, 3)), 200, 0},
      // The records are 58 bytes long after all: 3 x 58 + 1 bytes hold fewer
      // than 3 records of 77.
      {"the counted records do not fit", table_bytes(0x03, kFields, 3, 77, records_of(fields, 3)),
       200, 0},
      // 3 x 58 + 1 bytes are no whole number of 77-byte records.
      {"no whole number of records", table_bytes(0x03, kFields, 0, 77, records_of(fields, 3)), 200,
       0},
      {"past the longest record", table_bytes(0x03, kFields, 1, 40000, records_of(40000, 1)), 260,
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    write_file("ODD.DBF", c.bytes);
    TableHandle *h = gdOpenStd("odd", 0, 0);
    if (c.code == 0) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(gdReccount(h), c.records);
      EXPECT_EQ(all_records(h), "n/c n/c n/c ");
      gdClose(h);
      EXPECT_TRUE(log.messages.empty());
      continue;
    }
    EXPECT_EQ(h, nullptr);
    ASSERT_TRUE(log.only_error(c.code)) << (log.messages.empty() ? "" : log.messages[0].text);
    if (c.code == 200) {
      EXPECT_NE(log.errors()[0].find("ODD.DBF\nRecord Length Disagrees with Fields"),
                std::string::npos)
          << log.errors()[0];
    }
    EXPECT_EQ(workspace.first_area, -1);
    EXPECT_EQ(read_file("ODD.DBF"), c.bytes);
  }
}

}  // namespace
}  // namespace tabula
