// Writes that fail (a full disk, an I/O error, a write that stops half way):
// the call reports error 160 once and returns -1, and what the files held
// before stays consistent: the table's records, the indexes' keys for them,
// and the numbering of the next append.
#include <cerrno>
#include <cstring>
#include <string>

#include "index/index.h"
#include "support/index_fixture.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::IndexTest;

// The write of `count` bytes that fails next: all of it, or its first half
// reaching the file before the error.
int64_t g_fail_count = -1;
bool g_fail_half = false;

int64_t failing_write(int fd, const void *buffer, int64_t count, int64_t offset) {
  if (count == g_fail_count) {
    g_fail_count = -1;
    if (g_fail_half) platform_default_ops().write_at(fd, buffer, count / 2, offset);
    errno = ENOSPC;
    return -1;
  }
  return platform_default_ops().write_at(fd, buffer, count, offset);
}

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
    g_fail_count = -1;
    platform_ops().write_at = failing_write;
  }
  void TearDown() override {
    g_fail_count = -1;
    IndexTest::TearDown();
  }

  int ix = -1;
  int record_length = 0;
};

TEST_F(WriteFailureTest, FailedAppendTakesItsKeysOutAndKeepsTheNextNumber) {
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "half written" : "nothing written");
    log.clear();
    g_fail_count = record_length + 1;  // the record and the end-of-file marker
    g_fail_half = half;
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
    g_fail_count = record_length;
    g_fail_half = half;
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
  g_fail_count = ndx::kBlockSize;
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
