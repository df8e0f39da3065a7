// Files written by other programs may declare what our own create never
// writes. Found by the DBF fuzz target; each case keeps what broke.
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::EngineTest;

// A table of one record whose fields are a date field of width `date_width`
// followed by the character field "AFTER" (C 3).
std::vector<uint8_t> table_with_date_width(int date_width) {
  const int header = 32 + 2 * 32 + 1;
  const int record = 1 + date_width + 3;
  std::vector<uint8_t> b(static_cast<size_t>(header), 0);
  b[0] = 0x03;
  b[4] = 1;
  b[8] = static_cast<uint8_t>(header);
  b[10] = static_cast<uint8_t>(record);
  std::memcpy(&b[32], "DAY", 3);
  b[32 + 11] = 'D';
  b[32 + 16] = static_cast<uint8_t>(date_width);
  std::memcpy(&b[64], "AFTER", 5);
  b[64 + 11] = 'C';
  b[64 + 16] = 3;
  b[96] = 0x0D;
  std::string r = " " + std::string("20000229").substr(0, static_cast<size_t>(date_width)) + "xyz";
  b.insert(b.end(), r.begin(), r.end());
  b.push_back(0x1A);
  return b;
}

TEST_F(EngineTest, DateFieldNarrowerThanADateIsReadAndWrittenWithinItsWidth) {
  // The stored date's first characters, blank-padded to eight: "2", "2000"
  // and "2000022" read as "2       " and "2000    " (no date) and "2000022 "
  // (2000-02-02, day number 2451577).
  const struct {
    int width;
    double julian;
  } cases[] = {{1, 0.0}, {4, 0.0}, {7, 2451577.0}};
  for (const auto &c : cases) {
    const int width = c.width;
    SCOPED_TRACE(width);
    testing::write_file("NARROW.DBF", table_with_date_width(width));
    ASSERT_GE(table_open("NARROW"), 0);
    ASSERT_EQ(record_go(1), 0);
    const int32_t day = f4ref("DAY");
    const int32_t after = f4ref("AFTER");
    EXPECT_EQ(field_double(day), c.julian);
    ASSERT_EQ(field_set_double(day, 2451545.0), 0);  // 20000101
    EXPECT_EQ(std::string(field_text(day)), std::string("20000101").substr(0, width));
    EXPECT_STREQ(field_text(after), "xyz");
    ASSERT_EQ(table_close(), 0);
    const std::vector<uint8_t> file = testing::read_file("NARROW.DBF");
    EXPECT_EQ(std::string(file.end() - 4, file.end() - 1), "xyz");
  }
}

}  // namespace
}  // namespace tabula
