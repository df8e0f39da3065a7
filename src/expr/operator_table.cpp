// The operator table: every name the expression language knows, with its
// priority, operand types, result type and evaluation routine.
//
// Rows of one group are the overloads of one name and stand next to each other;
// the type check picks the first row of the group whose operand types fit.
// Lookups take the first row whose name matches, so a name that begins with
// another name comes first: "**" before "*", "<>" and "<=" before "<", ">="
// before ">", ".TRUE." before ".T." and "DELETED" before "DEL".
#include "expr/expr.h"

namespace tabula {

namespace {

// One-letter aliases keep the table's columns readable. Case matters here: N and n are different
// types, and so are D and d.
constexpr int32_t C = kTypeText;
constexpr int32_t N = kTypeNumber;
// No row lists n as a parameter type, so a numeric field used as an operand must be converted to N
// by the type check, or the row is rejected.
constexpr int32_t n = kTypeNumericText;
constexpr int32_t D = kTypeDateText;
constexpr int32_t d = kTypeJulian;
constexpr int32_t L = kTypeLogical;

// Rows 0-7: operands. Their group is their own row number.
constexpr OperatorRow operand_row(int32_t row, int32_t type) {
  // The zero name length makes table_lookup skip these rows, so operands are never found by name.
  // The type check reads only their result type.
  return OperatorRow{row, 0, {}, nullptr, 0, type, 0, {0, 0, 0}};
}

// Relies on a zero byte ending the name. An operand row's all-zero name gives 0.
constexpr int32_t name_length_of(const char *name) {
  int32_t length = 0;
  while (name[length] != 0) ++length;
  return length;
}

// Carries the parameter count together with the types, so a row cannot state one without the
// other. Slots past the count hold 0 and are not compared by the type check.
struct Types {
  int32_t count;
  int32_t type[3];
};
constexpr Types none{0, {0, 0, 0}};
constexpr Types one(int32_t a) { return {1, {a, 0, 0}}; }
constexpr Types two(int32_t a, int32_t b) { return {2, {a, b, 0}}; }
constexpr Types three(int32_t a, int32_t b, int32_t c) { return {3, {a, b, c}}; }

// Size is deduced from the literal and includes its zero byte: "STOD" gives Size 5 and a name
// length of 4.
template <int32_t Size>
constexpr OperatorRow row(int32_t group, const char (&name)[Size], OperatorRoutine routine,
                          int32_t priority, int32_t result, Types params) {
  // The limit leaves room for the zero byte in the 12-byte name, which the parser prints as a C
  // string in its messages.
  static_assert(Size <= 12, "operator names have at most 11 characters");
  OperatorRow r{group,    Size - 1, {},           routine,
                priority, result,   params.count, {params.type[0], params.type[1], params.type[2]}};
  for (int32_t i = 0; i < Size; ++i) r.name[i] = name[i];
  return r;
}

}  // namespace

// A row's position is its instruction code, so inserting or moving a row shifts the kRow constants
// too. For A - B with two date fields, the parser emits row 30; its N,N types do not fit, row 31
// (d,d) does after both fields are converted, and the code becomes 31 with result N. Overload
// order matters: DTOS lists D first, so a date field is taken unconverted, while DAY lists d first
// and converts it. Equal priorities group from the left, so 2^3^2 is (2^3)^2.
constexpr OperatorRow operator_table[kOperatorRows + 1] = {
    operand_row(0, C),  // character field
    operand_row(1, L),  // logical field
    operand_row(2, d),  // date field as julian
    operand_row(3, D),  // date field as text
    operand_row(4, N),  // numeric field as double
    operand_row(5, n),  // numeric field as text
    operand_row(6, C),  // text constant
    operand_row(7, N),  // number constant
    row(8, ".TRUE.", op_true, 0, L, none),
    row(8, ".T.", op_true, 0, L, none),
    row(10, ".FALSE.", op_false, 0, L, none),
    row(10, ".F.", op_false, 0, L, none),
    row(12, ".NOT.", op_not, 5, L, one(L)),
    row(17, "^", op_power, 9, N, two(N, N)),
    row(17, "**", op_power, 9, N, two(N, N)),
    row(19, "#", op_not_equal, 6, L, two(C, C)),
    row(19, "<>", op_not_equal, 6, L, two(C, C)),
    row(19, "<>", op_not_equal, 6, L, two(N, N)),
    row(19, "<>", op_not_equal, 6, L, two(d, d)),
    row(19, "<>", op_not_equal, 6, L, two(L, L)),
    row(21, ">=", op_greater_equal, 6, L, two(C, C)),
    row(21, ">=", op_greater_equal, 6, L, two(N, N)),
    row(21, ">=", op_greater_equal, 6, L, two(d, d)),
    row(23, "<=", op_less_equal, 6, L, two(C, C)),
    row(23, "<=", op_less_equal, 6, L, two(N, N)),
    row(23, "<=", op_less_equal, 6, L, two(d, d)),
    row(25, "+", op_add, 7, N, two(N, N)),
    row(25, "+", op_add, 7, d, two(N, d)),
    row(25, "+", op_add, 7, d, two(d, N)),
    row(25, "+", op_concatenate, 7, C, two(C, C)),
    row(30, "-", op_subtract, 7, N, two(N, N)),
    row(30, "-", op_subtract, 7, N, two(d, d)),
    row(30, "-", op_subtract, 7, d, two(d, N)),
    row(30, "-", op_concatenate_trimmed, 7, C, two(C, C)),
    row(40, "*", op_multiply, 8, N, two(N, N)),
    row(50, "/", op_divide, 8, N, two(N, N)),
    row(70, "$", op_contained, 6, L, two(C, C)),
    row(80, "=", op_equal, 6, L, two(C, C)),
    row(80, "=", op_equal, 6, L, two(N, N)),
    row(80, "=", op_equal, 6, L, two(d, d)),
    row(80, "=", op_equal, 6, L, two(L, L)),
    row(100, ">", op_greater, 6, L, two(C, C)),
    row(100, ">", op_greater, 6, L, two(N, N)),
    row(100, ">", op_greater, 6, L, two(d, d)),
    row(110, "<", op_less, 6, L, two(C, C)),
    row(110, "<", op_less, 6, L, two(N, N)),
    row(110, "<", op_less, 6, L, two(d, d)),
    row(150, ".OR.", op_or, 3, L, two(L, L)),
    row(160, ".AND.", op_and, 4, L, two(L, L)),
    row(170, "STOD", fn_stod, 0, d, one(C)),
    row(175, "CTOD", fn_ctod, 0, d, one(C)),
    row(180, "DTOS", fn_dtos, 0, C, one(D)),
    row(180, "DTOS", fn_dtos, 0, C, one(d)),
    row(185, "DTOC", fn_dtoc, 0, C, one(D)),
    row(185, "DTOC", fn_dtoc, 0, C, one(d)),
    row(190, "DATE", fn_date, 0, d, none),
    row(194, "DAY", fn_day, 0, N, one(d)),
    row(194, "DAY", fn_day, 0, N, one(D)),
    row(196, "MONTH", fn_month, 0, N, one(d)),
    row(196, "MONTH", fn_month, 0, N, one(D)),
    row(198, "YEAR", fn_year, 0, N, one(d)),
    row(198, "YEAR", fn_year, 0, N, one(D)),
    row(200, "DELETED", fn_deleted, 0, L, none),
    row(210, "DEL", fn_del, 0, C, none),
    row(220, "IIF", fn_iif, 0, C, three(L, C, C)),
    row(220, "IIF", fn_iif, 0, N, three(L, N, N)),
    row(220, "IIF", fn_iif, 0, L, three(L, L, L)),
    row(220, "IIF", fn_iif, 0, d, three(L, d, d)),
    row(230, "RECCOUNT", fn_reccount, 0, N, none),
    row(240, "RECNO", fn_recno, 0, N, none),
    row(250, "STR", fn_str, 0, C, three(N, N, N)),
    row(260, "SUBSTR", fn_substr, 0, C, three(C, N, N)),
    row(270, "TIME", fn_time, 0, C, none),
    row(280, "UPPER", fn_upper, 0, C, one(C)),
    row(290, "VAL", fn_val, 0, N, one(C)),
    row(300, "TRIM", fn_trim, 0, C, one(C)),
    OperatorRow{-1, 0, {}, nullptr, 0, 0, 0, {0, 0, 0}},
};

namespace {

// The table's shape, checked when this file compiles.
constexpr bool groups_are_consecutive() {
  // Fails when a group resumes after a different one: with groups 8, 8, 10, 8 the last row matches
  // row 0 but not its predecessor. The type check needs this because its overload search stops at
  // the first change of group.
  for (int i = 1; i < kOperatorRows; ++i) {
    const int32_t g = operator_table[i].group;
    for (int j = 0; j + 1 < i; ++j)
      if (operator_table[j].group == g && operator_table[i - 1].group != g) return false;
  }
  return true;
}

// A wrong length would make table_lookup compare too few or too many characters and move the
// parser's position by the wrong amount.
constexpr bool names_have_their_lengths() {
  for (int i = 0; i < kOperatorRows; ++i)
    if (operator_table[i].name_length != name_length_of(operator_table[i].name)) return false;
  return true;
}

// The parser takes priority and argument count from the row the lookup found, and the type check
// keeps that count while trying the other overloads. Comparing neighbours is enough because groups
// are consecutive.
constexpr bool rows_of_a_group_agree() {
  for (int i = 1; i < kOperatorRows; ++i) {
    const OperatorRow &a = operator_table[i - 1];
    const OperatorRow &b = operator_table[i];
    if (a.group == b.group && (a.priority != b.priority || a.param_count != b.param_count))
      return false;
  }
  return true;
}

// Both table_lookup and the overload search depend on this row to stop; for TRIM, the last group,
// it is the next row read.
static_assert(operator_table[kOperatorRows].group == -1, "the end row closes the table");
// The type check treats codes up to 7 as operands and higher ones as operators, so the boundary
// must stay here.
static_assert(operator_table[7].group == 7 && operator_table[8].group == 8);
static_assert(groups_are_consecutive());
static_assert(names_have_their_lengths());
static_assert(rows_of_a_group_agree());
// From here on, the kRow constants in expr.h are tied to the rows they name, so a shifted table
// stops the build.
static_assert(operator_table[kRowNot].name_length == 5 && operator_table[kRowNot].priority == 5);
static_assert(operator_table[kRowLastOperator].name[1] == 'A');
static_assert(operator_table[kRowFirstFunction].name[0] == 'S');
// The length tells DELETED from DEL, whose rows are adjacent.
static_assert(operator_table[kRowDeleted].name_length == 7);
static_assert(operator_table[kRowDel].name_length == 3);
static_assert(operator_table[kRowReccount].routine == fn_reccount);
static_assert(operator_table[kRowRecno].routine == fn_recno);
// The parser supplies missing arguments by these two row numbers: STR(x) gets 10 and 0, SUBSTR(s,
// 2) gets 32767.
static_assert(operator_table[kRowStr].routine == fn_str);
static_assert(operator_table[kRowSubstr].routine == fn_substr);

}  // namespace

}  // namespace tabula
