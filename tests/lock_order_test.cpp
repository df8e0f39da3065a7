// Lock waits between real processes that used to close a cycle: each process
// held a lock the other one waited for, and with the lock question answered
// Yes both waited for ever. Each case sets up the two holdings with signals
// between the processes, lets both wait, and checks that both finish without a
// refusal. A wait that does not end within kGiveUp is answered No, so a
// regression shows as a refused (-2) result instead of a hung test.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "index/index.h"
#include "support/index_fixture.h"
#include "support/peer_process.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::IndexTest;
using testing::PeerProcess;

constexpr auto kGiveUp = std::chrono::seconds(20);

// Answers the lock question Yes until a wait has lasted kGiveUp; signals
// 'w' to `waiting` (once) when the first question of a wait comes.
struct WaitingHandler {
  PeerProcess *waiting = nullptr;
  bool in_wait = false;
  std::chrono::steady_clock::time_point started;
  int refusals = 0;

  static int TABULA_CALL answer(void *context, int kind, const char *, const char *) {
    auto *self = static_cast<WaitingHandler *>(context);
    if (kind != TABULA_MESSAGE_QUESTION) return TABULA_ANSWER_OK;
    const auto now = std::chrono::steady_clock::now();
    if (!self->in_wait) {
      self->in_wait = true;
      self->started = now;
      if (self->waiting != nullptr) {
        self->waiting->signal('w');
        self->waiting = nullptr;
      }
    }
    if (now - self->started > kGiveUp) {
      ++self->refusals;
      self->in_wait = false;
      return TABULA_ANSWER_NO;
    }
    return TABULA_ANSWER_YES;
  }
  void install() { tabula_set_message_handler(answer, this); }
  void next_wait() { in_wait = false; }
};

void yield(int) { sched_yield(); }

class LockOrderTest : public IndexTest {
 protected:
  // T.DBF: NAME C 8, KA C 4, KB C 4, with the indexes IA ("KA") and IB
  // ("KB"), and five records. Everything is closed again: each process opens
  // the files itself, so that its locks belong to its own open files.
  void SetUp() override {
    IndexTest::SetUp();
    platform_ops().sleep_ms = yield;
    make_table("T", {{"NAME", 'C', 8, 0}, {"KA", 'C', 4, 0}, {"KB", 'C', 4, 0}});
    open_empty_index("IA.NDX", {"KA", 4});
    open_empty_index("IB.NDX", {"KB", 4});
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(append({"N" + std::to_string(i), "A" + std::to_string(i), "B" + std::to_string(i)}),
                0);
    testing::close_all_tables();
  }

  // Opens the table and both indexes (IB is then first in the index list).
  static bool open_all(int *ia, int *ib) {
    if (table_open("T") < 0) return false;
    *ia = index_open("IA");
    *ib = index_open("IB");
    return *ia >= 0 && *ib >= 0;
  }

  void expect_sound_indexes() {
    testing::close_all_tables();
    int ia = -1, ib = -1;
    ASSERT_TRUE(open_all(&ia, &ib));
    EXPECT_TRUE(problems(ia).empty());
    EXPECT_TRUE(problems(ib).empty());
  }

  WaitingHandler handler;
};

TEST_F(LockOrderTest, CloseGivesUpItsRecordLockBeforeWaitingForTheCountByte) {
  PeerProcess child([](PeerProcess &parent) {
    WaitingHandler h;
    h.install();
    set_read_lock_mode(2);
    if (table_open("T") < 0) return 1;
    if (table_lock(0, 1) != 0) return 2;  // the count byte, as an append leaves it
    parent.signal();
    parent.wait();
    h.waiting = &parent;
    // Record 3 is the parent's until the parent gives it up.
    if (record_go(3) != 0 || field_set_text(f4ref("NAME"), "child") != 0) return 3;
    if (table_close() != 0) return 4;
    return h.refusals == 0 ? 0 : 5;
  });
  ASSERT_TRUE(child.started());
  handler.install();
  set_read_lock_mode(2);
  ASSERT_GE(table_open("T"), 0);
  ASSERT_EQ(rewrite(3, "NAME", "parent"), 0);  // holds record 3
  ASSERT_EQ(child.wait(), '.');
  child.signal();
  ASSERT_EQ(child.wait(), 'w');  // the child waits for record 3
  // Closing needs the count byte, which the child holds while it waits.
  EXPECT_EQ(table_close(), 0);
  EXPECT_EQ(handler.refusals, 0);
  EXPECT_EQ(child.finish(), 0);
  ASSERT_GE(table_open("T"), 0);
  ASSERT_EQ(record_go(3), 0);
  EXPECT_STREQ(field_text(f4ref("NAME")), "child   ");
}

TEST_F(LockOrderTest, FieldByFieldRewriteAndAppendDoNotWaitForEachOthersIndexes) {
  PeerProcess child([](PeerProcess &parent) {
    WaitingHandler h;
    h.install();
    set_read_lock_mode(2);
    int ia = -1, ib = -1;
    if (!open_all(&ia, &ib)) return 1;
    parent.wait();
    h.waiting = &parent;
    // An append gives every index a key.
    if (record_add_blank() != 0) return 2;
    if (field_set_text(f4ref("KA"), "A9") != 0 || field_set_text(f4ref("KB"), "B9") != 0) return 3;
    if (table_close() != 0) return 4;
    return h.refusals == 0 ? 0 : 5;
  });
  ASSERT_TRUE(child.started());
  handler.install();
  set_read_lock_mode(2);
  int ia = -1, ib = -1;
  ASSERT_TRUE(open_all(&ia, &ib));
  // The first field write of record 2 changes IA only.
  ASSERT_EQ(rewrite(2, "KA", "A7"), 0);
  child.signal();
  ASSERT_EQ(child.wait(), 'w');  // the child's append waits for an index
  // The second field write of the same record changes IB.
  EXPECT_EQ(field_set_text(f4ref("KB"), "B7"), 0);
  EXPECT_EQ(table_close(), 0);
  EXPECT_EQ(handler.refusals, 0);
  EXPECT_EQ(child.finish(), 0);
  expect_sound_indexes();
  EXPECT_EQ(record_count(), 6);
}

TEST_F(LockOrderTest, SeekDoesNotWaitForItsIndexWhileHoldingAnotherOfTheTable) {
  PeerProcess child([](PeerProcess &parent) {
    WaitingHandler h;
    h.install();
    set_read_lock_mode(2);
    int ia = -1, ib = -1;
    if (!open_all(&ia, &ib)) return 1;
    index_select(ia);  // (a change of the controlling index gives its lock up)
    if (index_lock_refresh(ib, 0) != 0) return 2;  // holds IB
    parent.signal();
    parent.wait();
    h.waiting = &parent;
    // The parent holds IA and is about to wait for IB.
    if (seek_text("A4  ") != 0 || record_number() != 4) return 3;
    if (table_close() != 0) return 4;
    return h.refusals == 0 ? 0 : 5;
  });
  ASSERT_TRUE(child.started());
  handler.install();
  set_read_lock_mode(2);
  int ia = -1, ib = -1;
  ASSERT_TRUE(open_all(&ia, &ib));
  index_select(ib);
  ASSERT_EQ(index_lock_refresh(ia, 0), 0);  // holds IA
  ASSERT_EQ(child.wait(), '.');
  child.signal();
  ASSERT_EQ(child.wait(), 'w');  // the child's seek waits for IA
  EXPECT_EQ(seek_text("B2  "), 0);
  EXPECT_EQ(record_number(), 2);
  EXPECT_EQ(table_close(), 0);
  EXPECT_EQ(handler.refusals, 0);
  EXPECT_EQ(child.finish(), 0);
}

TEST_F(LockOrderTest, AppendedKeysAreNotSeenBeforeTheirRecord) {
  PeerProcess child([](PeerProcess &parent) {
    WaitingHandler h;
    h.install();
    set_read_lock_mode(2);
    int ia = -1, ib = -1;
    if (!open_all(&ia, &ib)) return 1;
    if (index_lock_refresh(ia, 0) != 0) return 2;  // holds IA
    parent.signal();
    if (parent.wait() != 'w') return 3;  // the parent's append waits for IA
    // IB, which the append could take, holds no key of the new record yet: a
    // blank key (the new record is blank) is not there.
    index_select(ib);
    if (seek_text("    ") != 2) return 4;
    if (index_unlock(-1) != 0) return 5;
    if (table_close() != 0) return 6;
    return h.refusals == 0 ? 0 : 7;
  });
  ASSERT_TRUE(child.started());
  handler.install();
  set_read_lock_mode(2);
  int ia = -1, ib = -1;
  ASSERT_TRUE(open_all(&ia, &ib));
  ASSERT_EQ(child.wait(), '.');
  handler.waiting = &child;
  EXPECT_EQ(record_add_blank(), 0);
  EXPECT_EQ(table_close(), 0);
  EXPECT_EQ(handler.refusals, 0);
  EXPECT_EQ(child.finish(), 0);
  EXPECT_TRUE(log.errors().empty());
  expect_sound_indexes();
}

}  // namespace
}  // namespace tabula
