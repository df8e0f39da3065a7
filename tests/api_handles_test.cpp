// The exported handle, field and record calls, as a host uses them.
#include <cstring>
#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;

TEST_F(EngineTest, CreateStdMakesTheStandardLayout) {
  TableHandle *h = gdCreateStd("plots", 8, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->slot_count, 0);
  EXPECT_EQ(h->order, 0);
  EXPECT_STREQ(h->name, "plots");
  EXPECT_EQ(gdFieldWidth(h, gdFieldRef(h, "ID")), 8);
  EXPECT_EQ(gdFieldType(h, gdFieldRef(h, "AREA")), 'N');
  EXPECT_EQ(gdFieldRef(h, "TEXT"), -1);
  gdClose(h);
  auto f = read_file("PLOTS.DBF");
  EXPECT_EQ(f[10] | (f[11] << 8), 43);

  h = gdCreateStd("plots", 8, 30);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdFieldWidth(h, gdFieldRef(h, "TEXT")), 30);
  gdClose(h);
  // A TEXT width that is not above 0 as a 16-bit value leaves the field out.
  h = gdCreateStd("plots", 8, 65536);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdFieldRef(h, "TEXT"), -1);
  gdClose(h);
}

TEST_F(EngineTest, FieldCallsWriteReadAndTrim) {
  TableHandle *h = gdCreateStd("plots", 10, 20);
  ASSERT_NE(h, nullptr);
  int32_t id = gdFieldRef(h, "id");
  int32_t area = gdFieldRef(h, "AREA");
  int32_t text = gdFieldRef(h, "TEXTFIELDNAMEISLONG");  // cut to 10: "TEXTFIELDN"
  EXPECT_EQ(text, -1);
  text = gdFieldRef(h, "TEXT");
  ASSERT_EQ(gdAddNew(h), 0);
  EXPECT_EQ(gdSetFieldValueStr(h, id, "AB"), 0);
  EXPECT_STREQ(gdFieldValueStr(h, id), "AB        ");
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, id), "AB");
  EXPECT_EQ(gdSetFieldValueDouble(h, area, 12.25), 0);
  EXPECT_DOUBLE_EQ(gdFieldValueDouble(h, area), 12.25);
  EXPECT_EQ(gdSetFieldValueLong(h, area, -7), 0);
  EXPECT_EQ(gdFieldValueLong(h, area), -7);
  EXPECT_EQ(gdSetFieldValueChar(h, text, 'Q'), 0);
  EXPECT_EQ(gdFieldValueChar(h, text), 'Q');
  // Invalid references on reads.
  EXPECT_EQ(gdFieldWidth(h, -1), -1);
  EXPECT_EQ(gdFieldType(h, -1), '\0');
  EXPECT_EQ(gdFieldValueDouble(h, -1), 0.0);
  EXPECT_EQ(gdFieldValueStr(h, -1), nullptr);
  EXPECT_EQ(gdFieldValueStrTrimmed(h, -1), nullptr);
  // gdUpdate/gdEdit change nothing: the value is already in the file.
  auto before = read_file("PLOTS.DBF");
  gdUpdate(h);
  gdEdit(h);
  EXPECT_EQ(read_file("PLOTS.DBF"), before);
  EXPECT_NE(std::string(before.begin(), before.end()).find("AB        "), std::string::npos);
  gdClose(h);
}

TEST_F(EngineTest, BookmarksCloneAndCount) {
  TableHandle *h = gdCreateStd("t", 6, 0);
  ASSERT_NE(h, nullptr);
  int32_t id = gdFieldRef(h, "ID");
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(gdAddNew(h), 0);
    char code[8];
    std::snprintf(code, sizeof code, "N%d", i);
    ASSERT_EQ(gdSetFieldValueStr(h, id, code), 0);
  }
  EXPECT_EQ(gdReccount(h), 10);
  EXPECT_EQ(gdSetBookmark(h, 4), 0);
  EXPECT_EQ(gdRecno(h), 4);
  EXPECT_EQ(gdGetBookmark(h), 4);
  EXPECT_EQ(gdSetBookmark(h, 0), 1);
  EXPECT_EQ(gdSetBookmark(h, 4), 0);
  EXPECT_EQ(gdClone(h), 0);
  EXPECT_EQ(gdReccount(h), 11);
  EXPECT_EQ(gdRecno(h), 11);
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, id), "N4");
  gdSetBookmark(h, 4);
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, id), "N4");
  gdFreeBookmark(h, 4);
  gdBlank(h);
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, id), "");
  gdClose(h);
}

TEST_F(EngineTest, HandlesOfTwoTablesEachActOnTheirOwn) {
  TableHandle *a = gdCreateStd("a", 4, 0);
  TableHandle *b = gdCreateStd("b", 4, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  gdClose(a);
  gdClose(b);
  a = gdOpenStd("a", 0, 0);
  b = gdOpenStd("b", 0, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(gdAddNew(a), 0);
    gdSetFieldValueStr(a, gdFieldRef(a, "ID"), "A");
    if (i < 2) {
      ASSERT_EQ(gdAddNew(b), 0);
      gdSetFieldValueStr(b, gdFieldRef(b, "ID"), "B");
    }
  }
  EXPECT_EQ(gdReccount(a), 3);
  EXPECT_EQ(gdReccount(b), 2);
  gdSetBookmark(a, 1);
  gdSetBookmark(b, 2);
  EXPECT_STREQ(gdFieldValueStrTrimmed(a, gdFieldRef(a, "ID")), "A");
  EXPECT_STREQ(gdFieldValueStrTrimmed(b, gdFieldRef(b, "ID")), "B");
  gdClose(a);
  gdClose(b);
  EXPECT_EQ(read_file("A.DBF")[4], 3);
  EXPECT_EQ(read_file("B.DBF")[4], 2);
}

TEST_F(EngineTest, AHandleWhoseTableWasReplacedIsRefused) {
  TableHandle *a = gdCreateStd("same", 4, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(gdAddNew(a), 0);
  // Creating the table again closes the open one under the first handle.
  TableHandle *b = gdCreateStd("other", 4, 0);
  TableHandle *c = gdCreateStd("same", 4, 0);
  ASSERT_NE(c, nullptr);
  // The new table may reuse the old area number; the old handle is refused
  // either way instead of acting on the new table.
  EXPECT_EQ(gdReccount(a), -1);
  EXPECT_EQ(gdAddNew(a), -1);
  EXPECT_EQ(gdReccount(c), 0);
  EXPECT_EQ(gdAddNew(b), 0);
  EXPECT_EQ(gdReccount(b), 1);
  gdClose(a);  // frees the handle and closes nothing
  EXPECT_EQ(gdReccount(c), 0);
  EXPECT_EQ(gdReccount(b), 1);
  gdClose(b);
  gdClose(c);
}

TEST_F(EngineTest, OpenFailuresReturnNoHandle) {
  EXPECT_EQ(gdOpenStd("missing", 0, 0), nullptr);
  EXPECT_EQ(log.errors().at(0), "Error #:  120\nOpening File\nMISSING.DBF\n");
  std::string long_name(256, 'x');
  EXPECT_EQ(gdOpenStd(long_name.c_str(), 0, 0), nullptr);
  EXPECT_EQ(gdCreateStd(long_name.c_str(), 4, 0), nullptr);
  // 255 characters are kept whole (in a directory: a file's own name is
  // limited by the file system).
  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  std::string fits = "sub/" + std::string(251, 'y');
  TableHandle *h = gdCreateStd(fits.c_str(), 4, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::strlen(h->name), 255u);
  gdClose(h);
}

TEST_F(EngineTest, CloseWritesPendingChanges) {
  TableHandle *h = gdCreateStd("t", 4, 0);
  ASSERT_EQ(gdAddNew(h), 0);
  // A change made in the buffer and marked, but not yet written back.
  DatabaseArea *a = area_record(h->area);
  std::memcpy(a->record + 1, "WXYZ", 4);
  a->changed = 1;
  gdClose(h);
  auto f = read_file("T.DBF");
  EXPECT_NE(std::string(f.begin(), f.end()).find("WXYZ"), std::string::npos);
}

}  // namespace
}  // namespace tabula

namespace tabula {
namespace {

// A table in a lower-case directory: the index gdOpen creates there is found
// again by the next gdOpen (only the file's own name is upper-cased).
using testing::EngineTest;

TEST_F(EngineTest, OpenFindsItsIndexInALowerCaseDirectory) {
  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  ASSERT_EQ(gdCreate("sub/plots", 0, 0, 0), 1);
  EXPECT_TRUE(testing::file_exists("sub/PLOTS.DBF"));
  EXPECT_TRUE(testing::file_exists("sub/PLOTS.NDX"));
  for (int round = 0; round < 2; ++round) {
    TableHandle *h = gdOpen("sub/plots", 0, 0);
    ASSERT_NE(h, nullptr) << round;
    EXPECT_EQ(h->slot_count, 1);
    EXPECT_EQ(gdAddNew(h), 0);
    gdSetFieldValueStr(h, gdFieldRef(h, "ID"), round == 0 ? "FIRST" : "SECOND");
    EXPECT_EQ(gdSeekStr(h, " FIRST     "), 1);  // the whole 11-character key
    gdClose(h);
  }
  EXPECT_TRUE(log.errors().empty());
}

}  // namespace
}  // namespace tabula
