// NDX files: header checks at open, the key type checks, names, select and
// close, and the update counter as the file shows it after an unlock.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "index/index.h"
#include "support/fault_plan.h"
#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "table/table.h"

namespace tabula {
namespace {

using testing::IndexTest;
using testing::ndx_get16;
using testing::ndx_get32;
using testing::ndx_put16;
using testing::NdxLayout;
using testing::read_file;
using testing::write_file;

// Entries of the index pool in use (capacity less the free chain).
int indexes_in_use() {
  // Free entries form a chain that starts at free_head and ends at a value not below the capacity.
  // With a capacity of 8 and 6 entries on the chain, the result is 2.
  const PoolHeader *h = pool_header(workspace.indexes);
  int free_entries = 0;
  // The bound on free_entries ends the walk even if the chain loops back on itself. The count then
  // stops at capacity + 1 and the function returns -1, which no intact pool gives.
  for (int i = h->free_head; i < h->capacity && free_entries <= h->capacity;
       i = *reinterpret_cast<const int32_t *>(pool_links(workspace.indexes, i)))
    ++free_entries;
  return h->capacity - free_entries;
}

// Every test starts with an open table that has one field of each type, so that a bare field name
// serves as a character, numeric, date or logical key expression.
class IndexFileTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    table = make_table(
        "parts",
        {{"CODE", 'C', 10, 0}, {"QTY", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}});
  }
  int table = -1;
};

TEST_F(IndexFileTest, OpenRejectsHeadersOutsideTheLimitsAndLeavesNothingBehind) {
  // Each damage function edits the bytes of a valid empty index for a 10-byte CODE key, so the
  // header is wrong only where the case makes it so.
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
    int code;
  };
  // The offsets are those of the header: key length at 12, keys per block at 14, group length at
  // 18. A group holds the key and 8 bytes for child and record number, so 17 is one short of 10 +
  // 8.
  const std::vector<Case> cases = {
      {"key length 0", [](auto &b) { ndx_put16(b, 12, 0); }, 320},
      {"key length 101", [](auto &b) { ndx_put16(b, 12, 101); }, 320},
      {"keys per block 3", [](auto &b) { ndx_put16(b, 14, 3); }, 320},
      {"keys per block 51", [](auto &b) { ndx_put16(b, 14, 51); }, 320},
      {"group length below key length + 8", [](auto &b) { ndx_put16(b, 18, 17); }, 320},
      // 4 entries of 200 bytes do not fit in a node.
      {"entries larger than a node",
       [](auto &b) {
         ndx_put16(b, 14, 4);
         ndx_put16(b, 18, 200);
       },
       320},
      {"file shorter than the header", [](auto &b) { b.resize(200); }, 140},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NdxLayout layout{"CODE", 10};
    // The image is built anew for each case, otherwise the damage of one case would carry over
    // into the next.
    std::vector<uint8_t> bytes = testing::empty_ndx_bytes(layout);
    c.damage(bytes);
    write_file("BAD.NDX", bytes);
    log.clear();
    // Taken before the open, so that the comparison below shows a pool entry claimed by the failed
    // open was given back.
    const int before = indexes_in_use();
    EXPECT_EQ(index_open("bad"), -1);
    EXPECT_TRUE(log.only_error(c.code));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("BAD.NDX"), std::string::npos);
    EXPECT_EQ(indexes_in_use(), before);
    EXPECT_EQ(area_record(table)->first_index, -1);
  }
}

TEST_F(IndexFileTest, OpenChecksTheKeyTypeAgainstTheHeader) {
  struct Case {
    const char *what;
    NdxLayout layout;
    int code;
  };
  // The expression decides the key's type and length, and the header has to agree. CODE is 10
  // wide, so a header length of 12 gives 360. A logical key gets its own code, 350, although its
  // length of 1 matches.
  const std::vector<Case> cases = {
      {"character key of 10 bytes, header says 12", {"CODE", 12}, 360},
      {"character key in a numeric-key file", {"CODE", 10, true, 'F'}, 360},
      {"logical key", {"OK", 1}, 350},
      {"numeric key whose header length is not 8", {"QTY", 10, true, 'F'}, 360},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_empty_ndx("K.NDX", c.layout);
    log.clear();
    const int before = indexes_in_use();
    EXPECT_EQ(index_open("K"), -1);
    EXPECT_TRUE(log.only_error(c.code)) << (log.errors().empty() ? "" : log.errors()[0]);
    EXPECT_EQ(indexes_in_use(), before);
  }
  // A numeric or date key is accepted whatever numeric_key says.
  log.clear();
  testing::write_empty_ndx("Q.NDX", {"QTY", 8, false, 'F'});
  const int q = index_open("Q");
  ASSERT_GE(q, 0);
  // The type comes from the expression: QTY is numeric, so key_type is 'N' although the layout was
  // given 'F'.
  EXPECT_EQ(index_record(q)->key_type, 'N');
  testing::write_empty_ndx("D.NDX", {"BORN", 8, true, 'D'});
  const int d = index_open("D");
  ASSERT_GE(d, 0);
  EXPECT_EQ(index_record(d)->key_type, 'D');
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(IndexFileTest, AnUnterminatedExpressionFieldIsReadOnlyToItsEnd) {
  NdxLayout layout{"CODE", 10};
  std::vector<uint8_t> bytes = testing::empty_ndx_bytes(layout);
  // The expression field is 256 bytes from offset 24. "CODE" fills 24 to 27 and the blanks 28 to
  // 279, which leaves no terminating zero. A read that ran on would take in the 'X' at 280, and
  // the expression would no longer be plain CODE.
  std::memset(bytes.data() + 24 + 4, ' ', 252);  // "CODE" and blanks up to offset 280
  bytes[280] = 'X';                              // update_count right after the field
  write_file("U.NDX", bytes);
  const int ref = index_open("U");
  ASSERT_GE(ref, 0);
  EXPECT_EQ(index_record(ref)->key_type, 'C');
}

TEST_F(IndexFileTest, NamesAreCompletedAndFoundOnlyWhole) {
  // One file name is the beginning of the other, so a lookup that compared only a prefix could
  // return the wrong index.
  testing::write_empty_ndx("CODES.NDX", {"CODE", 10});
  testing::write_empty_ndx("CODES.NDXA", {"CODE", 10});
  const int a = index_open("codes");
  ASSERT_GE(a, 0);
  EXPECT_STREQ(index_name(a), "CODES.NDX");
  EXPECT_EQ(index_find_open("CODES"), a);
  EXPECT_EQ(index_find_open("codes.ndx"), a);
  const int b = index_open("codes.ndxa");
  ASSERT_GE(b, 0);
  EXPECT_EQ(index_find_open("CODES"), a);  // "CODES.NDXA" merely begins with it
  EXPECT_EQ(index_find_open("codes.ndxa"), b);
  // CODE is completed to CODE.NDX, which is not open, although CODES.NDX begins with the same
  // letters.
  EXPECT_EQ(index_find_open("CODE"), -1);
}

TEST_F(IndexFileTest, OpenLinksAtTheFrontAndSelectsOnlyIndexesOfTheArea) {
  testing::write_empty_ndx("A.NDX", {"CODE", 10});
  testing::write_empty_ndx("B.NDX", {"CODE", 10});
  const int a = index_open("A");
  const int b = index_open("B");
  DatabaseArea *area = area_record(table);
  EXPECT_EQ(area->first_index, b);
  EXPECT_EQ(index_next_in_area(b), a);
  EXPECT_EQ(area->controlling_index, b);  // the newest open controls

  // The new table becomes the selected one, so C is opened in its area and not in that of the
  // first table.
  const int other = make_table("other", {{"CODE", 'C', 10, 0}});
  testing::write_empty_ndx("C.NDX", {"CODE", 10});
  const int c = index_open("C");
  ASSERT_GE(c, 0);
  table_select(table);
  // index_select returns the index that was controlling before the call. The three calls therefore
  // give b, then a, then -1, because selecting c left no index in control.
  EXPECT_EQ(index_select(a), b);
  EXPECT_EQ(area_record(table)->controlling_index, a);
  EXPECT_EQ(index_select(c), a);  // another area's index: none
  EXPECT_EQ(area_record(table)->controlling_index, -1);
  EXPECT_EQ(index_select(b), -1);
  table_select(other);
  // Selecting among the first table's indexes did not disturb the controlling index of the other
  // area.
  EXPECT_EQ(area_record(other)->controlling_index, c);
}

TEST_F(IndexFileTest, CloseUnlinksAndRefusesWhatIsNotOpen) {
  testing::write_empty_ndx("A.NDX", {"CODE", 10});
  testing::write_empty_ndx("B.NDX", {"CODE", 10});
  const int a = index_open("A");
  const int b = index_open("B");
  EXPECT_EQ(index_close(b), 0);  // the first of the list and controlling
  EXPECT_EQ(area_record(table)->first_index, a);
  // Index a is still open but is not promoted: closing the controlling index leaves the area
  // without one.
  EXPECT_EQ(area_record(table)->controlling_index, -1);
  log.clear();
  // A reference that has already been closed is refused with the same code as -1, which never
  // named an index.
  EXPECT_EQ(index_close(b), -1);
  EXPECT_TRUE(log.only_error(310));
  log.clear();
  EXPECT_EQ(index_close(-1), -1);
  EXPECT_TRUE(log.only_error(310));
  EXPECT_EQ(index_close(a), 0);
  EXPECT_EQ(area_record(table)->first_index, -1);
}

TEST_F(IndexFileTest, UnlockWritesTheHeaderWithTheCounterRaisedOncePerLockedPeriod) {
  testing::write_empty_ndx("A.NDX", {"CODE", 10});
  const int a = index_open("A");
  ASSERT_EQ(append({"K1"}), 0);
  ASSERT_EQ(append({"K2"}), 0);  // the same locked period: count byte and index lock held
  EXPECT_EQ(index_record(a)->locked, -1);
  // Nothing reached the file yet.
  EXPECT_EQ(ndx_get32(read_file("A.NDX"), 280), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  EXPECT_EQ(index_record(a)->locked, 0);
  std::vector<uint8_t> file = read_file("A.NDX");
  EXPECT_EQ(ndx_get32(file, 280), 1);
  // Block 1 starts at offset 512 with its key count. The first entry follows 4 bytes later, with
  // child and record number ahead of the key, hence 512 + 4 + 8 below.
  EXPECT_EQ(ndx_get16(file, 512), 2);  // the root leaf holds both keys
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data()) + 512 + 4 + 8, 2), "K1");

  ASSERT_EQ(append({"K3"}), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  // Two appends in the first period raised the counter by one, and the single append in the second
  // raised it by one more, giving 2.
  EXPECT_EQ(ndx_get32(read_file("A.NDX"), 280), 2);
  // A period without a change leaves the header alone.
  ASSERT_EQ(index_top(a), 0);
  ASSERT_EQ(index_unlock(a), 0);
  EXPECT_EQ(ndx_get32(read_file("A.NDX"), 280), 2);
}

TEST_F(IndexFileTest, OpeningEvaluatesOnABlankRecordAndKeepsTheBuffer) {
  ASSERT_EQ(append({"FIRST"}), 0);
  ASSERT_EQ(record_go(1), 0);
  // The record in the buffer now differs from the stored one, and opening the index has to blank
  // that same buffer to evaluate the key.
  std::memcpy(field_pointer_for_write(f4ref("CODE")), "CHANGED   ", 10);
  testing::write_empty_ndx("A.NDX", {"CODE", 10});
  ASSERT_GE(index_open("A"), 0);
  // The buffer is back as it was, without the record having been read again by the test.
  EXPECT_EQ(std::string(field_text(f4ref("CODE"))), "CHANGED   ");
  // The pending change was written before the buffer was blanked.
  ASSERT_EQ(record_go(1), 0);
  EXPECT_EQ(std::string(field_text(f4ref("CODE"))), "CHANGED   ");
}

TEST_F(IndexFileTest, ATableClosesEvenWhenItsIndexCannotBeWrittenBack) {
  testing::write_empty_ndx("A.NDX", {"CODE", 10});
  const int a = index_open("A");
  ASSERT_EQ(append({"K1"}), 0);  // a changed node and header, not yet written
  const int before = indexes_in_use();
  {
    // The fault is aimed at the index file's own handle, so writes to the table file are not its
    // target. The handle is read here because the close gives up the index record.
    testing::FaultPlan plan(
        {{.call = testing::PlatformCall::kWrite, .fd = index_record(a)->handle}});
    log.clear();
    EXPECT_EQ(table_close(), -1);
  }
  ASSERT_TRUE(log.only_error(160));
  EXPECT_NE(log.errors()[0].find("A.NDX"), std::string::npos);
  // The close returns -1, yet the index's pool entry is freed and no area stays open, so a failed
  // write does not leak either of them.
  EXPECT_EQ(indexes_in_use(), before - 1);
  EXPECT_EQ(workspace.first_area, -1);
}

TEST_F(IndexFileTest, LockingTheAreaWithIndexesLocksEachAndCanDropTheirNodes) {
  testing::write_empty_ndx("A.NDX", {"CODE", 10});
  testing::write_empty_ndx("B.NDX", {"CODE", 10});
  const int a = index_open("A");
  const int b = index_open("B");
  ASSERT_EQ(append({"K1"}), 0);
  ASSERT_EQ(table_unlock(-1), 0);
  // The unlock came first, so this call positions a again and gives it a node path whose fate the
  // two lock calls can show.
  ASSERT_EQ(index_top(a), 0);  // nodes cached for a
  ASSERT_EQ(area_lock_with_indexes(0, 0), 0);
  EXPECT_EQ(area_record(table)->lock_state, 1);
  EXPECT_NE(index_record(a)->locked, 0);
  EXPECT_NE(index_record(b)->locked, 0);
  EXPECT_GE(index_record(a)->path_head, 0);  // kept without release
  // With the second argument 1 the cached nodes are dropped, even though the locks are already
  // held from the call before.
  ASSERT_EQ(area_lock_with_indexes(0, 1), 0);
  EXPECT_EQ(index_record(a)->path_head, -1);
  EXPECT_EQ(index_record(a)->cache_count, 0);
  ASSERT_EQ(table_unlock(-1), 0);
  EXPECT_EQ(index_record(a)->locked, 0);
  EXPECT_EQ(index_record(b)->locked, 0);
}

TEST_F(IndexFileTest, AFailedUnlockKeepsTheLockAndWritesEverythingNextTime) {
  testing::write_empty_ndx("A.NDX", {"CODE", 10});
  const int a = index_open("A");
  ASSERT_EQ(append({"K1"}), 0);
  {
    // The plan lasts only for this block, so the second unlock below writes without the fault.
    testing::FaultPlan plan(
        {{.call = testing::PlatformCall::kWrite, .fd = index_record(a)->handle}});
    log.clear();
    EXPECT_EQ(index_unlock(a), -1);
  }
  EXPECT_FALSE(log.errors().empty());
  EXPECT_NE(index_record(a)->locked, 0);  // the lock stays recorded
  // Nothing was given up for lost: the next unlock writes the node and header.
  ASSERT_EQ(index_unlock(a), 0);
  const std::vector<uint8_t> file = read_file("A.NDX");
  // The counter is 1 and not 2: the failed attempt and its repeat count as one locked period.
  EXPECT_EQ(ndx_get32(file, 280), 1);
  EXPECT_EQ(ndx_get16(file, 512), 1);
}

}  // namespace
}  // namespace tabula
