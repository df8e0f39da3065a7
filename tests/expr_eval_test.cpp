// The evaluator: every operator and function against a real table record, the
// key and sort forms, the overflow and date errors and the fatal length check.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/expr_fixture.h"

namespace tabula::testing {
namespace {

// Compiles expression texts, evaluates them against the current record of a real table and checks
// the bytes, type and length of each result. Results live in one shared workspace buffer that the
// next evaluation overwrites, so the helper copies them into this struct at once, together with
// the type and length that the engine reports for the latest evaluation. The parametrised suites
// run tables of cases through that helper. Other tests call the evaluator directly, to switch
// tables or change the record between runs, or to feed it hand-built programs that the compiler
// would not produce.
struct Value {
  bool ok = false;
  std::string bytes;  // the value's bytes (8 for numbers, 4 for logicals)
  int type = 0;
  int length = 0;
  // Gives 0 when fewer than 8 bytes were stored, so a failed evaluation looks like a real zero
  // unless ok is checked first. The copy avoids reading a double through a pointer that may not be
  // aligned.
  double number() const {
    double v = 0;
    if (bytes.size() >= 8) std::memcpy(&v, bytes.data(), 8);
    return v;
  }
  int32_t logical() const {
    int32_t v = 0;
    if (bytes.size() >= 4) std::memcpy(&v, bytes.data(), 4);
    return v;
  }
};

// The same numeric field shows the difference. For AMOUNT holding -3.50, Plain gives its 8
// characters of text, Key the double -3.5, and Sort a text of the same width whose byte order
// follows the numbers.
enum class Form { Plain, Key, Sort };

// Compiles and evaluates `text` in the selected table; the value is copied out
// of the expression buffer.
Value evaluate(const char *text, Form form = Form::Plain) {
  Value v;
  Program p(text);
  // An EXPECT and not an ASSERT, because an ASSERT can only return from a void function. The next
  // line does the early return by hand.
  EXPECT_GT(p.size, 0) << text;
  if (p.size <= 0) return v;
  char *out = form == Form::Plain ? e4vary(p.code)
              : form == Form::Key ? expr_key_value(p.code)
                                  : expr_sort_key(p.code);
  // A null result is returned with ok still false and without a test failure here, so each caller
  // decides whether that was expected.
  if (out == nullptr) return v;
  EXPECT_EQ(out, workspace.expression_buffer) << text;
  v.ok = true;
  v.type = expr_result_type();
  v.length = expr_result_length();
  // The reported length is not always the number of bytes stored. The Key form of QTY reports 5,
  // the width of the field, while the buffer holds an 8-byte double, so for numbers and logicals
  // the size is taken from the type.
  int stored = v.length;
  if (v.type == 'N' || v.type == 'd') stored = 8;
  if (v.type == 'L') stored = 4;
  v.bytes.assign(out, static_cast<size_t>(stored));
  if (form == Form::Plain) {
    EXPECT_EQ(out[v.length], 0) << text;
  }
  return v;
}

class ExprEval : public ExprTest {
 protected:
  // DATE is not set here, and the blank-date cases below depend on it staying blank. WHEN holds a
  // leap day, so adding 1 has to cross into March.
  void SetUp() override {
    ExprTest::SetUp();
    set("NAME", "abc");
    set("CODE", "XY");
    set("AMOUNT", "   -3.50");
    set("QTY", "   41");
    set("RATE", "     2.250");
    set("WHEN", "20000229");
    set("DONE", "T");
    // Drops whatever the set-up reported, so that checks for an empty log see only the evaluation.
    log.clear();
  }
};

// Type n is a numeric field still in text form, and D is a date in text form. The length is given
// separately because the value is compared byte for byte, trailing blanks included.
struct TextCase {
  const char *text;
  const char *value;
  int length;
  char type;
};
// GoogleTest calls this to describe a failing case. Without it the report would show the raw bytes
// of the struct.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.text; }

class ExprText : public ExprEval, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ExprText, GivesBytesLengthAndType) {
  const TextCase &c = GetParam();
  const Value v = evaluate(c.text);
  ASSERT_TRUE(v.ok) << c.text;
  EXPECT_EQ(v.bytes, std::string(c.value, static_cast<size_t>(c.length))) << c.text;
  EXPECT_EQ(v.length, c.length) << c.text;
  EXPECT_EQ(v.type, c.type) << c.text;
  EXPECT_TRUE(log.messages.empty()) << c.text;
}

// STR rounds (-2.5 gives -3) and fills with stars what does not fit. SUBSTR treats a start below 1
// as 1, drops fractions (2.9 and 1.9 act as 2 and 1) and gives an empty text past the end. TRIM
// leaves a text of blanks only as it is. Minus joins texts but moves the trailing blanks of the
// left side to the end, so 'AB  ' - 'CD' is ABCD and two blanks.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExprText,
    ::testing::Values(
        TextCase{"NAME", "abc  ", 5, 'C'}, TextCase{"UPPER(NAME)", "ABC  ", 5, 'C'},
        TextCase{"UPPER('a1b-z')", "A1B-Z", 5, 'C'}, TextCase{"AMOUNT", "   -3.50", 8, 'n'},
        TextCase{"RATE", "     2.250", 10, 'n'}, TextCase{"WHEN", "20000229", 8, 'D'},
        TextCase{"STR(12.5, 8, 2)", "   12.50", 8, 'C'},
        TextCase{"STR(123456789, 5)", "*****", 5, 'C'}, TextCase{"STR(7)", "         7", 10, 'C'},
        TextCase{"STR(-2.5, 4)", "  -3", 4, 'C'}, TextCase{"STR(QTY, 3)", " 41", 3, 'C'},
        TextCase{"STR(AMOUNT, 6, 1)", "  -3.5", 6, 'C'}, TextCase{"STR(1/0, 4)", "****", 4, 'C'},
        TextCase{"STR(1, 0)", "", 0, 'C'}, TextCase{"SUBSTR('ABCDE', 2, 3)", "BCD", 3, 'C'},
        TextCase{"SUBSTR('ABCDE', 0, 2)", "AB", 2, 'C'},
        TextCase{"SUBSTR('ABCDE', -5, 2)", "AB", 2, 'C'},
        TextCase{"SUBSTR('ABCDE', 4)", "DE", 2, 'C'},
        TextCase{"SUBSTR('ABCDE', 5, 9)", "E", 1, 'C'},
        TextCase{"SUBSTR('ABCDE', 6, 2)", "", 0, 'C'},
        TextCase{"SUBSTR('ABCDE', 9, 2)", "", 0, 'C'},
        TextCase{"SUBSTR('ABCDE', 2.9, 1.9)", "B", 1, 'C'},
        TextCase{"SUBSTR(NAME, 2) + CODE", "bc  XY ", 7, 'C'},
        TextCase{"TRIM('AB  ')", "AB", 2, 'C'}, TextCase{"TRIM('   ')", "   ", 3, 'C'},
        TextCase{"TRIM('')", "", 0, 'C'}, TextCase{"TRIM(' A ')", " A", 2, 'C'},
        TextCase{"TRIM(NAME) + CODE", "abcXY ", 6, 'C'},
        TextCase{"'AB  ' - 'CD'", "ABCD  ", 6, 'C'}, TextCase{"'AB  ' + 'CD'", "AB  CD", 6, 'C'},
        TextCase{"NAME - CODE - 'Z'", "abcXYZ   ", 9, 'C'}, TextCase{"'   ' - 'A'", "A   ", 4, 'C'},
        TextCase{"IIF(.T., 'A', 'BB')", "A", 1, 'C'}, TextCase{"IIF(.F., 'A', 'BB')", "BB", 2, 'C'},
        TextCase{"IIF(DONE, NAME, CODE) + '!'", "abc  !", 6, 'C'},
        TextCase{"DTOS(WHEN)", "20000229", 8, 'C'}, TextCase{"DTOS(WHEN + 1)", "20000301", 8, 'C'},
        TextCase{"DTOS(DATE)", "        ", 8, 'C'}, TextCase{"DTOS(DATE + 1)", "        ", 8, 'C'},
        TextCase{"DTOC(WHEN)", "02/29/00", 8, 'C'},
        TextCase{"DTOC(CTOD('12/31/99'))", "12/31/99", 8, 'C'},
        TextCase{"DTOC(DATE)", "  /  /  ", 8, 'C'},
        TextCase{"DTOS(STOD('19991231') - 365)", "19981231", 8, 'C'},
        TextCase{"DTOS(DATE() + 1)", "20000229", 8, 'C'},
        TextCase{"DTOS(1 + DATE())", "20000229", 8, 'C'}, TextCase{"TIME()", "13:05:09", 8, 'C'},
        TextCase{"DEL()", " ", 1, 'C'},
        TextCase{"PARTS->NAME + OTHER->NAME", "abc  oth ", 9, 'C'}));

// Type N is a plain number and d a date held as a day number. Both are doubles.
struct NumberCase {
  const char *text;
  double value;
  char type;
};
void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.text; }

class ExprNumber : public ExprEval, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ExprNumber, GivesTheDouble) {
  const NumberCase &c = GetParam();
  const Value v = evaluate(c.text);
  ASSERT_TRUE(v.ok) << c.text;
  EXPECT_EQ(v.type, c.type) << c.text;
  EXPECT_EQ(v.length, 8) << c.text;
  EXPECT_DOUBLE_EQ(v.number(), c.value) << c.text;
  EXPECT_TRUE(log.messages.empty()) << c.text;
}

// Powers group from the left: 2^3^2 is 8^2 = 64, not 2^9. Dates are Julian day numbers, so 2451604
// - 2451545 gives the 59 days from 1 January to 29 February 2000. CTOD reads the year 00 as 1900.
// A blank date is 1.0e100, a value so large that adding a day does not change it, which is why
// DTOS(DATE + 1) stays blank.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ExprNumber,
    ::testing::Values(
        NumberCase{"2^3^2", 64, 'N'}, NumberCase{"2**10", 1024, 'N'}, NumberCase{"1+2*3", 7, 'N'},
        NumberCase{"(1+2)*3", 9, 'N'}, NumberCase{"10-4-3", 3, 'N'}, NumberCase{"12/4/3", 1, 'N'},
        NumberCase{"QTY + 1", 42, 'N'}, NumberCase{"AMOUNT * 2", -7, 'N'},
        NumberCase{"RATE * 4", 9, 'N'}, NumberCase{"QTY - AMOUNT", 44.5, 'N'},
        NumberCase{"VAL('  12.5abc')", 12.5, 'N'}, NumberCase{"VAL('x')", 0, 'N'},
        NumberCase{"VAL(STR(QTY))", 41, 'N'}, NumberCase{"DAY(WHEN)", 29, 'N'},
        NumberCase{"MONTH(WHEN)", 2, 'N'}, NumberCase{"YEAR(WHEN)", 2000, 'N'},
        NumberCase{"DAY(DATE())", 28, 'N'}, NumberCase{"YEAR(DATE)", 0, 'N'},
        NumberCase{"STOD('20000229')", 2451604, 'd'}, NumberCase{"STOD('20000101')", 2451545, 'd'},
        NumberCase{"CTOD('01/01/00')", 2415021, 'd'}, NumberCase{"WHEN + 1", 2451605, 'd'},
        NumberCase{"1 + WHEN", 2451605, 'd'}, NumberCase{"WHEN - 1", 2451603, 'd'},
        NumberCase{"WHEN - WHEN", 0, 'N'}, NumberCase{"DATE() - DATE()", 0, 'N'},
        NumberCase{"DATE()", 2451603, 'd'}, NumberCase{"WHEN - STOD('20000101')", 59, 'N'},
        NumberCase{"DATE + 0", 1.0e100, 'd'}, NumberCase{"IIF(DONE, QTY, 0)", 41, 'N'},
        NumberCase{"IIF(.NOT. DONE, WHEN, WHEN + 1)", 2451605, 'd'}, NumberCase{"RECNO()", 1, 'N'},
        NumberCase{"RECCOUNT()", 1, 'N'}));

// These results need their own test because a NaN equals nothing, not even itself, so the table of
// expected doubles cannot hold it.
TEST_F(ExprEval, DivisionByZeroFollowsIeeeWithoutError) {
  const Value inf = evaluate("1/0");
  ASSERT_TRUE(inf.ok);
  EXPECT_TRUE(std::isinf(inf.number()));
  const Value nan = evaluate("0/0");
  ASSERT_TRUE(nan.ok);
  EXPECT_TRUE(std::isnan(nan.number()));
  EXPECT_TRUE(log.messages.empty());
}

// The value is an integer and not a bool because <> and # give the sign of the comparison: -1, 0
// or 1.
struct LogicalCase {
  const char *text;
  int32_t value;
};
void PrintTo(const LogicalCase &c, std::ostream *os) { *os << c.text; }

class ExprLogical : public ExprEval, public ::testing::WithParamInterface<LogicalCase> {};

TEST_P(ExprLogical, GivesTheInteger) {
  const LogicalCase &c = GetParam();
  const Value v = evaluate(c.text);
  ASSERT_TRUE(v.ok) << c.text;
  EXPECT_EQ(v.type, 'L') << c.text;
  EXPECT_EQ(v.length, 4) << c.text;
  EXPECT_EQ(v.logical(), c.value) << c.text;
}

// Text is compared over the length of the right side, so 'ABC' = 'AB' is true and 'AB' = 'ABC' is
// false, and every text equals ''. NAME is five wide and so cannot equal a text of six. A blank
// date counts as later than a real one, so DATE < WHEN is 0. .NOT. applies to the whole comparison
// 1 > 2 before .AND. joins it with DONE.
INSTANTIATE_TEST_SUITE_P(
    Logicals, ExprLogical,
    ::testing::Values(LogicalCase{"'ABC' = 'AB'", 1}, LogicalCase{"'AB' = 'ABC'", 0},
                      LogicalCase{"'AB' < 'ABC'", 1}, LogicalCase{"'AB' <> 'ABC'", -1},
                      LogicalCase{"'ABC' <> 'AB'", 0}, LogicalCase{"'AC' # 'AB'", 1},
                      LogicalCase{"'AA' # 'AB'", -1}, LogicalCase{"'X' = ''", 1},
                      LogicalCase{"'' = 'X'", 0}, LogicalCase{"'' = ''", 1},
                      LogicalCase{"'B' > 'A'", 1}, LogicalCase{"'AB' >= 'ABC'", 0},
                      LogicalCase{"'AB' <= 'ABC'", 1}, LogicalCase{"'b' > 'B'", 1},
                      LogicalCase{"NAME = 'abc'", 1}, LogicalCase{"NAME = 'abc   '", 0},
                      LogicalCase{"'B' $ 'ABC'", 1}, LogicalCase{"'' $ 'ABC'", 1},
                      LogicalCase{"'ABCD' $ 'ABC'", 0}, LogicalCase{"'BC' $ 'ABC'", 1},
                      LogicalCase{"'CA' $ 'ABC'", 0}, LogicalCase{"'' $ ''", 1},
                      LogicalCase{"1 < 2", 1}, LogicalCase{"2 < 1", 0}, LogicalCase{"1 <> 2", -1},
                      LogicalCase{"2 <> 1", 1}, LogicalCase{"1 >= 1", 1}, LogicalCase{"1 <= 0", 0},
                      LogicalCase{"QTY = 41", 1}, LogicalCase{"AMOUNT < 0", 1},
                      LogicalCase{"WHEN > STOD('20000228')", 1},
                      LogicalCase{"WHEN = DATE() + 1", 1}, LogicalCase{"WHEN <> WHEN", 0},
                      LogicalCase{"DATE < WHEN", 0}, LogicalCase{"DONE", 1},
                      LogicalCase{".NOT. DONE", 0}, LogicalCase{"DONE = .T.", 1},
                      LogicalCase{"DONE <> .F.", 1}, LogicalCase{"DONE .AND. .F.", 0},
                      LogicalCase{"DONE .OR. .F.", 1}, LogicalCase{".F. .OR. .F.", 0},
                      LogicalCase{".T. .AND. .TRUE.", 1}, LogicalCase{".NOT. 1 > 2 .AND. DONE", 1},
                      LogicalCase{"DELETED()", 0}, LogicalCase{"IIF(DONE, .F., .T.)", 0}));

TEST_F(ExprEval, LogicalFieldIsTrueForTtYy) {
  // Compiled once and run again after each change of the field, which also shows that the program
  // reads the record when it is evaluated, not when it is compiled.
  Program p("DONE");
  for (const char *c : {"T", "t", "Y", "y"}) {
    set("DONE", c);
    ASSERT_NE(e4vary(p.code), nullptr);
    int32_t v;
    std::memcpy(&v, workspace.expression_buffer, 4);
    EXPECT_EQ(v, 1) << c;
  }
  for (const char *c : {"F", "N", " ", "?"}) {
    set("DONE", c);
    ASSERT_NE(e4vary(p.code), nullptr);
    int32_t v;
    std::memcpy(&v, workspace.expression_buffer, 4);
    EXPECT_EQ(v, 0) << c;
  }
}

// A numeric field's text is its value as it reads, not re-pointed at the
// place its declared decimals give: the key is the number the field holds.
TEST_F(ExprEval, NumericFieldTextKeepsItsLayout) {
  set("AMOUNT", "12345678");
  const Value v = evaluate("AMOUNT");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.bytes, "12345678");
  const Value key = evaluate("AMOUNT", Form::Key);
  ASSERT_TRUE(key.ok);
  EXPECT_EQ(get_f64(key.bytes.data()), 12345678.0);
  // The key must equal what a direct read of the field gives, or a search by the field's number
  // would miss its own record.
  EXPECT_EQ(get_f64(key.bytes.data()), field_double(f4ref("AMOUNT")));
}

TEST_F(ExprEval, TableFunctionsReadTheHomeArea) {
  ASSERT_EQ(record_add_blank(), 0);
  ASSERT_EQ(record_add_blank(), 0);
  // The four programs are compiled while the parts table is selected, and that makes it their home
  // area. The two blank records bring it to three, with the third one current.
  Program recno("RECNO()");
  Program count("RECCOUNT()");
  Program deleted("DELETED()");
  Program del("DEL()");
  // Evaluated with the other table selected: the home area still counts, and
  // the selection stays as it was.
  table_select(other_ref);
  ASSERT_NE(e4vary(recno.code), nullptr);
  EXPECT_EQ(get_f64(workspace.expression_buffer), 3.0);
  ASSERT_NE(e4vary(count.code), nullptr);
  EXPECT_EQ(get_f64(workspace.expression_buffer), 3.0);
  EXPECT_EQ(workspace.selected_area, other_ref);

  // The deletion flag is the first byte of the record, changed here only in memory. It is set back
  // to a blank at the end of the test.
  area_record(parts_ref)->record[0] = '*';
  ASSERT_NE(e4vary(deleted.code), nullptr);
  int32_t flag;
  std::memcpy(&flag, workspace.expression_buffer, 4);
  EXPECT_EQ(flag, 1);
  ASSERT_NE(e4vary(del.code), nullptr);
  // Two bytes are compared, so the closing zero is checked as well as the star, although the
  // reported length is 1.
  EXPECT_EQ(std::string(workspace.expression_buffer, 2), std::string("*\0", 2));
  EXPECT_EQ(expr_result_length(), 1);
  area_record(parts_ref)->record[0] = ' ';
}

TEST_F(ExprEval, IllegalDatesReport515WithTheText) {
  // A blank text is illegal for CTOD and STOD, while a blank date field passes through DTOS
  // without an error. 1999 has no 29 February. In the last case the error of the inner call ends
  // the whole expression.
  for (const char *text : {"CTOD('  /  /  ')", "STOD('        ')", "STOD('19990229')",
                           "CTOD('13/01/99')", "DTOS(STOD('2000'))"}) {
    Program p(text);
    ASSERT_GT(p.size, 0) << text;
    EXPECT_EQ(e4vary(p.code), nullptr) << text;
    EXPECT_TRUE(log.only_error(515)) << text;
    // This check does not stop the test, so the next line makes sure that there is an error to
    // index.
    if (!log.errors().empty()) {
      EXPECT_NE(log.errors()[0].find("Illegal Date"), std::string::npos);
    }
    log.clear();
  }
  Program p("CTOD('  /  /  ')");
  ASSERT_EQ(e4vary(p.code), nullptr);
  EXPECT_NE(log.errors().at(0).find("\n  /  /  \n"), std::string::npos);
}

// STR(1,128) is 128 bytes; 23 of them take 2,944 of the buffer's 3,000 bytes,
// so 55 more bytes and the closing zero byte fill it exactly.
std::string filled_buffer(int extra) {
  std::string text = "STR(1,128)";
  for (int i = 1; i < 23; ++i) text += "+STR(1,128)";
  return text + "+'" + std::string(static_cast<size_t>(extra), 'x') + "'";
}

TEST_F(ExprEval, ValuesFillTheBufferBackToBack) {
  Program fits(filled_buffer(55).c_str());
  ASSERT_GT(fits.size, 0);
  ASSERT_NE(e4vary(fits.code), nullptr);
  EXPECT_EQ(expr_result_length(), 2999);
  EXPECT_EQ(workspace.expression_buffer[2999], 0);
  EXPECT_TRUE(log.messages.empty());

  // One more character would need 2944 + 56 + 1 = 3001 bytes, so the evaluation fails instead of
  // writing past the buffer.
  Program over(filled_buffer(56).c_str());
  ASSERT_GT(over.size, 0);
  EXPECT_EQ(e4vary(over.code), nullptr);
  EXPECT_TRUE(log.only_error(540));
}

// Key turns a numeric field's text into a double and a day number back into date text. A date
// expression and a date field therefore give keys of the same kind, and a blank date gives eight
// blanks whichever way it was reached.
TEST_F(ExprEval, KeyValueGivesDoublesForNumericTextAndTextForDates) {
  const Value amount = evaluate("AMOUNT", Form::Key);
  ASSERT_TRUE(amount.ok);
  EXPECT_EQ(amount.type, 'N');
  EXPECT_EQ(amount.number(), -3.5);
  EXPECT_EQ(amount.length, 8);  // the evaluated length: the field's width

  const Value qty = evaluate("QTY", Form::Key);
  EXPECT_EQ(qty.type, 'N');
  EXPECT_EQ(qty.number(), 41);
  EXPECT_EQ(qty.length, 5);

  const Value date = evaluate("WHEN + 1", Form::Key);
  EXPECT_EQ(date.type, 'D');
  EXPECT_EQ(date.bytes, "20000301");

  const Value blank = evaluate("DATE + 0", Form::Key);
  EXPECT_EQ(blank.bytes, "        ");

  const Value text = evaluate("NAME", Form::Key);
  EXPECT_EQ(text.type, 'C');
  EXPECT_EQ(text.bytes, "abc  ");
  const Value when = evaluate("WHEN", Form::Key);
  EXPECT_EQ(when.type, 'D');
  EXPECT_EQ(when.bytes, "20000229");
  const Value number = evaluate("QTY + 1", Form::Key);
  EXPECT_EQ(number.type, 'N');
  EXPECT_EQ(number.number(), 42);
}

TEST_F(ExprEval, SortKeyOfNumbers) {
  struct Case {
    const char *text;
    const char *key;
  };
  // A key has 14 digits, a point and two rounded decimals, 17 characters in all. For a negative
  // number each character c becomes 92 - c: 0 turns into a comma, 1 into +, 2 into *, and the
  // point, code 46, stays itself. 10^14 needs 15 digits, so it becomes stars, as does infinity.
  const Case cases[] = {
      {"12.5", "00000000000012.50"},
      {"0.05", "00000000000000.05"},
      {"0", "00000000000000.00"},
      {"0.005", "00000000000000.01"},
      {"12345678901234.5", "12345678901234.50"},
      // Negative: "00000000000001.00" and "00000000000012.50" with c as 92 - c.
      {"-1", ",,,,,,,,,,,,,+.,,"},
      {"-12.5", ",,,,,,,,,,,,+*.',"},
      {"10^15", "*****************"},
      {"-10^15", "*****************"},
      {"10^14", "*****************"},
      {"1/0", "*****************"},
  };
  for (const Case &c : cases) {
    const Value v = evaluate(c.text, Form::Sort);
    ASSERT_TRUE(v.ok) << c.text;
    EXPECT_EQ(v.bytes, c.key) << c.text;
    EXPECT_EQ(v.type, 'n') << c.text;
    EXPECT_EQ(v.length, 17) << c.text;
  }
}

TEST_F(ExprEval, SortKeysOrderAsTheNumbers) {
  // Equal width makes byte order follow the numbers. The changed digits of negative numbers have
  // codes 35 to 44, all below the 48 of a plain 0, and a larger digit gives a smaller code, so
  // -1000 comes before -12.5. Comparing neighbours is enough, since the order carries over.
  const char *ascending[] = {"-99999.99", "-1000", "-12.5", "-1.5", "-1",   "-0.05",
                             "0",         "0.05",  "1",     "1.5",  "12.5", "99999.99"};
  std::vector<std::string> keys;
  for (const char *text : ascending) keys.push_back(evaluate(text, Form::Sort).bytes);
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_LT(keys[i - 1], keys[i]) << ascending[i - 1] << " " << ascending[i];
}

TEST_F(ExprEval, SortKeyOfNumericFieldText) {
  set("AMOUNT", "   -3.50");
  // A field keeps its own width of 8 instead of 17. The blanks and the sign become zeros before
  // the characters are changed.
  const Value v = evaluate("AMOUNT", Form::Sort);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.type, 'n');
  EXPECT_EQ(v.bytes, ",,,,).',");  // "00003.50" with every c as 92 - c

  const char *ascending[] = {"  -12", "   -3", "    0", "    7", "   42", "  100"};
  std::vector<std::string> keys;
  for (const char *text : ascending) {
    set("QTY", text);
    keys.push_back(evaluate("QTY", Form::Sort).bytes);
  }
  // A positive value only has its leading blanks replaced by zeros.
  EXPECT_EQ(keys[3], "00007");
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_LT(keys[i - 1], keys[i]) << ascending[i - 1] << " " << ascending[i];
}

TEST_F(ExprEval, SortKeyOfDatesIsTheirText) {
  // Date text runs from year to day, so it already sorts correctly and is left alone. The key of a
  // blank date sorts first, because a blank is below every digit, although in comparisons a blank
  // date is the latest.
  const Value v = evaluate("WHEN + 1", Form::Sort);
  EXPECT_EQ(v.type, 'D');
  EXPECT_EQ(v.bytes, "20000301");
  const Value blank = evaluate("DATE + 0", Form::Sort);
  EXPECT_EQ(blank.bytes, "        ");
  const Value text = evaluate("UPPER(NAME)", Form::Sort);
  EXPECT_EQ(text.type, 'C');
  EXPECT_EQ(text.bytes, "ABC  ");
}

TEST_F(ExprEval, NineteenPendingValuesOfAHandMadeProgramReport540) {
  // The type check never lets such a program through; the evaluator checks
  // for itself.
  const char *text = "x";
  // Room for two integers, the text with its zero byte, a -1, nineteen items of 12 bytes and a
  // closing -1. Each item is the code 7 followed by an 8-byte double. The put functions are used
  // because most offsets, such as 10 and 14, are not aligned for the type written there.
  std::vector<char> program(8 + 2 + 4 + 19 * 12 + 4);
  char *b = program.data();
  put_i32(b, 6);
  put_i32(b + 4, 2);
  std::memcpy(b + 8, text, 2);
  put_i32(b + 10, -1);
  char *at = b + 14;
  for (int i = 0; i < 19; ++i, at += 12) {
    put_i32(at, 7);
    put_f64(at + 4, i);
  }
  put_i32(at, -1);
  // Nineteen doubles take only 152 bytes, far below the size of the buffer, so it is the number of
  // pending values that is refused here, with the same code as a full buffer.
  EXPECT_EQ(e4vary(reinterpret_cast<CompiledExpression *>(b)), nullptr);
  EXPECT_TRUE(log.only_error(540));
}

// Writes to standard error because that is where a death test looks for its expected text.
int TABULA_CALL print_messages(void *, int, const char *, const char *text) {
  std::fputs(text, stderr);
  return TABULA_ANSWER_OK;
}

// The argument is a raw wait status. A non-zero exit code or an end by signal both count, so the
// test does not depend on how the fatal path stops the process, but a normal exit with 0 fails it.
bool exited_with_failure(int status) {
  return (WIFEXITED(status) && WEXITSTATUS(status) != 0) || WIFSIGNALED(status);
}

using ExprEvalDeathTest = ExprEval;

TEST_F(ExprEvalDeathTest, LeftoverValuesAreTheFatalLengthDiscrepancy) {
  // Two values and no operator: the bytes taken exceed the result's length.
  std::vector<char> program(8 + 2 + 4 + 2 * 12 + 4);
  char *b = program.data();
  put_i32(b, 6);
  put_i32(b + 4, 2);
  std::memcpy(b + 8, "x", 2);
  put_i32(b + 10, -1);
  put_i32(b + 14, 7);
  put_f64(b + 18, 1);
  put_i32(b + 26, 7);
  put_f64(b + 30, 2);
  put_i32(b + 38, -1);
  // The block runs in a child process, so the fatal stop does not end the test run and the message
  // handler set there does not reach the other tests. The pattern has to match the engine's text
  // letter for letter, spelling included.
  EXPECT_EXIT(
      {
        tabula_set_message_handler(print_messages, nullptr);
        e4vary(reinterpret_cast<CompiledExpression *>(b));
      },
      exited_with_failure,
      "Error #:  950\nOverwritten Memory\ne4vary: Return Length Discrepency\n");
}

}  // namespace
}  // namespace tabula::testing
