// Two Windows processes on one table: the other one (LockHolder's helper
// program) holds a lock through _locking, this one is refused, asked, and
// gets the lock once the other lets go.
#include <cstring>

#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

class WindowsProcessLock : public testing::EngineTest {
 protected:
  void make_table(int records) {
    FieldDesc id = testing::field_row("ID", 'C', 4);
    ASSERT_GE(table_create("t", 1, &id, 0), 0);
    for (int i = 0; i < records; ++i) ASSERT_EQ(record_add_blank(), 0);
    ASSERT_EQ(table_close(), 0);
  }
};

testing::LockHolder *g_holder = nullptr;
int g_questions = 0;

// Answers the lock question Yes after the other process has ended.
int TABULA_CALL release_then_yes(void *, int kind, const char *, const char *) {
  if (kind != TABULA_MESSAGE_QUESTION) return TABULA_ANSWER_OK;
  ++g_questions;
  g_holder->release();
  return TABULA_ANSWER_YES;
}

TEST_F(WindowsProcessLock, AnsweringYesWaitsUntilTheOtherProcessLetsGo) {
  make_table(5);
  testing::LockHolder holder("t", 4);
  ASSERT_TRUE(holder.locked());
  const int ref = table_open("t");
  ASSERT_GE(ref, 0);
  g_holder = &holder;
  g_questions = 0;
  tabula_set_message_handler(release_then_yes, nullptr);
  EXPECT_EQ(table_lock(4, 1), 0);
  EXPECT_EQ(g_questions, 1);
  EXPECT_EQ(sleeps, 9);  // the ten attempts before the question
  EXPECT_EQ(area_record(ref)->locked_record, 4);
  g_holder = nullptr;
}

// The whole-table lock of the other process covers the count byte and every
// record, and nothing is left of it once that process has ended.
TEST_F(WindowsProcessLock, AWholeTableLockElsewhereRefusesEveryLock) {
  make_table(3);
  testing::LockHolder holder("t", -1);
  ASSERT_TRUE(holder.locked());
  ASSERT_GE(table_open("t"), 0);
  for (int n : {0, 1, 3, 999}) EXPECT_EQ(table_lock(n, 0), -2) << n;
  EXPECT_EQ(table_lock(-1, 0), -2);
  holder.release();
  EXPECT_EQ(table_lock(-1, 0), 0);
  EXPECT_TRUE(log.messages.empty());
}

}  // namespace
}  // namespace tabula
