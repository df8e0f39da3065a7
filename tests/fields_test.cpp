// Fields: lookup by name, reads and writes of every type, through the engine.
#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;

FieldDesc row(const char *name, char type, int width, int decimals = 0) {
  return testing::field_row(name, type, width, decimals);
}

// Each test starts with one open table of seven fields and a single blank record, which is
// current, so field writes land in record 1.
class FieldTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FieldDesc rows[] = {row("NAME", 'C', 10), row("ID", 'C', 4),     row("PRICE", 'N', 8, 2),
                        row("BORN", 'D', 8),  row("OK", 'L', 1),     row("WIDE", 'C', 300),
                        row("QTY", 'N', 5)};
    area = table_create("items", 7, rows, 0);
    ASSERT_GE(area, 0);
    ASSERT_EQ(record_add_blank(), 0);
  }
  int32_t ref(const char *name) { return f4ref(name); }
  // Reads the file afresh instead of asking the engine, so a write that got no further than the
  // record buffer shows up as a mismatch.
  std::string stored(const char *name) {
    // The field as the file holds it for record 1.
    auto f = read_file("ITEMS.DBF");
    const FieldDesc *d = field_desc(ref(name));
    // Record 1 begins right after the header, so no record length enters the sum. The offset
    // counts from the record's deletion flag, which puts NAME at 1, not 0.
    size_t at = area_record(area)->header_length + static_cast<size_t>(d->offset);
    return std::string(f.begin() + static_cast<long>(at),
                       f.begin() + static_cast<long>(at) + d->width);
  }
  int area = -1;
};

TEST_F(FieldTest, LookupIgnoresCaseAndTrailingBlanksButNotLeadingOnes) {
  // A reference packs the area into the high part and the zero-based field index into the low 16
  // bits; ID is the second field, hence + 1.
  EXPECT_EQ(ref("id"), area * 65536 + 1);
  EXPECT_EQ(ref("ID  "), area * 65536 + 1);
  EXPECT_EQ(ref("IDX"), -1);
  EXPECT_EQ(ref("  ID"), -1);
  EXPECT_EQ(ref(""), -1);
  EXPECT_EQ(ref("NAM"), -1);
  // Positions count from 1 while the index inside a reference counts from 0, so position 3 gives
  // index 2 and position 8 is past the seven fields.
  EXPECT_EQ(field_ref_by_position(3), area * 65536 + 2);
  EXPECT_EQ(field_ref_by_position(8), -1);
  EXPECT_EQ(field_count(), 7);
  // A failed lookup is reported only by its -1; it logs no message.
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(FieldTest, TextWritesAreCutAndPaddedAndReachTheFileAtOnce) {
  ASSERT_EQ(field_set_text(ref("NAME"), "ABCDEFGHIJKL"), 0);
  EXPECT_EQ(stored("NAME"), "ABCDEFGHIJ");
  // The shorter text follows a full one on purpose: without padding, CDEFGHIJ would remain from
  // the first write.
  ASSERT_EQ(field_set_text(ref("NAME"), "AB"), 0);
  EXPECT_EQ(stored("NAME"), "AB        ");
  EXPECT_STREQ(field_text(ref("NAME")), "AB        ");
  // A read of a very wide field gives its first 256 characters.
  ASSERT_EQ(field_set_text(ref("WIDE"), std::string(300, 'w').c_str()), 0);
  EXPECT_EQ(std::strlen(field_text(ref("WIDE"))), 256u);
}

TEST_F(FieldTest, NumbersAndDatesFollowTheConversions) {
  struct Case {
    const char *field;
    double value;
    const char *expected;
  };
  // 123456.789 needs nine characters with two decimals, so the eight-wide PRICE fills with
  // asterisks. 2.5 rounds away from zero to 3, not to the even 2. Dates go in as day numbers, and
  // 1.0e100 stands for a blank date. A number put in a character field is right-aligned.
  const Case cases[] = {
      {"PRICE", 3.14159, "    3.14"}, {"PRICE", 123456.789, "********"},
      {"PRICE", -0.5, "   -0.50"},    {"QTY", 2.5, "    3"},
      {"BORN", 2451545, "20000101"},  {"BORN", 1.0e100, "        "},
      {"ID", 42, "  42"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(field_set_double(ref(c.field), c.value), 0);
    EXPECT_EQ(stored(c.field), c.expected) << c.field << " " << c.value;
  }
  ASSERT_EQ(field_set_text(ref("BORN"), "        "), 0);
  EXPECT_EQ(field_double(ref("BORN")), 1.0e100);
  ASSERT_EQ(field_set_text(ref("BORN"), "19991231"), 0);
  // The long read takes the date's digits as they stand, whereas the double read converts them to
  // a day number, one below the 2451545 of 20000101.
  EXPECT_EQ(field_long(ref("BORN")), 19991231);
  EXPECT_EQ(field_double(ref("BORN")), 2451544.0);
  ASSERT_EQ(field_set_long(ref("PRICE"), -12), 0);
  EXPECT_EQ(field_double(ref("PRICE")), -12.0);
  EXPECT_EQ(field_long(ref("PRICE")), -12);
}

TEST_F(FieldTest, CharacterWritesFillTheFieldWithBlanks) {
  ASSERT_EQ(field_set_char(ref("OK"), 'T'), 0);
  EXPECT_EQ(stored("OK"), "T");
  EXPECT_EQ(field_char(ref("OK")), 'T');
  EXPECT_EQ(field_long(ref("OK")), 0);
  ASSERT_EQ(field_set_char(ref("ID"), 'T'), 0);
  EXPECT_EQ(stored("ID"), "T   ");
  // The byte 0xE9 must come back as -23, not 233.
  ASSERT_EQ(field_set_char(ref("ID"), static_cast<char>(0xE9)), 0);
  EXPECT_EQ(field_char(ref("ID")), static_cast<signed char>(0xE9));  // sign-extended
}

TEST_F(FieldTest, InvalidReferencesReadAsNothing) {
  // In turn: the failed-lookup value, an index one past the last field (0 to 6), and an area in
  // which this fixture opened no table.
  for (int32_t bad : {-1, area * 65536 + 7, (area + 50) * 65536}) {
    EXPECT_EQ(field_width(bad), -1);
    EXPECT_EQ(field_type(bad), '\0');
    EXPECT_EQ(field_decimals(bad), -1);
    EXPECT_EQ(field_text(bad), nullptr);
    EXPECT_EQ(field_pointer(bad), nullptr);
  }
  EXPECT_TRUE(log.messages.empty());
}

using FieldDeathTest = FieldTest;

TEST_F(FieldDeathTest, WritingThroughAnInvalidReferenceIsFatal950) {
  // If the write returned, the exit code would be 0 and the test would fail. The empty pattern
  // accepts whatever is printed to stderr.
  EXPECT_EXIT(
      {
        field_set_text(-1, "x");
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        field_set_double(area * 65536 + 7, 1.0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(FieldTest, WritesOnTheEndOfFilePositionChangeOnlyTheBuffer) {
  DatabaseArea *a = area_record(area);
  // The end-of-file position is set up by hand: record 2 is one past the only record, with a blank
  // buffer.
  a->eof = 1;
  a->current_record = 2;
  record_blank();
  // Taken after the setup, so the comparison below covers the field write alone.
  auto before = read_file("ITEMS.DBF");
  ASSERT_EQ(field_set_text(ref("NAME"), "GHOST"), 0);
  EXPECT_STREQ(field_text(ref("NAME")), "GHOST     ");
  EXPECT_EQ(a->changed, 0);
  EXPECT_EQ(read_file("ITEMS.DBF"), before);
  EXPECT_EQ(record_count(), 1);
}

}  // namespace
}  // namespace tabula
