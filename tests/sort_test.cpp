// External merge sort (in memory and through the spool file) and the
// sequential reader and writer.
#include "sort/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/fault_plan.h"
#include "support/test_support.h"
#include "table/table.h"

namespace tabula {
namespace {

constexpr int32_t kSize = 64512;
constexpr int32_t kDataLength = 4;

using Bytes = std::vector<uint8_t>;

// Names of the spool files ("T4" and six digits) in the current directory.
std::vector<std::string> spool_files() {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name.size() == 8 && name.rfind("T4", 0) == 0 &&
        name.find_first_not_of("0123456789", 2) == std::string::npos)
      out.push_back(name);
  }
  return out;
}

// Index of the first item that differs (or of the end of the shorter list),
// -1 when both lists are equal.
long first_difference(const std::vector<Bytes> &got, const std::vector<Bytes> &want) {
  const size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i]) return static_cast<long>(i);
  return got.size() == want.size() ? -1 : static_cast<long>(n);
}

bool same_words(const WorkArena &a, const WorkArena &b) {
  return a.size == b.size && a.free == b.free && a.mark == b.mark && a.base == b.base;
}

// A fresh arena of the engine's size for every test; the arena is left as the
// test found it (none, or one of the engine's size).
class ArenaUser : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    had_arena_ = work_arena.size > 0;
    ASSERT_EQ(arena_setup(kSize, 0, 65536), kSize);
    arena_at_start = work_arena;
  }
  void TearDown() override {
    sort_free();
    if (had_arena_)
      arena_setup(kSize, 0, 65536);
    else
      arena_setup(0, 0, 0);
    EngineTest::TearDown();
  }
  WorkArena arena_at_start{};

 private:
  bool had_arena_ = false;
};

class SortTest : public ArenaUser {
 protected:
  // An item: the key followed by the 4-byte little-endian put number.
  static Bytes item(const Bytes &key, uint32_t number) {
    Bytes out = key;
    out.resize(key.size() + kDataLength);
    put_u32(out.data() + key.size(), number);
    return out;
  }

  // Puts keys[i] with data i; returns the index of the first put that failed,
  // or -1.
  static int put_all(const std::vector<Bytes> &keys, size_t from = 0) {
    for (size_t i = from; i < keys.size(); ++i) {
      uint8_t data[kDataLength];
      put_u32(data, static_cast<uint32_t>(i));
      if (sort_put(keys[i].data(), data) != 0) return static_cast<int>(i);
    }
    return -1;
  }

  // Gets every item until nullptr; item_length bytes of each are copied.
  // Stops at a failure and sets *failed.
  static std::vector<Bytes> get_all(size_t item_length, bool *failed = nullptr) {
    std::vector<Bytes> out;
    for (;;) {
      std::byte *p = reinterpret_cast<std::byte *>(1);
      if (sort_get(&p) != 0) {
        if (failed) *failed = true;
        EXPECT_EQ(p, nullptr);
        return out;
      }
      if (p == nullptr) break;
      const auto *b = reinterpret_cast<const uint8_t *>(p);
      out.emplace_back(b, b + item_length);
    }
    if (failed) *failed = false;
    return out;
  }

  // The expected output: items ordered by unsigned key bytes, equal keys in
  // put order.
  static std::vector<Bytes> expected_order(const std::vector<Bytes> &keys) {
    std::vector<uint32_t> order(keys.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::memcmp(keys[a].data(), keys[b].data(), keys[a].size()) < 0;
    });
    std::vector<Bytes> out;
    for (uint32_t i : order) out.push_back(item(keys[i], i));
    return out;
  }
};

enum class Pattern { kFewDistinct, kRandom, kAscending, kDescending, kAllEqual };

std::vector<Bytes> make_keys(Pattern pattern, int count, int key_length, uint32_t seed) {
  std::mt19937 rng(seed);
  // First bytes that a signed comparison would misplace.
  const uint8_t firsts[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  std::vector<Bytes> keys;
  for (int i = 0; i < count; ++i) {
    Bytes k(static_cast<size_t>(key_length), 'A');
    switch (pattern) {
      case Pattern::kFewDistinct:
        k[0] = firsts[rng() % 6];
        if (key_length > 1)
          k[static_cast<size_t>(key_length) - 1] = static_cast<uint8_t>(rng() % 3);
        break;
      case Pattern::kRandom:
        for (auto &b : k) b = static_cast<uint8_t>(rng());
        break;
      case Pattern::kAscending:
      case Pattern::kDescending: {
        const uint32_t v = pattern == Pattern::kAscending ? static_cast<uint32_t>(i)
                                                          : static_cast<uint32_t>(count - i);
        for (int b = 0; b < 4 && b < key_length; ++b)
          k[static_cast<size_t>(b)] = static_cast<uint8_t>(v >> (8 * (3 - b)));
        break;
      }
      case Pattern::kAllEqual:
        break;
    }
    keys.push_back(k);
  }
  return keys;
}

struct OrderCase {
  std::string name;
  int expected_count;  // passed to sort_init
  int count;           // items put
  int key_length;
  Pattern pattern;
  bool spills;
};

const std::vector<OrderCase> kOrderCases = {
    {"in memory, few distinct keys", 300, 300, 10, Pattern::kFewDistinct, false},
    {"in memory, all keys equal", 500, 500, 8, Pattern::kAllEqual, false},
    {"in memory, fewer items than expected", 400, 123, 6, Pattern::kRandom, false},
    {"in memory, one item", 1, 1, 3, Pattern::kRandom, false},
    {"two runs", 700, 700, 100, Pattern::kFewDistinct, true},
    {"spilling, ascending", 6000, 6000, 20, Pattern::kAscending, true},
    {"spilling, descending", 6000, 6000, 20, Pattern::kDescending, true},
    {"spilling, all keys equal", 5000, 5000, 100, Pattern::kAllEqual, true},
    {"spilling, fewer items than expected", 9000, 5000, 30, Pattern::kFewDistinct, true},
    {"many runs, long key, few distinct keys", 40000, 40000, 100, Pattern::kFewDistinct, true},
    {"many runs, long key, random keys", 30000, 30000, 100, Pattern::kRandom, true},
};

TEST_F(SortTest, DeliversItemsInKeyOrderKeepingPutOrderOfEqualKeys) {
  uint32_t seed = 1;
  for (const auto &c : kOrderCases) {
    SCOPED_TRACE(c.name);
    const auto keys = make_keys(c.pattern, c.count, c.key_length, seed++);
    const int planned = sort_init(c.expected_count, c.key_length, kDataLength);
    if (c.spills) {
      EXPECT_GE(planned, 2);
      EXPECT_LE(planned, kMaxSortRuns);
    } else {
      EXPECT_EQ(planned, 0);
    }
    ASSERT_EQ(put_all(keys), -1);
    if (c.spills) {
      // Exactly one spool file since the first spill, under the sort's name.
      ASSERT_EQ(spool_files(), std::vector<std::string>{sort_spool_name()});
    } else {
      EXPECT_TRUE(spool_files().empty());
    }
    bool failed = true;
    const auto got = get_all(static_cast<size_t>(c.key_length + kDataLength), &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(first_difference(got, expected_order(keys)), -1);
    // Ended: nothing left, spool removed, arena as before the sort.
    std::byte *p = nullptr;
    EXPECT_EQ(sort_get(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sort_planned_runs(), -1);
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(same_words(work_arena, arena_at_start));
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(SortTest, ComparesKeysAsUnsignedBytes) {
  const std::vector<Bytes> keys = {{0xFF, 0x00}, {0x01, 0x00}, {0x80, 0x00}, {0x7F, 0xFF},
                                   {0x00, 0x80}, {0xFF, 0x00}, {0x7F, 0x00}};
  ASSERT_EQ(sort_init(static_cast<int32_t>(keys.size()), 2, kDataLength), 0);
  ASSERT_EQ(put_all(keys), -1);
  std::vector<uint32_t> numbers;
  for (const auto &it : get_all(2 + kDataLength)) numbers.push_back(get_u32(it.data() + 2));
  EXPECT_EQ(numbers, (std::vector<uint32_t>{4, 1, 6, 3, 2, 0, 5}));
}

TEST_F(SortTest, CountZeroDeliversNothing) {
  ASSERT_EQ(sort_init(0, 10, kDataLength), 0);
  std::byte *p = reinterpret_cast<std::byte *>(1);
  EXPECT_EQ(sort_get(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_TRUE(same_words(work_arena, arena_at_start));
}

TEST_F(SortTest, TooManyItemsFailWith1010FromTheSpillThatNeedsAnExtraRun) {
  // 700 items of 104 bytes do not fit the arena at once but fit two runs of 350.
  struct Case {
    std::string name;
    int expected_count;
    int key_length;
    int planned;      // sort_init's answer
    int put;          // items put, or until a put fails
    int failing_put;  // index of the put that fails, -1 none
    bool get_fails;   // the first get fails
  };
  const std::vector<Case> cases = {
      {"count 0: the first put", 0, 10, 0, 1, 0, false},
      {"in memory: one beyond the count", 100, 10, 0, 101, 100, false},
      {"two runs: exactly runs x capacity", 700, 100, 2, 700, -1, false},
      {"two runs: surplus still in memory", 700, 100, 2, 701, -1, true},
      {"two runs: the put that needs run 3", 700, 100, 2, 1100, 1050, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const auto keys = make_keys(Pattern::kRandom, c.put, c.key_length, 7);
    ASSERT_EQ(sort_init(c.expected_count, c.key_length, kDataLength), c.planned);
    if (c.planned > 0) {
      ASSERT_EQ(sort_capacity(), 350);
    }
    const int failed_at = put_all(keys);
    EXPECT_EQ(failed_at, c.failing_put);
    bool get_failed = false;
    std::vector<Bytes> got;
    if (failed_at < 0) got = get_all(static_cast<size_t>(c.key_length + kDataLength), &get_failed);
    EXPECT_EQ(get_failed, c.get_fails);
    if (failed_at >= 0 || get_failed) {
      EXPECT_TRUE(log.only_error(1010));
      EXPECT_NE(log.errors()[0].find("Too Many Records in Sort"), std::string::npos);
      // The failure freed the sort: later calls deliver nothing.
      std::byte *p = reinterpret_cast<std::byte *>(1);
      EXPECT_EQ(sort_get(&p), 0);
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(sort_put(keys[0].data(), "abcd"), -1);
      sort_free();
    } else {
      EXPECT_TRUE(log.messages.empty());
      EXPECT_EQ(first_difference(got, expected_order(keys)), -1);
    }
    EXPECT_EQ(sort_planned_runs(), -1);
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(same_words(work_arena, arena_at_start));
  }
}

TEST_F(SortTest, InitAnswersMinus2WhenEvenThreeHundredRunsDoNotFit) {
  for (int32_t count : {1000000, INT32_MAX}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(sort_init(count, 100, kDataLength), -2);
    EXPECT_EQ(sort_planned_runs(), -1);
    EXPECT_TRUE(same_words(work_arena, arena_at_start));
  }
  EXPECT_EQ(sort_init(10, 0, kDataLength), -2);  // no key
  EXPECT_TRUE(same_words(work_arena, arena_at_start));
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(SortTest, UsesOnlyTheFreePartOfTheArenaAndGivesItBack) {
  // Record buffers below the mark must survive a sort.
  auto *below = static_cast<uint8_t *>(arena_alloc(20000, 1));
  ASSERT_NE(below, nullptr);
  std::memset(below, 0x5A, 20000);
  arena_set_mark();
  const WorkArena before = work_arena;
  const auto keys = make_keys(Pattern::kFewDistinct, 3000, 50, 3);
  ASSERT_GE(sort_init(3000, 50, kDataLength), 2);
  ASSERT_EQ(put_all(keys), -1);
  EXPECT_EQ(first_difference(get_all(50 + kDataLength), expected_order(keys)), -1);
  EXPECT_TRUE(same_words(work_arena, before));
  EXPECT_EQ(std::count(below, below + 20000, 0x5A), 20000);
}

// ---- Spool file failures ------------------------------------------------------

TEST_F(SortTest, SpoolFailuresAreReportedAndFreeTheSort) {
  struct Case {
    std::string name;
    int error;
    bool in_get;  // the failure comes from the first get, not a put
    testing::Fault fault;
  };
  using testing::FaultEffect;
  using testing::FaultPart;
  using testing::PlatformCall;
  const std::vector<Case> cases = {
      {"spool file cannot be created", 100, false, {.call = PlatformCall::kOpen}},
      {"spool write comes up short",
       160,
       false,
       {.call = PlatformCall::kWrite, .effect = FaultEffect::kShort, .part = FaultPart::kHalf}},
      // One byte less than asked for (a part of an item).
      {"spool read returns part of an item",
       140,
       true,
       {.call = PlatformCall::kRead, .effect = FaultEffect::kShort, .part = FaultPart::kAllButOne}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const auto keys = make_keys(Pattern::kRandom, 2000, 40, 11);
    ASSERT_GE(sort_init(2000, 40, kDataLength), 2);
    int failed_at = -1;
    bool get_failed = false;
    {
      testing::FaultPlan plan({c.fault});
      failed_at = put_all(keys);
      if (failed_at < 0) get_all(40 + kDataLength, &get_failed);
    }
    EXPECT_EQ(failed_at >= 0, !c.in_get);
    EXPECT_EQ(get_failed, c.in_get);
    EXPECT_TRUE(log.only_error(c.error));
    EXPECT_EQ(sort_planned_runs(), -1);
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(same_words(work_arena, arena_at_start));
  }
  // The partial-item report names the spool file.
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("Temporary Spool File:\nT4"), std::string::npos);
}

// The merge cuts the capacity's slots into one buffer per run, so a layout
// with fewer slots than runs could not merge. 399 items of 1,000 bytes: 20
// runs of 20 items take 21,432 bytes of a fresh arena (16 + 21 x 4 for the
// places, padded to 112, + 20 x 16 for the runs + 21 x 1,000 for the slots);
// 21 runs of 19 items would take 20,448, but their buffers would hold less
// than one item each (19,000 / 21 bytes). In an arena too small for 20 runs the
// sort is refused before any item is put, and nothing is reported (the caller
// reports 1000); a layout with as many slots as runs merges through buffers of
// one item.
TEST_F(SortTest, ALayoutIsTakenOnlyWhenItsMergeGivesEveryRunAnItem) {
  struct Case {
    int32_t arena_bytes;
    int planned;
  };
  const Case cases[] = {{21432, 20}, {21431, -2}, {20448, -2}};
  const auto keys = make_keys(Pattern::kRandom, 399, 1000, 5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arena_bytes);
    log.clear();
    ASSERT_EQ(arena_setup(c.arena_bytes, 0, 0), c.arena_bytes);
    const WorkArena before = work_arena;
    ASSERT_EQ(sort_init(399, 1000, 0), c.planned);  // keys without data
    if (c.planned > 0) {
      EXPECT_EQ(sort_capacity(), 20);
      ASSERT_EQ(put_all(keys), -1);
      std::vector<Bytes> want;
      for (const auto &k : expected_order(keys)) want.emplace_back(k.begin(), k.begin() + 1000);
      EXPECT_EQ(first_difference(get_all(1000), want), -1);
    }
    EXPECT_EQ(sort_planned_runs(), -1);
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(same_words(work_arena, before));
    EXPECT_TRUE(log.messages.empty());
  }
}

// ---- Sequential reader and writer ------------------------------------------------

struct Transfer {
  int64_t offset;
  int64_t count;
  bool operator==(const Transfer &) const = default;
};
std::vector<Transfer> g_reads, g_writes;

int64_t recording_read(int fd, void *b, int64_t n, int64_t off) {
  g_reads.push_back({off, n});
  return platform_default_ops().read_at(fd, b, n, off);
}
int64_t recording_write(int fd, const void *b, int64_t n, int64_t off) {
  g_writes.push_back({off, n});
  return platform_default_ops().write_at(fd, b, n, off);
}

class SequentialTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_reads.clear();
    g_writes.clear();
    platform_ops().read_at = recording_read;
    platform_ops().write_at = recording_write;
  }
  void TearDown() override {
    if (handle >= 0) file_close(handle);
    EngineTest::TearDown();
  }
  // Creates "DATA.BIN" holding `length` bytes of pattern() and opens it.
  void make_file(int length) {
    Bytes bytes(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = pattern(i);
    testing::write_file("DATA.BIN", bytes);
    handle = file_open("DATA.BIN", kModeOpen);
    ASSERT_GE(handle, 0);
  }
  static uint8_t pattern(int64_t i) { return static_cast<uint8_t>((i * 7 + 3) % 251); }
  static bool is_pattern(const Bytes &b, int64_t from) {
    for (size_t i = 0; i < b.size(); ++i)
      if (b[i] != pattern(from + static_cast<int64_t>(i))) return false;
    return true;
  }
  int handle = -1;
  std::vector<std::byte> buffer = std::vector<std::byte>(65536);
};

TEST_F(SequentialTest, ReaderReadsFromTheChunkBoundaryAndSkipsToTheStart) {
  struct Case {
    std::string name;
    int32_t size;
    int64_t start;
    std::vector<Transfer> reads_at_open;
    std::vector<Transfer> reads_after_first_get;  // a get of 100 bytes
  };
  const std::vector<Case> cases = {
      {"8,192 at 1,090: from 1,024, skipping 66", 8192, 1090, {{1024, 8192}}, {}},
      {"size rounded down to 1,024", 1500, 1090, {{1024, 1024}}, {}},
      {"size below 1,024 used as it is, from start", 500, 1090, {{1090, 500}}, {}},
      {"size 0 reads straight from the file", 0, 1090, {}, {{1090, 100}}},
      {"aligned start skips nothing", 2048, 3072, {{3072, 2048}}, {}},
  };
  make_file(20000);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_reads.clear();
    ASSERT_EQ(seq_reader_open(handle, buffer.data(), c.size, c.start), 0);
    EXPECT_EQ(g_reads, c.reads_at_open);
    g_reads.clear();
    Bytes got(100);
    ASSERT_EQ(seq_reader_get(got.data(), 100), 0);
    EXPECT_EQ(g_reads, c.reads_after_first_get);
    EXPECT_TRUE(is_pattern(got, c.start));
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(SequentialTest, ReaderDeliversAcrossBuffersAndReportsTheEndOfTheFile) {
  make_file(20000);
  ASSERT_EQ(seq_reader_open(handle, buffer.data(), 8192, 1090), 0);
  Bytes first(100), second(10000);
  ASSERT_EQ(seq_reader_get(first.data(), 100), 0);
  ASSERT_EQ(seq_reader_get(second.data(), 10000), 0);
  EXPECT_TRUE(is_pattern(first, 1090));
  EXPECT_TRUE(is_pattern(second, 1190));
  EXPECT_EQ(g_reads, (std::vector<Transfer>{{1024, 8192}, {9216, 8192}}));
  // 8,810 bytes are left: one more full read, then the end of the file.
  Bytes rest(9000);
  EXPECT_EQ(seq_reader_get(rest.data(), 9000), -1);
  EXPECT_TRUE(log.only_error(140));
  EXPECT_EQ(g_reads,
            (std::vector<Transfer>{{1024, 8192}, {9216, 8192}, {17408, 8192}, {20000, 8192}}));

  // Unbuffered, a short read is the same error.
  log.clear();
  ASSERT_EQ(seq_reader_open(handle, buffer.data(), 0, 19950), 0);
  EXPECT_EQ(seq_reader_get(rest.data(), 100), -1);
  EXPECT_TRUE(log.only_error(140));

  // A start beyond the end of the file fails at open.
  log.clear();
  EXPECT_EQ(seq_reader_open(handle, buffer.data(), 8192, 30000), -1);
  EXPECT_TRUE(log.only_error(140));
}

TEST_F(SequentialTest, WriterEndsChunksOnBoundariesAndFlushesWhatItHolds) {
  struct Case {
    std::string name;
    int32_t size;
    int64_t start;
    int blocks;  // puts of 512 bytes, then a flush
    std::vector<Transfer> writes;
  };
  const std::vector<Case> cases = {
      {"63,488 at 512: first chunk 62,976",
       63488,
       512,
       400,
       {{512, 62976}, {63488, 63488}, {126976, 63488}, {190464, 14848}}},
      {"8,192 at 0: first chunk 7,168", 8192, 0, 20, {{0, 7168}, {7168, 3072}}},
      {"flush of a part chunk", 8192, 0, 1, {{0, 512}}},
      {"size 0 writes straight", 0, 512, 2, {{512, 512}, {1024, 512}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    handle = file_open("OUT.BIN", kModeReplace);
    ASSERT_GE(handle, 0);
    g_writes.clear();
    ASSERT_EQ(seq_writer_open(handle, buffer.data(), c.size, c.start), 0);
    Bytes block(512);
    for (int b = 0; b < c.blocks; ++b) {
      for (int i = 0; i < 512; ++i)
        block[static_cast<size_t>(i)] = pattern(c.start + int64_t{b} * 512 + i);
      ASSERT_EQ(seq_writer_put(block.data(), 512), 0);
    }
    ASSERT_EQ(seq_writer_flush(), 0);
    ASSERT_EQ(seq_writer_flush(), 0);  // nothing left: no write
    EXPECT_EQ(g_writes, c.writes);
    file_close(handle);
    handle = -1;
    const Bytes file = testing::read_file("OUT.BIN");
    ASSERT_EQ(file.size(), static_cast<size_t>(c.start + int64_t{c.blocks} * 512));
    EXPECT_TRUE(is_pattern(Bytes(file.begin() + c.start, file.end()), c.start));
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(SequentialTest, FailuresOfPositioningAndWriting) {
  EXPECT_EQ(seq_reader_open(-1, buffer.data(), 8192, 1090), -1);
  EXPECT_TRUE(log.only_error(150));
  log.clear();
  EXPECT_EQ(seq_writer_open(-1, buffer.data(), 8192, 512), -1);
  EXPECT_TRUE(log.only_error(150));

  log.clear();
  handle = file_open("OUT.BIN", kModeReplace);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(seq_writer_open(handle, buffer.data(), 2048, 0), 0);  // chunk of 1,024
  testing::FaultPlan plan({{.call = testing::PlatformCall::kWrite}});
  Bytes block(600);
  EXPECT_EQ(seq_writer_put(block.data(), 600), 0);   // held in the buffer
  EXPECT_EQ(seq_writer_put(block.data(), 600), -1);  // the full chunk is written
  EXPECT_TRUE(log.only_error(160));
  log.clear();
  ASSERT_EQ(seq_writer_open(handle, buffer.data(), 2048, 0), 0);
  EXPECT_EQ(seq_writer_put(block.data(), 600), 0);
  EXPECT_EQ(seq_writer_flush(), -1);
  EXPECT_TRUE(log.only_error(160));
}

}  // namespace
}  // namespace tabula
