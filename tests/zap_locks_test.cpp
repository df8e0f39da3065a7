// The locks after a zap that has nothing to remove: like every other zap it
// gives up the whole table and the index locks, so other processes can write
// and append at once, and the table and its position stay as they were.
#include <cstring>
#include <functional>
#include <string>

#include "index/ndx_format.h"
#include "runtime/runtime.h"
#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;

// Whether the byte range can be locked from another descriptor of the file
// (locks belong to descriptors, so this handle's locks would refuse it).
bool free_for_others(const char *file, int64_t first, int64_t length) {
  const int other = file_open(file, kModeOpen);
  if (other < 0) return false;
  const int r = lock_range(other, first, length, 0);
  if (r == 0) unlock_range(other, first, length);
  file_close(other);
  return r == 0;
}

TEST_F(EngineTest, ZapWithNothingToRemoveGivesUpItsLocks) {
  struct Case {
    const char *what;
    int records;
    std::function<int(TableHandle *)> zap;
  };
  const Case cases[] = {
      {"gdEmpty of an empty table", 0, [](TableHandle *h) { return gdEmpty(h); }},
      {"gdEmpty of a table just emptied", 2,
       [](TableHandle *h) {
         EXPECT_EQ(gdEmpty(h), 0);
         return gdEmpty(h);
       }},
      {"a zap of records past the end", 3, [](TableHandle *) { return table_zap(5, 9); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(gdCreate("t", 0, 0, 0), 1);
    TableHandle *h = gdOpen("t", 0, 0);  // with its SECTION+ID index
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < c.records; ++i) ASSERT_EQ(gdAddNew(h), 0);
    if (c.records > 0) {
      ASSERT_EQ(gdGoRecno(h, 1), 0);
    }
    const int recno = gdRecno(h);
    const auto before = read_file("T.DBF");
    log.clear();

    EXPECT_EQ(c.zap(h), 0);
    EXPECT_TRUE(log.messages.empty());
    const DatabaseArea *a = area_record(h->area);
    EXPECT_EQ(a->lock_state, -1);
    EXPECT_EQ(a->locked_record, 0);
    if (std::strcmp(c.what, "a zap of records past the end") == 0) {
      EXPECT_EQ(read_file("T.DBF"), before);
      EXPECT_EQ(gdRecno(h), recno);
    }
    {
      // Another process takes the whole table at once, and the index lock is
      // free for another descriptor: nothing of this handle's is left held.
      testing::LockHolder table("t", -1);
      EXPECT_TRUE(table.locked());
    }
    EXPECT_TRUE(free_for_others("T.NDX", ndx::kIndexLockOffset, ndx::kIndexLockLength));
    const int count = gdReccount(h);
    EXPECT_EQ(gdAddNew(h), 0);  // and this handle goes on appending
    EXPECT_EQ(gdReccount(h), count + 1);
    EXPECT_EQ(sleeps, 0);
    gdClose(h);
  }
}

}  // namespace
}  // namespace tabula
