// Work arena: piece placement and padding, refusals, mark, release, reset,
// snapshots, and replacing the arena block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula {
namespace {

constexpr int32_t kSize = 64512;

bool same_words(const WorkArena &a, const WorkArena &b) {
  return a.size == b.size && a.free == b.free && a.mark == b.mark && a.base == b.base;
}

// Each test starts with a fresh arena of the engine's size and leaves an arena
// of that size behind when one existed before (none otherwise).
class ArenaTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    had_arena_ = work_arena.size > 0;
    ASSERT_EQ(arena_setup(kSize, 0, 65536), kSize);
  }
  void TearDown() override {
    if (had_arena_)
      arena_setup(kSize, 0, 65536);
    else
      arena_setup(0, 0, 0);
    EngineTest::TearDown();
  }

 private:
  bool had_arena_ = false;
};

struct AllocStep {
  int32_t count;
  int32_t unit;
  int64_t offset;  // expected offset of the piece from base; -1: nullptr
  int32_t free_after;
};

struct AllocCase {
  std::string name;
  std::vector<AllocStep> steps;
};

const std::vector<AllocCase> kAllocCases = {
    {"bytes then a word: pad 6", {{10, 1, 0, kSize - 10}, {1, 4, 16, kSize - 20}}},
    {"first piece of unit 16 is padded by 16", {{1, 16, 16, kSize - 32}}},
    {"zero pieces of unit 16 still pay the pad", {{0, 16, 16, kSize - 16}, {0, 1, 16, kSize - 16}}},
    {"odd offset: pad 15", {{17, 1, 0, kSize - 17}, {1, 2, 32, kSize - 34}}},
    {"exactly the free bytes", {{kSize, 1, 0, 0}, {1, 1, -1, 0}, {0, 1, kSize, 0}}},
    {"one byte more than free", {{kSize + 1, 1, -1, kSize}}},
    {"exact fit counting the pad", {{(kSize - 16) / 16, 16, 16, 0}}},
    {"the pad makes it one piece too many", {{kSize / 16, 16, -1, kSize}}},
    {"negative count", {{-1, 1, -1, kSize}, {-1, 16, -1, kSize}}},
    // Products that wrap around to small numbers in 32 bits.
    {"count x unit beyond 32 bits", {{65536, 65536, -1, kSize}, {0x40000001, 4, -1, kSize}}},
    {"refusal in the middle changes nothing",
     {{100, 1, 0, kSize - 100}, {kSize, 1, -1, kSize - 100}, {1, 8, 112, kSize - 120}}},
};

TEST_F(ArenaTest, AllocPlacesPiecesAndRefusesWhatDoesNotFit) {
  for (const auto &c : kAllocCases) {
    SCOPED_TRACE(c.name);
    arena_reset();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const AllocStep &s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const WorkArena before = work_arena;
      void *p = arena_alloc(s.count, s.unit);
      if (s.offset < 0) {
        EXPECT_EQ(p, nullptr);
        EXPECT_TRUE(same_words(work_arena, before));
      } else {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(static_cast<std::byte *>(p) - work_arena.base, s.offset);
      }
      EXPECT_EQ(arena_free_bytes(), s.free_after);
      EXPECT_EQ(work_arena.size, kSize);
      EXPECT_EQ(work_arena.mark, kSize);
    }
  }
}

TEST_F(ArenaTest, ReleaseReturnsToTheMarkAndRestoreBringsBackAllWords) {
  ASSERT_NE(arena_alloc(100, 1), nullptr);
  WorkArena early;
  arena_snapshot(&early);

  arena_set_mark();
  const int32_t at_mark = arena_free_bytes();
  EXPECT_EQ(work_arena.mark, at_mark);
  ASSERT_NE(arena_alloc(3, 8), nullptr);
  ASSERT_NE(arena_alloc(500, 1), nullptr);
  EXPECT_LT(arena_free_bytes(), at_mark);
  arena_release();
  EXPECT_EQ(arena_free_bytes(), at_mark);
  // The space above the mark is handed out again from the same place.
  EXPECT_EQ(static_cast<std::byte *>(arena_alloc(1, 1)) - work_arena.base, 100);

  // A mark set after the snapshot is undone by restoring it.
  ASSERT_NE(arena_alloc(1000, 1), nullptr);
  arena_set_mark();
  arena_restore(&early);
  EXPECT_TRUE(same_words(work_arena, early));
  EXPECT_EQ(work_arena.mark, kSize);

  arena_reset();
  EXPECT_EQ(work_arena.free, kSize);
  EXPECT_EQ(work_arena.mark, kSize);
}

TEST_F(ArenaTest, SetupWithWantedZeroLeavesNoArena) {
  EXPECT_EQ(arena_setup(0, 0, 65536), 0);
  EXPECT_EQ(work_arena.size, 0);
  EXPECT_EQ(work_arena.free, 0);
  EXPECT_EQ(work_arena.base, nullptr);
  EXPECT_EQ(arena_alloc(1, 1), nullptr);
  EXPECT_EQ(arena_alloc(1, 16), nullptr);
  EXPECT_EQ(arena_alloc(0, 16), nullptr);  // even the pad does not fit
  EXPECT_TRUE(log.messages.empty());
}

struct SetupCase {
  std::string name;
  int32_t wanted, minimum, step;
  int expected;
};

TEST_F(ArenaTest, SetupReplacesTheBlock) {
  const std::vector<SetupCase> cases = {
      {"engine start: one attempt at 64,512", kSize, 0, 65536, kSize},
      {"minimum above wanted: one attempt", 5000, 6000, 100, 5000},
      {"step 0: one attempt", 3000, 0, 0, 3000},
      {"negative step: one attempt", 2048, 0, -4, 2048},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(arena_alloc(77, 1), nullptr);  // a piece of the old arena
    arena_set_mark();
    EXPECT_EQ(arena_setup(c.wanted, c.minimum, c.step), c.expected);
    EXPECT_EQ(work_arena.size, c.expected);
    EXPECT_EQ(work_arena.free, c.expected);
    EXPECT_EQ(work_arena.mark, c.expected);
    ASSERT_NE(work_arena.base, nullptr);
    // Pieces are 16-aligned relative to base; the sort keeps pointers in them,
    // so base itself must be aligned for pointers too.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(work_arena.base) % alignof(std::max_align_t), 0u);
  }
  EXPECT_TRUE(log.messages.empty());
}

}  // namespace
}  // namespace tabula
