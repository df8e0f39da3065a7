// The exported index creation, reindex and bulk modes: populate with thousands
// of appends, scan with its exclusive reopen and record buffering (and the
// shared fallback when another process holds a lock), and the refusals for
// handles without slots, tables that cannot be reopened and index names that
// are the table's own file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "index/index.h"
#include "support/fault_plan.h"
#include "support/index_fixture.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::file_exists;
using testing::IndexTest;
using testing::read_file;

class BulkTest : public IndexTest {
 protected:
  // A closed table PLOTS (or `name`) with SECTION C(4), ID C(6), VAL N(8,2) and
  // `records` records, record i holding section "S<i mod 7>", id i, value -i/4.
  void make_plots(int records, const char *name = "plots") {
    make_table(name, {{"SECTION", 'C', 4, 0}, {"ID", 'C', 6, 0}, {"VAL", 'N', 8, 2}});
    for (int i = 1; i <= records; ++i) ASSERT_EQ(append({section(i), id(i), value(i)}), 0);
    ASSERT_EQ(table_close(), 0);
  }
  static std::string section(int i) { return "S" + std::to_string(i % 7); }
  static std::string id(int i) {
    char t[16];
    std::snprintf(t, sizeof t, "%06d", i);
    return t;
  }
  static std::string value(int i) {
    char t[16];
    std::snprintf(t, sizeof t, "%8.2f", -i / 4.0);
    return t;
  }
  static std::string key(int i) {
    std::string s = section(i);
    s.resize(4, ' ');
    return s + id(i);
  }
  // Every record found through the controlling "SECTION+ID" index of the handle.
  void expect_all_found(TableHandle *h, int records) {
    for (int i = 1; i <= records; ++i) {
      ASSERT_EQ(gdSeekStr(h, key(i).c_str()), 1) << i;
      ASSERT_EQ(gdRecno(h), i);
    }
  }
  static bool is_open_index_of(const TableHandle *h, int ref) {
    return ref >= 0 && index_is_open(ref) && index_record(ref)->area == h->area;
  }
  // Number of indexes open on the area.
  static int open_indexes(int area) {
    int n = 0;
    for (int i = area_record(area)->first_index; i >= 0; i = index_next_in_area(i)) ++n;
    return n;
  }
};

TEST_F(BulkTest, PopulateAppendsThousandsAndEndPopulateRebuildsEveryIndex) {
  make_plots(5);
  TableHandle *h = gdOpen("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdIndexOn(h, "VAL", "byval"), 0);
  EXPECT_EQ(h->slot_count, 2);
  EXPECT_EQ(h->order, 2);

  const int area = gdStartPopulate(h);
  ASSERT_GE(area, 0);
  EXPECT_EQ(area, h->area);
  EXPECT_EQ(area_record(area)->lock_state, 1);    // exclusive
  EXPECT_EQ(area_record(area)->first_index, -1);  // no index open
  EXPECT_EQ(h->slots[0].ref, -1);
  EXPECT_EQ(h->slots[1].ref, -1);

  constexpr int kRecords = 3000;
  const int32_t f_section = gdFieldRef(h, "SECTION");
  const int32_t f_id = gdFieldRef(h, "ID");
  const int32_t f_val = gdFieldRef(h, "VAL");
  for (int i = 6; i <= kRecords; ++i) {
    ASSERT_EQ(gdAddNew(h), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, f_section, section(i).c_str()), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, f_id, id(i).c_str()), 0);
    ASSERT_EQ(gdSetFieldValueDouble(h, f_val, -i / 4.0), 0);
  }
  const int ref = gdEndPopulate(h);
  ASSERT_GE(ref, 0);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(ref, h->slots[0].ref);
  EXPECT_EQ(h->order, 1);
  EXPECT_NE(area_record(h->area)->lock_state, 1);
  EXPECT_EQ(area_record(h->area)->controlling_index, ref);
  EXPECT_EQ(gdReccount(h), kRecords);
  ASSERT_TRUE(is_open_index_of(h, h->slots[1].ref));
  EXPECT_EQ(problems(h->slots[0].ref), std::vector<std::string>{});
  EXPECT_EQ(problems(h->slots[1].ref), std::vector<std::string>{});
  expect_all_found(h, kRecords);
  gdClose(h);
}

TEST_F(BulkTest, ScanReopensForExclusiveUseWithBufferingAndEndScanRestoresTheHandle) {
  constexpr int kRecords = 120;
  make_plots(kRecords);
  TableHandle *h = gdOpen("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdIndexOn(h, "VAL", "byval"), 0);
  const uint32_t serial = area_record(h->area)->open_serial;

  ASSERT_EQ(gdStartScan(h), 0);
  DatabaseArea *a = area_record(h->area);
  EXPECT_NE(a->open_serial, serial);
  EXPECT_EQ(a->lock_state, 1);
  EXPECT_EQ(a->buffer_mode, 2);
  EXPECT_EQ(a->slot_count, 25);
  EXPECT_EQ(a->records_per_block, 20);
  ASSERT_TRUE(is_open_index_of(h, h->slots[0].ref));
  EXPECT_EQ(a->controlling_index, h->slots[0].ref);
  EXPECT_EQ(open_indexes(h->area), 1);  // slot 1 only
  EXPECT_EQ(h->slots[1].ref, -1);

  // The whole table in "SECTION+ID" order through the buffers; one change.
  int seen = 0;
  for (int r = gdGoTop(h); r == 0; r = gdSkip(h, 1)) ++seen;
  EXPECT_EQ(seen, kRecords);
  ASSERT_EQ(gdGoRecno(h, 50), 0);
  ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "ID"), "XXXXXX"), 0);

  const uint32_t scan_serial = area_record(h->area)->open_serial;
  EXPECT_EQ(gdEndScan(h), 0);
  a = area_record(h->area);
  EXPECT_NE(a->open_serial, scan_serial);
  EXPECT_NE(a->lock_state, 1);
  EXPECT_EQ(a->buffer_mode, 0);
  EXPECT_EQ(h->order, 1);
  ASSERT_TRUE(is_open_index_of(h, h->slots[0].ref));
  ASSERT_TRUE(is_open_index_of(h, h->slots[1].ref));
  EXPECT_EQ(a->controlling_index, h->slots[0].ref);
  // The buffered change reached the file and both indexes.
  ASSERT_EQ(gdGoRecno(h, 50), 0);
  EXPECT_STREQ(gdFieldValueStr(h, gdFieldRef(h, "ID")), "XXXXXX");
  EXPECT_EQ(problems(h->slots[0].ref), std::vector<std::string>{});
  EXPECT_EQ(problems(h->slots[1].ref), std::vector<std::string>{});
  EXPECT_TRUE(log.errors().empty());
  gdClose(h);
}

TEST_F(BulkTest, ScanFallsBackToASharedOpenWhenAnotherProcessHoldsARecordLock) {
  make_plots(30);
  TableHandle *h = gdOpen("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  const testing::LockHolder holder("plots", 4);  // another process holds record 4
  ASSERT_TRUE(holder.locked());

  log.question_answer = TABULA_ANSWER_NO;
  EXPECT_EQ(gdStartScan(h), 0);
  EXPECT_GE(log.questions_asked, 1);  // "Access denied. Retry?" answered No
  EXPECT_GT(sleeps, 0);
  EXPECT_TRUE(log.errors().empty());
  ASSERT_TRUE(area_is_open(h->area));
  EXPECT_NE(area_record(h->area)->lock_state, 1);  // shared
  EXPECT_EQ(area_record(h->area)->buffer_mode, 2);
  ASSERT_TRUE(is_open_index_of(h, h->slots[0].ref));
  int seen = 0;
  for (int r = gdGoTop(h); r == 0; r = gdSkip(h, 1)) ++seen;
  EXPECT_EQ(seen, 30);
  EXPECT_EQ(gdEndScan(h), 0);
  gdClose(h);
}

TEST_F(BulkTest, ReindexRebuildsTheAttachedIndexesAndRecreatesSectionId) {
  make_plots(40);
  TableHandle *h = gdOpen("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gdIndexOn(h, "VAL", "byval"), 0);
  // Records appended while slot 2's index is closed are missing from its file.
  ASSERT_EQ(index_close(h->slots[1].ref), 0);
  for (int i = 41; i <= 60; ++i) ASSERT_EQ(append({section(i), id(i), value(i)}), 0);

  const int ref = gdReindex(h);
  ASSERT_GE(ref, 0);
  EXPECT_EQ(ref, h->slots[0].ref);
  EXPECT_EQ(h->order, 1);
  EXPECT_EQ(area_record(h->area)->controlling_index, ref);
  ASSERT_TRUE(is_open_index_of(h, h->slots[1].ref));
  EXPECT_EQ(open_indexes(h->area), 2);
  EXPECT_EQ(problems(ref), std::vector<std::string>{});
  EXPECT_EQ(problems(h->slots[1].ref), std::vector<std::string>{});
  expect_all_found(h, 60);
  EXPECT_TRUE(log.errors().empty());
  gdClose(h);
}

TEST_F(BulkTest, IndexOnAttachesUpToFifteenSlotsAndReportsFailures) {
  make_plots(10);
  TableHandle *h = gdOpen("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  const auto table_bytes = read_file("PLOTS.DBF");

  EXPECT_EQ(gdIndexOn(h, "NOSUCHFIELD", "bad"), 2);
  log.clear();
  EXPECT_EQ(gdIndexOn(h, "ID", "plots.dbf"), 2);  // the table's own file
  EXPECT_TRUE(log.only_error(100));
  EXPECT_EQ(read_file("PLOTS.DBF"), table_bytes);
  EXPECT_EQ(h->slot_count, 1);

  for (int k = 2; k <= TABULA_SLOT_COUNT; ++k) {
    const std::string file = "x" + std::to_string(k);
    ASSERT_EQ(gdIndexOn(h, "ID", file.c_str()), 0) << k;
    EXPECT_EQ(h->slot_count, k);
    EXPECT_EQ(h->order, k);
    EXPECT_STREQ(h->slots[k - 1].name, file.c_str());
    EXPECT_EQ(area_record(h->area)->controlling_index, h->slots[k - 1].ref);
  }
  EXPECT_EQ(gdIndexOn(h, "ID", "x16"), 1);
  EXPECT_FALSE(file_exists("X16.NDX"));
  gdClose(h);
}

TEST_F(BulkTest, ATableNameWithAnExtensionNeverLetsTheIndexReplaceTheTable) {
  make_plots(3, "plots.dbf");
  const auto before = read_file("PLOTS.DBF");
  EXPECT_EQ(gdOpen("plots.dbf", 0, 0), nullptr);
  EXPECT_TRUE(log.only_error(100));
  EXPECT_EQ(read_file("PLOTS.DBF"), before);
  EXPECT_EQ(find_area_by_name("plots"), -1);  // the table was closed again
}

TEST_F(BulkTest, AHandleWithoutSlotsRefusesTheIndexStep) {
  make_plots(8);
  TableHandle *h = gdOpenStd("plots", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_LT(gdReindex(h), 0);
  EXPECT_EQ(h->slots[0].ref, -1);

  // The scan still runs (buffered, without an index).
  EXPECT_EQ(gdStartScan(h), 0);
  EXPECT_EQ(h->slots[0].ref, -1);
  EXPECT_EQ(area_record(h->area)->first_index, -1);
  EXPECT_EQ(gdEndScan(h), 0);
  EXPECT_EQ(h->order, 0);

  ASSERT_GE(gdStartPopulate(h), 0);
  ASSERT_EQ(gdAddNew(h), 0);
  EXPECT_LT(gdEndPopulate(h), 0);
  EXPECT_EQ(h->slots[0].ref, -1);
  EXPECT_EQ(gdReccount(h), 9);
  EXPECT_EQ(area_record(h->area)->first_index, -1);
  EXPECT_EQ(h->slot_count, 0);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_FALSE(file_exists(".NDX"));
  gdClose(h);
}

TEST_F(BulkTest, ABracketCallThatCannotReopenTheTableRunsNothing) {
  struct Case {
    const char *what;
    std::function<int(TableHandle *)> call;
  };
  const Case cases[] = {
      {"gdStartScan", gdStartScan},
      {"gdEndScan", gdEndScan},
      {"gdStartPopulate", gdStartPopulate},
      {"gdEndPopulate", gdEndPopulate},
  };
  make_plots(5, "other");
  TableHandle *other = gdOpen("other", 0, 0);
  ASSERT_NE(other, nullptr);
  const int other_area = other->area;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    make_plots(5, "lost");
    TableHandle *h = gdOpen("lost", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gdIndexOn(h, "VAL", "lostval"), 0);
    const int other_buffer_mode = area_record(other_area)->buffer_mode;
    log.clear();
    {
      // The table file LOST.DBF cannot be opened any more, as when another
      // program has removed it (which Windows refuses while the file is open
      // here).
      testing::FaultPlan plan(
          {{.call = testing::PlatformCall::kOpen, .file = "LOST.DBF", .error = ENOENT}});
      EXPECT_LT(c.call(h), 0);
    }
    EXPECT_FALSE(log.errors().empty());  // the failed opens say why
    EXPECT_EQ(h->area, -1);
    for (int k = 0; k < TABULA_SLOT_COUNT; ++k) EXPECT_EQ(h->slots[k].ref, -1) << k;
    EXPECT_EQ(find_area_by_name("lost"), -1);
    // The table selected instead was left alone: no index opened or built on
    // it, no buffering, no lock.
    ASSERT_TRUE(area_is_open(other_area));
    EXPECT_EQ(open_indexes(other_area), 1);
    EXPECT_EQ(area_record(other_area)->first_index, other->slots[0].ref);
    EXPECT_EQ(area_record(other_area)->buffer_mode, other_buffer_mode);
    EXPECT_EQ(area_record(other_area)->slot_limit, 0);
    EXPECT_NE(area_record(other_area)->lock_state, 1);
    gdClose(h);
  }
  EXPECT_EQ(problems(other->slots[0].ref), std::vector<std::string>{});
  gdClose(other);
}

}  // namespace
}  // namespace tabula
