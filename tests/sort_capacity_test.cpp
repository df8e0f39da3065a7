// How many keys an index build can sort in a given work arena: the sort's item
// places (4 bytes) and run records (16 bytes) are the same in every build, so
// the standard arena holds what its layout promises, and an arena too small
// for the build is refused with 1000 before anything is written, at every size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "sort/sort.h"
#include "support/fault_plan.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

class SortCapacityTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    EngineTest::TearDown();
    if (!workspace.needs_start || work_arena.size > 0) arena_setup(kArenaSize, 0, 65536);
  }

  // Makes the table `name` with one field "K" C `width` (through a structure
  // file) and `count` records of random capital letters, written straight
  // after the header, with the header's record count set to match.
  void make_table(const char *name, int width, int count, uint32_t seed) {
    testing::write_text_file("K.TXT", "1\nK\nC\n" + std::to_string(width) + "\n0\n");
    gdCreateFrom(name, "K.TXT");
    const std::string file = std::string(name) + ".DBF";
    ASSERT_TRUE(testing::file_exists(file));
    std::mt19937 rng(seed);
    std::string records;
    records.reserve(static_cast<size_t>(count) * static_cast<size_t>(width + 1) + 1);
    for (int i = 0; i < count; ++i) {
      records += ' ';
      for (int j = 0; j < width; ++j) records += static_cast<char>('A' + rng() % 26);
    }
    records += '\x1A';
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0, std::ios::end);
    out.seekp(static_cast<std::streamoff>(out.tellp()) - 1);  // over the end-of-file marker
    out.write(records.data(), static_cast<std::streamsize>(records.size()));
    unsigned char header_count[4];
    put_u32(header_count, static_cast<uint32_t>(count));
    out.seekp(4);
    out.write(reinterpret_cast<const char *>(header_count), 4);
    ASSERT_TRUE(out.good());
  }

  static std::vector<std::string> spool_files() {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(".")) {
      const std::string base = e.path().filename().string();
      if (base.size() == 8 && base.rfind("T4", 0) == 0) out.push_back(base);
    }
    return out;
  }
};

// Counts the sort's spool files (temporary files "T4..." created).
testing::Fault spool_file_creations() {
  return {.call = testing::PlatformCall::kOpen,
          .file = "T4*",
          .open_flags = kOpenCreate,
          .effect = testing::FaultEffect::kNone};
}

// A fresh arena of exactly the bytes a layout needs: the places (pad 16 +
// 4 per place), the run records (pad to 16 + 16 per run) and the item slots.
TEST_F(SortCapacityTest, TheLayoutCountsFourBytesAPlaceAndSixteenARun) {
  struct Case {
    const char *what;
    int32_t count, key_length, arena_bytes;
    int planned;
  };
  const Case cases[] = {
      // 1,001 places: 16 + 4,004, padded to 4,032; 1,001 slots of 16 bytes.
      {"1,000 items of 16 bytes in memory", 1000, 12, 20048, 0},
      {"one byte less: two runs", 1000, 12, 20047, 2},
      // 110 runs of 182 items: 16 + 183 x 4 = 748, padded to 752; 110 x 16 =
      // 1,760; 183 slots of 5 bytes = 915. 109 runs need 3,437.
      {"20,000 items of 5 bytes in 110 runs", 20000, 1, 3427, 110},
      {"one byte less: refused", 20000, 1, 3426, -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(arena_setup(c.arena_bytes, 0, 0), c.arena_bytes);
    EXPECT_EQ(sort_init(c.count, c.key_length, 4), c.planned);
    sort_free();
  }
  EXPECT_TRUE(log.messages.empty());
}

// The standard arena, through the exports: keys that the layout holds in
// memory are sorted without a work file, and the largest tables that its 300
// runs hold are indexed rather than refused.
TEST_F(SortCapacityTest, TheStandardArenaSortsWhatItsLayoutHolds) {
  struct Case {
    const char *what;
    int width, records, spool_files;
  };
  const Case cases[] = {
      {"480 keys of 100 bytes: in memory", 100, 480, 0},
      {"145,000 keys of 100 bytes: 300 runs", 100, 145000, 1},
      {"1,500,000 keys of 1 byte: 300 runs", 1, 1500000, 1},
  };
  uint32_t seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    make_table("BIG", c.width, c.records, seed++);
    TableHandle *h = gdOpenStd("BIG", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gdReccount(h), c.records);
    int64_t spool_files_made = 0;
    {
      testing::FaultPlan plan;
      const int spool_files = plan.add(spool_file_creations());
      EXPECT_EQ(gdIndexOn(h, "K", "BIGK"), 0);
      spool_files_made = plan.matched(spool_files);
    }
    EXPECT_TRUE(log.errors().empty()) << (log.errors().empty() ? "" : log.errors()[0]);
    EXPECT_EQ(spool_files_made, c.spool_files);
    EXPECT_TRUE(spool_files().empty());
    EXPECT_EQ(tabula_check_index(h, 1, nullptr, nullptr), 0);
    gdClose(h);
  }
}

// 2,000 keys of 30 bytes in arenas from 3,000 to 7,000 bytes. Some sizes
// used to lay the sort out with fewer item slots than runs, and the merge then
// ended the process (900) with the index half written. Every size must either
// build a sound index or refuse with 1000 and leave no index file.
TEST_F(SortCapacityTest, EveryArenaSizeBuildsTheIndexOrRefusesWith1000LeavingNone) {
  make_table("T", 30, 2000, 7);
  int built = 0, refused = 0;
  for (int32_t bytes = 3000; bytes <= 7000; bytes += 10) {
    SCOPED_TRACE(bytes);
    log.clear();
    TableHandle *h = gdOpenStd("T", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(tabula_set_work_arena(bytes), bytes);
    const int r = gdIndexOn(h, "K", "K");
    if (r == 0) {
      ++built;
      EXPECT_TRUE(log.errors().empty());
      EXPECT_EQ(tabula_check_index(h, 1, nullptr, nullptr), 0);
    } else {
      ++refused;
      EXPECT_EQ(r, 2);
      EXPECT_TRUE(log.only_error(1000));
      EXPECT_NE(log.errors().empty() ? std::string::npos : log.errors()[0].find("K.NDX"),
                std::string::npos);
      EXPECT_FALSE(testing::file_exists("K.NDX"));
    }
    EXPECT_TRUE(spool_files().empty());
    gdClose(h);
    std::remove("K.NDX");
  }
  // The range reaches both sides: arenas too small for the sort and arenas
  // that build.
  EXPECT_GT(built, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tabula
