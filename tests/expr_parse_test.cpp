// The expression parser: compiled layout, precedence, function calls and their
// defaults, the type check's row choice and field conversions, aliases, and
// the failures (silent syntax and type errors, 540 overflows, fatal 950).
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/expr_fixture.h"

namespace tabula::testing {
namespace {

// The instructions of a program as text: "c:NAME" for a field operand of code
// c, "'text'" for a text constant, the number for a number constant, "#row"
// for an operator or function.
std::string instructions(const Program &p) {
  // The header is two words, then the source text, then the word for the home area, so the
  // instructions begin at 8 + text_size + 4. For "NAME+CODE" the text size is 10 and the first
  // instruction is at offset 22.
  const char *b = p.bytes();
  const int32_t text_size = get_i32(b + 4);
  const char *at = b + 12 + text_size;
  std::string out;
  // Each branch must move `at` past its own instruction before the loop reads the next code. A
  // wrong step would make the loop take operand bytes for a code and miss the end word -1.
  for (int32_t code = get_i32(at); code != -1; code = get_i32(at)) {
    if (!out.empty()) out += ' ';
    // Codes 0 to 5 all have the same 8-byte form, a code word and a field reference. The code is
    // printed too, because the same field appears under different codes depending on how it is to
    // be read.
    if (code >= 0 && code <= 5) {
      const FieldDesc *f = field_desc(get_i32(at + 4));
      out += std::to_string(code) + ":" + (f ? f->field_name : "?");
      at += 8;
    } else if (code == 6) {
      // The text is stored with its length and no padding, so the instruction takes 8 + n bytes
      // and the next code may start at an odd offset.
      const int32_t n = get_i32(at + 4);
      out += "'" + std::string(at + 8, static_cast<size_t>(n)) + "'";
      at += 8 + n;
    } else if (code == 7) {
      char number[32];
      // "%g" drops trailing zeros, which lets the expected strings say "2" or "1.5". It keeps six
      // significant digits, so a longer constant would not print exactly.
      std::snprintf(number, sizeof number, "%g", get_f64(at + 4));
      out += number;
      at += 12;
    } else {
      out += "#" + std::to_string(code);
      at += 4;
    }
  }
  return out;
}

class ExprParse : public ExprTest {};

TEST_F(ExprParse, LayoutIsSourceItemHomeAreaInstructionsAndEndWord) {
  const char *text = "NAME+CODE";
  Program p(text);
  const int32_t name = ref_of(parts_ref, "NAME");
  const int32_t code = ref_of(parts_ref, "CODE");
  // Text and item sizes, the source with its final zero byte, the home area, two field operands,
  // the operator and the end word: 46 bytes together.
  std::vector<char> expected(8 + 10 + 4 + 8 + 8 + 4 + 4);
  char *e = expected.data();
  put_i32(e, 6);
  // "NAME+CODE" has 9 characters, and the tenth byte is the terminating zero. This stored size is
  // what locates everything behind the text.
  put_i32(e + 4, 10);
  std::memcpy(e + 8, text, 10);
  put_i32(e + 18, parts_ref);
  put_i32(e + 22, 0);
  put_i32(e + 26, name);
  put_i32(e + 30, 0);
  put_i32(e + 34, code);
  put_i32(e + 38, 29);
  put_i32(e + 42, -1);
  // The sizes must agree before the bytes are compared, since the next check reads expected.size()
  // bytes from the program.
  ASSERT_EQ(p.size, static_cast<int>(expected.size()));
  // Both strings are built with an explicit length, so the zero bytes inside the words are
  // compared too instead of ending the comparison.
  EXPECT_EQ(std::string(p.bytes(), expected.size()), std::string(e, expected.size()));
  EXPECT_EQ(expr_result_type(), 'C');
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ExprParse, HomeAreaIsMinusOneWithoutSelectedTable) {
  // Constants need no table, so the parse still succeeds and only the home area word shows that
  // nothing was selected. "1+2" takes 4 bytes with its zero, which puts that word at 8 + 4.
  workspace.selected_area = -1;
  Program p("1+2");
  ASSERT_GT(p.size, 0);
  EXPECT_EQ(get_i32(p.bytes() + 8 + 4), -1);
  EXPECT_EQ(instructions(p), "1 2 #26");
}

// One row: the source, its postfix form as instructions() prints it, and the result type. A date
// or number field standing alone gives 'D' or 'n', while a computed one gives 'd' or 'N'.
struct Compiled {
  const char *text;
  const char *program;
  char type;
};
// GoogleTest finds this by the argument's namespace and names a failing row by its source text.
// Without it the struct would be printed as raw bytes.
void PrintTo(const Compiled &c, std::ostream *os) { *os << c.text; }

class ExprCompile : public ExprTest, public ::testing::WithParamInterface<Compiled> {};

TEST_P(ExprCompile, EmitsPostfixWithChosenRows) {
  const Compiled &c = GetParam();
  Program p(c.text);
  // A failed parse leaves no program for instructions() to walk, so this has to end the test here.
  ASSERT_GT(p.size, 0) << c.text;
  EXPECT_EQ(instructions(p), c.program) << c.text;
  EXPECT_EQ(expr_result_type(), c.type) << c.text;
  EXPECT_TRUE(log.messages.empty());
}

// Operators of equal rank group from the left, powers included: "2^3^2" becomes 2 3 #13 2 #13,
// that is (2^3)^2. Comparisons bind tighter than .NOT., which binds tighter than .AND., and .OR.
// comes last. In "1.AND." the dot belongs to the operator, while in "1.5.AND." only the second one
// does. A comma or an unmatched ")" ends the expression without an error, so "NAME, CODE" compiles
// just NAME.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ExprCompile,
    ::testing::Values(
        Compiled{"NAME+CODE", "0:NAME 0:CODE #29", 'C'},
        Compiled{"AMOUNT+QTY", "4:AMOUNT 4:QTY #26", 'N'},
        Compiled{"AMOUNT+QTY*RATE", "4:AMOUNT 4:QTY 4:RATE #34 #26", 'N'},
        Compiled{"(AMOUNT+QTY)*RATE", "4:AMOUNT 4:QTY #26 4:RATE #34", 'N'},
        Compiled{"2^3^2", "2 3 #13 2 #13", 'N'}, Compiled{"2**3", "2 3 #14", 'N'},
        Compiled{"QTY-RATE-AMOUNT", "4:QTY 4:RATE #30 4:AMOUNT #30", 'N'},
        Compiled{"QTY/RATE*AMOUNT", "4:QTY 4:RATE #35 4:AMOUNT #34", 'N'},
        Compiled{".NOT. NAME = CODE .AND. DONE", "0:NAME 0:CODE #37 #12 1:DONE #48", 'L'},
        Compiled{"DONE .OR. DONE .AND. .NOT. DONE", "1:DONE 1:DONE 1:DONE #12 #48 #47", 'L'},
        Compiled{".NOT. .NOT. DONE", "1:DONE #12 #12", 'L'},
        Compiled{"QTY = 1.AND.DONE", "4:QTY 1 #38 1:DONE #48", 'L'},
        Compiled{"QTY = 1.5.AND.DONE", "4:QTY 1.5 #38 1:DONE #48", 'L'},
        Compiled{"QTY = 1.or.DONE", "4:QTY 1 #38 1:DONE #47", 'L'},
        Compiled{"  NAME  ", "0:NAME", 'C'}, Compiled{"NAME)", "0:NAME", 'C'},
        Compiled{"NAME, CODE", "0:NAME", 'C'}, Compiled{"-1", "-1", 'N'}, Compiled{"+3", "3", 'N'},
        Compiled{".5", "0.5", 'N'}, Compiled{"1.5.", "1.5", 'N'},
        Compiled{"\"It's\"", "'It's'", 'C'}, Compiled{"'say \"hi\"'", "'say \"hi\"'", 'C'},
        Compiled{"''", "''", 'C'}));

// One operator sign stands for several rows, and the operand types choose among them: <> gives 16
// for texts, 17 for numbers, 18 for dates and 19 for logicals. The order counts as well, as "WHEN
// + 1" takes row 28 and "1 + WHEN" row 27. The short and long logical constants have rows of their
// own.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExprCompile,
    ::testing::Values(
        Compiled{".T.", "#9", 'L'}, Compiled{".TRUE.", "#8", 'L'}, Compiled{".f.", "#11", 'L'},
        Compiled{".FALSE.", "#10", 'L'}, Compiled{"NAME # CODE", "0:NAME 0:CODE #15", 'L'},
        Compiled{"NAME <> CODE", "0:NAME 0:CODE #16", 'L'},
        Compiled{"QTY <> 1", "4:QTY 1 #17", 'L'},
        Compiled{"WHEN <> DATE", "2:WHEN 2:DATE #18", 'L'},
        Compiled{"DONE <> .T.", "1:DONE #9 #19", 'L'}, Compiled{"QTY>=1", "4:QTY 1 #21", 'L'},
        Compiled{"NAME<=CODE", "0:NAME 0:CODE #23", 'L'},
        Compiled{"WHEN < DATE", "2:WHEN 2:DATE #46", 'L'},
        Compiled{"WHEN > DATE", "2:WHEN 2:DATE #43", 'L'},
        Compiled{"WHEN = DATE", "2:WHEN 2:DATE #39", 'L'},
        Compiled{"DONE = DONE", "1:DONE 1:DONE #40", 'L'},
        Compiled{"NAME $ CODE", "0:NAME 0:CODE #36", 'L'},
        Compiled{"WHEN + 1", "2:WHEN 1 #28", 'd'}, Compiled{"1 + WHEN", "1 2:WHEN #27", 'd'},
        Compiled{"WHEN - DATE", "2:WHEN 2:DATE #31", 'N'},
        Compiled{"WHEN - 1", "2:WHEN 1 #32", 'd'},
        Compiled{"NAME - CODE", "0:NAME 0:CODE #33", 'C'},
        // A field alone keeps its own text; a comparison reads it as a double.
        Compiled{"AMOUNT", "5:AMOUNT", 'n'}, Compiled{"RATE", "5:RATE", 'n'},
        Compiled{"AMOUNT > 1", "4:AMOUNT 1 #42", 'L'}, Compiled{"WHEN", "3:WHEN", 'D'},
        Compiled{"DONE", "1:DONE", 'L'}));

// Case is ignored and the first four letters of a longer name are enough, yet DELE() is row 62 and
// DEL() row 63. Omitted arguments are emitted as constants: STR gets 10 and 0, SUBSTR gets 32767.
// DATE is the field and DATE() the function. DTOS and DTOC have one row for a date field's text
// and another for a computed date, and IIF picks its row by the type of its branches.
INSTANTIATE_TEST_SUITE_P(
    Functions, ExprCompile,
    ::testing::Values(
        Compiled{"upper(name)", "0:NAME #73", 'C'}, Compiled{"UPPE(NAME)", "0:NAME #73", 'C'},
        Compiled{"Upper( name )", "0:NAME #73", 'C'}, Compiled{"UPPER (NAME)", "0:NAME #73", 'C'},
        Compiled{"STR(AMOUNT)", "4:AMOUNT 10 0 #70", 'C'},
        Compiled{"STR(AMOUNT, 6)", "4:AMOUNT 6 0 #70", 'C'},
        Compiled{"STR(AMOUNT,6,1)", "4:AMOUNT 6 1 #70", 'C'},
        Compiled{"SUBSTR(NAME, 3)", "0:NAME 3 32767 #71", 'C'},
        Compiled{"SUBS(NAME,2,1)", "0:NAME 2 1 #71", 'C'},
        // A ")" right after a comma ends the list.
        Compiled{"SUBSTR(NAME,2,)", "0:NAME 2 32767 #71", 'C'},
        Compiled{"DTOS(WHEN)", "3:WHEN #51", 'C'}, Compiled{"DTOS(DATE())", "#55 #52", 'C'},
        Compiled{"DTOC(WHEN)", "3:WHEN #53", 'C'},
        Compiled{"DTOC(WHEN+1)", "2:WHEN 1 #28 #54", 'C'},
        // A date field where a julian date is wanted is read as one.
        Compiled{"DAY(WHEN)", "2:WHEN #56", 'N'}, Compiled{"MONTH(WHEN)", "2:WHEN #58", 'N'},
        Compiled{"YEAR(DATE)", "2:DATE #60", 'N'}, Compiled{"YEAR(DATE())", "#55 #60", 'N'},
        Compiled{"STOD('20000101')", "'20000101' #49", 'd'},
        Compiled{"CTOD('01/01/00')", "'01/01/00' #50", 'd'}, Compiled{"DATE", "3:DATE", 'D'},
        Compiled{"DATE()", "#55", 'd'}, Compiled{"DELETED()", "#62", 'L'},
        Compiled{"DELE()", "#62", 'L'}, Compiled{"DEL()", "#63", 'C'},
        Compiled{"RECC()", "#68", 'N'}, Compiled{"RECNO()", "#69", 'N'},
        Compiled{"TIME()", "#72", 'C'}, Compiled{"VAL(NAME)", "0:NAME #74", 'N'},
        Compiled{"TRIM(NAME)+CODE", "0:NAME #75 0:CODE #29", 'C'},
        Compiled{"IIF(DONE, NAME, CODE)", "1:DONE 0:NAME 0:CODE #64", 'C'},
        Compiled{"IIF(DONE, QTY, 1)", "1:DONE 4:QTY 1 #65", 'N'},
        Compiled{"IIF(DONE, DONE, .F.)", "1:DONE 1:DONE #11 #66", 'L'},
        Compiled{"IIF(DONE, WHEN, DATE)", "1:DONE 2:WHEN 2:DATE #67", 'd'},
        Compiled{"STR(QTY,5)+DTOS(WHEN)+UPPER(NAME)", "4:QTY 5 0 #70 3:WHEN #51 #29 0:NAME #73 #29",
                 'C'}));

TEST_F(ExprParse, SyntaxAndTypeErrorsFailWithoutMessage) {
  // Several rows sit next to an accepted form. "DONE.AND.DONE" fails although a number may be
  // followed directly by .AND., and "DATE( )" fails although blanks around a real argument are
  // allowed. The two bracketed dates parse, but no row of + adds a date to a date.
  const char *failing[] = {
      "",
      "   ",
      "(NAME",
      "NAME +",
      "NAME NAME",
      "UPP(NAME)",  // names shorter than 4 must be whole
      "UPPERX(NAME)",
      "STR()",
      "SUBSTR(NAME)",
      "SUBSTR(NAME,1,2,3)",
      "UPPER(NAME",
      "UPPER(NAME;",
      "DATE( )",
      "'It''s'",
      "'open",
      "\"open'",
      "NOSUCH",
      "ABCDEFGHIJK",  // longer than a field name can be
      "NOTE",         // a memo field has no operand code
      "DONE.AND.DONE",
      "-NAME",
      ".NOT.",
      "NAME .NOT. CODE",
      "STR(AMOUNT) + AMOUNT",
      "NAME + 1",
      "IIF(DONE, NAME, QTY)",
      "DAY(NAME)",
      "DTOS(NAME)",
      "UPPER(QTY)",
      "QTY $ NAME",
      ".NOT. NAME",
      "DONE .AND. 1",
      "(DATE() + 1) + (DATE() + 1)",
      "DEL(1)",
      "NOPE->NAME",
      "PARTS->NOPE",
      "PARTS->",
      "->NAME",
      "@",
  };
  for (const char *text : failing) {
    CompiledExpression *out = nullptr;
    EXPECT_EQ(expr_parse(text, &out), -1) << text;
    EXPECT_TRUE(log.messages.empty()) << text;
    // An alias refers to a table for one field only, so even a failure behind "PARTS->" must leave
    // the selection as it was.
    EXPECT_EQ(workspace.selected_area, parts_ref) << text;
    // Without this, one row's message would make the rows after it fail as well.
    log.clear();
  }
}

TEST_F(ExprParse, TableFunctionsNeedAHomeArea) {
  workspace.selected_area = -1;
  // The last text has the function behind another operand, so the refusal does not depend on it
  // coming first.
  for (const char *text : {"RECNO()", "RECCOUNT()", "DELETED()", "DEL()", "1+RECNO()"}) {
    CompiledExpression *out = nullptr;
    EXPECT_EQ(expr_parse(text, &out), -1) << text;
  }
  EXPECT_TRUE(log.messages.empty());
  // DATE() reads no table, so it still compiles with nothing selected.
  Program date("DTOS(DATE())");
  EXPECT_GT(date.size, 0);
}

TEST_F(ExprParse, FieldNameWithoutSelectedTableReports240) {
  // Unlike an unknown name in a selected table, which fails silently, a name looked up with no
  // table selected is reported as error 240.
  workspace.selected_area = -1;
  CompiledExpression *out = nullptr;
  EXPECT_EQ(expr_parse("NAME", &out), -1);
  EXPECT_TRUE(log.only_error(240));
}

TEST_F(ExprParse, AliasNamesTheFieldOfAnotherTable) {
  Program p("PARTS->NAME + OTHER->NAME + NAME");
  ASSERT_GT(p.size, 0);
  const char *b = p.bytes();
  // Field operands take 8 bytes and an operator 4. The sequence is field, field, +, field, +, so
  // the three references lie at offsets 4, 12 and 24.
  const char *first = b + 12 + get_i32(b + 4);
  EXPECT_EQ(get_i32(first + 4), ref_of(parts_ref, "NAME"));
  EXPECT_EQ(get_i32(first + 12), ref_of(other_ref, "NAME"));
  EXPECT_EQ(get_i32(first + 24), ref_of(parts_ref, "NAME"));
  EXPECT_EQ(workspace.selected_area, parts_ref);

  // With OTHER selected, the home area and the aliased table differ. The alias is also given in
  // lower case and with its extension.
  table_select(other_ref);
  Program q("parts.dbf->QTY * 2");
  ASSERT_GT(q.size, 0);
  EXPECT_EQ(instructions(q), "4:QTY 2 #34");
  EXPECT_EQ(get_i32(q.bytes() + 12 + get_i32(q.bytes() + 4) + 4), ref_of(parts_ref, "QTY"));
  EXPECT_EQ(workspace.selected_area, other_ref);

  // "SIZE" exists only in OTHER: the lookup must not fall back to it.
  CompiledExpression *out = nullptr;
  EXPECT_EQ(expr_parse("PARTS->SIZE", &out), -1);
  EXPECT_EQ(workspace.selected_area, other_ref);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ExprParse, ProgramSizeLimitIs2872Bytes) {
  // "'x...x' " compiles to 2 * n + 28 bytes.
  const std::string fits = "'" + std::string(1422, 'x') + "' ";
  Program p(fits.c_str());
  EXPECT_EQ(p.size, 2872);
  EXPECT_TRUE(log.messages.empty());

  // One more letter counts twice, once in the source copy and once in the constant, so the size
  // goes from 2872 to 2874. The blank after the quote is needed to make the size even; without it
  // no length would hit the limit exactly.
  const std::string over = "'" + std::string(1423, 'x') + "' ";
  CompiledExpression *out = nullptr;
  EXPECT_EQ(expr_parse(over.c_str(), &out), -1);
  EXPECT_TRUE(log.only_error(540));
  EXPECT_NE(log.errors()[0].find("Overflow while Evaluating Expression"), std::string::npos);
}

TEST_F(ExprParse, AtMost32PendingOperatorsAndParentheses) {
  // Every open parenthesis stays pending until its partner is read, so 32 of them are waiting when
  // the "1" is reached.
  const std::string fits = std::string(32, '(') + "1" + std::string(32, ')');
  Program p(fits.c_str());
  EXPECT_GT(p.size, 0);
  EXPECT_TRUE(log.messages.empty());

  const std::string over = std::string(33, '(') + "1" + std::string(33, ')');
  CompiledExpression *out = nullptr;
  EXPECT_EQ(expr_parse(over.c_str(), &out), -1);
  EXPECT_TRUE(log.only_error(540));
  // The message quotes the whole expression, not just the part read before the overflow.
  EXPECT_NE(log.errors()[0].find(over), std::string::npos);
}

// Nested IIF keeps 2 values pending per level.
std::string nested_iif(int levels, const char *innermost_last) {
  std::string text;
  // Each outer level has its condition and second argument waiting while its last argument is
  // parsed. The innermost call adds two more and then the values of innermost_last.
  for (int i = 0; i < levels; ++i) text += "IIF(.T.,1,";
  text += "IIF(.T.,1,";
  text += innermost_last;
  text += ")";
  text += std::string(static_cast<size_t>(levels), ')');
  return text;
}

TEST_F(ExprParse, AtMost18PendingValues) {
  const std::string eighteen = nested_iif(7, "1+1");  // 2 * 7 + 4
  Program p(eighteen.c_str());
  ASSERT_GT(p.size, 0);
  EXPECT_TRUE(log.messages.empty());
  // The program at the limit must also run, not only compile. The outermost condition is true, so
  // the result is its own second argument, 1.
  char *value = e4vary(p.code);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(get_f64(value), 1.0);

  const std::string nineteen = nested_iif(8, "1");  // 2 * 8 + 3
  CompiledExpression *out = nullptr;
  EXPECT_EQ(expr_parse(nineteen.c_str(), &out), -1);
  EXPECT_TRUE(log.only_error(540));
}

TEST_F(ExprParse, TableLookupModes) {
  struct Case {
    const char *text;
    int length;
    int first, last;
    int row;
  };
  // With length 0 the sign is matched at the start of the text, and the longer one has to win:
  // "**2" is row 14, not the 34 of "*". With a length, just that many characters count as the
  // name, so "TRIMMED" with 4 finds TRIM while "TRIM" with 2 finds nothing. Where several rows
  // share a sign, the first in the range is returned, as "+" gives 26.
  const Case cases[] = {
      {"**2", 0, 13, 48, 14},     {"*2", 0, 13, 48, 34},      {"<=B", 0, 13, 48, 23},
      {"<>B", 0, 13, 48, 16},     {"<B", 0, 13, 48, 44},      {">=", 0, 13, 48, 20},
      {".TRUE.", 0, 8, 12, 8},    {".T. X", 0, 8, 12, 9},     {".t.", 0, 8, 12, 9},
      {".AND.B", 0, 13, 48, 48},  {".and. B", 0, 13, 48, 48}, {"AND", 0, 13, 48, -1},
      {"DELETED", 7, 49, 76, 62}, {"DELE", 4, 49, 76, 62},    {"DEL", 3, 49, 76, 63},
      {"RECC", 4, 49, 76, 68},    {"REC", 3, 49, 76, -1},     {"subs", 4, 49, 76, 71},
      {"STR", 3, 49, 76, 70},     {"STRI", 4, 49, 76, -1},    {"UPPERCASE", 9, 49, 76, -1},
      {"DTOS", 4, 49, 76, 51},    {"DATE", 4, 49, 76, 55},    {"DA", 2, 49, 76, -1},
      {"TRIMMED", 4, 49, 76, 75}, {"TRIM", 2, 49, 76, -1},    {"+", 0, 0, 76, 26},
  };
  for (const Case &c : cases)
    EXPECT_EQ(table_lookup(c.text, c.length, c.first, c.last), c.row) << c.text << " " << c.length;
}

// ---- The fatal consistency checks, run in a child process ----------------------

int TABULA_CALL print_messages(void *, int, const char *, const char *text) {
  // EXPECT_EXIT compares its pattern with what the child writes to stderr, so the message has to
  // go there.
  std::fputs(text, stderr);
  return TABULA_ANSWER_OK;
}

bool exited_with_failure(int status) {
  // The child may end by a non-zero exit code or by a signal, and both count. WEXITSTATUS has a
  // meaning only once WIFEXITED is true.
  return (WIFEXITED(status) && WEXITSTATUS(status) != 0) || WIFSIGNALED(status);
}

// Writes the words and doubles of a hand-made instruction sequence.
struct Sequence {
  std::vector<char> bytes;
  void word(int32_t w) {
    const size_t at = bytes.size();
    // The resize may move the storage, so the write position is kept as an offset and data() is
    // called afterwards.
    bytes.resize(at + 4);
    put_i32(bytes.data() + at, w);
  }
  void number(double v) {
    // Code 7 followed by 8 bytes is the same 12-byte constant that instructions() reads.
    word(7);
    const size_t at = bytes.size();
    bytes.resize(at + 8);
    put_f64(bytes.data() + at, v);
  }
};

using ExprParseDeathTest = ExprParse;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is why the fixture
// gets a second name.
TEST_F(ExprParseDeathTest, InconsistentSequencesAreFatal950) {
  // A finished sequence must leave exactly one value; this one leaves two.
  Sequence two_values;
  two_values.number(1);
  two_values.number(2);
  two_values.word(-1);
  EXPECT_EXIT(
      {
        tabula_set_message_handler(print_messages, nullptr);
        e4type_check(two_values.bytes.data());
      },
      exited_with_failure, "Error #:  950\nOverwritten Memory\ne4type_check\n");

  Sequence missing_operand;
  missing_operand.number(1);
  // Row 26 adds two numbers, but only one has been pushed before it.
  missing_operand.word(26);
  missing_operand.word(-1);
  EXPECT_EXIT(
      {
        tabula_set_message_handler(print_messages, nullptr);
        e4type_check(missing_operand.bytes.data());
      },
      exited_with_failure, "Error #:  950\nOverwritten Memory\ne4type_check\n");

  Sequence empty;
  // The end word comes at once, so there is no value whose type could be the result.
  empty.word(-1);
  EXPECT_EXIT(
      {
        tabula_set_message_handler(print_messages, nullptr);
        e4type_check(empty.bytes.data());
      },
      exited_with_failure, "Error #:  950\nOverwritten Memory\ne4type_check\n");
}

}  // namespace
}  // namespace tabula::testing
