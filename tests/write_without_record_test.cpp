// Field writes and clones when the record buffer holds no record of the
// table: after a failed read (a bookmark past the end, delete or recall on the
// end-of-file position), after a move to a bookmark of 0 or less, and after a
// refused append. Nothing is stored then, over the record that was current or
// past the end of the table; a clone appends the buffer as a new last record
// under the count lock; and the next successful move or append makes writes
// reach the file again.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/ndx_format.h"
#include "runtime/runtime.h"
#include "support/test_support.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::EngineTest;
using testing::read_file;

// "T.DBF" of gdCreateStd ("t", 6, 10): ID C 6, AREA N 17.5, PERIMETER N 17.5,
// TEXT C 10.
constexpr size_t kHeader = 32 * 4 + 33;
constexpr size_t kRecord = 1 + 6 + 17 + 17 + 10;

class WriteWithoutRecordTest : public EngineTest {
 protected:
  // Three records "A1".."A3" with TEXT "keep1".."keep3", opened again through
  // gdOpenStd so that this handle holds no lock.
  TableHandle *three_records() {
    TableHandle *h = gdCreateStd("t", 6, 10);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return nullptr;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(gdAddNew(h), 0);
      EXPECT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "ID"), ("A" + std::to_string(i)).c_str()), 0);
      EXPECT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "TEXT"), ("keep" + std::to_string(i)).c_str()),
                0);
    }
    gdClose(h);
    h = gdOpenStd("t", 0, 0);
    EXPECT_NE(h, nullptr);
    return h;
  }
  struct NoRecordCase {
    const char *what;
    std::function<int(TableHandle *)> leave;  // returns the positioning call's result
    int result;
    int error;  // the code reported, or 0
  };
  void writes_are_not_stored(const NoRecordCase &c) {
    TableHandle *h = three_records();
    ASSERT_NE(h, nullptr);
    const int32_t id = gdFieldRef(h, "ID"), area = gdFieldRef(h, "AREA");
    const int32_t text = gdFieldRef(h, "TEXT");
    const auto before = read_file("T.DBF");
    ASSERT_EQ(before.size(), kHeader + 3 * kRecord + 1);
    log.clear();
    EXPECT_EQ(c.leave(h), c.result);
    if (c.error != 0) {
      EXPECT_TRUE(log.only_error(c.error));
    } else {
      EXPECT_TRUE(log.messages.empty());
    }
    log.clear();

    EXPECT_EQ(gdSetFieldValueStr(h, id, "X9"), 0);
    EXPECT_EQ(gdSetFieldValueDouble(h, area, 1.5), 0);
    EXPECT_EQ(gdSetFieldValueLong(h, gdFieldRef(h, "PERIMETER"), 7), 0);
    EXPECT_EQ(gdSetFieldValueChar(h, text, 'Z'), 0);
    EXPECT_EQ(read_file("T.DBF"), before);
    EXPECT_EQ(gdReccount(h), 3);
    EXPECT_TRUE(log.messages.empty());

    // The clone is an append: record 4, then the marker, nothing beyond.
    EXPECT_EQ(gdClone(h), 0);
    EXPECT_EQ(gdRecno(h), 4);
    EXPECT_EQ(gdReccount(h), 4);
    const auto cloned = read_file("T.DBF");
    ASSERT_EQ(cloned.size(), kHeader + 4 * kRecord + 1);
    EXPECT_EQ(cloned.back(), 0x1A);
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 1, cloned.begin()));
    EXPECT_EQ(stored_record(cloned, 4)[0], ' ');  // a live record, not the marker
    EXPECT_STREQ(gdFieldValueStrTrimmed(h, id), "X9");

    // A move to a record makes writes reach it again.
    ASSERT_EQ(gdSetBookmark(h, 2), 0);
    EXPECT_EQ(gdSetFieldValueStr(h, text, "changed"), 0);
    const auto after = read_file("T.DBF");
    EXPECT_EQ(stored_record(after, 2).substr(1, 6), "A2    ");
    EXPECT_EQ(stored_record(after, 2).substr(41), "changed   ");
    EXPECT_EQ(after.size(), cloned.size());
    EXPECT_TRUE(log.messages.empty());
    gdClose(h);
  }
  void writes_after_refused_append(bool other_process) {
    TableHandle *h = three_records();
    ASSERT_NE(h, nullptr);
    const int32_t id = gdFieldRef(h, "ID"), text = gdFieldRef(h, "TEXT");
    std::unique_ptr<testing::LockHolder> holder;
    TableHandle *other = nullptr;
    if (other_process) {
      holder = std::make_unique<testing::LockHolder>("t", 0);
      ASSERT_TRUE(holder->locked());
    } else {
      other = gdOpenStd("t", 0, 0);
      ASSERT_NE(other, nullptr);
      ASSERT_EQ(gdAddNew(other), 0);  // record 4; the count byte stays held
      ASSERT_EQ(gdSetFieldValueStr(other, gdFieldRef(other, "ID"), "B4"), 0);
    }
    const int count = gdReccount(h);

    ASSERT_EQ(gdGoRecno(h, 2), 0);
    const auto before = read_file("T.DBF");
    log.clear();
    EXPECT_EQ(gdAddNew(h), -2);
    EXPECT_EQ(log.questions_asked, 1);  // "Access denied. Retry?", answered No
    EXPECT_EQ(gdSetFieldValueStr(h, id, "NEW"), 0);
    EXPECT_EQ(gdSetFieldValueStr(h, text, "lost"), 0);
    EXPECT_EQ(read_file("T.DBF"), before);

    ASSERT_EQ(gdGoRecno(h, 2), 0);
    EXPECT_STREQ(gdFieldValueStrTrimmed(h, id), "A2");
    EXPECT_EQ(gdClone(h), -2);
    EXPECT_EQ(gdSetFieldValueStr(h, text, "lost"), 0);
    EXPECT_EQ(read_file("T.DBF"), before);
    EXPECT_EQ(gdReccount(h), count);
    EXPECT_TRUE(log.errors().empty());

    if (other_process) {
      holder->release();
    } else {
      gdClose(other);
    }
    ASSERT_EQ(gdAddNew(h), 0);
    EXPECT_EQ(gdRecno(h), count + 1);
    EXPECT_EQ(gdSetFieldValueStr(h, id, "NEW"), 0);
    const auto after = read_file("T.DBF");
    ASSERT_EQ(after.size(), kHeader + static_cast<size_t>(count + 1) * kRecord + 1);
    EXPECT_EQ(stored_record(after, count + 1).substr(0, 7), " NEW   ");
    EXPECT_EQ(stored_record(after, 2), stored_record(before, 2));
    gdClose(h);
  }
  static std::string stored_record(const std::vector<uint8_t> &file, int n) {
    const size_t at = kHeader + static_cast<size_t>(n - 1) * kRecord;
    if (file.size() < at + kRecord) return "(missing)";
    return std::string(file.begin() + static_cast<long>(at),
                       file.begin() + static_cast<long>(at + kRecord));
  }
};

// Each way of leaving the buffer without a record, then writes of every kind:
// the file stays as it was. A clone then appends the buffer as record 4,
// followed by the end-of-file marker, and the next move makes writes count.
TEST_F(WriteWithoutRecordTest, WritesAfterAFailedReadOrABookmarkOfZeroAreNotStored) {
  const NoRecordCase cases[] = {
      {"bookmark past the end", [](TableHandle *h) { return gdSetBookmark(h, 5); }, -1, 140},
      {"delete on the end-of-file position",
       [](TableHandle *h) {
         EXPECT_EQ(gdGoBottom(h), 0);
         EXPECT_EQ(gdSkip(h, 1), 3);
         return gdDelete(h);
       },
       -1, 140},
      {"recall on the end-of-file position",
       [](TableHandle *h) {
         EXPECT_EQ(gdGoBottom(h), 0);
         EXPECT_EQ(gdSkip(h, 1), 3);
         return gdRecall(h);
       },
       -1, 140},
      {"bookmark 0 on record 2",
       [](TableHandle *h) {
         EXPECT_EQ(gdGoRecno(h, 2), 0);
         return gdSetBookmark(h, 0);
       },
       1, 0},
      {"bookmark -3 on record 2",
       [](TableHandle *h) {
         EXPECT_EQ(gdGoRecno(h, 2), 0);
         return gdSetBookmark(h, -3);
       },
       1, 0},
  };
  for (const NoRecordCase &c : cases) {
    SCOPED_TRACE(c.what);
    writes_are_not_stored(c);
    testing::close_all_tables();
  }
}

// An append refused because the count byte is held (by another process, or by
// another handle of this process) leaves no record to write: field writes do
// not reach the record that was current, nor does a write after a refused
// clone. Once the count byte is free, the next append and its writes are
// stored.
TEST_F(WriteWithoutRecordTest, WritesAfterARefusedAppendAreNotStored) {
  for (bool other_process : {true, false}) {
    SCOPED_TRACE(other_process ? "count byte held by another process"
                               : "count byte held by another handle");
    writes_after_refused_append(other_process);
    testing::close_all_tables();
  }
}

// A pack leaves the table on the blank end-of-file record numbered 1. A move
// from there that fails before reading anything (the index lock is held
// elsewhere) leaves no record either: a write of a non-key field does not blank
// record 1.
TEST_F(WriteWithoutRecordTest, AFailedMoveAfterAPackLeavesNoRecord) {
  ASSERT_EQ(gdCreate("e", 0, 0, 0), 1);
  TableHandle *h = gdOpen("e", 0, 0);  // with its SECTION+ID index
  ASSERT_NE(h, nullptr);
  const int32_t layer = gdFieldRef(h, "LAYER"), descr = gdFieldRef(h, "DESCR");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(gdAddNew(h), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, layer, "L1"), 0);
  }
  ASSERT_EQ(gdGoTop(h), 0);  // record 1 is read
  ASSERT_EQ(gdPack(h), 0);
  ASSERT_EQ(gdRecno(h), 1);
  ASSERT_NE(gdEof(h), 0);
  const auto before = read_file("E.DBF");

  const int other = file_open("E.NDX", kModeOpen);
  ASSERT_GE(other, 0);
  ASSERT_EQ(lock_range(other, ndx::kIndexLockOffset, ndx::kIndexLockLength, 0), 0);
  log.clear();
  EXPECT_EQ(gdGoTop(h), -2);  // the lock question, answered No
  EXPECT_EQ(log.questions_asked, 1);
  EXPECT_EQ(gdSetFieldValueStr(h, descr, "lost"), 0);
  EXPECT_EQ(read_file("E.DBF"), before);
  unlock_range(other, ndx::kIndexLockOffset, ndx::kIndexLockLength);
  file_close(other);

  ASSERT_EQ(gdGoTop(h), 0);
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, layer), "L1");
  EXPECT_STREQ(gdFieldValueStrTrimmed(h, descr), "");
  gdClose(h);
}

}  // namespace
}  // namespace tabula
