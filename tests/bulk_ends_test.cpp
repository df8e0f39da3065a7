// The ends of the bulk calls leave every index right or say that it is not:
// gdEndScan brings the indexes it kept closed up to date with what the scan
// changed; gdEndPopulate, gdEndScan, gdPack and gdEmpty return
// TABULA_INDEXES_STALE when an index could not be rebuilt (a refused lock, no
// room in the work arena, a failed write), hold no lock afterwards, and leave
// the indexes attached until gdReindex makes them right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "index/index.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/fault_plan.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula::testing {
namespace {

int add(TableHandle *h, int i) {
  char id[16];
  std::snprintf(id, sizeof id, "%010d", i);
  if (gdAddNew(h) != 0) return -1;
  if (gdSetFieldValueStr(h, gdFieldRef(h, "SECTION"), "S") != 0) return -1;
  if (gdSetFieldValueStr(h, gdFieldRef(h, "ID"), id) != 0) return -1;
  return gdSetFieldValueDouble(h, gdFieldRef(h, "VX1"), i);
}

struct ArenaGuard {
  ~ArenaGuard() { arena_setup(kArenaSize, 0, 65536); }
};

class BulkEndsTest : public EngineTest {
 protected:
  static constexpr int kRecords = 40;

  // The element table `name` (upper case) of 40 records (VX1 = record number)
  // open with its "SECTION+ID" index (slot 1) and `name`VX.NDX on "VX1"
  // (slot 2).
  TableHandle *open_table(const std::string &name) {
    EXPECT_EQ(gdCreate(name.c_str(), 0, 0, 0), 1);
    TableHandle *h = gdOpen(name.c_str(), 0, 0);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return nullptr;
    EXPECT_EQ(gdIndexOn(h, "VX1", (name + "VX").c_str()), 0);
    for (int i = 1; i <= kRecords; ++i) EXPECT_EQ(add(h, i), 0);
    return h;
  }

  static void delete_records(TableHandle *h, std::initializer_list<int> records) {
    for (int r : records) {
      ASSERT_EQ(gdGoRecno(h, r), 0);
      ASSERT_EQ(gdDelete(h), 0);
    }
  }

  // This process holds no lock of the handle's table or of its indexes: the
  // index lock flags are clear, and another process can take the whole table.
  static void expect_nothing_held(TableHandle *h) {
    for (int k = 0; k < h->slot_count; ++k) {
      ASSERT_TRUE(index_is_open(h->slots[k].ref)) << k;
      EXPECT_EQ(index_record(h->slots[k].ref)->locked, 0) << k;
    }
    const LockHolder other(h->name, -1);
    EXPECT_TRUE(other.locked());
  }
};

// ---- The end of a scan ----------------------------------------------------------------

TEST_F(BulkEndsTest, EndScanBringsTheIndexesClosedDuringTheScanUpToDate) {
  ArenaGuard restore_arena;
  const auto write_key = [](TableHandle *h) {
    ASSERT_EQ(gdGoRecno(h, 5), 0);
    ASSERT_EQ(gdSetFieldValueDouble(h, gdFieldRef(h, "VX1"), 500), 0);
  };
  struct Case {
    const char *what;
    bool buffered;  // else the arena has no room for the scan's buffers
    std::function<void(TableHandle *)> during_scan;
    int records;   // afterwards
    bool changes;  // whether slot 2's keys change (else its file stays as it was)
  };
  const Case cases[] = {
      {"a key of slot 2 written", true, write_key, kRecords, true},
      {"a record appended", true, [](TableHandle *h) { ASSERT_EQ(add(h, kRecords + 1), 0); },
       kRecords + 1, true},
      {"records packed away", true,
       [](TableHandle *h) {
         delete_records(h, {3, 7, 9});
         ASSERT_EQ(gdPack(h), 0);
       },
       kRecords - 3, true},
      {"only reads", true,
       [](TableHandle *h) {
         int seen = 0;
         for (int r = gdGoTop(h); r == 0; r = gdSkip(h, 1)) ++seen;
         EXPECT_EQ(seen, kRecords);
       },
       kRecords, false},
      {"a key of slot 2 written without buffers", false, write_key, kRecords, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // 500 records of 135 bytes do not fit in the standard arena.
    ASSERT_GT(tabula_set_work_arena(c.buffered ? 256 * 1024 : kArenaSize), 0);
    const std::string name = "SCAN" + std::to_string(++n);
    TableHandle *h = open_table(name);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gdStartScan(h), c.buffered ? 0 : 1);
    // Slot 2's index is closed now, its file complete.
    const std::string slot_two_file = name + "VX.NDX";
    const std::vector<uint8_t> before = read_file(slot_two_file);
    c.during_scan(h);
    EXPECT_EQ(gdEndScan(h), 0);

    EXPECT_EQ(gdReccount(h), c.records);
    EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
    EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
    if (!c.changes) {
      EXPECT_EQ(read_file(slot_two_file), before);  // not rebuilt
    }
    EXPECT_EQ(h->order, 1);
    EXPECT_TRUE(log.errors().empty());
    gdClose(h);
  }
}

TEST_F(BulkEndsTest, EndScanWhoseRebuildIsRefusedSaysTheIndexesAreStale) {
  TableHandle *h = open_table("PLOTS");
  ASSERT_NE(h, nullptr);
  gdClose(h);
  h = gdOpen("PLOTS", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdSetIndex(h, "PLOTSVX"), 0);
  {
    // Another process holds record 4: the scan runs shared, and its end
    // cannot have the whole table for the rebuild (the user answers No).
    LockHolder holder("PLOTS", 4);
    ASSERT_TRUE(holder.locked());
    ASSERT_GE(gdStartScan(h), 0);
    ASSERT_EQ(gdGoRecno(h, 5), 0);
    ASSERT_EQ(gdSetFieldValueDouble(h, gdFieldRef(h, "VX1"), 500), 0);
    log.clear();
    EXPECT_EQ(gdEndScan(h), TABULA_INDEXES_STALE);
    EXPECT_GE(log.questions_asked, 1);
    EXPECT_TRUE(log.errors().empty());
  }
  expect_nothing_held(h);
  EXPECT_EQ(index_problems(h, 2),
            std::vector<std::string>{"the entry of record 5 holds a key the record no longer has"});
  EXPECT_GE(gdReindex(h), 0);
  EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
  EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
  gdClose(h);
}

// ---- Populate, pack and empty that cannot rebuild -------------------------------------

TEST_F(BulkEndsTest, EndPopulateWhoseRebuildIsRefusedSaysTheIndexesAreStale) {
  TableHandle *h = open_table("PLOTS");
  ASSERT_NE(h, nullptr);
  {
    LockHolder holder("PLOTS", 4);
    ASSERT_TRUE(holder.locked());
    ASSERT_GE(gdStartPopulate(h), 0);  // shared: the exclusive open was refused
    for (int i = kRecords + 1; i <= kRecords + 10; ++i) ASSERT_EQ(add(h, i), 0);
    log.clear();
    EXPECT_EQ(gdEndPopulate(h), TABULA_INDEXES_STALE);
    EXPECT_GE(log.questions_asked, 1);
    EXPECT_EQ(log.questions_asked, 1);  // asked once, not again for slot 1
    EXPECT_TRUE(log.errors().empty());
  }
  EXPECT_EQ(gdReccount(h), kRecords + 10);
  expect_nothing_held(h);
  EXPECT_EQ(area_record(h->area)->controlling_index, h->slots[0].ref);
  // Both indexes stay attached, without the populated records.
  for (int slot = 1; slot <= 2; ++slot) {
    SCOPED_TRACE(slot);
    const std::vector<std::string> found = index_problems(h, slot);
    ASSERT_EQ(found.size(), 10u);
    EXPECT_EQ(found[0], "record 41 is missing");
  }
  EXPECT_GE(gdReindex(h), 0);
  EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
  EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
  gdClose(h);
}

TEST_F(BulkEndsTest, PackAndEmptyThatCannotRebuildSayTheIndexesAreStale) {
  ArenaGuard restore_arena;
  struct Case {
    const char *what;
    std::function<int(TableHandle *)> call;
    bool small_arena;  // else the transfer's writes come up short
    int error;
    int records;  // afterwards
  };
  const Case cases[] = {
      {"gdPack, no room in the arena for the rebuild", gdPack, true, 1000, kRecords - 3},
      {"gdEmpty, no room in the arena for the rebuild", gdEmpty, true, 1000, 0},
      {"gdPack, a short write in the transfer", gdPack, false, 160, kRecords},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "PACK" + std::to_string(++n);
    TableHandle *h = open_table(name);
    ASSERT_NE(h, nullptr);
    delete_records(h, {3, 7, 9});
    log.clear();
    {
      testing::FaultPlan plan;
      if (c.small_arena) {
        // Room for the transfer, not for the two level buffers of a build.
        ASSERT_EQ(tabula_set_work_arena(1000), 1000);
      } else {
        // Writes of the table file come up one byte short.
        plan.add({.call = testing::PlatformCall::kWrite,
                  .fd = area_record(h->area)->handle,
                  .effect = testing::FaultEffect::kShort,
                  .part = testing::FaultPart::kAllButOne});
      }
      EXPECT_EQ(c.call(h), TABULA_INDEXES_STALE);
    }
    arena_setup(kArenaSize, 0, 65536);
    ASSERT_FALSE(log.errors().empty());
    char code[16];
    std::snprintf(code, sizeof code, "Error #: %4d", c.error);
    EXPECT_EQ(log.errors()[0].rfind(code, 0), 0u) << log.errors()[0];
    log.clear();

    expect_nothing_held(h);
    EXPECT_EQ(gdReccount(h), c.records);
    EXPECT_FALSE(index_problems(h, 1).empty());  // stale
    EXPECT_GE(gdReindex(h), 0);
    EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
    EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
    EXPECT_TRUE(log.errors().empty());
    gdClose(h);
  }
}

}  // namespace
}  // namespace tabula::testing
