// tabula_check_index: the exported index verification, driven through the
// exports as a host uses it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "support/test_support.h"
#include "tabula32.h"

namespace tabula::testing {
namespace {

struct Problem {
  int32_t block;
  std::string text;
};

void TABULA_CALL collect(void *context, int32_t block, const char *problem) {
  static_cast<std::vector<Problem> *>(context)->push_back({block, problem});
}

// PLOTS.DBF (ID C 8, AREA, PERIMETER; header 129 bytes, records 43 bytes) with
// five records and the index PLOTSID.NDX on "ID", kept by the exports.
class CheckIndexTest : public EngineTest {
 protected:
  static constexpr int kHeaderLength = 129;
  static constexpr int kRecordLength = 43;
  const std::vector<std::string> ids = {"P05", "P01", "P04", "P02", "P03"};

  void SetUp() override {
    EngineTest::SetUp();
    TableHandle *h = gdCreateStd("plots", 8, 0);
    ASSERT_NE(h, nullptr);
    write_empty_ndx("PLOTSID.NDX", NdxLayout{"ID", 8});
    ASSERT_EQ(gdSetIndex(h, "PLOTSID"), 0);
    const int32_t id = gdFieldRef(h, "ID");
    for (const std::string &v : ids) {
      ASSERT_EQ(gdAddNew(h), 0);
      ASSERT_EQ(gdSetFieldValueStr(h, id, v.c_str()), 0);
    }
    gdClose(h);
  }

  TableHandle *open_with_index() {
    TableHandle *h = gdOpenStd("plots", 0, 0);
    EXPECT_NE(h, nullptr);
    if (h != nullptr) {
      EXPECT_EQ(gdSetIndex(h, "PLOTSID"), 0);
    }
    return h;
  }

  // Runs the check on a fresh handle; the result must count the problems
  // that reached the callback.
  std::vector<Problem> check() {
    TableHandle *h = open_with_index();
    std::vector<Problem> found;
    if (h == nullptr) return found;
    const int result = tabula_check_index(h, 1, collect, &found);
    EXPECT_EQ(result, static_cast<int>(found.size()));
    gdClose(h);
    return found;
  }
};

TEST_F(CheckIndexTest, SoundIndexHasNoProblemAndKeepsTheCurrentRecord) {
  TableHandle *h = open_with_index();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdSetBookmark(h, 3), 0);
  std::vector<Problem> found;
  EXPECT_EQ(tabula_check_index(h, 1, collect, &found), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(gdRecno(h), 3);
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, gdFieldRef(h, "ID")), "P04");
  // A host may pass no callback and still learn the count.
  EXPECT_EQ(tabula_check_index(h, 1, nullptr, nullptr), 0);
  gdClose(h);
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(CheckIndexTest, KeysOutOfOrderInALeafAreReportedWithTheirBlock) {
  // The root leaf (block 1) holds P01..P05 in order; swap the keys of its
  // first two entries.
  std::vector<uint8_t> ndx = read_file("PLOTSID.NDX");
  const NdxLayout layout{"ID", 8};
  const size_t first = 512 + 4 + 8, second = first + layout.group_length();
  for (int i = 0; i < 8; ++i) std::swap(ndx[first + i], ndx[second + i]);
  write_file("PLOTSID.NDX", ndx);

  const std::vector<Problem> found = check();
  ASSERT_FALSE(found.empty());
  bool order_problem_in_block_1 = false;
  for (const Problem &p : found)
    order_problem_in_block_1 =
        order_problem_in_block_1 || (p.block == 1 && p.text.find("order") != std::string::npos);
  EXPECT_TRUE(order_problem_in_block_1);
}

TEST_F(CheckIndexTest, ARecordChangedBehindTheIndexIsReported) {
  // Record 3 ("P04") gets the ID "Q99" in the table file only.
  std::vector<uint8_t> dbf = read_file("PLOTS.DBF");
  const size_t at = kHeaderLength + 2 * kRecordLength + 1;
  ASSERT_EQ(dbf[at + 1], '0');
  dbf[at] = 'Q';
  dbf[at + 1] = '9';
  dbf[at + 2] = '9';
  write_file("PLOTS.DBF", dbf);

  const std::vector<Problem> found = check();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].block, 0);
  EXPECT_NE(found[0].text.find("record 3"), std::string::npos) << found[0].text;
}

TEST_F(CheckIndexTest, SlotsThatNameNoOpenIndexAreRefused) {
  TableHandle *h = open_with_index();
  ASSERT_NE(h, nullptr);
  for (int slot : {0, -1, 2, TABULA_SLOT_COUNT + 1})
    EXPECT_EQ(tabula_check_index(h, slot, nullptr, nullptr), -1) << "slot " << slot;
  EXPECT_EQ(tabula_check_index(nullptr, 1, nullptr, nullptr), -1);
  gdClose(h);
}

}  // namespace
}  // namespace tabula::testing
