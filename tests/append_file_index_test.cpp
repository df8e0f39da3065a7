// gdAppendFile and the index beside the table: the "SECTION+ID" index that an
// element table keeps in TABLE.NDX (the index gdOpen opens) holds the records
// a data file appends, and an index there that cannot be opened stops the
// import before it appends anything.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::write_file;
using testing::write_text_file;

// SECTION+ID and DESCR of every record of `h` in the order of its controlling
// index, trimmed.
std::vector<std::pair<std::string, std::string>> in_index_order(TableHandle *h) {
  std::vector<std::pair<std::string, std::string>> out;
  const int32_t section = gdFieldRef(h, "SECTION");
  const int32_t id = gdFieldRef(h, "ID");
  const int32_t descr = gdFieldRef(h, "DESCR");
  for (int r = gdGoTop(h); r == 0 && !gdEof(h); r = gdSkip(h, 1)) {
    std::string key = gdFieldValueStrTrimmed(h, section);
    key += gdFieldValueStrTrimmed(h, id);
    out.emplace_back(key, gdFieldValueStrTrimmed(h, descr));
  }
  return out;
}

TEST_F(EngineTest, AppendFileKeepsTheElementTablesIndexCurrent) {
  ASSERT_EQ(gdCreate("walls", 0, 0, 0), 1);
  TableHandle *h = gdOpen("walls", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdAddNew(h), 0);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "SECTION"), "A"), 0);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "ID"), "W0"), 0);
  gdClose(h);

  write_text_file("walls.txt", "B\tW2\tsecond\nA\tW1\tfirst\n\nC\tW3\n");
  EXPECT_EQ(gdAppendFile("walls", "walls.txt"), 0);
  EXPECT_TRUE(log.errors().empty());

  h = gdOpen("walls", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 5);
  EXPECT_EQ(tabula_check_index(h, 1, nullptr, nullptr), 0);
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(in_index_order(h),
            (Rows{{"", ""}, {"AW0", ""}, {"AW1", "first"}, {"BW2", "second"}, {"CW3", ""}}));
  EXPECT_EQ(gdSeekStr(h, "AW1        "), 1);  // the whole key: ID is C 10
  EXPECT_EQ(gdRecno(h), 3);
  EXPECT_EQ(gdSeekStr(h, "C"), 2);
  EXPECT_EQ(gdRecno(h), 5);
  gdClose(h);
  EXPECT_TRUE(log.errors().empty());
}

// An index file beside the table that is not an index: appending without it
// would leave it behind the table, so nothing is appended and the call fails
// after the engine's message.
TEST_F(EngineTest, AppendFileRefusesATableWhoseIndexCannotBeOpened) {
  write_text_file("items.str", "2\nSECTION\nC\n1\n0\nID\nC\n10\n0\n");
  gdCreateFrom("items", "items.str");
  write_file("ITEMS.NDX", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  write_text_file("items.dat", "A\tI1\n");
  EXPECT_EQ(gdAppendFile("items", "items.dat"), -1);
  ASSERT_TRUE(log.only_error(140));
  EXPECT_NE(log.errors()[0].find("ITEMS.NDX"), std::string::npos);
  TableHandle *h = gdOpenStd("items", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdReccount(h), 0);
  gdClose(h);
}

}  // namespace
}  // namespace tabula
