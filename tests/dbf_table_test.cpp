// DBF tables: create, open, select and close, checked byte for byte.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;
using testing::write_file;

// Runs the table layer against real DBF files, either created by the engine or built byte by byte,
// and checks both the stored bytes and the in-memory area that an open fills. The fixture pins the
// clock, so header dates are known in advance. Create leaves its table open and selected, and
// close acts on the selected area, so the order of these calls decides which file is finished.
// Refusals return -1 and leave an error code in the log, which is cleared between expected
// failures so that each check sees only its own.
FieldDesc row(const char *name, char type, int width, int decimals = 0) {
  return testing::field_row(name, type, width, decimals);
}

// The two bytes after the width position are kept raw. For a character field they form one 16-bit
// width, low byte first, so 300 is stored as 44 and 1.
struct Descriptor {
  std::string name;
  char type;
  int width_byte, decimals_byte;
};

// The 32-byte file header fills the first slot, so field i starts at 32 * (i + 1). The caller must
// know that the file holds descriptor i, and the name must end with a zero byte, because the
// string is read up to it.
Descriptor descriptor(const std::vector<uint8_t> &file, int i) {
  const uint8_t *d = file.data() + 32 * (i + 1);
  return {std::string(reinterpret_cast<const char *>(d)), static_cast<char>(d[11]), d[16], d[17]};
}

class TableFileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fixed clock: 2014-03-09.
    platform_ops().now = [] { return int64_t{1394366400}; };
    // The time argument is ignored and the calendar fields are given outright, so the date bytes
    // do not depend on the machine's time zone.
    platform_ops().local_time = [](int64_t, LocalTime *t) { *t = {2014, 3, 9, 12, 0, 0}; };
  }
};

TEST_F(TableFileTest, CreateNormalisesEveryDescriptorAndWritesTheHeader) {
  FieldDesc rows[] = {row("name", 'c', 12),  row("amount", 'N', 25, 9), row("born", 'D', 0),
                      row("ok", 'L', 5),     row("notes", 'x', 0),      row("first-name", 'C', 3),
                      row("abcdefghijk", 'N', 5, 5), row("tiny", 'N', 2, 1), row("wide", 'C', 300)};
  const int n = sizeof rows / sizeof rows[0];
  ASSERT_GE(table_create("people", n, rows, 0), 0);
  table_close();
  auto f = read_file("PEOPLE.DBF");
  // 32 bytes of header, 32 for each field and one terminator: nine fields give 321, and the end
  // marker makes the file 322 bytes.
  const int header_length = 32 * n + 33;
  ASSERT_EQ(f.size(), static_cast<size_t>(header_length + 1));
  EXPECT_EQ(f[0], 0x03);
  EXPECT_EQ(f[1], 114);  // 2014 - 1900
  EXPECT_EQ(f[2], 3);
  EXPECT_EQ(f[3], 9);
  EXPECT_EQ(get_i32(&f[4]), 0);
  EXPECT_EQ(get_u16(&f[8]), header_length);
  // The leading 1 is the deletion flag. The rest are the widths after normalising, not those asked
  // for, and the sum is 352.
  EXPECT_EQ(get_u16(&f[10]), 1 + 12 + 19 + 8 + 1 + 1 + 3 + 5 + 2 + 300);
  EXPECT_EQ(f[header_length - 1], 0x0D);
  EXPECT_EQ(f[header_length], 0x1A);
  for (int i = 12; i < 32; ++i) EXPECT_EQ(f[i], 0) << i;

  struct Expected {
    const char *name;
    char type;
    int width, decimals;
  };
  // Names are upper-cased, stop at the first character not allowed (FIRST) and are cut to ten.
  // Type x becomes C, and width 0 becomes 1. Numeric widths stop at 19, and decimals leave two
  // places of the width free: 5 wide with 5 decimals keeps 3, and 2 wide with 1 keeps 0.
  const Expected expected[] = {{"NAME", 'C', 12, 0},      {"AMOUNT", 'N', 19, 9},
                               {"BORN", 'D', 8, 0},       {"OK", 'L', 1, 0},
                               {"NOTES", 'C', 1, 0},      {"FIRST", 'C', 3, 0},
                               {"ABCDEFGHIJ", 'N', 5, 3}, {"TINY", 'N', 2, 0},
                               {"WIDE", 'C', 300 & 0xFF, 300 >> 8}};
  for (int i = 0; i < n; ++i) {
    Descriptor d = descriptor(f, i);
    EXPECT_EQ(d.name, expected[i].name) << i;
    EXPECT_EQ(d.type, expected[i].type) << i;
    EXPECT_EQ(d.width_byte, expected[i].width) << i;
    EXPECT_EQ(d.decimals_byte, expected[i].decimals) << i;
    // Name bytes after the terminator are zero, and so are the reserved bytes.
    const uint8_t *raw = f.data() + 32 * (i + 1);
    for (size_t k = d.name.size(); k < 11; ++k) EXPECT_EQ(raw[k], 0);
    for (int k = 18; k < 32; ++k) EXPECT_EQ(raw[k], 0);
  }

  // Opening gives the widths back; the wide character field keeps all 300.
  int ref = table_open("people");
  ASSERT_GE(ref, 0);
  DatabaseArea *a = area_record(ref);
  EXPECT_STREQ(a->name, "PEOPLE.DBF");
  EXPECT_EQ(a->field_count, n);
  EXPECT_EQ(a->record_length, get_u16(&f[10]));
  EXPECT_EQ(a->fields[8].width, 300);
  EXPECT_EQ(a->fields[8].decimals, 0);
  // Offset 0 of a record is the deletion flag, so fields start at 1 and the second one follows at
  // 1 + 12.
  EXPECT_EQ(a->fields[0].offset, 1);
  EXPECT_EQ(a->fields[1].offset, 13);
  EXPECT_EQ(a->current_record, 1);
  EXPECT_EQ(a->eof, 1);
}

TEST_F(TableFileTest, ExampleOfFiveFieldsHasTheDocumentedLengths) {
  FieldDesc rows[] = {row("name", 'c', 12), row("amount", 'N', 25, 9), row("born", 'D', 0),
                      row("ok", 'L', 5), row("notes", 'x', 0)};
  ASSERT_GE(table_create("ex", 5, rows, 0), 0);
  // 1 + 12 + 19 + 8 + 1 + 1 is 42. The area is read without a reopen because create leaves it
  // selected.
  EXPECT_EQ(area_record(workspace.selected_area)->record_length, 42);
  EXPECT_EQ(area_record(workspace.selected_area)->header_length, 193);
  EXPECT_EQ(read_file("EX.DBF").size(), 194u);
}

TEST_F(TableFileTest, MemoFieldMakesVersion83AndA24ByteMemoFile) {
  FieldDesc rows[] = {row("ID", 'C', 4), row("NOTE", 'M', 3)};
  ASSERT_GE(table_create("notes", 2, rows, 0), 0);
  table_close();
  auto f = read_file("NOTES.DBF");
  EXPECT_EQ(f[0], 0x83);
  EXPECT_EQ(descriptor(f, 1).width_byte, 10);
  auto memo = read_file("NOTES.DBT");
  ASSERT_EQ(memo.size(), 24u);
  EXPECT_EQ(get_i32(&memo[0]), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&memo[8])), "NOTES");
  EXPECT_EQ(get_u16(&memo[18]), 0x0102);
  EXPECT_EQ(get_u16(&memo[20]), 512);
}

TEST_F(TableFileTest, FieldCountLimitAndRecordLengthLimit) {
  // With 1022 fields the header takes 32 * 1022 + 33 = 32737 bytes. One more field would make it
  // 32769, past the largest signed 16-bit value.
  std::vector<FieldDesc> many(1023, row("F", 'C', 1));
  EXPECT_GE(table_create("many", 1022, many.data(), 0), 0);
  table_close();
  log.clear();
  EXPECT_EQ(table_create("many", 1023, many.data(), 0), -1);
  EXPECT_EQ(log.errors().at(0), "Error #:  100\nCreating File\nToo Many Fields\nmany\n");
  log.clear();

  // Each width fits a signed 16-bit number, but the record of 1 + 20000 + 20000 bytes does not.
  FieldDesc wide[] = {row("A", 'C', 20000), row("B", 'C', 20000)};
  EXPECT_EQ(table_create("wide", 2, wide, 0), -1);
  EXPECT_TRUE(log.only_error(260));
  auto f = read_file("WIDE.DBF");  // written, then refused at open
  ASSERT_GE(f.size(), 12u);
  EXPECT_EQ(get_u16(&f[10]), 40001);
}

TEST_F(TableFileTest, CloseWritesDateAndCountCountedFromTheFile) {
  FieldDesc r = row("ID", 'C', 3);
  int ref = table_create("c", 1, &r, 0);
  ASSERT_GE(ref, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(record_append(), 0);
  table_close();
  auto f = read_file("C.DBF");
  EXPECT_EQ(get_i32(&f[4]), 3);
  EXPECT_EQ(f[1], 114);
  // A header of 65 bytes, three records of a flag and three characters, and the end marker: 78
  // bytes.
  EXPECT_EQ(f.size(), 32u * 2 + 1 + 3 * 4 + 1);
  EXPECT_EQ(f.back(), 0x1A);
}

TEST_F(TableFileTest, SelectionFollowsOpenAndClose) {
  FieldDesc r = row("ID", 'C', 3);
  ASSERT_GE(table_create("a", 1, &r, 0), 0);
  ASSERT_GE(table_create("b", 1, &r, 0), 0);
  table_close();
  table_close();
  int a = table_open("a");
  int b = table_open("b");
  EXPECT_EQ(workspace.first_area, b);
  // A select returns the area that was selected before it, which is why choosing a answers b.
  EXPECT_EQ(table_select(a), b);
  EXPECT_EQ(table_select(12345), a);  // unknown: the selection stays
  EXPECT_EQ(workspace.selected_area, a);
  table_select(b);
  table_close();
  EXPECT_EQ(workspace.selected_area, a);
  table_close();
  EXPECT_EQ(workspace.selected_area, -1);
  EXPECT_EQ(table_close(), -1);
  EXPECT_TRUE(log.only_error(240));
}

TEST_F(TableFileTest, SameTableOpenedTwiceGivesTwoAreasAndCreateClosesIt) {
  FieldDesc r = row("ID", 'C', 3);
  int first = table_create("twice", 1, &r, 0);
  int second = table_open("twice");
  EXPECT_NE(first, second);
  // With two areas on one file, the search by name finds the one opened last.
  EXPECT_EQ(find_area_by_name("TWICE"), second);
  EXPECT_EQ(find_area_by_name("TWIC"), -1);
  // must_be_new refuses while the table is open; otherwise create replaces it.
  EXPECT_EQ(table_create("twice", 1, &r, 1), -1);
  EXPECT_EQ(log.errors().at(0), "Error #:  100\nCreating File\nTWICE.DBF\n");
  int third = table_create("twice", 1, &r, 0);
  EXPECT_GE(third, 0);
  EXPECT_EQ(find_area_by_name("twice"), third);
  EXPECT_TRUE(area_is_open(first));
}

TEST_F(TableFileTest, HostileHeadersAreRefusedWithoutReadingPastThem) {
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    int code;
  };
  // The first argument is the length the header claims and the second is the real size of the
  // file, so the two can be made to disagree.
  auto header = [](int header_length, int fields_end) {
    std::vector<uint8_t> f(static_cast<size_t>(fields_end), 0);
    f[0] = 3;
    put_u16(&f[8], static_cast<uint16_t>(header_length));
    return f;
  };
  std::vector<Case> cases;
  cases.push_back({"shorter than ten bytes", {3, 1, 2, 3, 0}, 200});
  cases.push_back({"header length 0x8000", header(0x8000, 64), 200});
  cases.push_back({"header length past the end", header(500, 64), 200});
  {
    // The lengths agree here, so the file passes the checks that give 200 and fails on the record
    // length instead. The width sits at 32 + 16, and 0x9000 reads as -28672 when signed.
    auto f = header(65, 65);
    f[32] = 'A';
    f[43] = 'C';
    put_u16(&f[48], 0x9000);  // a negative 16-bit width
    f[64] = 0x0D;
    cases.push_back({"negative character width", f, 260});
  }
  for (const auto &c : cases) {
    log.clear();
    write_file("BAD.DBF", c.bytes);
    EXPECT_EQ(table_open("bad"), -1) << c.what;
    EXPECT_TRUE(log.only_error(c.code)) << c.what;
    if (c.code == 200) {
      EXPECT_NE(log.errors()[0].find("BAD.DBF"), std::string::npos);
    }
    EXPECT_EQ(workspace.first_area, -1) << c.what;  // nothing left behind
  }
}

TEST_F(TableFileTest, HeadersWithoutTerminatorOrFieldsStillOpen) {
  // Exactly 32 bytes: a table without fields.
  std::vector<uint8_t> f(32, 0);
  f[0] = 3;
  put_u16(&f[8], 32);
  write_file("EMPTY.DBF", f);
  int ref = table_open("empty");
  ASSERT_GE(ref, 0);
  EXPECT_EQ(area_record(ref)->field_count, 0);
  EXPECT_EQ(area_record(ref)->record_length, 1);
  table_close();

  // 100 bytes and no terminator: the descriptor the header cuts short is dropped.
  std::vector<uint8_t> g(100, 0);
  g[0] = 3;
  // 100 bytes hold the header and two whole descriptors, up to byte 96, with four bytes left over.
  // The record is then 1 + 5 + 7 = 13.
  put_u16(&g[8], 100);
  std::memcpy(&g[32], "A", 1);
  g[43] = 'C';
  g[48] = 5;
  std::memcpy(&g[64], "B", 1);
  g[75] = 'C';
  g[80] = 7;
  g[96] = 'Z';  // would be a third descriptor running past the header
  write_file("CUT.DBF", g);
  ref = table_open("cut");
  ASSERT_GE(ref, 0);
  EXPECT_EQ(area_record(ref)->field_count, 2);
  EXPECT_EQ(area_record(ref)->record_length, 13);
}

TEST_F(TableFileTest, NamesOf256CharactersAreRefused) {
  std::string long_name(256, 'n');
  FieldDesc r = row("ID", 'C', 3);
  EXPECT_EQ(table_create(long_name.c_str(), 1, &r, 0), -1);
  EXPECT_TRUE(log.only_error(100));
  log.clear();
  // An open keeps at most 260 characters of the completed name.
  std::string too_long(258, 'n');
  // With .DBF added, the 258 characters become 262, over the limit.
  EXPECT_EQ(table_open(too_long.c_str()), -1);
  EXPECT_TRUE(log.only_error(120));
}

TEST_F(TableFileTest, ReadLockModeAndRetrySettingsAcceptOnlyTheirValues) {
  // Each setter returns the previous value, so a refused value shows only in the next call: 5 was
  // not stored because the call after it still answers 2, while -1 was, because the last call
  // answers -1.
  int before = set_read_lock_mode(2);
  EXPECT_EQ(set_read_lock_mode(5), 2);
  EXPECT_EQ(set_read_lock_mode(-1), 2);
  EXPECT_EQ(set_read_lock_mode(before), -1);
  EXPECT_EQ(set_lock_retry(0), 1);
  EXPECT_EQ(set_lock_retry(7), 0);
  EXPECT_EQ(set_lock_retry(1), 0);
}

}  // namespace
}  // namespace tabula
