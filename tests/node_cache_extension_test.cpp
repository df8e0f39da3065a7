// tabula_set_node_cache: index nodes kept in memory, read from there by seeks
// and skips for as long as the index is unchanged, and no longer once another
// process changed it.
#include <gtest/gtest.h>
#if TABULA_TESTS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "tabula32.h"

namespace tabula {
namespace {

constexpr int32_t kEntryBytes = 528;
constexpr int kRecords = 3000;  // a tree of three levels

// Node reads from any index file: 512 bytes from a block past the header.
int64_t g_node_reads = 0;
int64_t counting_read_at(int fd, void *buffer, int64_t count, int64_t offset) {
  if (count == 512 && offset >= 512 && offset % 512 == 0) ++g_node_reads;
  return platform_default_ops().read_at(fd, buffer, count, offset);
}

// The ID of element i, blank-padded to the field's 10 characters, so that
// "W" + id is a full key.
std::string id_of(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "E%-9d", (i * 7919) % 100000);
  return id;
}

class NodeCacheTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    EngineTest::TearDown();
    tabula_set_node_cache(testing::suite_node_cache_bytes());
  }

  // ELEMENTS with kRecords elements in section "W" under its "SECTION+ID"
  // index, built at gdEndPopulate.
  TableHandle *make_elements() {
    if (gdCreate("ELEMENTS", 0, 0, 0) != 1) return nullptr;
    TableHandle *h = gdOpen("ELEMENTS", 0, 0);
    if (h == nullptr) return nullptr;
    const int32_t section = gdFieldRef(h, "SECTION"), id = gdFieldRef(h, "ID");
    if (gdStartPopulate(h) < 0) return nullptr;
    for (int i = 0; i < kRecords; ++i) {
      if (gdAddNew(h) != 0 || gdSetFieldValueStr(h, section, "W") != 0 ||
          gdSetFieldValueStr(h, id, id_of(i).c_str()) != 0)
        return nullptr;
    }
    if (gdEndPopulate(h) < 0) return nullptr;
    return h;
  }

  // Seeks every element's key; returns how many were found on their record.
  int seek_all(TableHandle *h) {
    int found = 0;
    for (int i = 0; i < kRecords; ++i) {
      const std::string key = "W" + id_of(i);
      if (gdSeekStr(h, key.c_str()) == 1 && gdRecno(h) == i + 1) ++found;
    }
    return found;
  }
};

// The size in use is a power-of-two count of 528-byte entries, at most what
// was asked; below one entry there is no cache; a negative size is refused.
TEST_F(NodeCacheTest, SizeInUseIsAPowerOfTwoEntriesWithinTheBytesAsked) {
  struct Case {
    int32_t bytes;
    int32_t result;
  };
  const Case cases[] = {
      {-1, -2},
      {0, 0},
      {kEntryBytes - 1, 0},
      {kEntryBytes, kEntryBytes},
      {3 * kEntryBytes, 2 * kEntryBytes},
      {1 << 20, 1024 * kEntryBytes},
  };
  for (const Case &c : cases) EXPECT_EQ(tabula_set_node_cache(c.bytes), c.result) << c.bytes;
}

// With the cache, the tree that gdEndPopulate or gdReindex wrote is kept as it
// was written, and seeks over all keys read no node from the file; without it,
// or after the cache was replaced, they do. The results are the same.
TEST_F(NodeCacheTest, SeeksAfterABuildReadTheirNodesFromTheCache) {
  struct Case {
    const char *name;
    int32_t cache_bytes;
    bool replace_after_build;  // a new cache holds nothing yet
    bool reads_expected;
  };
  const Case cases[] = {
      {"no cache", 0, false, true},
      {"cache", 4 << 20, false, false},
      {"cache replaced after the build", 4 << 20, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(tabula_set_node_cache(c.cache_bytes), 0);
    TableHandle *h = make_elements();
    ASSERT_NE(h, nullptr);
    ASSERT_GE(gdReindex(h), 0);
    if (c.replace_after_build) {
      ASSERT_GT(tabula_set_node_cache(c.cache_bytes), 0);
    }
    g_node_reads = 0;
    platform_ops().read_at = counting_read_at;
    EXPECT_EQ(seek_all(h), kRecords);
    platform_ops() = platform_default_ops();
    EXPECT_EQ(g_node_reads > 0, c.reads_expected) << g_node_reads;
    EXPECT_EQ(tabula_check_index(h, 1, nullptr, nullptr), 0);
    gdClose(h);
  }
}

#if TABULA_TESTS_POSIX  // fork(): the Windows build has its own process tests
// Another process changes the index (its update count moves): the nodes kept
// from before are not used again, the next seek reads the tree from the file
// and finds the other process's key, and the old keys stay found.
TEST_F(NodeCacheTest, NodesKeptBeforeAnotherProcessChangedTheIndexAreNotUsed) {
  ASSERT_GT(tabula_set_node_cache(1 << 20), 0);
  TableHandle *h = make_elements();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(seek_all(h), kRecords);

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Keys in front of every existing one, so that the first leaf splits.
    TableHandle *other = gdOpen("ELEMENTS", 0, 0);
    if (other == nullptr) _exit(10);
    const int32_t section = gdFieldRef(other, "SECTION"), id = gdFieldRef(other, "ID");
    for (int i = 0; i < 40; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "A%04d", i);
      if (gdAddNew(other) != 0 || gdSetFieldValueStr(other, section, "W") != 0 ||
          gdSetFieldValueStr(other, id, text) != 0)
        _exit(11);
    }
    gdClose(other);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  g_node_reads = 0;
  platform_ops().read_at = counting_read_at;
  EXPECT_EQ(gdSeekStr(h, "WA0039     "), 1);
  platform_ops() = platform_default_ops();
  EXPECT_GT(g_node_reads, 0);
  EXPECT_EQ(gdRecno(h), kRecords + 40);
  EXPECT_EQ(gdGoTop(h), 0);
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, gdFieldRef(h, "ID")), "A0000");
  EXPECT_EQ(seek_all(h), kRecords);
  EXPECT_EQ(tabula_check_index(h, 1, nullptr, nullptr), 0);
  gdClose(h);
}
#endif  // TABULA_TESTS_POSIX

}  // namespace
}  // namespace tabula
