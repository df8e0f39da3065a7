// The index lock and update counter between real processes: a second process
// changes the index while this one holds cached nodes of it; this one is kept
// out while the lock is held and rereads its nodes once the counter moved.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "index/index.h"
#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "support/peer_process.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::IndexTest;
using testing::ndx_get32;
using testing::PeerProcess;
using testing::read_file;

std::string key(const char *text) {
  std::string k = text;
  k.resize(40, ' ');
  return k;
}

class MultiProcessTest : public IndexTest {
 protected:
  // 30 records with the keys K100..K129 under an index of several nodes.
  void SetUp() override {
    IndexTest::SetUp();
    make_table("t", {{"CODE", 'C', 40, 0}});
    open_empty_index("T.NDX", {"CODE", 40});
    for (int i = 0; i < 30; ++i) ASSERT_EQ(append({"K" + std::to_string(100 + i)}), 0);
    testing::close_all_tables();
    ASSERT_GE(table_open("t"), 0);
    ix = index_open("T");
    ASSERT_GE(ix, 0);
    ASSERT_GT(ndx_root_block(index_record(ix)), 1);
  }

  // What the child does first: open the table and its index afresh (its own
  // file descriptors, so its locks are its own).
  static int open_in_child() {
    if (table_open("t") < 0) return -1;
    return index_open("T");
  }

  int ix = -1;
};

TEST_F(MultiProcessTest, AnotherProcessesChangeIsSeenThroughTheUpdateCounter) {
  // Cache the whole tree here, then give the lock up.
  ASSERT_EQ(walk(ix).size(), 30u);
  ASSERT_GT(index_record(ix)->cache_count, 0);
  ASSERT_EQ(table_unlock(-1), 0);
  const int32_t before = ndx_get32(read_file("T.NDX"), 280);

  PeerProcess child([&](PeerProcess &parent) {
    if (open_in_child() < 0) return 1;
    // Two appends in one locked period.
    if (append({"K000"}) != 0 || append({"K001"}) != 0) return 2;
    if (index_record(index_for_seek())->locked == 0) return 3;
    parent.signal();  // holding the index lock
    parent.wait();
    if (table_unlock(-1) != 0) return 4;
    parent.signal();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.wait(), '.');

  // The lock byte keeps this process out meanwhile.
  set_lock_retry(0);
  EXPECT_EQ(seek_text("K000"), -2);
  EXPECT_EQ(index_record(ix)->locked, 0);
  child.signal();
  ASSERT_EQ(child.wait(), '.');
  EXPECT_EQ(child.finish(), 0);

  // Raised once for the locked period, and written with the header at unlock.
  const std::vector<uint8_t> file = read_file("T.NDX");
  EXPECT_EQ(ndx_get32(file, 280), before + 1);
  // The cached leaf that held K100 first is stale now: the seek must reread it.
  EXPECT_EQ(seek_text("K000"), 1);
  EXPECT_EQ(record_number(), 31);
  EXPECT_EQ(index_record(ix)->known_update_count, before + 1);
  EXPECT_EQ(ndx_root_block(index_record(ix)), ndx_get32(file, 0));
  EXPECT_EQ(walk(ix).size(), 32u);
  EXPECT_TRUE(problems(ix).empty());
}

TEST_F(MultiProcessTest, NavigationFindsItsRecordAgainAfterAnotherProcessMovedIt) {
  ASSERT_EQ(seek_text("K110"), 1);  // record 11
  ASSERT_EQ(record_number(), 11);
  ASSERT_EQ(table_unlock(-1), 0);

  PeerProcess child([&](PeerProcess &parent) {
    if (open_in_child() < 0) return 1;
    // Record 11 moves to the end of the key order; record 12 loses its entry.
    if (rewrite(11, "CODE", "K999") != 0) return 2;
    if (I3REMOVE(index_for_seek(), key("K111").c_str(), 12) != 0) return 3;
    if (table_unlock(-1) != 0) return 4;
    parent.signal();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.wait(), '.');
  ASSERT_EQ(child.finish(), 0);

  // The position on record 11 is found again by its new key.
  EXPECT_EQ(skip(-1), 0);
  EXPECT_EQ(record_number(), 30);  // K129, now just before K999
  EXPECT_EQ(std::string(field_text(f4ref("CODE"))), key("K129"));

  // A record without an entry cannot start a move, and stays current.
  ASSERT_EQ(record_go(12), 0);
  EXPECT_EQ(skip(1), -3);
  EXPECT_EQ(record_number(), 12);
  EXPECT_TRUE(log.errors().empty());
}

}  // namespace
}  // namespace tabula
