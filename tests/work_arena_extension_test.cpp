// tabula_set_work_arena: a host's choice of work arena, before or after the
// engine starts, and what an index build gains from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

class WorkArenaExtensionTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    EngineTest::TearDown();
    if (!workspace.needs_start) arena_setup(kArenaSize, 0, 65536);
  }
};

// Called before any table is opened, the call starts the engine and the
// arena it leaves is the one the first table then works with. Runs in a fresh
// process, where the engine has not started yet.
TEST_F(WorkArenaExtensionTest, BeforeTheEngineStartsItStartsItWithTheChosenArena) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!workspace.needs_start) std::_Exit(10);
        if (tabula_set_work_arena(1 << 20) != (1 << 20)) std::_Exit(11);
        if (workspace.needs_start || work_arena.size != (1 << 20)) std::_Exit(12);
        TableHandle *h = gdCreateStd("plots", 8, 0);
        if (!h) std::_Exit(13);
        if (work_arena.size != (1 << 20)) std::_Exit(14);  // the open did not start it again
        gdClose(h);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// After the engine started: the result is what replacing the arena gives,
// exactly the size asked for; 0 leaves no arena; a negative size changes
// nothing.
TEST_F(WorkArenaExtensionTest, AfterTheStartItReplacesTheArenaOrRefusesANegativeSize) {
  TableHandle *h = gdCreateStd("plots", 8, 0);
  ASSERT_NE(h, nullptr);
  struct Case {
    int32_t bytes;
    int32_t result;
    int32_t size_after;
  };
  const Case cases[] = {
      {256 * 1024, 256 * 1024, 256 * 1024},
      {-5, -2, 256 * 1024},
      {kArenaSize + 1, kArenaSize + 1, kArenaSize + 1},
      {0, 0, 0},
      {kArenaSize, kArenaSize, kArenaSize},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    std::byte *base_before = work_arena.base;
    EXPECT_EQ(tabula_set_work_arena(c.bytes), c.result);
    EXPECT_EQ(work_arena.size, c.size_after);
    EXPECT_EQ(work_arena.free, c.size_after);
    if (c.bytes < 0) {
      EXPECT_EQ(work_arena.base, base_before);
    }
  }
  // The table still works on the arena that was set last.
  EXPECT_EQ(gdAddNew(h), 0);
  EXPECT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "ID"), "P1"), 0);
  EXPECT_EQ(gdReccount(h), 1);
  gdClose(h);
  EXPECT_TRUE(log.errors().empty());
}

}  // namespace
}  // namespace tabula
