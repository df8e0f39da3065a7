// Corrupt index files: a key count out of range, a cycle of child numbers or a
// root block of 0 is reported as error 320 with the index name, a child or
// root block past the end of the file (a short read) as error 140 with the
// index name, and no operation reads or writes outside a node (the sanitizer
// build would stop at it).
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "index/index.h"
#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::IndexTest;
using testing::ndx_get16;
using testing::ndx_get32;
using testing::ndx_put16;
using testing::ndx_put32;
using testing::read_file;
using testing::write_file;

constexpr int kKeyLength = 40;
constexpr int kGroupLength = 48;

// Blocks of the leftmost path of a tree, from the root down to the leaf.
std::vector<int32_t> leftmost_path(const std::vector<uint8_t> &file) {
  std::vector<int32_t> path{ndx_get32(file, 0)};
  for (;;) {
    const int32_t child = ndx_get32(file, static_cast<size_t>(path.back()) * 512 + 4);
    if (child == 0 || path.size() > 8) return path;
    path.push_back(child);
  }
}

size_t entry_at(int32_t block, int i) {
  return static_cast<size_t>(block) * 512 + 4 + static_cast<size_t>(i * kGroupLength);
}

class CorruptIndexTest : public IndexTest {
 protected:
  // A table of 80 records and a valid index of three levels over it.
  void SetUp() override {
    IndexTest::SetUp();
    make_table("t", {{"CODE", 'C', kKeyLength, 0}});
    open_empty_index("T.NDX", {"CODE", kKeyLength});
    for (int i = 0; i < 80; ++i) ASSERT_EQ(append({"K" + std::to_string(100 + i)}), 0);
    testing::close_all_tables();
    good = read_file("T.NDX");
    ASSERT_EQ(leftmost_path(good).size(), 3u);
  }

  // Opens the damaged index and runs every kind of operation over it; each
  // reports error `code` with the index name.
  void exercise(const std::vector<uint8_t> &damaged, int code = 320) {
    write_file("T.NDX", damaged);
    ASSERT_GE(table_open("t"), 0);
    const int ix = index_open("T");
    ASSERT_GE(ix, 0);
    struct Operation {
      const char *what;
      std::function<int()> run;
    };
    const std::vector<Operation> operations = {
        {"go top", [] { return go_top(); }},
        {"seek the first key", [] { return seek_text("K100"); }},
        {"skip through",
         [] {
           int r = go_bottom();
           for (int i = 0; i < 100 && r == 0; ++i) r = skip(-1);
           return r;
         }},
        {"append", [this] { return append({"K000"}); }},
    };
    for (const Operation &op : operations) {
      SCOPED_TRACE(op.what);
      log.clear();
      const int r = op.run();
      EXPECT_LT(r, 0);
      ASSERT_TRUE(log.only_error(code)) << (log.errors().empty() ? "" : log.errors()[0]);
      EXPECT_NE(log.errors()[0].find("T.NDX"), std::string::npos);
    }
    log.clear();
    EXPECT_FALSE(problems(ix, 0).empty());  // the check names the fault as well
    EXPECT_TRUE(log.errors().empty());
    testing::close_all_tables();
  }

  std::vector<uint8_t> good;
};

TEST_F(CorruptIndexTest, InconsistentNodesAreReportedNotFollowed) {
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &, const std::vector<int32_t> &)> damage;
    int code = 320;
  };
  const std::vector<Case> cases = {
      {"leaf key count above keys_per_block",
       [](auto &f, auto &path) { ndx_put16(f, static_cast<size_t>(path[2]) * 512, 11); }},
      {"negative leaf key count",
       [](auto &f, auto &path) { ndx_put16(f, static_cast<size_t>(path[2]) * 512, -1); }},
      {"inner key count above keys_per_block",
       [](auto &f, auto &path) { ndx_put16(f, static_cast<size_t>(path[1]) * 512, 30000); }},
      {"child block past the end of the file",
       [](auto &f, auto &path) { ndx_put32(f, entry_at(path[1], 0), 100000); }, 140},
      {"child block number negative",
       [](auto &f, auto &path) { ndx_put32(f, entry_at(path[1], 0), -7); }},
      {"node pointing at itself",
       [](auto &f, auto &path) { ndx_put32(f, entry_at(path[1], 0), path[1]); }},
      {"node pointing back at the root",
       [](auto &f, auto &path) { ndx_put32(f, entry_at(path[1], 0), path[0]); }},
      {"root block past the end of the file", [](auto &f, auto &) { ndx_put32(f, 0, 5000); }, 140},
      {"root block 0", [](auto &f, auto &) { ndx_put32(f, 0, 0); }},
      {"file cut inside the root block",
       [](auto &f, auto &) { f.resize(static_cast<size_t>(ndx_get32(f, 0)) * 512 + 200); }, 140},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> damaged = good;
    c.damage(damaged, leftmost_path(good));
    exercise(damaged, c.code);
    if (HasFatalFailure()) return;
  }
}

TEST_F(CorruptIndexTest, ALongChainOfInnerNodesStopsAtTheDepthBound) {
  // Forty inner nodes of no key, each with one child: the next one. No node is
  // revisited, but the path would pass any real tree's depth.
  std::vector<uint8_t> damaged = good;
  const int32_t first = static_cast<int32_t>(damaged.size() / 512);
  const int chain = 40;
  damaged.resize(damaged.size() + static_cast<size_t>(chain) * 512, 0);
  for (int i = 0; i < chain; ++i) {
    const int32_t block = first + i;
    ndx_put16(damaged, static_cast<size_t>(block) * 512, 0);
    ndx_put32(damaged, entry_at(block, 0), i + 1 < chain ? block + 1 : leftmost_path(good)[0]);
  }
  ndx_put32(damaged, 0, first);
  ndx_put32(damaged, 4, first + chain);
  exercise(damaged);
}

TEST_F(CorruptIndexTest, AHeaderChangedByAnotherWriterIsNotTrusted) {
  ASSERT_GE(table_open("t"), 0);
  const int ix = index_open("T");
  ASSERT_GE(ix, 0);
  ASSERT_EQ(go_top(), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  // Someone rewrites the header with another node layout and a new count.
  std::vector<uint8_t> file = read_file("T.NDX");
  ndx_put16(file, 18, 200);
  ndx_put32(file, 280, ndx_get32(file, 280) + 1);
  write_file("T.NDX", file);
  log.clear();
  EXPECT_EQ(go_top(), -1);
  EXPECT_TRUE(log.only_error(320));
  EXPECT_EQ(index_record(ix)->locked, 0);
  EXPECT_EQ(ndx_group_length(index_record(ix)), kGroupLength);
}

// The update count is a 32-bit counter that only has to change: a file whose
// count stands at the largest value (any file may) goes round to the
// smallest with the next change, and both the change and a rebuild work.
TEST_F(CorruptIndexTest, AnUpdateCountAtItsLargestValueGoesRound) {
  struct Case {
    const char *what;
    std::function<int()> change;
  };
  const Case cases[] = {
      {"append", [this] { return append({"K000"}); }},
      {"rebuild", [] { return index_rebuild(-1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = good;
    ndx_put32(file, 280, INT32_MAX);
    write_file("T.NDX", file);
    ASSERT_GE(table_open("t"), 0);
    const int ix = index_open("T");
    ASSERT_GE(ix, 0);
    log.clear();
    EXPECT_EQ(c.change(), 0);
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(table_unlock(-1), 0);
    EXPECT_TRUE(problems(ix, 0).empty());
    testing::close_all_tables();
    EXPECT_EQ(ndx_get32(read_file("T.NDX"), 280), INT32_MIN);
  }
}

}  // namespace
}  // namespace tabula
