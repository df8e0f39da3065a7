// An index that cannot be made says why and leaves no file behind: gdOpen of
// a table without the SECTION and ID fields of its "SECTION+ID" index, and
// gdIndexOn with a key that does not parse on the table or whose build fails.
// An index file that existed before the call is never removed, and a key that
// does not parse leaves it as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "support/index_fixture.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula {
namespace {

using testing::file_exists;
using testing::IndexTest;
using testing::read_file;

class IndexCreateFailureTest : public IndexTest {
 protected:
  void TearDown() override {
    if (arena_changed) tabula_set_work_arena(kArenaSize);
    IndexTest::TearDown();
  }

  void set_arena(int32_t bytes) {
    arena_changed = true;
    ASSERT_EQ(tabula_set_work_arena(bytes), bytes);
  }

  // A closed table T of the given character fields and `records` records.
  void make_t(std::initializer_list<testing::FieldDef> fields, int records = 3) {
    make_table("t", fields);
    for (int i = 0; i < records; ++i) {
      record_blank();
      std::memcpy(field_pointer(field_ref_by_position(1)), "k", 1);
      ASSERT_EQ(record_append(), 0);
    }
    ASSERT_EQ(table_close(), 0);
  }

  std::string only_message() const { return log.errors().size() == 1 ? log.errors()[0] : ""; }

  bool arena_changed = false;
};

TEST_F(IndexCreateFailureTest, OpeningATableWithoutSectionOrIdSaysWhichAndLeavesNoIndex) {
  struct Case {
    const char *what;
    std::initializer_list<testing::FieldDef> fields;
    const char *missing;
  };
  const Case cases[] = {
      {"neither", {{"NAME", 'C', 8, 0}}, "No field SECTION in T.DBF"},
      {"no ID", {{"SECTION", 'C', 4, 0}, {"NAME", 'C', 8, 0}}, "No field ID in T.DBF"},
      {"no SECTION", {{"ID", 'C', 6, 0}, {"NAME", 'C', 8, 0}}, "No field SECTION in T.DBF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    make_t(c.fields);
    const auto table_bytes = read_file("T.DBF");
    // The second open fails for the same reason as the first, not on an
    // index file the first one left.
    for (int attempt = 0; attempt < 2; ++attempt) {
      log.clear();
      EXPECT_EQ(gdOpen("t", 0, 0), nullptr);
      EXPECT_TRUE(log.only_error(300)) << only_message();
      EXPECT_NE(only_message().find(c.missing), std::string::npos) << only_message();
      EXPECT_NE(only_message().find("T.NDX"), std::string::npos) << only_message();
      EXPECT_NE(only_message().find("SECTION+ID"), std::string::npos) << only_message();
      EXPECT_FALSE(file_exists("T.NDX"));
      EXPECT_EQ(workspace.first_area, -1);  // the table is not left open
    }
    EXPECT_EQ(read_file("T.DBF"), table_bytes);
  }
}

TEST_F(IndexCreateFailureTest, AKeyThatDoesNotParseIsReportedAndTouchesNoFile) {
  make_t({{"SECTION", 'C', 4, 0}, {"ID", 'C', 6, 0}, {"NAME", 'C', 8, 0}, {"QTY", 'N', 5, 0}});
  TableHandle *h = gdOpen("t", 0, 0);
  ASSERT_NE(h, nullptr) << only_message();
  ASSERT_EQ(gdIndexOn(h, "NAME", "BYNAME"), 0);
  ASSERT_EQ(gdSetOrder(h, 1), 0);  // BYNAME stays open in slot 2
  const auto byname = read_file("BYNAME.NDX");
  struct Case {
    const char *expression;
    const char *why;
  };
  const Case cases[] = {
      {"COLOR", "No field COLOR in T.DBF"},
      {"UPPER(NAME) + COLOR", "No field COLOR in T.DBF"},
      {"NAME.AND.ID", "No field NAME.AND.ID"},
      {"FROB(NAME)", "No function FROB"},
      {"NAME + QTY", "The operands of + have the wrong type"},
      {"SUBSTR(NAME)", "SUBSTR takes 3 arguments, not 1"},
      {"(NAME", "The expression is not complete"},
      {"NAME ~ ID", "Not understood from: ~ ID"},
      {"'open", "Not understood from: 'open"},
  };
  for (const char *file : {"NEW", "BYNAME"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(file) + ": " + c.expression);
      log.clear();
      EXPECT_EQ(gdIndexOn(h, c.expression, file), 2);
      EXPECT_TRUE(log.only_error(300)) << only_message();
      EXPECT_NE(only_message().find(c.why), std::string::npos) << only_message();
      EXPECT_NE(only_message().find(std::string("Expression:\n") + c.expression), std::string::npos)
          << only_message();
      EXPECT_EQ(h->slot_count, 2);
    }
  }
  EXPECT_FALSE(file_exists("NEW.NDX"));
  // The index of that name stays as it was, open and in use.
  EXPECT_EQ(read_file("BYNAME.NDX"), byname);
  log.clear();
  ASSERT_EQ(gdSetOrder(h, 2), 0);
  EXPECT_EQ(gdGoTop(h), 0);
  EXPECT_EQ(gdRecno(h), 1);
  EXPECT_EQ(tabula_check_index(h, 2, nullptr, nullptr), 0);
  EXPECT_TRUE(log.errors().empty());
  gdClose(h);
}

TEST_F(IndexCreateFailureTest, ABuildThatFailsRemovesTheFileItMade) {
  make_t({{"SECTION", 'C', 4, 0}, {"ID", 'C', 6, 0}, {"NAME", 'C', 60, 0}, {"MORE", 'C', 50, 0}},
         2000);
  TableHandle *h = gdOpen("t", 0, 0);
  ASSERT_NE(h, nullptr);
  struct Case {
    const char *what;
    const char *expression;
    int32_t arena;  // 0: as it is
    int code;
  };
  const Case cases[] = {
      {"a logical key", "NAME = MORE", 0, 350},
      {"a key of 110 bytes", "NAME + MORE", 0, 370},
      {"no room for the sort", "NAME", 4000, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arena > 0) set_arena(c.arena);
    log.clear();
    EXPECT_EQ(gdIndexOn(h, c.expression, "NEW"), 2);
    set_arena(kArenaSize);
    EXPECT_TRUE(log.only_error(c.code)) << only_message();
    EXPECT_FALSE(file_exists("NEW.NDX"));
    EXPECT_EQ(h->slot_count, 1);
  }
  gdClose(h);

  // The same for the element index that gdOpen makes: a failed build leaves
  // no file, so that the next open builds it.
  ASSERT_EQ(std::remove("T.NDX"), 0);
  set_arena(1000);
  log.clear();
  EXPECT_EQ(gdOpen("t", 0, 0), nullptr);
  EXPECT_TRUE(log.only_error(1000)) << only_message();
  EXPECT_FALSE(file_exists("T.NDX"));
  set_arena(kArenaSize);
  log.clear();
  h = gdOpen("t", 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(tabula_check_index(h, 1, nullptr, nullptr), 0);
  EXPECT_TRUE(log.errors().empty()) << only_message();
  gdClose(h);
}

}  // namespace
}  // namespace tabula
