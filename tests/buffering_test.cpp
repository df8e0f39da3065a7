// Record buffering: which slot and which records a read or write touches, when
// buffered changes reach the file, and how the tables' buffers are laid out in
// the work arena.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/fault_plan.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;

// The file transfers of the engine, as (offset, bytes), in call order.
struct Transfers {
  std::vector<std::pair<int64_t, int64_t>> reads, writes;
};
Transfers *g_transfers = nullptr;

void watch_transfers(Transfers *t) {
  g_transfers = t;
  platform_ops().read_at = [](int fd, void *b, int64_t n, int64_t o) {
    g_transfers->reads.push_back({o, n});
    return platform_default_ops().read_at(fd, b, n, o);
  };
  platform_ops().write_at = [](int fd, const void *b, int64_t n, int64_t o) {
    g_transfers->writes.push_back({o, n});
    return platform_default_ops().write_at(fd, b, n, o);
  };
}

class BufferTest : public EngineTest {
 protected:
  void TearDown() override {
    platform_ops() = platform_default_ops();
    EngineTest::TearDown();
    g_transfers = nullptr;
  }

  // A table of one C field of `width` whose records hold "R0001", "R0002", ...
  // in their first five characters. The count byte stays held (appends).
  int make_table(const char *name, int records, int width = 5) {
    FieldDesc f{};
    std::strcpy(f.field_name, "CODE");
    f.field_type = 'C';
    f.width = static_cast<int16_t>(width);
    int ref = table_create(name, 1, &f, 0);
    EXPECT_GE(ref, 0);
    for (int i = 1; i <= records; ++i) {
      set_code(ref, i);
      EXPECT_EQ(record_append(), 0);
    }
    return ref;
  }
  static std::string code(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "R%04d", i % 10000);
    return text;
  }
  void set_code(int ref, int i, const std::string &text = "") {
    DatabaseArea *a = area_record(ref);
    std::memset(a->record, ' ', static_cast<size_t>(a->record_length));
    std::string c = text.empty() ? code(i) : text;
    std::memcpy(a->record + 1, c.data(), c.size());
  }
  std::string current(int ref) { return std::string(area_record(ref)->record + 1, 5); }
  // The five code characters of record n as the file holds them.
  std::string stored(int ref, const char *file, int n) {
    auto f = read_file(file);
    const DatabaseArea *a = area_record(ref);
    size_t at = a->header_length + static_cast<size_t>(n - 1) * a->record_length + 1;
    if (at + 5 > f.size()) return "";
    return std::string(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at) + 5);
  }
  // Buffering as the scan calls set it up: 500 records in 25 slots of 20.
  void start_buffering(int ref) {
    table_select(ref);
    ASSERT_EQ(buffer_configure(500, 25, 1), 0);
    ASSERT_EQ(buffer_start(20), 0);
    ASSERT_EQ(area_record(ref)->buffer_mode, 2);
    ASSERT_EQ(area_record(ref)->slot_count, 25);
  }
  static BufferSlot slot(int ref, int s) {
    return *pool_entry<BufferSlot>(area_record(ref)->slots, s);
  }
  int64_t offset_of(int ref, int n) {
    const DatabaseArea *a = area_record(ref);
    return a->header_length + static_cast<int64_t>(n - 1) * a->record_length;
  }
};

// With 20 records per block and 25 slots, the block number decides the slot:
// block 0 holds records 1-19, record 20 opens block 1 in slot 1, and record
// 500 (block 25) maps to slot 0 again, so records 1 and 500 evict each other.
// A read next to the one before fills the whole block; one more than a block
// away from it (as in a walk in the order of an index) reads its record alone.
TEST_F(BufferTest, TheBlockOfARecordDecidesItsSlot) {
  int ref = make_table("t", 520);
  start_buffering(ref);
  ASSERT_EQ(table_lock(-1, 0), 0);
  Transfers io;
  watch_transfers(&io);
  struct Case {
    int record, slot, first, last;
    size_t reads_after;
  };
  const Case cases[] = {
      {1, 0, 1, 19, 1}, {19, 0, 1, 19, 1},     {20, 1, 20, 39, 2},    {500, 0, 500, 500, 3},
      {1, 0, 1, 1, 4},  {519, 0, 519, 519, 5}, {518, 0, 500, 519, 6}, {39, 1, 20, 39, 6},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(record_read(c.record), 0) << c.record;
    EXPECT_EQ(current(ref), code(c.record));
    BufferSlot s = slot(ref, c.slot);
    EXPECT_EQ(s.first_record, c.first) << c.record;
    EXPECT_EQ(s.last_record, c.last) << c.record;
    EXPECT_EQ(io.reads.size(), c.reads_after) << c.record;
  }
  // A block is filled with one read from its first record.
  EXPECT_EQ(io.reads[1], (std::pair<int64_t, int64_t>{offset_of(ref, 20), 20 * 6}));
}

TEST_F(BufferTest, WholeTableLockReadsTheBlockAheadCutAtTheEndOfTheFile) {
  int ref = make_table("t", 50);
  start_buffering(ref);
  ASSERT_EQ(table_lock(-1, 0), 0);
  Transfers io;
  watch_transfers(&io);
  ASSERT_EQ(record_read(45), 0);
  EXPECT_EQ(slot(ref, 2).first_record, 40);
  EXPECT_EQ(slot(ref, 2).last_record, 50);
  for (int n = 40; n <= 50; ++n) {
    ASSERT_EQ(record_read(n), 0);
    EXPECT_EQ(current(ref), code(n));
  }
  EXPECT_EQ(io.reads.size(), 1u);
  // Record 51 does not exist: the same report as an unbuffered read.
  EXPECT_EQ(record_read(51), -1);
  EXPECT_EQ(log.errors(), std::vector<std::string>{
                              "Error #:  140\nReading from File\nT.DBF\nRecord: \n        51\n"});
}

// Without the whole table, a slot holds the one record asked for; a write of
// another record of the block replaces it without reading, and the change stays
// in the slot until the record's lock is given up.
TEST_F(BufferTest, WithoutTheWholeTableSlotsHoldSingleRecords) {
  int ref = make_table("t", 50);
  start_buffering(ref);
  ASSERT_EQ(table_unlock(-1), 0);
  set_read_lock_mode(2);
  Transfers io;
  watch_transfers(&io);
  ASSERT_EQ(record_read(45), 0);
  EXPECT_EQ(current(ref), code(45));
  EXPECT_EQ(slot(ref, 2).first_record, 45);
  EXPECT_EQ(slot(ref, 2).last_record, 45);
  EXPECT_EQ(io.reads.size(), 1u);

  set_code(ref, 46, "X0046");
  ASSERT_EQ(record_write(46), 0);
  EXPECT_EQ(io.reads.size(), 1u);  // record 46 was not read
  EXPECT_EQ(slot(ref, 2).first_record, 46);
  EXPECT_EQ(slot(ref, 2).last_record, 46);
  EXPECT_EQ(slot(ref, 2).slot_changed, 1);
  EXPECT_EQ(area_record(ref)->locked_record, 46);
  EXPECT_EQ(stored(ref, "T.DBF", 46), code(46));  // held back while locked

  ASSERT_EQ(table_unlock(46), 0);
  EXPECT_EQ(stored(ref, "T.DBF", 46), "X0046");
  EXPECT_EQ(slot(ref, 2).first_record, -1);  // given up with the lock
  EXPECT_EQ(area_record(ref)->changed_slot, -1);
}

// Appends in one block collect in one slot and reach the file in one write,
// whether the count byte or the whole table is held.
TEST_F(BufferTest, AppendsCollectInOneSlotAndAreWrittenInOneWrite) {
  for (bool whole_table : {false, true}) {
    SCOPED_TRACE(whole_table ? "whole table" : "count byte");
    int ref = make_table("t", 100);
    start_buffering(ref);
    if (whole_table) {
      ASSERT_EQ(table_lock(-1, 0), 0);
    }
    Transfers io;
    watch_transfers(&io);
    for (int n = 101; n <= 103; ++n) {
      set_code(ref, n);
      ASSERT_EQ(record_append(), 0);
    }
    EXPECT_TRUE(io.writes.empty());
    EXPECT_EQ(slot(ref, 5).first_record, 101);
    EXPECT_EQ(slot(ref, 5).last_record, 103);
    EXPECT_EQ(record_count(), 103);
    ASSERT_EQ(record_read(102), 0);  // read back from the slot
    EXPECT_EQ(current(ref), code(102));
    EXPECT_TRUE(io.reads.empty());

    ASSERT_EQ(table_unlock(-1), 0);
    ASSERT_EQ(io.writes.size(), 1u);
    EXPECT_EQ(io.writes[0], (std::pair<int64_t, int64_t>{offset_of(ref, 101), 3 * 6}));
    for (int n = 100; n <= 103; ++n) EXPECT_EQ(stored(ref, "T.DBF", n), code(n));
    EXPECT_EQ(record_count(), 103);
    platform_ops() = platform_default_ops();
    ASSERT_EQ(table_close(), 0);
  }
}

// An append that starts a slot afresh first writes back what the slot held;
// without the whole table it also gives up the slot before it.
TEST_F(BufferTest, AnAppendIntoABusySlotWritesItsChangesFirst) {
  for (bool whole_table : {true, false}) {
    SCOPED_TRACE(whole_table ? "whole table" : "count byte");
    int ref = make_table("t", 40);
    table_select(ref);
    ASSERT_EQ(buffer_configure(40, 2, 1), 0);  // two slots of 20
    ASSERT_EQ(buffer_start(20), 0);
    set_read_lock_mode(2);
    if (whole_table) {
      ASSERT_EQ(table_lock(-1, 0), 0);
      ASSERT_EQ(record_go(5), 0);
      set_code(ref, 5, "B0005");
      ASSERT_EQ(record_write(5), 0);  // slot 0
    }
    ASSERT_EQ(record_go(25), 0);
    set_code(ref, 25, "B0025");
    ASSERT_EQ(record_write(25), 0);  // slot 1
    set_code(ref, 41);
    ASSERT_EQ(record_append(), 0);  // block 2: slot 0 again
    EXPECT_EQ(slot(ref, 0).first_record, 41);
    EXPECT_EQ(slot(ref, 0).last_record, 41);
    if (whole_table) {
      EXPECT_EQ(stored(ref, "T.DBF", 5), "B0005");
      EXPECT_EQ(stored(ref, "T.DBF", 25), code(25));  // slot 1 untouched
      EXPECT_EQ(slot(ref, 1).slot_changed, 1);
    } else {
      EXPECT_EQ(stored(ref, "T.DBF", 25), "B0025");
      EXPECT_EQ(slot(ref, 1).first_record, -1);
    }
    ASSERT_EQ(table_unlock(-1), 0);
    EXPECT_EQ(stored(ref, "T.DBF", 25), "B0025");
    EXPECT_EQ(stored(ref, "T.DBF", 41), code(41));
    set_read_lock_mode(1);
    ASSERT_EQ(table_close(), 0);
  }
  EXPECT_TRUE(log.errors().empty());
}

// A record read without its lock may be rewritten by another process; an
// append behind it under the count byte alone must not write the old copy
// back over that change.
TEST_F(BufferTest, AnAppendDoesNotWriteBackARecordReadWithoutItsLock) {
  int ref = make_table("t", 50);
  start_buffering(ref);
  set_read_lock_mode(2);
  ASSERT_EQ(record_read(50), 0);  // slot 2 holds record 50, unlocked
  ASSERT_EQ(slot(ref, 2).first_record, 50);
  int other = file_open("T.DBF", kModeOpen);
  ASSERT_GE(other, 0);
  const char *theirs = " O0050";
  ASSERT_EQ(platform_ops().write_at(other, theirs, 6, offset_of(ref, 50)), 6);
  file_close(other);

  set_code(ref, 51);
  ASSERT_EQ(record_append(), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  EXPECT_EQ(stored(ref, "T.DBF", 50), "O0050");
  EXPECT_EQ(stored(ref, "T.DBF", 51), code(51));
}

TEST_F(BufferTest, BufferStartRefusesWhatCannotBeBuffered) {
  struct Case {
    const char *what;
    int width;      // record length is width + 1
    int32_t arena;  // arena size for the case
    int records, slots, per_block;
    int configured;  // result of buffer_configure
    int started;     // result of buffer_start
    int mode, slot_count;
  };
  const Case cases[] = {
      {"4,000-byte records do not fit the arena", 3999, kArenaSize, 500, 25, 20, 1, 1, 0, 0},
      {"a block above 65,520 bytes", 3999, 200000, 40, 2, 20, 0, 1, 0, 0},
      {"a block of exactly 65,520 bytes", 3275, 200000, 40, 2, 20, 0, 0, 2, 2},
      {"fewer buffer records than one block", 9, kArenaSize, 10, 25, 20, 0, 1, 0, 0},
      {"slots limited by the descriptors", 9, kArenaSize, 500, 3, 20, 0, 0, 2, 3},
      {"no descriptors", 9, kArenaSize, 500, 0, 20, 0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int ref = make_table("t", 3, c.width);
    ASSERT_EQ(arena_setup(c.arena, 0, 65536), c.arena);
    table_select(ref);
    EXPECT_EQ(buffer_configure(c.records, c.slots, 1), c.configured);
    EXPECT_EQ(buffer_start(c.per_block), c.started);
    EXPECT_EQ(area_record(ref)->buffer_mode, c.mode);
    EXPECT_EQ(area_record(ref)->slot_count, c.slot_count);
    if (c.mode == 2) {  // and records go through the slots
      ASSERT_EQ(table_lock(-1, 0), 0);
      ASSERT_EQ(record_read(2), 0);
      EXPECT_EQ(current(ref), code(2));
      EXPECT_EQ(slot(ref, 0).last_record, 3);
    }
    ASSERT_EQ(table_close(), 0);
    ASSERT_EQ(arena_setup(kArenaSize, 0, 65536), kArenaSize);
  }
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(BufferTest, ClosingWritesEveryChangedSlotBeforeTheHeader) {
  int ref = make_table("t", 30);
  start_buffering(ref);
  ASSERT_EQ(table_lock(-1, 0), 0);
  for (int n : {5, 25}) {
    ASSERT_EQ(record_go(n), 0);
    set_code(ref, n, "C" + code(n).substr(1));
    ASSERT_EQ(record_write(n), 0);
  }
  set_code(ref, 31);
  ASSERT_EQ(record_append(), 0);
  const int64_t first_record = offset_of(ref, 1);
  Transfers io;
  watch_transfers(&io);
  ASSERT_EQ(table_close(), 0);
  ASSERT_FALSE(io.writes.empty());
  EXPECT_EQ(io.writes.back().first, 1);  // the header's date and count, last
  EXPECT_EQ(io.writes.size(), 3u);       // slot 0, slot 1, header
  for (size_t i = 0; i + 1 < io.writes.size(); ++i) EXPECT_GE(io.writes[i].first, first_record);

  ASSERT_GE(table_open("t"), 0);
  ref = workspace.selected_area;
  EXPECT_EQ(stored(ref, "T.DBF", 5), "C0005");
  EXPECT_EQ(stored(ref, "T.DBF", 25), "C0025");
  EXPECT_EQ(stored(ref, "T.DBF", 31), code(31));
  EXPECT_EQ(get_i32(&read_file("T.DBF")[4]), 31);
}

// Every way of giving up a lock writes the buffered changes made under it.
TEST_F(BufferTest, NoBufferedChangeOutlivesItsLock) {
  struct Case {
    const char *what;
    bool whole_table;
    int (*give_up)();
  };
  const Case cases[] = {
      {"whole table, unlock all", true, [] { return table_unlock(-1); }},
      {"count byte, unlock it", false, [] { return table_unlock(0); }},
      {"record lock, another record locked", false, [] { return table_lock(2, 0); }},
      {"record and count locks, unlock all", false, [] { return table_unlock(-1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int ref = make_table("t", 60);
    start_buffering(ref);
    set_read_lock_mode(2);
    if (c.whole_table) {
      ASSERT_EQ(table_lock(-1, 0), 0);
    }
    // Changes in two slots, and a change left pending in the record buffer.
    ASSERT_EQ(record_go(41), 0);
    set_code(ref, 41, "W0041");
    ASSERT_EQ(record_write(41), 0);
    ASSERT_EQ(record_go(3), 0);
    set_code(ref, 3, "W0003");
    ASSERT_EQ(record_write(3), 0);
    if (c.whole_table) {
      set_code(ref, 61, "W0061");
      ASSERT_EQ(record_append(), 0);
    }
    ASSERT_EQ(record_go(7), 0);
    set_code(ref, 7, "W0007");
    area_record(ref)->changed = 1;
    if (c.whole_table) {
      EXPECT_EQ(stored(ref, "T.DBF", 41), code(41));  // still held back
    }

    ASSERT_EQ(c.give_up(), 0);
    std::vector<int> changed = {3, 7};
    if (c.whole_table) changed = {3, 7, 41, 61};
    for (int n : changed) EXPECT_EQ(stored(ref, "T.DBF", n), "W" + code(n).substr(1)) << n;
    EXPECT_EQ(area_record(ref)->changed, 0);
    EXPECT_EQ(stored(ref, "T.DBF", 41), "W0041");
    set_read_lock_mode(1);
    ASSERT_EQ(table_close(), 0);
  }
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(BufferTest, WritingTheChangedSlotsVisitsEachOnceAndKeepsThem) {
  int ref = make_table("t", 100);
  start_buffering(ref);
  ASSERT_EQ(table_lock(-1, 0), 0);
  for (int n : {60, 40, 20}) {  // slots 3, 2, 1, each read as a whole block
    ASSERT_EQ(record_go(n), 0);
    set_code(ref, n, "K" + code(n).substr(1));
    ASSERT_EQ(record_write(n), 0);
  }
  EXPECT_NE(area_record(ref)->changed_slot, -1);
  Transfers io;
  watch_transfers(&io);
  ASSERT_EQ(buffer_write_changed(ref), 0);
  EXPECT_EQ(area_record(ref)->changed_slot, -1);
  auto writes = io.writes;
  std::sort(writes.begin(), writes.end());
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {offset_of(ref, 20), 120}, {offset_of(ref, 40), 120}, {offset_of(ref, 60), 120}};
  EXPECT_EQ(writes, expected);
  for (int n : {20, 40, 60}) EXPECT_EQ(stored(ref, "T.DBF", n), "K" + code(n).substr(1));
  // The slots still hold their records: reading them costs no transfer, and
  // writing again finds nothing changed.
  for (int n : {21, 59, 79}) ASSERT_EQ(record_read(n), 0);
  EXPECT_TRUE(io.reads.empty());
  ASSERT_EQ(buffer_write_changed(ref), 0);
  EXPECT_EQ(io.writes.size(), 3u);
}

TEST_F(BufferTest, AShortSlotWriteIsReportedOnceWithTheFlushContext) {
  int ref = make_table("t", 30);
  start_buffering(ref);
  ASSERT_EQ(table_lock(-1, 0), 0);
  ASSERT_EQ(record_go(5), 0);
  set_code(ref, 5, "S0005");
  ASSERT_EQ(record_write(5), 0);
  testing::FaultPlan plan({{.call = testing::PlatformCall::kWrite,
                            .effect = testing::FaultEffect::kShort,
                            .part = testing::FaultPart::kAllButOne}});
  EXPECT_EQ(table_unlock(-1), -1);
  EXPECT_EQ(log.errors(), std::vector<std::string>{
                              "Error #:  160\nWriting to File\nFlushing Buffer of File:\nT.DBF\n"});
  EXPECT_EQ(area_record(ref)->lock_state, 1);  // the lock was not given up
  EXPECT_EQ(area_record(ref)->changed_slot, -1);
}

TEST_F(BufferTest, ReplacingTheArenaWritesBufferedRecordsBackFirst) {
  int ref = make_table("t", 30);
  start_buffering(ref);
  ASSERT_EQ(table_lock(-1, 0), 0);
  ASSERT_EQ(record_go(12), 0);
  set_code(ref, 12, "A0012");
  ASSERT_EQ(record_write(12), 0);
  EXPECT_EQ(stored(ref, "T.DBF", 12), code(12));
  ASSERT_EQ(arena_setup(kArenaSize, 0, 65536), kArenaSize);
  EXPECT_EQ(stored(ref, "T.DBF", 12), "A0012");
  // Laid out again in the new block, still active, slots empty.
  DatabaseArea *a = area_record(ref);
  EXPECT_EQ(a->buffer_memory, work_arena.base);
  EXPECT_EQ(a->buffer_mode, 2);
  EXPECT_EQ(slot(ref, 0).first_record, -1);
  ASSERT_EQ(record_read(12), 0);
  EXPECT_EQ(current(ref), "A0012");
  // Without an arena the table runs unbuffered.
  ASSERT_EQ(arena_setup(0, 0, 0), 0);
  EXPECT_EQ(area_record(ref)->buffer_mode, 0);
  EXPECT_EQ(area_record(ref)->buffer_memory, nullptr);
  ASSERT_EQ(record_read(12), 0);
  EXPECT_EQ(current(ref), "A0012");
  ASSERT_EQ(arena_setup(kArenaSize, 0, 65536), kArenaSize);
}

// Tables that lend their buffers stand at the front of the list; the others'
// buffers lie below the arena mark, the lenders' above it.
TEST_F(BufferTest, BorrowableTablesStandAtTheFrontAndAboveTheMark) {
  int a = make_table("a", 1);
  int b = make_table("b", 1);
  int c = make_table("c", 1);
  auto order = [] {
    std::vector<int> refs;
    for (int t = workspace.first_area; t >= 0; t = area_record(t)->next) refs.push_back(t);
    return refs;
  };
  ASSERT_EQ(order(), (std::vector<int>{c, b, a}));

  table_select(b);
  ASSERT_EQ(buffer_configure(100, 5, 0), 0);  // behind the last lender, a
  EXPECT_EQ(order(), (std::vector<int>{c, a, b}));
  table_select(c);
  ASSERT_EQ(buffer_configure(100, 5, 0), 0);  // c was first: a becomes first
  EXPECT_EQ(order(), (std::vector<int>{a, c, b}));
  EXPECT_EQ(workspace.first_area, a);
  EXPECT_EQ(area_record(a)->previous, -1);
  // From the back: b, then c, below the mark; nobody lends, so the mark ends it.
  const std::byte *base = work_arena.base;
  EXPECT_EQ(area_record(b)->buffer_memory, base);
  EXPECT_EQ(area_record(c)->buffer_memory, base + 600);
  EXPECT_EQ(work_arena.mark, kArenaSize - 1200);

  table_select(a);
  ASSERT_EQ(buffer_configure(100, 5, 1), 0);
  EXPECT_EQ(order(), (std::vector<int>{a, c, b}));
  EXPECT_EQ(work_arena.mark, kArenaSize - 1200);  // set before a's buffer
  EXPECT_EQ(area_record(a)->buffer_memory, base + 1200);
  EXPECT_EQ(arena_free_bytes(), kArenaSize - 1800);

  table_select(c);
  ASSERT_EQ(buffer_configure(-1, -1, 1), 0);  // back to the front
  EXPECT_EQ(order(), (std::vector<int>{c, a, b}));
  EXPECT_EQ(workspace.first_area, c);
  EXPECT_EQ(work_arena.mark, kArenaSize - 600);  // only b below the mark
  // Suspending walks the lenders at the front and names the last of them.
  EXPECT_EQ(buffer_suspend(1), a);
  EXPECT_EQ(area_record(c)->buffer_mode, 1);
  EXPECT_EQ(area_record(b)->buffer_mode, 0);
  buffer_resume();
}

}  // namespace
}  // namespace tabula
