// Index building: the bytes of built files, built and grown indexes holding the
// same entries, unique builds, a build through many sort runs, the refusals and
// errors of index creation, and what a build leaves behind.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "index/index.h"
#include "platform/platform.h"
#include "sort/sort.h"
#include "support/fault_plan.h"
#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::IndexTest;
using testing::NdxLayout;
using testing::read_file;

// Names of the files in the current directory that begin with `prefix`.
std::vector<std::string> files_starting_with(const std::string &prefix) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind(prefix, 0) == 0)
      out.push_back(e.path().filename().string());
  return out;
}

// Brings the engine's work arena back to its standard size when a test that
// shrank it ends.
struct ArenaGuard {
  ~ArenaGuard() { arena_setup(kArenaSize, 0, 65536); }
};

class BuildTest : public IndexTest {
 protected:
  // A table with one C field CODE of `width`, records holding `keys` in order.
  int code_table(const char *name, int width, const std::vector<std::string> &keys) {
    const int ref = make_table(name, {{"CODE", 'C', width, 0}});
    for (const std::string &k : keys) EXPECT_EQ(append({k}), 0);
    return ref;
  }
};

// ---- Built files byte by byte ---------------------------------------------------------

// The 512 bytes of a node holding `entries` (child, record number, key), with
// `count` in its key count field; unused bytes zero.
std::vector<uint8_t> node_bytes(int count,
                                const std::vector<std::tuple<int, int, std::string>> &entries,
                                int group_length) {
  std::vector<uint8_t> b(512, 0);
  testing::ndx_put16(b, 0, count);
  size_t at = 4;
  for (const auto &[child, recno, key] : entries) {
    testing::ndx_put32(b, at, child);
    testing::ndx_put32(b, at + 4, recno);
    std::memcpy(b.data() + at + 8, key.data(), key.size());
    at += static_cast<size_t>(group_length);
  }
  return b;
}

TEST_F(BuildTest, BuiltFilesHoldExactlyTheBlocksOfTheBottomUpBuild) {
  // CODE C(10): group length 18, 28 keys per block.
  const NdxLayout layout{"CODE", 10, false, 'C', false};
  const int per_block = layout.keys_per_block();
  ASSERT_EQ(per_block, 28);
  int builds = 0;
  for (int records : {0, per_block, per_block + 1}) {
    SCOPED_TRACE(records);
    // Keys appended in a scrambled order, so the sort has work to do.
    std::vector<std::string> keys;
    for (int i = 0; i < records; ++i) {
      char k[32];
      std::snprintf(k, sizeof k, "K%03d      ", (i * 17) % records);
      keys.emplace_back(k, 10);
    }
    code_table("t", 10, keys);
    ASSERT_GE(index_create("t", "CODE", 0, 0), 0);
    ASSERT_EQ(table_close(), 0);
    ++builds;

    std::vector<std::pair<std::string, int>> sorted;
    for (int i = 0; i < records; ++i) sorted.emplace_back(keys[static_cast<size_t>(i)], i + 1);
    std::sort(sorted.begin(), sorted.end());

    std::vector<uint8_t> expected = testing::empty_ndx_bytes(layout);
    expected.resize(512);
    // update_count: each build of T.NDX (made again in place) one more.
    testing::ndx_put32(expected, 280, builds);
    const int g = layout.group_length();
    auto leaf = [&](size_t first, size_t count) {
      std::vector<std::tuple<int, int, std::string>> e;
      for (size_t i = first; i < first + count; ++i)
        e.emplace_back(0, sorted[i].second, sorted[i].first);
      return node_bytes(static_cast<int>(count), e, g);
    };
    auto add = [&](const std::vector<uint8_t> &block) {
      expected.insert(expected.end(), block.begin(), block.end());
    };
    if (records <= per_block) {
      // One leaf (empty or full) is the whole tree.
      testing::ndx_put32(expected, 0, 1);
      testing::ndx_put32(expected, 4, 2);
      add(leaf(0, static_cast<size_t>(records)));
    } else {
      // A full leaf, a leaf of one key, and a root with the full leaf's
      // greatest key and two children (the second one key-less).
      testing::ndx_put32(expected, 0, 3);
      testing::ndx_put32(expected, 4, 4);
      add(leaf(0, static_cast<size_t>(per_block)));
      add(leaf(static_cast<size_t>(per_block), 1));
      add(node_bytes(1, {{1, 0, sorted[static_cast<size_t>(per_block) - 1].first}, {2, 0, ""}}, g));
    }
    EXPECT_EQ(read_file("T.NDX"), expected);
  }
}

TEST_F(BuildTest, HeaderFieldsFollowTheKeyType) {
  struct Case {
    const char *what;
    testing::FieldDef field;
    const char *expression;
    int unique;
    int key_length, numeric, group_length, keys_per_block;
    char letter;
  };
  const Case cases[] = {
      {"numeric field", {"AMOUNT", 'N', 10, 2}, "AMOUNT", 0, 8, 1, 16, 31, 'F'},
      {"computed number", {"AMOUNT", 'N', 10, 2}, "AMOUNT*2", 1, 8, 1, 16, 31, 'F'},
      {"character key of 11 bytes", {"NAME", 'C', 11, 0}, "NAME", 1, 11, 0, 20, 25, 'C'},
      {"date field", {"DAY", 'D', 8, 0}, "DAY", 0, 8, 1, 16, 31, 'D'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    make_table("h", {c.field});
    ASSERT_GE(index_create("h", c.expression, c.unique, 0), 0);
    ASSERT_EQ(table_close(), 0);
    const auto f = read_file("H.NDX");
    ASSERT_EQ(f.size(), 1024u);  // next_block 2 blocks of 512
    EXPECT_EQ(testing::ndx_get32(f, 4), 2);
    EXPECT_EQ(f[9], c.letter);
    EXPECT_EQ(testing::ndx_get16(f, 12), c.key_length);
    EXPECT_EQ(testing::ndx_get16(f, 14), c.keys_per_block);
    EXPECT_EQ(testing::ndx_get16(f, 16), c.numeric);
    EXPECT_EQ(testing::ndx_get16(f, 18), c.group_length);
    EXPECT_EQ(f[22], 0);
    EXPECT_EQ(f[23], c.unique);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.data() + 24)), c.expression);
    EXPECT_TRUE(log.errors().empty());
  }
}

// ---- Built and grown indexes hold the same entries ------------------------------------

struct SameAsGrownCase {
  const char *what;
  testing::FieldDef field;
  const char *expression;
  NdxLayout layout;  // of the index grown key by key
  // The field text of record i (0-based) from a random number generator.
  std::function<std::string(int, std::mt19937 &)> value;
};

void PrintTo(const SameAsGrownCase &c, std::ostream *os) { *os << c.what; }

std::string cents_text(int cents, bool right_aligned) {
  char t[32];
  if (right_aligned)
    std::snprintf(t, sizeof t, "%9.2f", cents / 100.0);
  else
    std::snprintf(t, sizeof t, "%g", cents / 100.0);  // as a host may store it: left-aligned
  return t;
}

std::string amount(int, std::mt19937 &rng) {
  const int cents = static_cast<int>(rng() % 100001) - 50000;
  return cents_text(cents, rng() % 4 != 0);
}

std::string code(int, std::mt19937 &rng) {
  std::string s(6, ' ');
  const int length = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < length; ++i) s[static_cast<size_t>(i)] = static_cast<char>('A' + rng() % 3);
  return s;
}

std::string day(int, std::mt19937 &rng) {
  if (rng() % 8 == 0) return "        ";  // blank date
  char t[16];
  std::snprintf(t, sizeof t, "%04d%02d%02d", 1990 + static_cast<int>(rng() % 40),
                1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
  return t;
}

class SameAsGrownTest : public BuildTest, public ::testing::WithParamInterface<SameAsGrownCase> {
 protected:
  // Every record number reached from the top by steps of `step`.
  std::vector<int32_t> stepping(int ref, int step) {
    std::vector<int32_t> out;
    if (index_top(ref) != 0) return out;
    do {
      const unsigned char *e = current_key_entry(ref);
      if (e == nullptr) break;
      out.push_back(ndx::entry_recno(e));
    } while (i4skip(ref, step) == step);
    return out;
  }
  // The seek result and the record number then current.
  std::pair<int, int32_t> seek(int ref, const std::string &key) {
    const int r = index_seek(ref, key.data());
    const unsigned char *e = current_key_entry(ref);
    return {r, e == nullptr ? -1 : ndx::entry_recno(e)};
  }
};

TEST_P(SameAsGrownTest, HoldTheSameEntriesAndAgreeOnSeeksAndSkips) {
  const SameAsGrownCase &c = GetParam();
  make_table("t", {c.field});
  const int grown = open_empty_index("GROWN.NDX", c.layout);
  std::mt19937 rng(7);
  constexpr int kRecords = 1200;  // three levels with 31 keys per block
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(append({c.value(i, rng)}), 0) << i;
  const int built = index_create("BUILT", c.expression, c.layout.unique, 0);
  ASSERT_GE(built, 0);
  EXPECT_TRUE(log.errors().empty());

  const auto entries = walk(built);
  if (c.layout.unique) {
    EXPECT_LT(entries.size(), static_cast<size_t>(kRecords));
  } else {
    EXPECT_EQ(entries.size(), static_cast<size_t>(kRecords));
  }
  EXPECT_EQ(entries, walk(grown));
  EXPECT_EQ(walk(built, -1), entries);
  EXPECT_EQ(walk(grown, -1), entries);
  EXPECT_EQ(problems(built), std::vector<std::string>{});
  EXPECT_EQ(problems(grown), std::vector<std::string>{});
  for (int step : {7, 100}) EXPECT_EQ(stepping(built, step), stepping(grown, step)) << step;

  // Every key, and keys between and beyond them, seek alike on both.
  std::vector<std::string> probes;
  for (size_t i = 0; i < entries.size(); i += 5) probes.push_back(entries[i].first);
  if (c.layout.numeric) {
    for (double d : {-1.0e9, -0.001, 0.004, 123.456, 1.0e9, 1.0e99, 2.0e100}) {
      std::string k(8, '\0');
      put_f64(k.data(), d);
      probes.push_back(k);
    }
  } else {
    for (const char *t : {"      ", "A     ", "AB    ", "BBB   ", "CCCCCD", "Z     "})
      probes.emplace_back(t);
  }
  for (const std::string &k : probes) EXPECT_EQ(seek(built, k), seek(grown, k));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SameAsGrownTest,
    ::testing::Values(
        SameAsGrownCase{
            "character", {"CODE", 'C', 6, 0}, "CODE", {"CODE", 6, false, 'C', false}, code},
        SameAsGrownCase{
            "character_unique", {"CODE", 'C', 6, 0}, "CODE", {"CODE", 6, false, 'C', true}, code},
        SameAsGrownCase{
            "numeric", {"AMOUNT", 'N', 9, 2}, "AMOUNT", {"AMOUNT", 8, true, 'F', false}, amount},
        SameAsGrownCase{"numeric_unique",
                        {"AMOUNT", 'N', 9, 2},
                        "AMOUNT",
                        {"AMOUNT", 8, true, 'F', true},
                        amount},
        // Computed numbers carry more than two decimals and pass 1.0E+15.
        SameAsGrownCase{"computed_number",
                        {"AMOUNT", 'N', 9, 2},
                        "AMOUNT/3",
                        {"AMOUNT/3", 8, true, 'F', false},
                        amount},
        SameAsGrownCase{"large_computed_number",
                        {"AMOUNT", 'N', 9, 2},
                        "AMOUNT*10000000000000",
                        {"AMOUNT*10000000000000", 8, true, 'F', false},
                        amount},
        SameAsGrownCase{"date", {"DAY", 'D', 8, 0}, "DAY", {"DAY", 8, true, 'D', false}, day},
        SameAsGrownCase{
            "date_unique", {"DAY", 'D', 8, 0}, "DAY", {"DAY", 8, true, 'D', true}, day}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(BuildTest, NegativeNumbersComeFirstAndBlankDatesLastReadingBackAsTheirDoubles) {
  make_table("n", {{"AMOUNT", 'N', 8, 2}, {"DAY", 'D', 8, 0}});
  ASSERT_EQ(append({"    2.50", "20240301"}), 0);
  ASSERT_EQ(append({"  -10.00", "        "}), 0);
  ASSERT_EQ(append({"   -3.50", "19991231"}), 0);
  const int by_amount = index_create("A", "AMOUNT", 0, 0);
  const int by_day = index_create("D", "DAY", 0, 0);
  ASSERT_GE(by_amount, 0);
  ASSERT_GE(by_day, 0);
  auto doubles = [](const std::vector<std::pair<std::string, int32_t>> &w) {
    std::vector<std::pair<double, int32_t>> out;
    for (const auto &[k, r] : w) out.emplace_back(get_f64(k.data()), r);
    return out;
  };
  double d1999 = 0, d2024 = 0;
  date_to_julian("19991231", &d1999);
  date_to_julian("20240301", &d2024);
  using V = std::vector<std::pair<double, int32_t>>;
  EXPECT_EQ(doubles(walk(by_amount)), (V{{-10.0, 2}, {-3.5, 3}, {2.5, 1}}));
  EXPECT_EQ(doubles(walk(by_day)), (V{{d1999, 3}, {d2024, 1}, {kBlankDate, 2}}));
}

// ---- Unique builds -------------------------------------------------------------------------

TEST_F(BuildTest, UniqueBuildKeepsTheFirstRecordOfEachKeyOrFailsWithUniqueError) {
  code_table("u", 4, {"A", "B", "A", "C"});
  const int ref = index_create("U", "CODE", 1, 0);
  ASSERT_GE(ref, 0);
  using W = std::vector<std::pair<std::string, int32_t>>;
  EXPECT_EQ(walk(ref), (W{{"A   ", 1}, {"B   ", 2}, {"C   ", 4}}));

  workspace.unique_error = 1;
  EXPECT_EQ(index_create("U2", "CODE", 1, 0), -1);
  workspace.unique_error = 0;
  EXPECT_TRUE(log.only_error(340));
  EXPECT_NE(log.errors()[0].find("U2.NDX"), std::string::npos);
  EXPECT_EQ(index_find_open("U2"), -1);
}

// ---- A build through many sort runs -------------------------------------------------------

// Counts the sort's spool files (temporary files "T4..." created).
testing::Fault spool_file_creations() {
  return {.call = testing::PlatformCall::kOpen,
          .file = "T4*",
          .open_flags = kOpenCreate,
          .effect = testing::FaultEffect::kNone};
}

TEST_F(BuildTest, ATableNeedingManySortRunsBuildsTheSortedSequence) {
  // 30,000 keys of 60 bytes are 1.9 MB of sort items against a 64,512-byte
  // arena: the sort spills dozens of runs to one spool file and merges them.
  make_table("big", {{"CODE", 'C', 60, 0}});
  std::mt19937 rng(11);
  constexpr int kRecords = 30000;
  std::vector<std::pair<std::string, int32_t>> model;
  for (int i = 1; i <= kRecords; ++i) {
    std::string k(60, ' ');
    for (int j = 0; j < 5; ++j) k[static_cast<size_t>(j)] = static_cast<char>('a' + rng() % 26);
    k[59] = static_cast<char>('0' + rng() % 10);
    ASSERT_EQ(append({k}), 0);
    model.emplace_back(k, i);
  }
  std::stable_sort(model.begin(), model.end());

  int ref = -1;
  int64_t spool_files_made = 0;
  {
    testing::FaultPlan plan;
    const int spool_files = plan.add(spool_file_creations());
    ref = index_create("BIG", "CODE", 0, 0);
    spool_files_made = plan.matched(spool_files);
  }
  ASSERT_GE(ref, 0);
  EXPECT_EQ(spool_files_made, 1);
  EXPECT_TRUE(files_starting_with("T4").empty());
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(walk(ref), model);
  EXPECT_EQ(problems(ref), std::vector<std::string>{});
}

// ---- Errors and refusals ---------------------------------------------------------------------

TEST_F(BuildTest, KeysLongerThan100BytesAndMissingArenaRoomFailTheCreate) {
  ArenaGuard restore_arena;
  struct Case {
    const char *what;
    int32_t arena_bytes;  // 0: the standard arena
    const char *expression;
    int code;
  };
  const Case cases[] = {
      {"key of 110 bytes", 0, "A+B", 370},
      {"no room for the level buffers", 1000, "A", 1000},
      {"no room for the sort", 4000, "A", 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    make_table("e", {{"A", 'C', 60, 0}, {"B", 'C', 50, 0}});
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(append({std::to_string(i), "x"}), 0);
    if (c.arena_bytes > 0) {
      ASSERT_EQ(arena_setup(c.arena_bytes, 0, 0), c.arena_bytes);
    }
    EXPECT_EQ(index_create("E", c.expression, 0, 0), -1);
    arena_setup(kArenaSize, 0, 65536);
    EXPECT_TRUE(log.only_error(c.code));
    const std::string text = log.errors().empty() ? "" : log.errors()[0];
    EXPECT_NE(text.find("E.NDX"), std::string::npos);
    if (c.code == 370) {
      EXPECT_NE(text.find("Expression:\nA+B"), std::string::npos) << text;
    }
    EXPECT_EQ(index_find_open("E"), -1);
    EXPECT_EQ(selected_area_record()->first_index, -1);
    EXPECT_TRUE(files_starting_with("T4").empty());
    ASSERT_EQ(table_close(), 0);
  }
}

TEST_F(BuildTest, AnIndexNameThatIsAnOpenTablesFileIsRefused) {
  code_table("t.dbf", 4, {"A", "B"});
  const auto before = read_file("T.DBF");
  for (const char *name : {"t.dbf", "T.DBF", "t.DbF"}) {
    log.clear();
    EXPECT_EQ(index_create(name, "CODE", 0, 0), -1) << name;
    EXPECT_TRUE(log.only_error(100)) << name;
    EXPECT_NE(log.errors()[0].find("T.DBF"), std::string::npos);
  }
  EXPECT_EQ(read_file("T.DBF"), before);
  EXPECT_EQ(record_count(), 2);
  EXPECT_EQ(selected_area_record()->first_index, -1);
}

TEST_F(BuildTest, OtherRefusalsOfCreate) {
  code_table("r", 4, {"A"});
  struct Case {
    const char *what;
    std::string name, expression;
    int keep_existing;
  };
  const Case cases[] = {
      {"expression of 256 characters", "R", std::string(255, ' ') + "C", 0},
      {"name of 256 characters", std::string(256, 'n'), "CODE", 0},
      {"keep_existing with that index open", "R", "CODE", 1},
  };
  ASSERT_GE(index_create("R", "CODE", 0, 0), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    EXPECT_EQ(index_create(c.name.c_str(), c.expression.c_str(), 0, c.keep_existing), -1);
    EXPECT_TRUE(log.only_error(100));
  }
  // Without keep_existing the open index of that name is closed and replaced.
  const int again = index_create("R", "CODE", 0, 0);
  EXPECT_GE(again, 0);
  EXPECT_EQ(index_find_open("R"), again);
  EXPECT_EQ(index_next_in_area(again), -1);  // the old one is gone from the list
}

TEST_F(BuildTest, FilteredBuildLeavesOutTheRecordsTheFilterRefuses) {
  code_table("f", 4, {"D", "C", "B", "A"});
  const int ref = index_create_filtered(
      "F", "CODE", 0, 0, [](int) { return selected_area_record()->current_record % 2; });
  ASSERT_GE(ref, 0);
  using W = std::vector<std::pair<std::string, int32_t>>;
  EXPECT_EQ(walk(ref), (W{{"A   ", 4}, {"C   ", 2}}));
}

// ---- What a build leaves
// -------------------------------------------------------------------------

TEST_F(BuildTest, CreateKeepsTheCurrentRecordAndGivesBackTheLockItTook) {
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) keys.push_back("R" + std::to_string(i + 1));
  const int area = code_table("c", 4, keys);
  ASSERT_EQ(table_unlock(-1), 0);
  ASSERT_EQ(record_go(5), 0);
  const int ref = index_create("C", "CODE", 0, 0);
  ASSERT_GE(ref, 0);
  EXPECT_EQ(area_record(area)->current_record, 5);
  EXPECT_EQ(std::string(area_record(area)->record, 5), " R5  ");
  EXPECT_NE(area_record(area)->lock_state, 1);
  // A field write goes to record 5, not to the last record the build read.
  ASSERT_EQ(field_set_text(f4ref("CODE"), "NEW"), 0);
  ASSERT_EQ(record_go(10), 0);
  EXPECT_EQ(std::string(area_record(area)->record, 5), " R10 ");
  ASSERT_EQ(record_go(5), 0);
  EXPECT_EQ(std::string(area_record(area)->record, 5), " NEW ");
  EXPECT_EQ(problems(ref), std::vector<std::string>{});

  // Another process can write records again.
  const testing::LockHolder other("c", 3);
  EXPECT_TRUE(other.locked());
}

TEST_F(BuildTest, RebuildCatchesUpWithRecordsAddedWhileTheIndexWasClosed) {
  code_table("g", 4, {"B", "A"});
  int ref = index_create("G", "CODE", 0, 0);
  ASSERT_GE(ref, 0);
  ASSERT_EQ(index_close(ref), 0);
  ASSERT_EQ(append({"0"}), 0);
  ASSERT_EQ(append({"C"}), 0);
  ref = index_open("G");
  ASSERT_GE(ref, 0);
  EXPECT_FALSE(problems(ref).empty());  // records 3 and 4 are missing
  const int before = testing::ndx_get32(read_file("G.NDX"), 280);
  ASSERT_EQ(index_rebuild(ref), 0);
  EXPECT_EQ(problems(ref), std::vector<std::string>{});
  // The change is announced to other processes through update_count.
  EXPECT_EQ(testing::ndx_get32(read_file("G.NDX"), 280), before + 1);
  using W = std::vector<std::pair<std::string, int32_t>>;
  EXPECT_EQ(walk(ref), (W{{"0   ", 3}, {"A   ", 2}, {"B   ", 1}, {"C   ", 4}}));
}

TEST_F(BuildTest, AFailedWriteLeavesNoIndexOpenAndNoSpoolFile) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back(std::to_string(i * 7919 % 5000));
  code_table("w", 40, keys);
  {
    // Every write to the new index file fails.
    testing::FaultPlan plan({{.call = testing::PlatformCall::kWrite, .file = "*.NDX"}});
    EXPECT_EQ(index_create("W", "CODE", 0, 0), -1);
  }
  ASSERT_FALSE(log.errors().empty());
  EXPECT_EQ(log.errors()[0].rfind("Error #:  160", 0), 0u) << log.errors()[0];
  EXPECT_EQ(index_find_open("W"), -1);
  EXPECT_EQ(selected_area_record()->first_index, -1);
  EXPECT_TRUE(files_starting_with("T4").empty());
  // The table is usable and a second attempt succeeds.
  log.clear();
  const int ref = index_create("W", "CODE", 0, 0);
  ASSERT_GE(ref, 0);
  EXPECT_EQ(problems(ref), std::vector<std::string>{});
}

}  // namespace
}  // namespace tabula
