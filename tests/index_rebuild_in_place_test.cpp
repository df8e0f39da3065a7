// Rebuilding an index that others have open: gdReindex, gdIndexOn over an
// existing file and the end of a populate rewrite the same file under its
// lock, so another process (or another handle of this one) that has it open
// finds the new keys there, its own key changes reach the file everybody
// reads, and an open while the rebuild runs finds a whole index; a disk that
// has no room for more leaves the index whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "index/index.h"
#include "platform/platform.h"
#include "support/fault_plan.h"
#include "support/ndx_builder.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"
#if TABULA_TESTS_POSIX
#include "support/peer_process.h"
#endif

namespace tabula::testing {
namespace {

std::string id(int i) {
  char t[16];
  std::snprintf(t, sizeof t, "%010d", i);
  return t;
}
std::string descr(int i) { return "D" + std::to_string(1000 + i); }
// The "SECTION+ID" key of record i.
std::string key(int i) { return "S" + id(i); }

int add(TableHandle *h, int i) {
  if (gdAddNew(h) != 0) return -1;
  if (gdSetFieldValueStr(h, gdFieldRef(h, "SECTION"), "S") != 0) return -1;
  if (gdSetFieldValueStr(h, gdFieldRef(h, "ID"), id(i).c_str()) != 0) return -1;
  return gdSetFieldValueStr(h, gdFieldRef(h, "DESCR"), descr(i).c_str());
}

// Gives up every lock the handle's table holds (writes keep their index locks
// until the next record read), so that another process can take them.
void release_locks(TableHandle *h) {
  table_select(h->area);
  ASSERT_EQ(table_unlock(-1), 0);
}

// The element table PLOTS with PLOTS.NDX ("SECTION+ID", slot 1) and BYDESCR.NDX
// ("DESCR", slot 2), 60 records, each index several nodes deep.
class RebuildInPlaceTest : public EngineTest {
 protected:
  static constexpr int kRecords = 60;

  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(gdCreate("plots", 0, 0, 0), 1);
    h = gdOpen("plots", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gdIndexOn(h, "DESCR", "bydescr"), 0);
    for (int i = 1; i <= kRecords; ++i) ASSERT_EQ(add(h, i), 0);
    ASSERT_GT(ndx_get32(read_file("PLOTS.NDX"), 0), 1);  // root above the leaves
  }
  void TearDown() override {
    gdClose(h);
    EngineTest::TearDown();
  }

  // Record `recno` found through slot 1 by its key and through slot 2 by its
  // DESCR (1 found, 2 found on a text shorter than the key).
  static void expect_found(TableHandle *t, int recno, const std::string &section_id,
                           const std::string &description) {
    ASSERT_EQ(gdSetOrder(t, 1), 0);
    EXPECT_NE(gdSeekStr(t, section_id.c_str()), 0) << section_id;
    EXPECT_EQ(gdRecno(t), recno);
    ASSERT_EQ(gdSetOrder(t, 2), 0);
    EXPECT_NE(gdSeekStr(t, description.c_str()), 0) << description;
    EXPECT_EQ(gdRecno(t), recno);
  }

  // A change of record 7's keys made through `t`.
  static void change_record_7(TableHandle *t) {
    ASSERT_EQ(gdGoRecno(t, 7), 0);
    ASSERT_EQ(gdSetFieldValueStr(t, gdFieldRef(t, "ID"), "X7"), 0);
    ASSERT_EQ(gdSetFieldValueStr(t, gdFieldRef(t, "DESCR"), "CHANGED"), 0);
  }

  // What a newcomer sees in the files: a fresh handle with both indexes.
  void expect_files_right(int records) {
    TableHandle *fresh = gdOpen("plots", 0, 0);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(gdSetIndex(fresh, "bydescr"), 0);
    EXPECT_EQ(gdReccount(fresh), records);
    EXPECT_EQ(index_problems(fresh, 1), std::vector<std::string>{});
    EXPECT_EQ(index_problems(fresh, 2), std::vector<std::string>{});
    expect_found(fresh, 7, "SX7", "CHANGED");
    gdClose(fresh);
  }

  TableHandle *h = nullptr;
};

#if TABULA_TESTS_POSIX  // fork(): the Windows build has its own process tests

int32_t update_count(const char *file) { return ndx_get32(read_file(file), 280); }

TEST_F(RebuildInPlaceTest, AnotherProcessesRebuildReachesTheIndexesOpenHere) {
  struct Case {
    const char *what;
    // Run by the other process on its own handle: the rebuild (a populate
    // appends record 61 inside it). True when it succeeded.
    std::function<bool(TableHandle *)> rebuild;
    bool appends;
    std::vector<const char *> rebuilt;  // files whose update count moves by one
  };
  const Case cases[] = {
      {"gdReindex",
       [](TableHandle *c) { return gdSetIndex(c, "bydescr") == 0 && gdReindex(c) >= 0; },
       false,
       {"PLOTS.NDX", "BYDESCR.NDX"}},
      {"gdIndexOn over the existing file",
       [](TableHandle *c) { return gdIndexOn(c, "DESCR", "bydescr") == 0; },
       false,
       {"BYDESCR.NDX"}},
      {"gdStartPopulate and gdEndPopulate",
       [](TableHandle *c) {
         return gdSetIndex(c, "bydescr") == 0 && gdStartPopulate(c) >= 0 &&
                add(c, kRecords + 1) == 0 && gdEndPopulate(c) >= 0;
       },
       true,
       {"PLOTS.NDX", "BYDESCR.NDX"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both indexes read here first, with their nodes cached.
    expect_found(h, 5, key(5), descr(5));
    release_locks(h);

    PeerProcess other([&](PeerProcess &) {
      std::vector<int32_t> before;
      for (const char *file : c.rebuilt) before.push_back(update_count(file));
      TableHandle *mine = gdOpen("plots", 0, 0);
      if (mine == nullptr) return 1;
      if (!c.rebuild(mine)) return 2;
      // The update count went on from the count the file had.
      for (size_t k = 0; k < c.rebuilt.size(); ++k)
        if (update_count(c.rebuilt[k]) != before[k] + 1) return 10 + static_cast<int>(k);
      if (!c.appends && add(mine, kRecords + 1) != 0) return 3;
      gdClose(mine);
      return 0;
    });
    ASSERT_TRUE(other.started());
    ASSERT_EQ(other.finish(), 0);

    // This process finds the record the other one added after its rebuild,
    // through both indexes it kept open.
    expect_found(h, kRecords + 1, key(kRecords + 1), descr(kRecords + 1));
    // And its own key changes reach the files that everybody reads.
    change_record_7(h);
    EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
    EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
    expect_files_right(kRecords + 1);
    EXPECT_TRUE(log.errors().empty()) << log.errors()[0];

    // Back to 60 records, keys as at the start, for the next case.
    ASSERT_EQ(gdGoRecno(h, kRecords + 1), 0);
    ASSERT_EQ(gdDelete(h), 0);
    ASSERT_EQ(gdGoRecno(h, 7), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "ID"), id(7).c_str()), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "DESCR"), descr(7).c_str()), 0);
    ASSERT_EQ(gdPack(h), 0);
    ASSERT_EQ(gdReccount(h), kRecords);
  }
}

TEST_F(RebuildInPlaceTest, AnOpenWhileTheRebuildWritesFindsAWholeIndex) {
  // Slot 1 only, so that the one rebuild is that of PLOTS.NDX.
  gdClose(h);
  h = gdOpen("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  PeerProcess other([](PeerProcess &parent) {
    parent.wait();
    // Another host's gdOpen meanwhile: it reads the index header without
    // taking the lock, so the file must be there and whole.
    const bool opened = gdOpen("plots", 0, 0) != nullptr;
    parent.signal(opened ? 'y' : 'n');
    return 0;  // the process ends without closing: the rebuild holds the locks
  });
  ASSERT_TRUE(other.started());
  // The other process opens the table just before the rebuild writes its
  // header (the tree is written by then); once.
  char opened = 0;
  int ref = -1;
  {
    FaultPlan plan(
        {{.call = PlatformCall::kResize, .times = 1, .effect = FaultEffect::kNone, .before = [&] {
            other.signal();
            opened = other.wait();
          }}});
    ref = gdReindex(h);
  }
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(opened, 'y');
  ASSERT_GE(ref, 0);
  EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
  EXPECT_TRUE(log.errors().empty());
}

#endif  // TABULA_TESTS_POSIX

TEST_F(RebuildInPlaceTest, AnotherHandleOfThisProcessKeepsItsIndexes) {
  TableHandle *second = gdOpen("plots", 0, 0);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->area, h->area);  // the same table in another area
  ASSERT_EQ(gdSetIndex(second, "bydescr"), 0);
  expect_found(h, 5, key(5), descr(5));
  release_locks(h);
  const int first_refs[] = {h->slots[0].ref, h->slots[1].ref};

  // The second handle rebuilds both files, and makes BYDESCR.NDX again.
  ASSERT_GE(gdReindex(second), 0);
  ASSERT_EQ(gdIndexOn(second, "DESCR", "bydescr"), 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(h->slots[k].ref, first_refs[k]);
    ASSERT_TRUE(index_is_open(h->slots[k].ref)) << k;
    EXPECT_EQ(index_record(h->slots[k].ref)->area, h->area);
  }
  // Each handle sees what the other writes.
  ASSERT_EQ(add(second, kRecords + 1), 0);
  release_locks(second);
  expect_found(h, kRecords + 1, key(kRecords + 1), descr(kRecords + 1));
  change_record_7(h);
  release_locks(h);
  ASSERT_EQ(gdSetOrder(second, 3), 0);  // the BYDESCR.NDX made again
  EXPECT_EQ(gdSeekStr(second, "CHANGED"), 2);
  EXPECT_EQ(gdRecno(second), 7);
  EXPECT_EQ(index_problems(second, 1), std::vector<std::string>{});
  EXPECT_EQ(index_problems(second, 3), std::vector<std::string>{});
  EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
  EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
  EXPECT_TRUE(log.errors().empty());

  // Another table may not take this table's open index file.
  ASSERT_EQ(gdCreate("other", 0, 0, 0), 1);
  TableHandle *other = gdOpen("other", 0, 0);
  ASSERT_NE(other, nullptr);
  log.clear();
  EXPECT_EQ(gdIndexOn(other, "DESCR", "bydescr"), 2);
  ASSERT_TRUE(log.only_error(100));
  EXPECT_NE(log.errors()[0].find("BYDESCR.NDX"), std::string::npos);
  EXPECT_TRUE(index_is_open(h->slots[1].ref));
  EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
  gdClose(other);
  gdClose(second);
}

// A file made again with another key of the same length under an index that
// is open elsewhere: that index may not go on with its old key over the new
// tree, so its next use reports the file as not its index.
TEST_F(RebuildInPlaceTest, AnIndexMadeAgainWithAnotherKeyIsRefusedWhereTheOldOneIsOpen) {
  expect_found(h, 5, key(5), descr(5));
  release_locks(h);
  TableHandle *second = gdOpen("plots", 0, 0);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(gdIndexOn(second, "UPPER(DESCR)", "bydescr"), 0);  // also 20 characters
  release_locks(second);
  log.clear();
  ASSERT_EQ(gdSetOrder(h, 2), 0);
  EXPECT_EQ(gdSeekStr(h, descr(5).c_str()), 0);
  ASSERT_TRUE(log.only_error(320));
  EXPECT_NE(log.errors()[0].find("BYDESCR.NDX"), std::string::npos);
  gdClose(second);
}

// A build that fails before it writes a node (no room in the work arena for
// its level buffers) leaves the file as it was, even when it was to be made
// with another key.
TEST_F(RebuildInPlaceTest, ABuildThatFailsBeforeWritingLeavesTheFileAsItWas) {
  gdClose(h);  // the files complete
  h = gdOpen("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> before = read_file("BYDESCR.NDX");
  ASSERT_EQ(tabula_set_work_arena(1000), 1000);
  EXPECT_EQ(gdIndexOn(h, "UPPER(DESCR)", "bydescr"), 2);
  arena_setup(kArenaSize, 0, 65536);
  EXPECT_TRUE(log.only_error(1000));
  EXPECT_EQ(read_file("BYDESCR.NDX"), before);
  ASSERT_EQ(gdSetIndex(h, "bydescr"), 0);
  EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
}

TEST_F(RebuildInPlaceTest, AFullDiskLeavesTheIndexWhole) {
  // Open afresh under a plan that knows the index files by their names, and
  // a disk that is full while the plan is armed: a write that would make an
  // index file longer fails.
  gdClose(h);
  FaultPlan full_disk(
      {{.call = PlatformCall::kWrite, .file = "*.NDX", .growing = true, .error = ENOSPC}});
  full_disk.disarm();
  h = gdOpen("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdSetIndex(h, "bydescr"), 0);

  // The same records need no more room than the files have.
  full_disk.arm();
  EXPECT_GE(gdReindex(h), 0);
  full_disk.disarm();
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
  EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});

  // 200 records appended through a handle without indexes make a larger
  // tree, which does not fit: the rebuild fails, and leaves a whole index
  // without keys (every record missing, nothing else wrong).
  TableHandle *plain = gdOpenStd("plots", 0, 0);
  ASSERT_NE(plain, nullptr);
  for (int i = kRecords + 1; i <= kRecords + 200; ++i) ASSERT_EQ(add(plain, i), 0);
  gdClose(plain);
  full_disk.arm();
  EXPECT_LT(gdReindex(h), 0);
  full_disk.disarm();
  ASSERT_FALSE(log.errors().empty());
  EXPECT_EQ(log.errors()[0].rfind("Error #:  160", 0), 0u) << log.errors()[0];
  log.clear();
  for (int slot = 1; slot <= 2; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(index_is_open(h->slots[slot - 1].ref));
    const std::vector<std::string> found = index_problems(h, slot);
    EXPECT_EQ(found.size(), static_cast<size_t>(kRecords + 200));
    for (const std::string &p : found) EXPECT_NE(p.find("is missing"), std::string::npos) << p;
  }
  EXPECT_EQ(ndx_get32(read_file("PLOTS.NDX"), 4), 2);  // next block: one empty leaf

  // With room again, a reindex makes them right.
  EXPECT_GE(gdReindex(h), 0);
  EXPECT_EQ(index_problems(h, 1), std::vector<std::string>{});
  EXPECT_EQ(index_problems(h, 2), std::vector<std::string>{});
  EXPECT_TRUE(log.errors().empty());
}

}  // namespace
}  // namespace tabula::testing
