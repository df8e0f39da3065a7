// Key maintenance: splits, new roots, separators, removal up to an empty root,
// duplicates and unique indexes, and a randomized run checked against a model.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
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
using testing::read_file;

// One node of an index file as written: key count, and each entry's child,
// record number and key.
struct Node {
  int count;
  std::vector<int32_t> child, recno;
  std::vector<std::string> key;
};

Node read_node(const std::vector<uint8_t> &file, int block, int key_length) {
  const int group = key_length + key_length % 2 + 8;
  const size_t base = static_cast<size_t>(block) * 512;
  Node n;
  n.count = ndx_get16(file, base);
  for (int i = 0; i <= n.count && i < 50; ++i) {
    const size_t e = base + 4 + static_cast<size_t>(i * group);
    n.child.push_back(ndx_get32(file, e));
    n.recno.push_back(ndx_get32(file, e + 4));
    n.key.emplace_back(reinterpret_cast<const char *>(file.data() + e + 8),
                       static_cast<size_t>(key_length));
  }
  return n;
}

std::string padded(const std::string &key, size_t length) {
  std::string k = key;
  k.resize(length, ' ');
  return k;
}

class KeyMaintenanceTest : public IndexTest {};

TEST_F(KeyMaintenanceTest, TheFiftyFirstKeySplitsTheLeafInHalvesUnderANewRoot) {
  struct Case {
    const char *what;
    char key;
    int lower_count, upper_count;
  };
  for (const Case &c : {Case{"lowest key goes to the new lower leaf", ' ', 26, 25},
                        Case{"highest key stays in the old upper leaf", '~', 25, 26}}) {
    SCOPED_TRACE(c.what);
    make_table("t", {{"CODE", 'C', 1, 0}});
    const int ix = open_empty_index("T.NDX", {"CODE", 1});  // 50 keys per node
    ASSERT_EQ(index_record(ix)->header[14], 50);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(append({std::string(1, static_cast<char>('A' + i))}), 0);
    ASSERT_EQ(ndx_root_block(index_record(ix)), 1);
    ASSERT_EQ(append({std::string(1, c.key)}), 0);
    ASSERT_EQ(table_unlock(-1), 0);

    const std::vector<uint8_t> file = read_file("T.NDX");
    EXPECT_EQ(ndx_get32(file, 0), 3);  // root_block
    EXPECT_EQ(ndx_get32(file, 4), 4);  // next_block
    const Node lower = read_node(file, 2, 1);
    const Node upper = read_node(file, 1, 1);
    const Node root = read_node(file, 3, 1);
    EXPECT_EQ(lower.count, c.lower_count);
    EXPECT_EQ(upper.count, c.upper_count);
    EXPECT_EQ(lower.key[lower.count - 1], "Y");  // the 25th lowest of the 50
    EXPECT_EQ(upper.key[0], "Z");
    EXPECT_EQ(root.count, 1);
    EXPECT_EQ(root.child[0], 2);
    EXPECT_EQ(root.key[0], "Y");  // the greatest key of the new leaf
    EXPECT_EQ(root.recno[0], 0);
    EXPECT_EQ(root.child[1], 1);
    EXPECT_EQ(c.key == ' ' ? lower.key[0] : upper.key[upper.count - 1], std::string(1, c.key));
    EXPECT_TRUE(problems(ix).empty());
    testing::close_all_tables();
  }
}

TEST_F(KeyMaintenanceTest, EqualKeysStayInRecordNumberOrder) {
  make_table("t", {{"CODE", 'C', 4, 0}});
  const int ix = open_empty_index("T.NDX", {"CODE", 4});
  for (const char *k : {"A", "B", "A", "B", "A", "B"}) ASSERT_EQ(append({k}), 0);
  ASSERT_EQ(rewrite(4, "CODE", "A"), 0);  // lands between records 3 and 5
  ASSERT_EQ(rewrite(1, "CODE", "B"), 0);  // lands before records 2, 6
  std::vector<std::pair<std::string, int32_t>> expected = {{"A   ", 3}, {"A   ", 4}, {"A   ", 5},
                                                           {"B   ", 1}, {"B   ", 2}, {"B   ", 6}};
  EXPECT_EQ(walk(ix), expected);
  EXPECT_TRUE(problems(ix).empty());
}

TEST_F(KeyMaintenanceTest, ExistingEntriesAndMissingOnesChangeNothing) {
  make_table("t", {{"CODE", 'C', 4, 0}});
  const int ix = open_empty_index("T.NDX", {"CODE", 4});
  ASSERT_EQ(append({"AAAA"}), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  const int32_t count = ndx_update_count(index_record(ix));
  EXPECT_EQ(index_add_key(ix, "AAAA", 1), 2);
  EXPECT_EQ(I3REMOVE(ix, "AAAB", 1), 1);
  EXPECT_EQ(I3REMOVE(ix, "AAAA", 2), 1);
  EXPECT_EQ(ndx_update_count(index_record(ix)), count);
  ASSERT_EQ(index_unlock(ix), 0);
  EXPECT_EQ(ndx_get32(read_file("T.NDX"), 280), count);

  // The record layer reports an entry that is already there for a new record.
  ASSERT_EQ(index_add_key(ix, "BBBB", 2), 0);
  log.clear();
  EXPECT_EQ(append({"BBBB"}), -1);
  EXPECT_TRUE(log.only_error(330));
}

TEST_F(KeyMaintenanceTest, RemovalsKeepSeparatorsAndEmptiedLeavesLeaveTheirParent) {
  make_table("t", {{"CODE", 'C', 40, 0}});
  const int ix = open_empty_index("T.NDX", {"CODE", 40});  // 10 keys per node
  for (int i = 0; i <= 10; ++i) ASSERT_EQ(append({"K" + std::to_string(10 + i)}), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  std::vector<uint8_t> file = read_file("T.NDX");
  ASSERT_EQ(ndx_get32(file, 0), 3);
  Node root = read_node(file, 3, 40);
  ASSERT_EQ(root.count, 1);
  EXPECT_EQ(root.key[0], padded("K14", 40));
  EXPECT_EQ(read_node(file, 2, 40).count, 5);

  // The greatest key of the lower leaf goes: the root's separator follows.
  ASSERT_EQ(rewrite(5, "CODE", "Z5"), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  file = read_file("T.NDX");
  root = read_node(file, 3, 40);
  EXPECT_EQ(root.key[0], padded("K13", 40));
  EXPECT_TRUE(problems(ix).empty());

  // The rest of it goes: its entry leaves the root, which keeps one child.
  for (int r = 1; r <= 4; ++r)
    ASSERT_EQ(I3REMOVE(ix, padded("K" + std::to_string(9 + r), 40).c_str(), r), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  file = read_file("T.NDX");
  root = read_node(file, 3, 40);
  EXPECT_EQ(root.count, 0);
  EXPECT_EQ(root.child[0], 1);
  EXPECT_TRUE(problems(ix, 0).empty());
  ASSERT_EQ(seek_text("K15"), 1);
  EXPECT_EQ(record_number(), 6);
}

TEST_F(KeyMaintenanceTest, RemovingTheOnlyKeyLeavesAnEmptyRootLeaf) {
  make_table("t", {{"CODE", 'C', 4, 0}});
  const int ix = open_empty_index("T.NDX", {"CODE", 4});
  ASSERT_EQ(append({"ONLY"}), 0);
  EXPECT_EQ(I3REMOVE(ix, "ONLY", 1), 0);
  EXPECT_EQ(seek_text("ONLY"), 3);
  EXPECT_EQ(index_top(ix), 3);
  ASSERT_EQ(table_unlock(-1), 0);
  const Node root = read_node(read_file("T.NDX"), 1, 4);
  EXPECT_EQ(root.count, 0);
  EXPECT_EQ(root.child[0], 0);
}

class UniqueTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    make_table("t", {{"CODE", 'C', 4, 0}, {"NAME", 'C', 4, 0}});
    unique = open_empty_index("U.NDX", {"CODE", 4, false, 'C', true});
    plain = open_empty_index("P.NDX", {"NAME", 4});  // first in the list
    ASSERT_EQ(append({"AAAA", "N1"}), 0);
    ASSERT_EQ(append({"BBBB", "N2"}), 0);
  }
  void TearDown() override {
    workspace.unique_error = 0;
    IndexTest::TearDown();
  }
  int unique = -1, plain = -1;
};

TEST_F(UniqueTest, ADuplicateIsNotAddedAndTheRecordStaysOutOfTheIndex) {
  EXPECT_EQ(index_add_key(unique, "AAAA", 3), 1);
  ASSERT_EQ(append({"AAAA", "N3"}), 0);  // unique_error 0: the write goes on
  EXPECT_EQ(record_count(), 3);
  const auto in_unique = walk(unique);
  ASSERT_EQ(in_unique.size(), 2u);
  EXPECT_EQ(walk(plain).size(), 3u);
  EXPECT_TRUE(problems(unique).empty());  // a unique index may leave duplicates out
  EXPECT_TRUE(problems(plain).empty());
}

TEST_F(UniqueTest, WithUniqueErrorSetADuplicateFailsTheWriteAndIsUndone) {
  workspace.unique_error = 1;
  log.clear();
  EXPECT_EQ(append({"AAAA", "N3"}), -3);
  EXPECT_TRUE(log.only_error(340));
  EXPECT_EQ(record_count(), 2);
  EXPECT_EQ(walk(plain).size(), 2u);  // the key added to the index before it was removed

  log.clear();
  EXPECT_EQ(rewrite(2, "CODE", "AAAA"), -3);
  EXPECT_TRUE(log.only_error(340));
  const std::vector<std::pair<std::string, int32_t>> expected = {{"AAAA", 1}, {"BBBB", 2}};
  EXPECT_EQ(walk(unique), expected);
  // The stored record is unchanged, so the old keys are the right ones.
  table_unlock(-1);
  ASSERT_EQ(record_go(2), 0);
  EXPECT_EQ(std::string(field_text(f4ref("CODE"))), "BBBB");
  EXPECT_TRUE(problems(unique).empty());
  EXPECT_TRUE(problems(plain).empty());
}

// Appends, key rewrites and removals in random order, checked after each batch
// against a sorted model of (key, record number) and by the tree check.
TEST_F(KeyMaintenanceTest, RandomChangesKeepTheTreeEqualToASortedModel) {
  struct Layout {
    const char *what;
    int width;
  };
  for (const Layout &layout : {Layout{"10 keys per node", 40}, Layout{"36 keys per node", 6}}) {
    SCOPED_TRACE(layout.what);
    make_table("r", {{"CODE", 'C', layout.width, 0}});
    const int ix = open_empty_index("R.NDX", {"CODE", layout.width});
    const size_t width = static_cast<size_t>(layout.width);
    std::mt19937 random(20240611u + static_cast<unsigned>(layout.width));
    auto random_key = [&] {
      // A narrow range, so that many records share a key.
      return "K" + std::to_string(std::uniform_int_distribution<int>(100, 400)(random));
    };
    std::set<std::pair<std::string, int32_t>> model;
    std::vector<std::string> stored;  // key of record i + 1
    std::vector<int32_t> removed;     // records whose entry was taken out

    auto check = [&](const char *when) {
      SCOPED_TRACE(when);
      const std::vector<std::pair<std::string, int32_t>> expected(model.begin(), model.end());
      ASSERT_EQ(walk(ix), expected);
      const auto found = problems(ix, removed.empty() ? kCheckRecords : 0);
      ASSERT_TRUE(found.empty()) << found.front();
    };

    for (int batch = 0; batch < 30; ++batch) {
      for (int op = 0; op < 100; ++op) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        if (kind < 4 || stored.empty()) {
          const std::string key = random_key();
          ASSERT_EQ(append({key}), 0);
          stored.push_back(padded(key, width));
          model.insert({stored.back(), static_cast<int32_t>(stored.size())});
        } else if (kind < 8) {
          const int r =
              std::uniform_int_distribution<int>(1, static_cast<int>(stored.size()))(random);
          if (std::find(removed.begin(), removed.end(), r) != removed.end()) continue;
          const std::string key = random_key();
          ASSERT_EQ(rewrite(r, "CODE", key), 0);
          model.erase({stored[r - 1], r});
          stored[r - 1] = padded(key, width);
          model.insert({stored[r - 1], r});
        } else if (kind == 8) {
          const int r =
              std::uniform_int_distribution<int>(1, static_cast<int>(stored.size()))(random);
          if (std::find(removed.begin(), removed.end(), r) != removed.end()) continue;
          ASSERT_EQ(I3REMOVE(ix, stored[r - 1].c_str(), r), 0);
          model.erase({stored[r - 1], r});
          removed.push_back(r);
        } else if (!removed.empty()) {
          const int r = removed.back();
          removed.pop_back();
          ASSERT_EQ(index_add_key(ix, stored[r - 1].c_str(), r), 0);
          model.insert({stored[r - 1], r});
        }
      }
      // Half the batches end their locked period, so the next reads the file.
      if (batch % 2) {
        ASSERT_EQ(table_unlock(-1), 0);
      }
      check("after a batch");
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(stored.size(), 1000u);

    // Take every entry out again, in random order, down to an empty root leaf.
    std::vector<std::pair<std::string, int32_t>> all(model.begin(), model.end());
    std::shuffle(all.begin(), all.end(), random);
    removed.push_back(0);  // from here on the records are not all present
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(I3REMOVE(ix, all[i].first.c_str(), all[i].second), 0);
      model.erase(all[i]);
      if (i % 250 == 0) check("while emptying");
      if (HasFatalFailure()) return;
    }
    check("emptied");
    ASSERT_EQ(table_unlock(-1), 0);
    const std::vector<uint8_t> file = read_file("R.NDX");
    const Node root = read_node(file, ndx_get32(file, 0), layout.width);
    EXPECT_EQ(root.count, 0);
    EXPECT_EQ(root.child[0], 0);
    EXPECT_EQ(seek_text("K"), 3);
    testing::close_all_tables();
  }
}

}  // namespace
}  // namespace tabula
