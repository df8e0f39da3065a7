// Navigation in record-number order and in key order, and the exported
// navigation, seek and index slot calls.
#include <cstring>
#include <string>
#include <vector>

#include "index/index.h"
#include "support/index_fixture.h"
#include "support/ndx_builder.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::IndexTest;

// One move and the position it must leave. The move is a plain function pointer, so a step's
// lambda can capture nothing and works on the current table.
struct Step {
  const char *what;
  int (*move)();
  int result;
  int record;
  int bof, eof;
};

class NavigationTest : public IndexTest {
 protected:
  // Steps run in list order on one shared position, so each starts where the one before it
  // stopped. The checks don't end the test: after a wrong move the later steps still run and may
  // fail only because of it.
  void expect_steps(const std::vector<Step> &steps) {
    for (const Step &s : steps) {
      SCOPED_TRACE(s.what);
      EXPECT_EQ(s.move(), s.result);
      EXPECT_EQ(record_number(), s.record);
      EXPECT_EQ(at_bof(), s.bof);
      EXPECT_EQ(at_eof(), s.eof);
    }
  }
};

TEST_F(NavigationTest, RecordOrderRunsOffBothEnds) {
  make_table("t", {{"CODE", 'C', 2, 0}});
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(append({std::to_string(i)}), 0);
  ASSERT_EQ(record_go(9), 0);
  // Ten records put the end position at 11, one past the last. Skip +3 from 9 would reach 12 but
  // stops at 11 with result 3; skip -20 from 5 stops on record 1 with result 1 and the begin flag
  // set.
  expect_steps({
      {"skip +3 from 9", [] { return skip(3); }, 3, 11, 0, 1},
      {"skip +1 at the end", [] { return skip(1); }, 3, 11, 0, 1},
      {"skip -1 from the end", [] { return skip(-1); }, 0, 10, 0, 0},
      {"skip 0 rereads", [] { return skip(0); }, 0, 10, 0, 0},
      {"go to 5", [] { return record_go(5); }, 0, 5, 0, 0},
      {"skip -20 from 5", [] { return skip(-20); }, 1, 1, 1, 0},
      {"go bottom", [] { return go_bottom(); }, 0, 10, 0, 0},
      {"go top", [] { return go_top(); }, 0, 1, 0, 0},
  });
  // The last step left record 1 current; its "1" comes back blank-padded to the field's two
  // characters.
  EXPECT_EQ(std::string(field_text(f4ref("CODE"))), "1 ");
}

TEST_F(NavigationTest, AnEmptyTableIsAtBothEnds) {
  make_table("t", {{"CODE", 'C', 2, 0}});
  // With no records, the end position (count + 1) is record 1, so both flags are set together. The
  // result still tells the direction: 1 for a move backwards, 3 for one forwards or a go to either
  // end.
  expect_steps({
      {"go top", [] { return go_top(); }, 3, 1, 1, 1},
      {"go bottom", [] { return go_bottom(); }, 3, 1, 1, 1},
      {"skip -1", [] { return skip(-1); }, 1, 1, 1, 1},
      {"skip +1", [] { return skip(1); }, 3, 1, 1, 1},
  });
  // The same in key order.
  open_empty_index("T.NDX", {"CODE", 2});
  expect_steps({
      {"indexed go top", [] { return go_top(); }, 3, 1, 1, 1},
      {"indexed go bottom", [] { return go_bottom(); }, 3, 1, 1, 1},
      {"indexed skip -1", [] { return skip(-1); }, 1, 1, 1, 1},
      {"indexed skip +1", [] { return skip(1); }, 3, 1, 1, 1},
  });
}

// Six records whose key order differs from their record order, so a move that follows the wrong
// order shows up as a wrong record number.
class KeyOrderTest : public NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    make_table("t", {{"CODE", 'C', 1, 0}});
    // Key order A(4) B(2) C(5) D(1) E(6) F(3).
    for (const char *k : {"D", "B", "F", "A", "C", "E"}) ASSERT_EQ(append({k}), 0);
    ix = open_empty_index("T.NDX", {"CODE", 1});
    // The index starts empty: put each record's key in.
    for (int r = 1; r <= 6; ++r) {
      // The key is built from the current record, so the record must be made current before its
      // entry is added.
      ASSERT_EQ(record_go(r), 0);
      ASSERT_EQ(index_add_key(ix, index_key_of_record(ix), r), 0);
    }
  }
  int ix = -1;
};

TEST_F(KeyOrderTest, SkipsFollowTheKeysAndRunOffBothEnds) {
  // The end position, record 7, lies one step behind F: skip -1 from there gives F (3), and skip
  // -3 passes F and E to D (1). Where two skips share a step, -99 matches no expected result, so a
  // failed first skip can't pass unnoticed.
  expect_steps({
      {"go top", [] { return go_top(); }, 0, 4, 0, 0},
      {"skip to B", [] { return skip(1); }, 0, 2, 0, 0},
      {"skip to D", [] { return skip(2); }, 0, 1, 0, 0},
      {"skip 0", [] { return skip(0); }, 0, 1, 0, 0},
      {"skip to F", [] { return skip(2); }, 0, 3, 0, 0},
      {"skip past F", [] { return skip(1); }, 3, 7, 0, 1},
      {"skip at the end", [] { return skip(5); }, 3, 7, 0, 1},
      {"skip -1 from the end", [] { return skip(-1); }, 0, 3, 0, 0},
      {"skip back to D", [] { return skip(-2); }, 0, 1, 0, 0},
      {"skip -10 from D", [] { return skip(-10); }, 1, 4, 1, 0},
      {"skip -1 from A", [] { return skip(-1); }, 1, 4, 1, 0},
      {"go bottom", [] { return go_bottom(); }, 0, 3, 0, 0},
      {"skip +10 from F's neighbour", [] { return skip(-1) == 0 ? skip(10) : -99; }, 3, 7, 0, 1},
      {"skip -3 from the end", [] { return skip(-3); }, 0, 1, 0, 0},
  });
  EXPECT_EQ(std::string(field_text(f4ref("CODE"))), "D");
}

TEST_F(KeyOrderTest, BothOrdersFromTheSameRecord) {
  ASSERT_EQ(record_go(2), 0);  // B
  EXPECT_EQ(skip(1), 0);       // key order: C is record 5
  EXPECT_EQ(record_number(), 5);
  // Changing the order leaves the current record alone: the skip starts from record 5 and gives 6.
  index_select(-1);
  EXPECT_EQ(skip(1), 0);  // record order: 6
  EXPECT_EQ(record_number(), 6);
  index_select(ix);
  EXPECT_EQ(skip(-1), 0);  // key order: E(6) back to D(1)
  EXPECT_EQ(record_number(), 1);
}

TEST_F(KeyOrderTest, ARecordWithoutAnEntryCannotStartAMove) {
  ASSERT_EQ(record_go(5), 0);  // C
  ASSERT_EQ(I3REMOVE(ix, "C", 5), 0);
  // The removed entry was the record's place in key order, so neither direction has a starting
  // point. The skip returns -3, the record stays current and no error is reported.
  EXPECT_EQ(skip(1), -3);
  EXPECT_EQ(record_number(), 5);
  EXPECT_EQ(skip(-1), -3);
  EXPECT_EQ(record_number(), 5);
  EXPECT_TRUE(log.errors().empty());
  // A key whose record number is not that of any record shows as 335.
  ASSERT_EQ(I3REMOVE(ix, "A", 4), 0);
  // The replacement entry has the same key "A" and so stays first in the order, where go_top meets
  // its record number 0.
  ASSERT_EQ(index_add_key(ix, "A", 0), 0);
  EXPECT_EQ(go_top(), -1);
  EXPECT_TRUE(log.only_error(335));
}

TEST_F(KeyOrderTest, AChangedKeyMovesTheRecordInTheOrder) {
  ASSERT_EQ(record_go(4), 0);  // A
  ASSERT_EQ(field_set_text(f4ref("CODE"), "G"), 0);
  // Nothing between the field change and this skip updates the index explicitly, yet the skip must
  // start from the new key. G now sorts last, behind F (3).
  EXPECT_EQ(skip(-1), 0);  // from G back to F
  EXPECT_EQ(record_number(), 3);
  EXPECT_EQ(go_top(), 0);
  EXPECT_EQ(record_number(), 2);  // B is first now
}

// ---- The exported calls ----------------------------------------------------------

class ExportTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    make_table("parts", {{"CODE", 'C', 4, 0}});
    for (const char *k : {"BOLT", "AXLE", "NUT ", "CAM "}) ASSERT_EQ(append({k}), 0);
    // The table is closed here so that the handle opened below is the one the tests work through,
    // with the index attached by gdSetIndex.
    testing::close_all_tables();
    testing::write_empty_ndx("CODES.NDX", {"CODE", 4});
    h = gdOpenStd("parts", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gdSetIndex(h, "codes"), 0);
    EXPECT_EQ(h->slot_count, 1);
    // Orders count from 1 while the slots array counts from 0: order 1 is slots[0], and order 0
    // means record-number order.
    EXPECT_EQ(h->order, 1);
    const int ref = h->slots[0].ref;
    for (int r = 1; r <= 4; ++r) {
      ASSERT_EQ(gdGoRecno(h, r), 0);
      ASSERT_EQ(index_add_key(ref, index_key_of_record(ref), r), 0);
    }
  }
  void TearDown() override {
    // The handle is null when opening failed in SetUp; otherwise it is closed before the base
    // fixture is torn down.
    if (h != nullptr) gdClose(h);
    IndexTest::TearDown();
  }
  TableHandle *h = nullptr;
};

TEST_F(ExportTest, SeeksSetTheFoundFlag) {
  struct Case {
    const char *text;
    int flag;
    int record;
    int eof;
  };
  // Flag 1 is a match over the full key width, 2 a match of a shorter text with the start of a
  // key, 0 no match. A miss stops on the next higher key: "BZ" falls between BOLT and CAM, giving
  // record 4, while "ZZZZ" is above all keys and gives the end position, 5.
  for (const Case &c : {Case{"CAM ", 1, 4, 0}, Case{"NUT", 2, 3, 0}, Case{"B", 2, 1, 0},
                        Case{"BZ", 0, 4, 0}, Case{"ZZZZ", 0, 5, 1}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gdSeekStr(h, c.text), c.flag);
    EXPECT_EQ(gdFound(h), c.flag);
    EXPECT_EQ(gdRecno(h), c.record);
    EXPECT_EQ(gdEof(h) != 0, c.eof != 0);
  }
  EXPECT_EQ(gdSeekDouble(h, 1.0), 0);  // a character index: end of file, nothing moves
  EXPECT_EQ(gdFound(h), 0);
  EXPECT_EQ(gdFound(nullptr), 0);  // like every call, a null handle is no crash
}

TEST_F(ExportTest, NavigationFollowsTheSelectedSlot) {
  EXPECT_EQ(gdGoTop(h), 0);
  EXPECT_EQ(gdRecno(h), 2);  // AXLE
  EXPECT_EQ(gdSkip(h, 1), 0);
  EXPECT_EQ(gdRecno(h), 1);  // BOLT
  EXPECT_EQ(gdGoBottom(h), 0);
  EXPECT_EQ(gdRecno(h), 3);  // NUT
  EXPECT_EQ(gdSkip(h, 1), 3);
  EXPECT_NE(gdEof(h), 0);
  EXPECT_EQ(gdGoTop(h), 0);
  EXPECT_EQ(gdSkip(h, -1), 1);
  EXPECT_NE(gdBof(h), 0);

  EXPECT_EQ(gdSetOrder(h, 0), 0);  // record-number order
  EXPECT_EQ(gdGoTop(h), 0);
  EXPECT_EQ(gdRecno(h), 1);
  EXPECT_EQ(gdSetOrder(h, 2), 1);  // no such slot: nothing changes
  EXPECT_EQ(gdSetOrder(h, -1), 1);
  // Both refused calls left order 0 in use, so the next skip goes from record 1 to 2.
  EXPECT_EQ(h->order, 0);
  EXPECT_EQ(gdSkip(h, 1), 0);
  EXPECT_EQ(gdRecno(h), 2);
  EXPECT_EQ(gdSetOrder(h, 1), 0);
  EXPECT_EQ(gdSkip(h, 1), 0);  // from AXLE in key order
  EXPECT_EQ(gdRecno(h), 1);

  // With four records these numbers all lie outside 1 to 4. The call still returns 0 and goes to
  // the top of the selected order: AXLE, record 2, not record 1.
  for (int n : {0, -5, 5}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(gdGoRecno(h, n), 0);
    EXPECT_EQ(gdRecno(h), 2);  // the top record in key order
  }
  EXPECT_EQ(gdGoRecno(h, 3), 0);
  EXPECT_EQ(gdRecno(h), 3);
}

TEST_F(ExportTest, SlotsRunOutAfterFifteen) {
  // SetUp already filled slot 1. Setting the same index again takes a further slot each time, and
  // the newest slot becomes the selected order.
  for (int i = 2; i <= 15; ++i) ASSERT_EQ(gdSetIndex(h, "codes"), 0) << i;
  EXPECT_EQ(h->slot_count, 15);
  EXPECT_EQ(h->order, 15);
  log.clear();
  // A full slot list is found before the file is looked for: the result is 1 and no error is
  // logged, whereas the same missing name with slots free gives 2 and error 120 below.
  EXPECT_EQ(gdSetIndex(h, "missing"), 1);  // not even opened
  EXPECT_TRUE(log.errors().empty());
  gdClose(h);
  h = gdOpenStd("parts", 0, 0);
  EXPECT_EQ(gdSetIndex(h, "missing"), 2);
  EXPECT_TRUE(log.only_error(120));
  // An index that could not be opened takes up no slot.
  EXPECT_EQ(h->slot_count, 0);
}

}  // namespace
}  // namespace tabula
