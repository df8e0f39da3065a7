// B-tree search: seek results on character, numeric and date indexes, skips
// over the end, equal keys across leaves, and the block cache's reuse rule.
#include <cstring>
#include <string>
#include <vector>

#include "index/index.h"
#include "support/fault_plan.h"
#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::IndexTest;

struct SeekCase {
  const char *text;
  int result;
  int record;  // record made current; count + 1 at end of file
};

class SeekTest : public IndexTest {};

// Record number of the current key, -1 when there is none.
int32_t recno_at(int ix) {
  const unsigned char *e = current_key_entry(ix);
  return e == nullptr ? -1 : ndx::entry_recno(e);
}

TEST_F(SeekTest, CharacterSeeksGiveTheFourResults) {
  make_table("t", {{"CODE", 'C', 2, 0}});
  const int ix = open_empty_index("T.NDX", {"CODE", 2});
  ASSERT_EQ(append({"B "}), 0);
  ASSERT_EQ(append({"AC"}), 0);
  ASSERT_EQ(append({"AB"}), 0);
  const std::vector<SeekCase> cases = {
      {"AB", 0, 3}, {"AC", 0, 2}, {"A", 1, 3}, {"AA", 2, 3}, {"B", 1, 1},
      {"B ", 0, 1}, {"BA", 3, 4}, {"C", 3, 4}, {"", 1, 3},   {"ABX", 0, 3},
  };
  for (const SeekCase &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(seek_text(c.text), c.result);
    EXPECT_EQ(record_number(), c.record);
    EXPECT_EQ(at_eof(), c.result == 3 ? 1 : 0);
    EXPECT_EQ(at_bof(), 0);
  }
  EXPECT_TRUE(log.errors().empty());
  EXPECT_TRUE(problems(ix).empty());
}

TEST_F(SeekTest, SeekOnAnEmptyIndexIsEndOfFile) {
  make_table("t", {{"CODE", 'C', 4, 0}});
  open_empty_index("T.NDX", {"CODE", 4});
  EXPECT_EQ(seek_text(""), 3);
  EXPECT_EQ(record_number(), 1);
  EXPECT_EQ(at_eof(), 1);
  EXPECT_EQ(at_bof(), 1);  // the table has no records
}

TEST_F(SeekTest, NumericSeeksCompareWithinTheTolerance) {
  make_table("t", {{"QTY", 'N', 12, 4}});
  const int ix = open_empty_index("T.NDX", {"QTY", 8, true, 'F'});
  for (const char *v : {"2.5", "-5", "1", "0"}) ASSERT_EQ(append({v}), 0);
  struct Case {
    double value;
    int result;
    int record;
  };
  const std::vector<Case> cases = {
      {1.00000000000001, 0, 3},
      {0.99999999999999, 0, 3},
      {1.0000001, 2, 1},
      {-10, 2, 2},
      {-5, 0, 2},
      {3, 3, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(seek_double(c.value), c.result);
    EXPECT_EQ(record_number(), c.record);
  }
  // The text seek reads the text as a number.
  EXPECT_EQ(seek_text("2.50"), 0);
  EXPECT_EQ(record_number(), 1);
  EXPECT_TRUE(problems(ix).empty());
}

TEST_F(SeekTest, DateSeeksUseJulianDaysWithBlankDatesLast) {
  make_table("t", {{"BORN", 'D', 8, 0}});
  const int ix = open_empty_index("T.NDX", {"BORN", 8, true, 'D'});
  for (const char *v : {"        ", "20000229", "19991231"}) ASSERT_EQ(append({v}), 0);
  EXPECT_EQ(seek_text("20000229"), 0);
  EXPECT_EQ(record_number(), 2);
  EXPECT_EQ(seek_text("20000101"), 2);
  EXPECT_EQ(record_number(), 2);
  EXPECT_EQ(seek_text("        "), 0);
  EXPECT_EQ(record_number(), 1);
  double julian = 0;
  ASSERT_EQ(date_to_julian("19991231", &julian), 0);
  EXPECT_EQ(seek_double(julian), 0);
  EXPECT_EQ(record_number(), 3);
  // The bottom of the index is the blank date.
  ASSERT_EQ(index_bottom(ix), 0);
  EXPECT_EQ(recno_at(ix), 1);

  log.clear();
  EXPECT_EQ(seek_text("20001301"), -1);
  EXPECT_TRUE(log.only_error(515));
  log.clear();
  EXPECT_EQ(seek_text("2000"), -1);  // read as "2000    "
  EXPECT_TRUE(log.only_error(515));
}

TEST_F(SeekTest, DoubleSeekOnACharacterIndexDoesNotMove) {
  make_table("t", {{"CODE", 'C', 4, 0}});
  open_empty_index("T.NDX", {"CODE", 4});
  ASSERT_EQ(append({"AAAA"}), 0);
  ASSERT_EQ(append({"BBBB"}), 0);
  ASSERT_EQ(record_go(2), 0);
  EXPECT_EQ(seek_double(1.0), 3);
  EXPECT_EQ(record_number(), 2);
  EXPECT_EQ(at_eof(), 0);
}

TEST_F(SeekTest, SeekWithoutAnIndexReports380WithTheTableName) {
  make_table("plain", {{"CODE", 'C', 4, 0}});
  EXPECT_EQ(seek_text("A"), -1);
  ASSERT_TRUE(log.only_error(380));
  EXPECT_NE(log.errors()[0].find("PLAIN.DBF"), std::string::npos);
}

TEST_F(SeekTest, EqualKeysOverSeveralLeavesSeekTheSmallestRecordNumber) {
  make_table("t", {{"CODE", 'C', 40, 0}});
  const int ix = open_empty_index("T.NDX", {"CODE", 40});  // 10 keys per node
  ASSERT_EQ(append({"ZZZ"}), 0);
  for (int i = 0; i < 34; ++i) ASSERT_EQ(append({i % 2 ? "SAME" : "AAA"}), 0);
  ASSERT_GT(ndx_root_block(index_record(ix)), 1);  // the tree has split
  EXPECT_EQ(seek_text("SAME"), 1);                 // a prefix of the 40-byte key
  EXPECT_EQ(record_number(), 3);
  EXPECT_EQ(seek_text(("SAME" + std::string(36, ' ')).c_str()), 0);
  EXPECT_EQ(record_number(), 3);
  std::vector<int32_t> same;
  for (const auto &[key, recno] : walk(ix))
    if (key.rfind("SAME", 0) == 0) same.push_back(recno);
  ASSERT_EQ(same.size(), 17u);
  for (size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i], static_cast<int32_t>(3 + 2 * i));
  EXPECT_TRUE(problems(ix).empty());
}

TEST_F(SeekTest, SkipPastTheEndThenOneMoreGoesToTheBottom) {
  make_table("t", {{"CODE", 'C', 1, 0}});
  const int ix = open_empty_index("T.NDX", {"CODE", 1});
  for (const char *v : {"A", "B", "C", "D", "E"}) ASSERT_EQ(append({v}), 0);
  ASSERT_EQ(index_seek(ix, "B"), 0);
  EXPECT_EQ(i4skip(ix, 0), 0);
  EXPECT_EQ(recno_at(ix), 2);
  EXPECT_EQ(i4skip(ix, 5), 3);
  EXPECT_EQ(current_key_entry(ix), nullptr);  // past the end
  EXPECT_EQ(i4skip(ix, 1), 0);                // to the bottom first, and past it again
  EXPECT_EQ(current_key_entry(ix), nullptr);
  EXPECT_EQ(i4skip(ix, -3), -3);  // from the bottom: E, then back to B
  EXPECT_EQ(recno_at(ix), 2);
  EXPECT_EQ(i4skip(ix, -3), -1);
  EXPECT_EQ(recno_at(ix), 1);
}

// Fills the block pool with cached nodes of three indexes.
class BlockReuseTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    make_table("t", {{"A", 'C', 40, 0}, {"B", 'C', 40, 0}, {"C", 'C', 40, 0}});
    for (const char *name : {"A", "B", "C"}) {
      testing::write_empty_ndx(std::string(name) + ".NDX", {name, 40});
      refs.push_back(index_open(name));
      ASSERT_GE(refs.back(), 0);
    }
    for (int i = 0; i < 400; ++i) {
      char a[8], b[8], c[8];
      std::snprintf(a, sizeof a, "%05d", (i * 7) % 400);
      std::snprintf(b, sizeof b, "%05d", (i * 13) % 400);
      std::snprintf(c, sizeof c, "%05d", 399 - i);
      ASSERT_EQ(append({a, b, c}), 0);
    }
    // b last, so that it holds cached nodes when the tests start.
    for (int ref : {refs[0], refs[2], refs[1]}) walk(ref);
  }
  bool pool_full() const {
    const PoolHeader *h = pool_header(workspace.blocks);
    return h->free_head >= h->capacity;
  }
  std::vector<int> refs;
};

TEST_F(BlockReuseTest, TheCursorsIndexGivesUpItsLeastRecentlyLeftBuffer) {
  ASSERT_TRUE(pool_full());
  const int a = refs[0];
  const int b = refs[1];
  ASSERT_GT(index_record(b)->cache_count, 0);
  for (int limit : {20, 0}) {
    SCOPED_TRACE(limit);
    index_record(b)->cache_limit = limit;
    workspace.block_reuse_cursor = b;
    const int tail = index_record(b)->cache_tail;
    const int count = index_record(b)->cache_count;
    const int taken = b4get(a);
    EXPECT_EQ(taken, tail);
    EXPECT_EQ(index_record(a)->path_head, taken);
    EXPECT_EQ(index_record(b)->cache_count, count - 1);
    EXPECT_NE(index_record(b)->cache_tail, tail);
    // Below its limit the index passes the turn on; at its limit it keeps it.
    EXPECT_EQ(workspace.block_reuse_cursor, count - 1 < limit ? next_index_in_cycle(b) : b);
    ASSERT_EQ(index_release_blocks(a), 0);  // drop the zeroed buffer (and a's path)
    walk(a);                                // fill the pool again, b last
    walk(b);
    ASSERT_TRUE(pool_full());
  }
}

TEST_F(BlockReuseTest, AnIndexWithoutCachedBuffersPassesTheTurnOn) {
  const int a = refs[0];
  const int c = refs[2];
  // Empty c's cache list, then fill the freed entries from a's path.
  const int freed = index_record(c)->cache_count + (index_record(c)->path_head >= 0 ? 1 : 0);
  ASSERT_EQ(index_release_blocks(c), 0);
  for (int i = 0; i < freed + 8 && !pool_full(); ++i) ASSERT_GE(b4get(a), 0);
  ASSERT_TRUE(pool_full());
  workspace.block_reuse_cursor = c;
  int expected = next_index_in_cycle(c);
  for (int i = 0; i < 3 && index_record(expected)->cache_count == 0; ++i)
    expected = next_index_in_cycle(expected);
  ASSERT_GT(index_record(expected)->cache_count, 0);
  const int tail = index_record(expected)->cache_tail;
  EXPECT_EQ(b4get(a), tail);
  ASSERT_EQ(index_release_blocks(a), 0);
}

TEST_F(BlockReuseTest, WalkingBackAndForthReadsNoNodeTwice) {
  const int a = refs[0];
  // Room in the pool, so that no node of the window is given up to another read.
  ASSERT_EQ(index_release_blocks(refs[1]), 0);
  ASSERT_EQ(index_release_blocks(refs[2]), 0);
  ASSERT_EQ(index_seek(a, "00200"), 1);
  ASSERT_EQ(i4skip(a, 12), 12);
  ASSERT_EQ(i4skip(a, -12), -12);
  // The neighbouring leaves are cached now: walking over them again reads none.
  testing::FaultPlan plan;
  const int node_reads = plan.add({.call = testing::PlatformCall::kRead,
                                   .bytes = ndx::kBlockSize,
                                   .effect = testing::FaultEffect::kNone});
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(i4skip(a, 12), 12);
    ASSERT_EQ(i4skip(a, -12), -12);
  }
  EXPECT_EQ(plan.matched(node_reads), 0);
}

}  // namespace
}  // namespace tabula
