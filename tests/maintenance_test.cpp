// Delete, recall, pack and zap: the deletion flag in the file, the exact bytes
// of a compacted table, the position and locks afterwards, and the results of
// the exported calls, also when another process holds a lock.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/fault_plan.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;

std::vector<int64_t> *g_read_sizes = nullptr;

class MaintenanceTest : public EngineTest {
 protected:
  void TearDown() override {
    platform_ops() = platform_default_ops();
    EngineTest::TearDown();
    g_read_sizes = nullptr;
  }

  // A table of one C(5) field; record i holds "R0001".. with the deletion flag
  // flags[i - 1] (blank when flags is shorter). The count byte stays held.
  int make_table(const char *name, int records, const std::string &flags = "") {
    FieldDesc f{};
    std::strcpy(f.field_name, "CODE");
    f.field_type = 'C';
    f.width = 5;
    int ref = table_create(name, 1, &f, 0);
    EXPECT_GE(ref, 0);
    for (int i = 1; i <= records; ++i) {
      char *r = area_record(ref)->record;
      r[0] = i <= static_cast<int>(flags.size()) ? flags[static_cast<size_t>(i - 1)] : ' ';
      char code[16];
      std::snprintf(code, sizeof code, "R%04d", i % 10000);
      std::memcpy(r + 1, code, 5);
      EXPECT_EQ(record_append(), 0);
    }
    return ref;
  }
  // The header of the table file followed by the given records (flag blank,
  // code "R" and the number) and the end-of-file byte.
  static std::vector<uint8_t> expected_file(const std::vector<uint8_t> &original, int header,
                                            const std::vector<int> &records) {
    std::vector<uint8_t> f(original.begin(), original.begin() + header);
    for (int n : records) {
      char text[16];
      std::snprintf(text, sizeof text, " R%04d", n % 10000);
      f.insert(f.end(), text, text + 6);
    }
    f.push_back(0x1A);
    return f;
  }
  // The whole table can be locked from another descriptor: this process
  // holds none of its locks.
  static bool table_free_for_others(const char *file) {
    int other = file_open(file, kModeOpen);
    int r = lock_range(other, kLockBase, kWholeTableLockLength, 0);
    if (r == 0) unlock_range(other, kLockBase, kWholeTableLockLength);
    file_close(other);
    return r == 0;
  }
  void expect_end_position(int ref) {
    const DatabaseArea *a = area_record(ref);
    EXPECT_EQ(a->current_record, 1);
    EXPECT_EQ(a->eof, 1);
    EXPECT_EQ(std::string(a->record, 6), "      ");
    EXPECT_EQ(a->lock_state, -1);
    EXPECT_EQ(a->locked_record, 0);
  }
};

TEST_F(MaintenanceTest, DeleteAndRecallWriteTheFlagAndKeepTheRecord) {
  int ref = make_table("t", 5);
  const size_t flag_at = area_record(ref)->header_length + 2u * 6u;  // record 3
  ASSERT_EQ(record_delete(3), 0);
  EXPECT_EQ(read_file("T.DBF")[flag_at], '*');
  EXPECT_EQ(record_count(), 5);
  EXPECT_EQ(area_record(ref)->current_record, 3);
  EXPECT_EQ(area_record(ref)->changed, 0);
  EXPECT_EQ(record_is_deleted(), 1);
  // Another record reads live; going back finds the flag.
  ASSERT_EQ(record_go(4), 0);
  EXPECT_EQ(record_is_deleted(), 0);
  ASSERT_EQ(record_go(3), 0);
  EXPECT_EQ(record_is_deleted(), 1);
  // Deleting again stores the same bytes.
  auto deleted = read_file("T.DBF");
  ASSERT_EQ(record_delete(3), 0);
  EXPECT_EQ(read_file("T.DBF"), deleted);

  ASSERT_EQ(record_recall(3), 0);
  EXPECT_EQ(read_file("T.DBF")[flag_at], ' ');
  EXPECT_EQ(record_is_deleted(), 0);

  // No record: nothing done.
  auto before = read_file("T.DBF");
  EXPECT_EQ(record_delete(0), 1);
  EXPECT_EQ(record_recall(-4), 1);
  EXPECT_EQ(read_file("T.DBF"), before);
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(MaintenanceTest, DeletedTestWithoutATableReports240) {
  make_table("t", 1);
  ASSERT_EQ(table_close(), 0);
  ASSERT_EQ(workspace.selected_area, -1);
  EXPECT_EQ(record_is_deleted(), -1);
  EXPECT_TRUE(log.only_error(240));
}

// Pack keeps exactly the records whose flag is a blank, in order; a flag that
// is neither blank nor "*" reads as live but is dropped. With less than one
// record of free arena the records move two at a time through the table's own
// record buffers.
TEST_F(MaintenanceTest, PackCompactsTheFileExactly) {
  struct Case {
    const char *what;
    bool fill_arena;
    std::vector<int64_t> reads;  // bytes asked for by the transfer reads
  };
  const Case cases[] = {
      {"transfer buffer in the arena", false, {9 * 6}},
      {"less than one record of arena", true, {12, 12, 12, 12, 6}},  // two at a time
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int ref = make_table("t", 9, " * **X  *");
    const int header = area_record(ref)->header_length;
    ASSERT_EQ(record_go(6), 0);
    EXPECT_EQ(record_is_deleted(), 0);  // "X" is not a deletion
    auto original = read_file("T.DBF");

    WorkArena saved;
    arena_snapshot(&saved);
    if (c.fill_arena) {
      ASSERT_NE(arena_alloc(arena_free_bytes() - 5, 1), nullptr);
      arena_set_mark();
      ASSERT_EQ(arena_free_bytes(), 5);
    }
    std::vector<int64_t> reads;
    g_read_sizes = &reads;
    platform_ops().read_at = [](int fd, void *b, int64_t n, int64_t o) {
      g_read_sizes->push_back(n);
      return platform_default_ops().read_at(fd, b, n, o);
    };
    ASSERT_EQ(table_pack(), 0);
    platform_ops() = platform_default_ops();
    arena_restore(&saved);

    EXPECT_EQ(read_file("T.DBF"), expected_file(original, header, {1, 3, 7, 8}));
    EXPECT_EQ(reads, c.reads);
    expect_end_position(ref);
    EXPECT_EQ(area_record(ref)->cached_count, -1);  // forgotten with the locks
    EXPECT_EQ(record_count(), 4);
    EXPECT_TRUE(table_free_for_others("T.DBF"));
    ASSERT_EQ(record_go(2), 0);
    EXPECT_EQ(std::string(area_record(ref)->record, 6), " R0003");
    ASSERT_EQ(table_close(), 0);
  }
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(MaintenanceTest, ZapRemovesARangeAndMovesTheRestDown) {
  struct Case {
    int first, last;
    std::vector<int> left;
  };
  const Case cases[] = {
      {2, 3, {1, 4, 5}},  {1, 5, {}},           {0, 2, {3, 4, 5}},
      {4, 99, {1, 2, 3}}, {5, 5, {1, 2, 3, 4}}, {1, 1, {2, 3, 4, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    int ref = make_table("t", 5);
    const int header = area_record(ref)->header_length;
    auto original = read_file("T.DBF");
    ASSERT_EQ(table_zap(c.first, c.last), 0);
    EXPECT_EQ(read_file("T.DBF"), expected_file(original, header, c.left));
    expect_end_position(ref);
    EXPECT_EQ(record_count(), static_cast<int>(c.left.size()));
    ASSERT_EQ(table_close(), 0);
  }
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(MaintenanceTest, ZapOfNothingChangesNothing) {
  for (int records : {0, 3}) {
    SCOPED_TRACE(records);
    make_table("t", records);
    auto before = read_file("T.DBF");
    EXPECT_EQ(table_zap(records + 1, records + 5), 0);
    EXPECT_EQ(table_zap(3, 2), 0);
    EXPECT_EQ(read_file("T.DBF"), before);
    ASSERT_EQ(table_close(), 0);
  }
}

// A failing transfer write stops the pack: -1, the file not cut, the locks
// given up, buffering back on.
TEST_F(MaintenanceTest, AFailedTransferLeavesTheFileUncut) {
  int ref = make_table("t", 6, " * ");
  table_select(ref);
  ASSERT_EQ(buffer_configure(500, 25, 1), 0);
  ASSERT_EQ(buffer_start(20), 0);
  const size_t length = read_file("T.DBF").size();
  {
    testing::FaultPlan plan({{.call = testing::PlatformCall::kWrite,
                              .effect = testing::FaultEffect::kShort,
                              .part = testing::FaultPart::kAllButOne}});
    EXPECT_EQ(table_pack(), -1);
  }
  EXPECT_TRUE(log.only_error(160));
  EXPECT_EQ(read_file("T.DBF").size(), length);
  EXPECT_EQ(area_record(ref)->lock_state, -1);
  EXPECT_EQ(area_record(ref)->buffer_mode, 2);
}

// Pack writes back what is buffered before it moves records, and afterwards
// buffering runs again with empty slots; the buffers of a table below the
// arena mark survive the transfer that used the arena above it.
TEST_F(MaintenanceTest, PackWorksWithBufferingAndSparesBuffersBelowTheMark) {
  int kept = make_table("keep", 30);
  table_select(kept);
  ASSERT_EQ(buffer_configure(100, 5, 0), 0);
  ASSERT_EQ(buffer_start(20), 0);
  ASSERT_EQ(table_lock(-1, 0), 0);
  ASSERT_EQ(record_read(25), 0);  // slot 1 holds records 20-30

  int ref = make_table("t", 40);
  table_select(ref);
  ASSERT_EQ(buffer_configure(500, 25, 1), 0);
  ASSERT_EQ(buffer_start(20), 0);
  ASSERT_EQ(table_lock(-1, 0), 0);
  for (int n : {2, 22, 23}) {  // buffered deletions in slots 0 and 1
    ASSERT_EQ(record_delete(n), 0);
  }
  ASSERT_EQ(table_pack(), 0);
  expect_end_position(ref);
  DatabaseArea *a = area_record(ref);
  EXPECT_EQ(record_count(), 37);
  EXPECT_EQ(a->buffer_mode, 2);
  EXPECT_EQ(pool_entry<BufferSlot>(a->slots, 0)->first_record, -1);
  EXPECT_EQ(a->changed_slot, -1);
  ASSERT_EQ(record_go(21), 0);  // records 1, 3..21, 24..40 are left
  EXPECT_EQ(std::string(area_record(ref)->record, 6), " R0024");

  table_select(kept);
  int reads = 0;
  static int *counter;
  counter = &reads;
  platform_ops().read_at = [](int fd, void *b, int64_t n, int64_t o) {
    ++*counter;
    return platform_default_ops().read_at(fd, b, n, o);
  };
  for (int n = 20; n <= 30; ++n) {
    ASSERT_EQ(record_read(n), 0);
    char code[16];
    std::snprintf(code, sizeof code, " R%04d", n % 10000);
    EXPECT_EQ(std::string(area_record(kept)->record, 6), code);
  }
  EXPECT_EQ(reads, 0);  // from the slot that stayed in place
}

TEST_F(MaintenanceTest, ExportsPassTheirResults) {
  TableHandle *h = gdCreateStd("plots", 8, 0);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(gdAddNew(h), 0);
  EXPECT_EQ(gdDelete(h), 0);  // record 4, the current one
  EXPECT_EQ(gdDeleted(h), 1);
  EXPECT_EQ(gdRecall(h), 0);
  EXPECT_EQ(gdDeleted(h), 0);
  ASSERT_EQ(gdSetBookmark(h, 2), 0);
  EXPECT_EQ(gdDelete(h), 0);
  ASSERT_EQ(gdPack(h), 0);
  EXPECT_EQ(gdReccount(h), 3);
  EXPECT_EQ(at_eof(), 1);
  EXPECT_EQ(gdRecno(h), 1);
  EXPECT_EQ(gdDeleted(h), 0);
  ASSERT_EQ(gdEmpty(h), 0);
  EXPECT_EQ(gdReccount(h), 0);
  EXPECT_EQ(gdEmpty(h), 0);  // an empty table stays empty
  // The current record is not an existing one: delete reports it and fails.
  ASSERT_EQ(gdSetBookmark(h, 1), -1);
  log.clear();
  EXPECT_EQ(gdDelete(h), -1);
  EXPECT_TRUE(log.only_error(140));
  // A handle whose table was replaced by a create of the same name acts on
  // nothing.
  TableHandle *replaced = gdCreateStd("plots", 8, 0);
  ASSERT_NE(replaced, nullptr);
  log.clear();
  for (auto call : {gdDelete, gdDeleted, gdRecall, gdPack, gdEmpty}) EXPECT_EQ(call(h), -1);
  EXPECT_TRUE(log.messages.empty());
  gdClose(h);
  gdClose(replaced);
}

// Another process holds record 3: pack and empty cannot lock the whole table
// (the user is asked and answers No) and return -2 with the file untouched;
// deleting that record fails with -1, recalling it passes the refusal on.
TEST_F(MaintenanceTest, LocksHeldByAnotherProcessRefusePackAndEmpty) {
  make_table("t", 5, " *");
  ASSERT_EQ(table_close(), 0);
  testing::LockHolder holder("t", 3);
  ASSERT_TRUE(holder.locked());

  TableHandle *h = gdOpenStd("t", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(workspace.lock_retry, 1);  // refused locks wait and ask
  const auto before = read_file("T.DBF");
  EXPECT_EQ(gdPack(h), -2);
  EXPECT_EQ(log.questions_asked, 1);
  EXPECT_EQ(gdEmpty(h), -2);
  EXPECT_EQ(log.questions_asked, 2);
  EXPECT_GT(sleeps, 0);
  EXPECT_EQ(read_file("T.DBF"), before);

  ASSERT_EQ(gdSetBookmark(h, 3), 0);
  EXPECT_EQ(gdDelete(h), -1);
  ASSERT_EQ(gdSetBookmark(h, 3), 0);
  EXPECT_EQ(gdRecall(h), -2);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(read_file("T.DBF"), before);
  // Records the other process does not hold are free.
  ASSERT_EQ(gdSetBookmark(h, 4), 0);
  EXPECT_EQ(gdDelete(h), 0);

  holder.release();
  EXPECT_EQ(gdPack(h), 0);
  EXPECT_EQ(gdReccount(h), 3);
  gdClose(h);
}

}  // namespace
}  // namespace tabula
