// tabula_expression_check, _compile, _evaluate and _free: dBASE expressions
// checked against a table and evaluated on its records, through the exports
// as a host uses them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "table/table.h"
#include "tabula32.h"

namespace tabula::testing {
namespace {

// T.DBF (LAYER C 10, VX1 N 8.2, WHEN D, DONE L, NOTE M) and OTHER.DBF
// (NAME C 4, one record "oth"), both open through handles.
class ExpressionCallsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const FieldDesc t_rows[] = {field_row("LAYER", 'C', 10), field_row("VX1", 'N', 8, 2),
                                field_row("WHEN", 'D', 8), field_row("DONE", 'L', 1),
                                field_row("NOTE", 'M', 10)};
    ASSERT_GE(table_create("T", 5, t_rows, 0), 0);
    // Both tables are created and closed first, then opened again through handles, because the
    // exports under test work on handles.
    ASSERT_EQ(table_close(), 0);
    const FieldDesc other_rows[] = {field_row("NAME", 'C', 4)};
    ASSERT_GE(table_create("OTHER", 1, other_rows, 0), 0);
    ASSERT_EQ(table_close(), 0);
    other = gdOpenStd("other", 0, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(gdAddNew(other), 0);
    // The appended record stays current in OTHER, so OTHER->NAME reads "oth " in the tests without
    // any further positioning.
    ASSERT_EQ(gdSetFieldValueStr(other, gdFieldRef(other, "NAME"), "oth"), 0);
    h = gdOpenStd("t", 0, 0);
    ASSERT_NE(h, nullptr);
    // Messages from the preparation must not count, as the tests check for an empty log or for one
    // single error.
    log.clear();
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so either handle
    // may still be null.
    if (h != nullptr) gdClose(h);
    if (other != nullptr) gdClose(other);
    EngineTest::TearDown();
  }

  void add(const char *layer, double vx1, const char *when = "", const char *done = "F") {
    // The new record becomes the current one and the values go into it. A failed assertion leaves
    // only add(), not the test that called it.
    ASSERT_EQ(gdAddNew(h), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "LAYER"), layer), 0);
    ASSERT_EQ(gdSetFieldValueDouble(h, gdFieldRef(h, "VX1"), vx1), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "WHEN"), when), 0);
    ASSERT_EQ(gdSetFieldValueStr(h, gdFieldRef(h, "DONE"), done), 0);
  }

  // One evaluation of `e`: its type, text, length and number.
  struct Value {
    // The starting values are ones no expected result has, so an output the call did not set shows
    // up in the comparison.
    int type = 0;
    std::string text;
    int32_t length = -9;
    double number = -9;
  };
  static Value evaluate(TabulaExpression *e) {
    Value v;
    char text[64];
    v.type = tabula_expression_evaluate(e, text, sizeof text, &v.length, &v.number);
    // On a failure the buffer may never have been written, so the text is taken only when a type
    // letter came back.
    if (v.type > 0) v.text.assign(text, std::strlen(text));
    return v;
  }

  // Compiles `expression` on `h`, evaluates it once and frees it.
  Value evaluate_once(const char *expression) {
    TabulaExpression *e = tabula_expression_compile(h, expression);
    EXPECT_NE(e, nullptr) << expression;
    // A function that returns a value cannot use ASSERT, hence the explicit return. Type 0 then
    // fails the caller's type check too.
    if (e == nullptr) return {};
    Value v = evaluate(e);
    tabula_expression_free(e);
    return v;
  }

  TableHandle *h = nullptr;
  TableHandle *other = nullptr;
};

std::set<std::string> files_here() {
  // The names are compared before and after a series of checks to show that checking leaves no
  // file behind or removes one.
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

TEST_F(ExpressionCallsTest, RefusedExpressionsGiveTheReasonAndWhereItIs) {
  struct Case {
    const char *expression;
    int code;
    int32_t position;
    const char *why;  // a part of the reason's text
  };
  // Positions count from 0 in the source. "VX1 > 50 " has 9 characters and ".AND. " 6, so LAYR is
  // at 15. After an alias the position is that of the field, not of the table, and a type error
  // points to the operator or function. An incomplete expression gives its end, 8 for "(VX1 + 1",
  // and no expression at all gives -1.
  const Case cases[] = {
      {"VX1 > 50 .AND. LAYR = 'WALLS'", 580, 15, "No field LAYR in T.DBF"},
      {"NOPE->LAYER", 580, 0, "No table NOPE open"},
      {"UPPER(LAYER) + OTHER->SIZE", 580, 22, "No field SIZE in OTHER.DBF"},
      {"@ + 1", 580, 0, "Not understood from: @ + 1"},
      {"LAYER + VX1", 550, 6, "The operands of + have the wrong type"},
      // The operator that fails the check is found where it was read, also
      // when it is emitted after operators that were read later.
      {"UPPER(LAYER) + STR(VX1, 8, 2) + DTOS(WHEN) = 1", 550, 43,
       "The operands of = have the wrong type"},
      {"VX1 * 2 > 50 .AND. LAYER", 550, 13, "The operands of .AND. have the wrong type"},
      {"DONE .OR. .NOT. LAYER", 550, 10, "The operands of .NOT. have the wrong type"},
      {"  UPPER(VX1)", 550, 2, "The operands of UPPER have the wrong type"},
      {"NOTE", 550, 0, "Field NOTE of type M has no value"},
      {"FROB(LAYER)", 570, 0, "No function FROB"},
      {"VX1 ~ 2", 575, 4, "Not understood from: ~ 2"},
      {"LAYER = 'WALLS", 590, 8, "Not understood from: 'WALLS"},
      {"1 + SUBSTR(LAYER)", 595, 4, "SUBSTR takes 3 arguments, not 1"},
      {"(VX1, 2)", 560, 4, "Not understood from: , 2)"},
      {"(VX1 + 1", 530, 8, "The expression is not complete"},
      {"VX1 > ", 530, 6, "The expression is not complete"},
      {"", 530, 0, "The expression is not complete"},
      {nullptr, 510, -1, "No expression"},
  };
  const auto before = files_here();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression != nullptr ? c.expression : "(null)");
    // Type and length start with marks that must still be there after a refusal, while the reason
    // and position must have been replaced.
    char type = '?';
    int32_t length = -9;
    char why[128] = "unchanged";
    int32_t position = -9;
    EXPECT_EQ(tabula_expression_check(h, c.expression, &type, &length, why, sizeof why, &position),
              c.code);
    EXPECT_EQ(position, c.position);
    EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    EXPECT_EQ(type, '?');
    EXPECT_EQ(length, -9);
    // A refused expression is an answer: nothing is reported.
    EXPECT_TRUE(log.messages.empty());
  }
  EXPECT_EQ(files_here(), before);

  // The reason is cut to the caller's buffer, and every output may be NULL.
  char small[8];
  EXPECT_EQ(
      tabula_expression_check(h, "LAYER + VX1", nullptr, nullptr, small, sizeof small, nullptr),
      550);
  // A buffer of 8 holds 7 characters and the terminating zero.
  EXPECT_STREQ(small, "The ope");
  EXPECT_EQ(tabula_expression_check(h, "LAYER + VX1", nullptr, nullptr, nullptr, 0, nullptr), 550);
}

TEST_F(ExpressionCallsTest, AcceptedExpressionsGiveTheirTypeAndLength) {
  add("walls", 12.5, "20000229", "T");
  struct Case {
    const char *expression;
    char type;
    int32_t length;
  };
  // The length belongs to the expression and not to the current record: LAYER gives 10 although
  // "walls" is shorter, and 10 + 1 + 4 makes the 15 of the joined text. Fields and computed values
  // share one letter here, so both WHEN and WHEN + 1 are 'D'.
  const Case cases[] = {
      {"LAYER", 'C', 10},
      {"UPPER(LAYER) + 'X' + OTHER->NAME", 'C', 15},
      {"TRIM(LAYER)", 'C', 10},  // a blank text keeps its length
      {"SUBSTR(LAYER, 2, 3)", 'C', 3},
      {"DTOS(WHEN)", 'C', 8},
      {"VX1", 'N', 8},
      {"VX1 * 2 + RECNO()", 'N', 8},
      {"WHEN", 'D', 8},
      {"WHEN + 1", 'D', 8},
      {"DONE", 'L', 1},
      {"VX1 > 50 .AND. LAYER = 'WALLS'", 'L', 1},
  };
  const auto before = files_here();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    char type = '?';
    int32_t length = -9;
    char why[64] = "unchanged";
    int32_t position = -9;
    EXPECT_EQ(tabula_expression_check(h, c.expression, &type, &length, why, sizeof why, &position),
              0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(length, c.length);
    // Success empties the reason and sets the position to -1, so nothing of an earlier refusal can
    // stay in the caller's variables.
    EXPECT_STREQ(why, "");
    EXPECT_EQ(position, -1);
  }
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(files_here(), before);
  // The blank record the text lengths are taken on leaves the current record.
  EXPECT_EQ(gdRecno(h), 1);
  EXPECT_STREQ(gdFieldValueStr(h, gdFieldRef(h, "LAYER")), "walls     ");
  EXPECT_STREQ(gdFieldValueStr(h, gdFieldRef(h, "WHEN")), "20000229");
}

TEST_F(ExpressionCallsTest, AFilterMatchesTheRecordsCountedByHand) {
  // Lower-case "walls" must not match. "WALLS " must, since the field pads both spellings to the
  // same ten characters.
  const char *layers[] = {"WALLS", "DOORS", "walls", "WALLS "};
  std::vector<std::string> expected;  // the keys of the matching records
  for (int i = 1; i <= 40; ++i) {
    const char *layer = layers[i % 4];
    // This spreads the numbers over 0 to 100 without repeating one in the 40 records. Record 7
    // gives 259 % 101 = 57 and matches; record 15 gives exactly 50 and tests that > excludes the
    // limit.
    const double vx1 = (i * 37) % 101;
    add(layer, vx1);
    if (vx1 > 50 && std::strncmp(layer, "WALLS", 5) == 0) {
      char key[16];
      // The table starts empty, so i is also the record number. "%3d" sets it right-aligned in
      // three places, as STR(RECNO(), 3) does, giving "  7-WALLS".
      std::snprintf(key, sizeof key, "%3d-WALLS", i);
      expected.push_back(key);
    }
  }
  // Without enough matches, two nearly empty lists could agree and prove little.
  ASSERT_GT(expected.size(), 3u);
  TabulaExpression *filter = tabula_expression_compile(h, "VX1 > 50 .AND. LAYER = 'WALLS'");
  ASSERT_NE(filter, nullptr);
  TabulaExpression *key = tabula_expression_compile(h, "STR(RECNO(), 3) + '-' + TRIM(LAYER)");
  ASSERT_NE(key, nullptr);
  std::vector<std::string> keys;
  // Both expressions are compiled once and evaluated on each record the handle moves to, so they
  // must read the current record every time.
  for (int r = gdGoTop(h); r == 0 && !gdEof(h); r = gdSkip(h, 1)) {
    double truth = -1;
    // A logical result can be read from the number alone, with no text buffer or length. The start
    // value -1 would show a call that left it unset.
    ASSERT_EQ(tabula_expression_evaluate(filter, nullptr, 0, nullptr, &truth), 'L');
    if (truth == 1) {
      const Value v = evaluate(key);
      ASSERT_EQ(v.type, 'C');
      keys.push_back(v.text);
    } else {
      ASSERT_EQ(truth, 0);
    }
  }
  EXPECT_EQ(keys, expected);
  tabula_expression_free(key);
  tabula_expression_free(filter);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ExpressionCallsTest, ValuesOfEveryType) {
  add("Walls", -3.5, "20000229", "T");
  add("", 0, "", "F");
  ASSERT_EQ(gdGoRecno(h, 1), 0);
  // Read as a double, a date field gives its day number. The expected dates below are stated
  // relative to it.
  const double julian = gdFieldValueDouble(h, gdFieldRef(h, "WHEN"));
  struct Case {
    int record;
    const char *expression;
    int type;
    const char *text;
    int32_t length;
    double number;
  };
  // 29 February 2000 plus one day is 1 March, and 31 December 1999 lies 31 + 29 = 60 days before
  // it. Numbers come with an empty text and length 0, and texts with the number 0. A blank date
  // keeps its eight blanks as text and has 1.0e100 as its number.
  const Case cases[] = {
      {1, "UPPER(LAYER) + OTHER->NAME", 'C', "WALLS     oth ", 14, 0},
      {1, "VX1", 'N', "", 0, -3.5},
      {1, "VX1 * 2 + 1", 'N', "", 0, -6},
      {1, "WHEN", 'D', "20000229", 8, julian},
      {1, "WHEN + 1", 'D', "20000301", 8, julian + 1},
      {1, "STOD('19991231')", 'D', "19991231", 8, julian - 60},
      {1, "YEAR(WHEN)", 'N', "", 0, 2000},
      {1, "DONE", 'L', "T", 1, 1},
      {1, ".NOT. DONE", 'L', "F", 1, 0},
      {1, "DELETED()", 'L', "F", 1, 0},
      {2, "WHEN", 'D', "        ", 8, 1.0e100},
      {2, "DTOS(WHEN)", 'C', "        ", 8, 0},
      {2, "DONE .OR. VX1 = 0", 'L', "T", 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    // Fields are read from the current record, so the move has to come before the evaluation.
    ASSERT_EQ(gdGoRecno(h, c.record), 0);
    const Value v = evaluate_once(c.expression);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.length, c.length);
    EXPECT_EQ(v.number, c.number);
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ExpressionCallsTest, TextIsCutToTheCallersBuffer) {
  add("walls", 1);
  TabulaExpression *e = tabula_expression_compile(h, "UPPER(LAYER) + '!'");
  ASSERT_NE(e, nullptr);
  struct Case {
    int32_t size;
    const char *text;
  };
  // The whole text has 11 characters and needs 12 bytes with its zero. Size 11 loses the "!", size
  // 4 leaves three letters, and size 1 has room for the zero alone.
  const Case cases[] = {{12, "WALLS     !"}, {11, "WALLS     "}, {4, "WAL"}, {1, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[16];
    // The buffer is larger than the biggest size tried, so buffer[c.size] always exists and still
    // holds the mark if the call kept to its size.
    std::memset(buffer, '#', sizeof buffer);
    int32_t length = -9;
    EXPECT_EQ(tabula_expression_evaluate(e, buffer, c.size, &length, nullptr), 'C');
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], '#');  // nothing past the size given
    // The length is that of the whole text however much was copied, so a caller can learn the size
    // it needs.
    EXPECT_EQ(length, 11);
  }
  // Size 0 writes nothing and still tells the length.
  char untouched = '#';
  int32_t length = -9;
  EXPECT_EQ(tabula_expression_evaluate(e, &untouched, 0, &length, nullptr), 'C');
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(length, 11);
  tabula_expression_free(e);
}

TEST_F(ExpressionCallsTest, AtEndOfFileTheFieldsAreBlank) {
  struct Case {
    const char *expression;
    int type;
    const char *text;
    double number;
  };
  const Case cases[] = {
      {"LAYER + '|'", 'C', "          |", 0},
      {"VX1", 'N', "", 0},
      {"RECNO()", 'N', "", -1},  // -1: the record count + 1
      {"DELETED() .OR. DONE", 'L', "F", 0},
  };
  // End of file is reached in two ways: by gdGoTop on an empty table and by skipping past the last
  // of two records. Both moves return 3.
  for (int records : {0, 2}) {
    SCOPED_TRACE(records);
    if (records > 0) {
      add("walls", 60);
      add("doors", 70);
      ASSERT_EQ(gdGoBottom(h), 0);
      ASSERT_EQ(gdSkip(h, 1), 3);
    } else {
      ASSERT_EQ(gdGoTop(h), 3);
    }
    ASSERT_TRUE(gdEof(h));
    for (const Case &c : cases) {
      SCOPED_TRACE(c.expression);
      const Value v = evaluate_once(c.expression);
      EXPECT_EQ(v.type, c.type);
      EXPECT_EQ(v.text, c.text);
      // RECNO() is one past the last record here, 1 for the empty table and 3 for the other.
      EXPECT_EQ(v.number, c.number < 0 ? records + 1 : c.number);
    }
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ExpressionCallsTest, ACompiledExpressionOutlivesItsTablesButNeverReadsThem) {
  add("walls", 60);
  TabulaExpression *own = tabula_expression_compile(h, "LAYER");
  TabulaExpression *aliased = tabula_expression_compile(h, "'x' + OTHER->NAME");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(aliased, nullptr);
  EXPECT_EQ(evaluate(aliased).text, "xoth ");

  // OTHER is closed and another table opened, likely in its area.
  gdClose(other);
  other = gdCreateStd("third", 4, 0);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(gdAddNew(other), 0);
  log.clear();
  // The expression is bound to the table it was compiled with, so it fails with error 500 even if
  // the new table has taken over the area.
  EXPECT_EQ(evaluate(aliased).type, -1);
  EXPECT_TRUE(log.only_error(500));
  EXPECT_NE(log.errors().at(0).find("'x' + OTHER->NAME"), std::string::npos);
  // Only the expression that names OTHER is affected; this one uses just the handle's table, which
  // is still open.
  EXPECT_EQ(evaluate(own).text, "walls     ");

  // The handle's own table, closed and opened again.
  gdClose(h);
  h = gdOpenStd("t", 0, 0);
  ASSERT_NE(h, nullptr);
  log.clear();
  // Opening the same file again does not revive the expression. It has to be compiled anew on the
  // new handle.
  EXPECT_EQ(evaluate(own).type, -1);
  EXPECT_TRUE(log.only_error(500));
  // Freeing must work after the tables are gone, and a null expression is accepted.
  tabula_expression_free(own);
  tabula_expression_free(aliased);
  tabula_expression_free(nullptr);
  log.clear();
  EXPECT_EQ(tabula_expression_evaluate(nullptr, nullptr, 0, nullptr, nullptr), -1);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ExpressionCallsTest, AHandleWithoutItsTableIsRefused) {
  // Creating T again closes the table under the handle.
  const FieldDesc rows[] = {field_row("LAYER", 'C', 10)};
  ASSERT_GE(table_create("T", 1, rows, 0), 0);
  log.clear();
  char type = '?';
  // A handle without its table gives -1 rather than one of the reason codes, and the outputs stay
  // as they were. Unlike a refused expression, it is not reported by compile either.
  EXPECT_EQ(tabula_expression_check(h, "LAYER", &type, nullptr, nullptr, 0, nullptr), -1);
  EXPECT_EQ(type, '?');
  EXPECT_EQ(tabula_expression_compile(h, "LAYER"), nullptr);
  EXPECT_EQ(tabula_expression_check(nullptr, "LAYER", nullptr, nullptr, nullptr, 0, nullptr), -1);
  EXPECT_EQ(tabula_expression_compile(nullptr, "LAYER"), nullptr);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ExpressionCallsTest, CompilingARefusedExpressionReportsWhy) {
  struct Case {
    const char *expression;
    int code;
    const char *why;
  };
  const Case cases[] = {
      {"LAYER + VX1", 550, "The operands of + have the wrong type"},
      {"LAYR", 580, "No field LAYR in T.DBF"},
      {"FROB(1)", 570, "No function FROB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    // Each refusal is logged here, so the log has to be empty again before only_error() can check
    // the next one.
    log.clear();
    EXPECT_EQ(tabula_expression_compile(h, c.expression), nullptr);
    ASSERT_TRUE(log.only_error(c.code));
    const std::string text = log.errors().at(0);
    // The report holds the reason first and then the full source under its own heading, so both
    // are matched as one piece.
    EXPECT_NE(text.find(std::string(c.why) + "\nExpression:\n" + c.expression), std::string::npos)
        << text;
  }
  // Too long for the expression buffer: the one report is the parser's own.
  const std::string long_text =
      "'" + std::string(2000, 'x') + "' + '" + std::string(2000, 'y') + "'";
  log.clear();
  EXPECT_EQ(tabula_expression_compile(h, long_text.c_str()), nullptr);
  EXPECT_TRUE(log.only_error(540));
  log.clear();
  // Other refusals are a silent answer from check, but this overflow is returned as 540 and logged
  // as well.
  EXPECT_EQ(tabula_expression_check(h, long_text.c_str(), nullptr, nullptr, nullptr, 0, nullptr),
            540);
  EXPECT_TRUE(log.only_error(540));
}

}  // namespace
}  // namespace tabula::testing
