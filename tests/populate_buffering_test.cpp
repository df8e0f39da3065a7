// A populate holds its appends and field writes in the record buffers while it
// has the whole table: the file it leaves is byte for byte the file that
// writing every field at once leaves, far fewer writes reach the file, nothing
// is held once the lock is given up, and a populate that could not get the
// whole table writes every change at once as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::LockHolder;
using testing::read_file;

int g_writes = 0;

class PopulateBufferingTest : public EngineTest {
 protected:
  void TearDown() override {
    platform_ops() = platform_default_ops();
    EngineTest::TearDown();
  }
  static void count_writes() {
    g_writes = 0;
    platform_ops().write_at = [](int fd, const void *b, int64_t n, int64_t o) {
      ++g_writes;
      return platform_default_ops().write_at(fd, b, n, o);
    };
  }
  // Appends records first .. last - 1 of the plane layout through the exports:
  // gdAddNew and six field writes each.
  static void append(TableHandle *h, int first, int last) {
    const int32_t section = gdFieldRef(h, "SECTION"), id = gdFieldRef(h, "ID"),
                  descr = gdFieldRef(h, "DESCR"), ecolor = gdFieldRef(h, "ECOLOR"),
                  vx1 = gdFieldRef(h, "VX1"), rad = gdFieldRef(h, "RAD");
    for (int i = first; i < last; ++i) {
      char text[32];
      ASSERT_EQ(gdAddNew(h), 0);
      ASSERT_EQ(gdSetFieldValueStr(h, section, i % 3 ? "A" : "B"), 0);
      std::snprintf(text, sizeof text, "%010d", (i * 7919) % 100003);
      ASSERT_EQ(gdSetFieldValueStr(h, id, text), 0);
      std::snprintf(text, sizeof text, "Element %d", i);
      ASSERT_EQ(gdSetFieldValueStr(h, descr, text), 0);
      ASSERT_EQ(gdSetFieldValueLong(h, ecolor, i % 256), 0);
      ASSERT_EQ(gdSetFieldValueDouble(h, vx1, i * 1.25 - 300.5), 0);
      ASSERT_EQ(gdSetFieldValueDouble(h, rad, i / 7.0), 0);
    }
  }
  // The table and index files after `records` appends: populated, or written
  // field by field in normal mode (then reindexed, as the populate ends).
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> make(const char *name, int records,
                                                             bool populate) {
    EXPECT_EQ(gdCreate(name, 0, 0, 0), 1);
    TableHandle *h = gdOpen(name, 0, 0);
    EXPECT_NE(h, nullptr);
    if (populate) {
      EXPECT_GE(gdStartPopulate(h), 0);
    }
    append(h, 0, records);
    EXPECT_GE(populate ? gdEndPopulate(h) : gdReindex(h), 0);
    gdClose(h);
    // The index is rebuilt in place: its update count goes on from the
    // count of its changes, which differ between the two ways.
    std::vector<uint8_t> index = read_file(std::string(name) + ".NDX");
    if (index.size() >= 284) std::fill(index.begin() + 280, index.begin() + 284, 0);
    return {read_file(std::string(name) + ".DBF"), index};
  }
};

TEST_F(PopulateBufferingTest, LeavesTheFilesThatWritingEveryFieldLeaves) {
  for (int records : {0, 1, 476, 477, 478, 1500}) {
    SCOPED_TRACE(records);
    auto direct = make("DIRECT", records, false);
    auto held = make("HELD", records, true);
    EXPECT_EQ(held.first, direct.first);
    EXPECT_EQ(held.second, direct.second);
    ASSERT_FALSE(held.first.empty());
    EXPECT_EQ(held.first.back(), 0x1A);  // the end-of-file marker after the last record
  }
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(PopulateBufferingTest, WritesABlockAtATimeAndNothingOutlivesTheLock) {
  ASSERT_EQ(gdCreate("walls", 0, 0, 0), 1);
  TableHandle *h = gdOpen("walls", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_GE(gdStartPopulate(h), 0);
  EXPECT_EQ(area_record(h->area)->lock_state, 1);
  EXPECT_EQ(area_record(h->area)->buffer_mode, 2);
  count_writes();
  append(h, 0, 2000);
  // 2000 appends and 12,000 field writes: written a block of hundreds of
  // records at a time.
  EXPECT_LE(g_writes, 10);
  EXPECT_GT(g_writes, 0);
  ASSERT_GE(gdEndPopulate(h), 0);
  // The table is open shared again: every record is in the file, unbuffered.
  EXPECT_EQ(area_record(h->area)->buffer_records, 0);
  EXPECT_NE(area_record(h->area)->lock_state, 1);
  const auto file = read_file("WALLS.DBF");
  const DatabaseArea *a = area_record(h->area);
  EXPECT_EQ(file.size(), a->header_length + 2000u * a->record_length + 1);
  std::string last(reinterpret_cast<const char *>(&file[a->header_length + 1999u * 135 + 12]), 12);
  EXPECT_EQ(last, "Element 1999");
  char key[16];
  std::snprintf(key, sizeof key, "A%010d", (1999 * 7919) % 100003);  // record 2000's key
  EXPECT_EQ(gdSeekStr(h, key), 1);
  EXPECT_EQ(gdRecno(h), 2000);
  gdClose(h);
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(PopulateBufferingTest, WithoutTheWholeTableEveryFieldWriteReachesTheFile) {
  ASSERT_EQ(gdCreate("shared", 0, 0, 0), 1);
  TableHandle *h = gdOpen("shared", 0, 0);
  ASSERT_NE(h, nullptr);
  LockHolder other("shared", 5);  // another process holds record 5's lock
  ASSERT_TRUE(other.locked());
  log.question_answer = TABULA_ANSWER_NO;
  ASSERT_GE(gdStartPopulate(h), 0);  // the exclusive open is refused: shared
  EXPECT_NE(area_record(h->area)->lock_state, 1);
  EXPECT_EQ(area_record(h->area)->buffer_mode, 0);
  count_writes();
  append(h, 0, 3);
  EXPECT_EQ(g_writes, 3 * 7);  // each append and each field write at once
  other.release();
  ASSERT_GE(gdEndPopulate(h), 0);
  EXPECT_EQ(gdReccount(h), 3);
  gdClose(h);
}

}  // namespace
}  // namespace tabula
