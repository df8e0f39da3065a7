// Writes that fail (a full disk, an I/O error, a write that stops half way):
// the call reports error 160 once and returns -1, and what the files held
// before stays consistent: the table's records, the indexes' keys for them,
// and the numbering of the next append.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "index/index.h"
#include "support/fault_plan.h"
#include "support/index_fixture.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::IndexTest;

class WriteFailureTest : public IndexTest {
 protected:
  // T.DBF: CODE C 6, NOTE C 20, indexed on CODE; records A1..A5.
  void SetUp() override {
    IndexTest::SetUp();
    make_table("T", {{"CODE", 'C', 6, 0}, {"NOTE", 'C', 20, 0}});
    ix = index_create("T", "CODE", 0, 0);
    ASSERT_GE(ix, 0);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(append({"A" + std::to_string(i), "note"}), 0);
    record_length = selected_area_record()->record_length;
    plan = std::make_unique<testing::FaultPlan>();
  }
  void TearDown() override {
    plan.reset();
    IndexTest::TearDown();
  }

  // The next write of `count` bytes fails with ENOSPC: all of it, or its
  // first half reaching the file before the error.
  void fail_next_write(int64_t count, bool half) {
    plan->add({.call = testing::PlatformCall::kWrite,
               .bytes = count,
               .times = 1,
               .effect = half ? testing::FaultEffect::kPartThenFail : testing::FaultEffect::kFail,
               .part = testing::FaultPart::kHalf,
               .error = ENOSPC});
  }

  int ix = -1;
  int record_length = 0;
  std::unique_ptr<testing::FaultPlan> plan;
};

TEST_F(WriteFailureTest, FailedAppendTakesItsKeysOutAndKeepsTheNextNumber) {
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "half written" : "nothing written");
    log.clear();
    fail_next_write(record_length + 1, half);  // the record and the end-of-file marker
    std::string code = half ? "B2" : "B1";
    EXPECT_EQ(append({code, "lost"}), -1);
    EXPECT_TRUE(log.only_error(160));
    EXPECT_EQ(record_count(), 5);
    EXPECT_TRUE(problems(ix).empty());
    EXPECT_EQ(walk(ix).size(), 5u);
  }
  // The next append is record 6, and the table reads back whole.
  log.clear();
  ASSERT_EQ(append({"C1", "kept"}), 0);
  EXPECT_EQ(record_number(), 6);
  EXPECT_TRUE(log.errors().empty());
  testing::close_all_tables();
  ASSERT_GE(table_open("T"), 0);
  ix = index_open("T");
  EXPECT_EQ(record_count(), 6);
  EXPECT_TRUE(problems(ix).empty());
  ASSERT_EQ(record_go(6), 0);
  EXPECT_STREQ(field_text(f4ref("CODE")), "C1    ");
}

TEST_F(WriteFailureTest, FailedRewriteLeavesTheStoredRecordAndItsKey) {
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "half written" : "nothing written");
    log.clear();
    ASSERT_EQ(record_go(3), 0);
    fail_next_write(record_length, half);
    // The first half of the record holds CODE: a half write would change it.
    EXPECT_EQ(field_set_text(f4ref("CODE"), "ZZZZZZ"), -1);
    EXPECT_TRUE(log.only_error(160));
    EXPECT_TRUE(problems(ix).empty());
    ASSERT_EQ(record_go(3), 0);
    EXPECT_STREQ(field_text(f4ref("CODE")), "A3    ");
    EXPECT_STREQ(field_text(f4ref("NOTE")), "note                ");
  }
}

TEST_F(WriteFailureTest, IndexNodeThatCannotBeWrittenKeepsTheLockUntilItIsWritten) {
  // Record 2's new key changes a node of the index; the node is written when
  // the index lock is given up.
  ASSERT_EQ(rewrite(2, "CODE", "A9"), 0);
  ASSERT_NE(index_record(ix)->locked, 0);
  log.clear();
  fail_next_write(ndx::kBlockSize, false);
  EXPECT_EQ(table_unlock(-1), -1);
  EXPECT_TRUE(log.only_error(160));
  // Still held, the node still changed: no other process may read a tree
  // whose file lacks the node. The next unlock writes it.
  EXPECT_NE(index_record(ix)->locked, 0);
  log.clear();
  EXPECT_EQ(table_unlock(-1), 0);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(index_record(ix)->locked, 0);
  testing::close_all_tables();
  ASSERT_GE(table_open("T"), 0);
  ix = index_open("T");
  EXPECT_TRUE(problems(ix).empty());
  EXPECT_EQ(seek_text("A9    "), 0);
  EXPECT_EQ(record_number(), 2);
}

}  // namespace
}  // namespace tabula
