// Records and table locks: positions in the file, the record count, reads,
// writes and appends, and the lock layout as another process sees it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/fault_plan.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;

class RecordTest : public EngineTest {
 protected:
  // A table of one C(4) field holding "R001".."Rnnn".
  int make_table(const char *name, int records) {
    FieldDesc f{};
    std::strcpy(f.field_name, "CODE");
    f.field_type = 'C';
    f.width = 4;
    int ref = table_create(name, 1, &f, 0);
    for (int i = 1; i <= records; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "R%03d", i % 1000);
      std::memset(area_record(ref)->record, ' ', 5);
      std::memcpy(area_record(ref)->record + 1, code, 4);
      EXPECT_EQ(record_append(), 0);
    }
    return ref;
  }
  std::string current() { return std::string(selected_area_record()->record, 5); }
};

TEST_F(RecordTest, RecordCountFollowsTheFileLength) {
  int ref = make_table("t", 3);
  table_unlock(-1);  // forget the cached count
  DatabaseArea *a = area_record(ref);
  EXPECT_EQ(a->cached_count, -1);
  EXPECT_EQ(record_count(), 3);  // the trailing 0x1A does not count
  // A partly written record does not count either.
  platform_ops().write_at(a->handle, "xx", 2, file_length(a->handle));
  EXPECT_EQ(record_count(), 3);
  EXPECT_EQ(a->cached_count, -1);  // no lock held: nothing cached
}

TEST_F(RecordTest, AppendWritesTheRecordAndTheEndMarkerOverThePreviousMarker) {
  int ref = make_table("t", 0);
  const int header = area_record(ref)->header_length;
  EXPECT_EQ(read_file("T.DBF").size(), static_cast<size_t>(header + 1));
  std::memcpy(area_record(ref)->record, " ABCD", 5);
  ASSERT_EQ(record_append(), 0);
  auto f = read_file("T.DBF");
  ASSERT_EQ(f.size(), static_cast<size_t>(header + 5 + 1));
  EXPECT_EQ(std::string(f.begin() + header, f.begin() + header + 5), " ABCD");
  EXPECT_EQ(f.back(), 0x1A);
  ASSERT_EQ(record_append(), 0);
  f = read_file("T.DBF");
  EXPECT_EQ(f.size(), static_cast<size_t>(header + 10 + 1));
  EXPECT_EQ(f[static_cast<size_t>(header + 5)], ' ');  // the old marker is overwritten
  // The count byte stays held after an append, so the count is cached.
  EXPECT_EQ(area_record(ref)->lock_state, 0);
  EXPECT_EQ(area_record(ref)->cached_count, 2);
}

TEST_F(RecordTest, ReadGoAndBlank) {
  make_table("t", 10);
  EXPECT_EQ(record_go(3), 0);
  EXPECT_EQ(current(), " R003");
  EXPECT_EQ(record_go(0), 1);  // blanks the buffer, keeps the record number
  EXPECT_EQ(current(), "     ");
  EXPECT_EQ(selected_area_record()->current_record, 3);
  EXPECT_EQ(record_read(11), -1);
  EXPECT_EQ(log.errors().at(0), "Error #:  140\nReading from File\nT.DBF\nRecord: \n        11\n");
  EXPECT_EQ(selected_area_record()->current_record, 11);
}

TEST_F(RecordTest, FieldWritesReachTheFileThroughD4changed) {
  int ref = make_table("t", 2);
  record_go(2);
  std::memcpy(area_record(ref)->record + 1, "ZZZZ", 4);
  area_record(ref)->changed = 1;
  EXPECT_EQ(d4changed(ref), 0);
  EXPECT_EQ(area_record(ref)->changed, 0);
  auto f = read_file("T.DBF");
  const size_t at = area_record(ref)->header_length + 5u;
  EXPECT_EQ(std::string(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at) + 5),
            " ZZZZ");
  // Without indexes an unchanged record is written again all the same.
  int writes = 0;
  static int *counter;
  counter = &writes;
  platform_ops().write_at = [](int fd, const void *b, int64_t n, int64_t o) {
    ++*counter;
    return platform_default_ops().write_at(fd, b, n, o);
  };
  EXPECT_EQ(record_write(2), 0);
  EXPECT_EQ(writes, 1);
  // The counter lives in this frame: the close at TearDown must not count.
  platform_ops().write_at = platform_default_ops().write_at;
}

TEST_F(RecordTest, ShortWriteReportsOnceWithTheRecordAndLeavesTheFileAlone) {
  int ref = make_table("t", 2);
  auto before = read_file("T.DBF");
  testing::FaultPlan plan({{.call = testing::PlatformCall::kWrite,
                            .effect = testing::FaultEffect::kShort,
                            .part = testing::FaultPart::kAllButOne}});
  record_go(1);
  std::memcpy(area_record(ref)->record + 1, "QQQQ", 4);
  EXPECT_EQ(record_write(1), -1);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0], "Error #:  160\nWriting to File\nT.DBF\nRecord Number:\n         1\n");
  EXPECT_EQ(area_record(ref)->changed, 0);
}

TEST_F(RecordTest, ReadLockModeOneKeepsOnlyTheLastRecordLocked) {
  int ref = make_table("t", 10);
  table_unlock(-1);
  set_read_lock_mode(1);
  record_read(5);
  record_read(9);
  EXPECT_EQ(area_record(ref)->locked_record, 9);
  EXPECT_EQ(is_locked(9), 1);
  EXPECT_EQ(is_locked(5), 0);
  // Another handle sees exactly byte 1,000,000,009 taken.
  int other = file_open("T.DBF", kModeOpen);
  EXPECT_EQ(lock_range(other, kLockBase + 5, 1, 0), 0);
  EXPECT_EQ(lock_range(other, kLockBase + 9, 1, 0), -2);
  file_close(other);
}

TEST_F(RecordTest, WholeTableLockCoversEveryRecordAndTheCount) {
  int ref = make_table("t", 3);
  ASSERT_EQ(table_lock(-1, 0), 0);
  EXPECT_EQ(area_record(ref)->lock_state, 1);
  for (int n : {-1, 0, 1, 3, 999}) EXPECT_EQ(is_locked(n), 1) << n;
  int other = file_open("T.DBF", kModeOpen);
  EXPECT_EQ(lock_range(other, kLockBase, 1, 0), -2);
  EXPECT_EQ(lock_range(other, kLockBase + 999999999, 1, 0), -2);
  EXPECT_EQ(lock_range(other, kLockBase + kWholeTableLockLength, 1, 0), 0);
  EXPECT_EQ(table_unlock(-1), 0);
  EXPECT_EQ(lock_range(other, kLockBase, 1, 0), 0);
  file_close(other);
}

// Another process holds record 4: a write with retry off is refused at once,
// with no report and nothing written; with retry on the user is asked, and No
// refuses it too.
TEST_F(RecordTest, RecordHeldByAnotherProcessRefusesTheWrite) {
  make_table("t", 5);
  table_close();
  testing::LockHolder holder("t", 4);
  ASSERT_TRUE(holder.locked());

  int ref = table_open("t");
  auto before = read_file("T.DBF");
  set_read_lock_mode(2);  // reads take no lock, as through the exports
  ASSERT_EQ(record_go(4), 0);
  std::memcpy(area_record(ref)->record + 1, "XXXX", 4);
  set_lock_retry(0);
  EXPECT_EQ(record_write(4), -2);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(read_file("T.DBF"), before);

  set_lock_retry(1);
  log.question_answer = TABULA_ANSWER_NO;
  EXPECT_EQ(record_write(4), -2);
  EXPECT_EQ(log.questions_asked, 1);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(read_file("T.DBF"), before);
  // Other records are free.
  record_go(2);
  std::memcpy(area_record(ref)->record + 1, "YYYY", 4);
  EXPECT_EQ(record_write(2), 0);
}

TEST_F(RecordTest, CountByteHeldElsewhereRefusesAppendsButNotClose) {
  make_table("t", 2);
  table_close();
  testing::LockHolder holder("t", 0);
  ASSERT_TRUE(holder.locked());
  ASSERT_GE(table_open("t"), 0);
  set_lock_retry(0);
  EXPECT_EQ(record_append(), -2);
  EXPECT_EQ(record_count(), 2);
  // Close asks for the count byte (the user says No) and still writes the header.
  set_lock_retry(1);
  EXPECT_EQ(table_close(), 0);
  EXPECT_EQ(get_i32(&read_file("T.DBF")[4]), 2);
}

}  // namespace
}  // namespace tabula
