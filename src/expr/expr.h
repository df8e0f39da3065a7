// Expression engine: dBASE key expressions compiled to a flat postfix program
// (CompiledExpression) and evaluated against the current records.
//
// Layout of a CompiledExpression (32-bit little-endian words, no padding):
//
//   offset      size  meaning
//   0           4     6 (the source item's code)
//   4           4     L: length of the expression text including its zero byte
//   8           L     the expression text and its zero byte
//   8+L         4     home area: the area selected at compile time, -1 for none
//   12+L        ...   instructions in postfix order, each a code word and:
//                       0..5   field operand: the field reference number (4)
//                       6      text constant: length word, then the bytes
//                       7      number constant: the 8-byte IEEE double
//                       8..75  operator, logical constant or function: nothing
//                              (the code is the row of operator_table)
//   end         4     -1
//
// Single-threaded: the parser state, the evaluator registers and the shared
// workspace.expression_buffer are process-wide, so one parse or evaluation runs
// at a time and each overwrites the value of the previous one.
#pragma once

#include <cstdint>

namespace tabula {

// A compiled expression: an opaque block from mem_alloc, released with mem_free.
struct CompiledExpression;

// Compiles `text` against the selected area's fields. Stores the new program in
// *out and returns its size in bytes, or -1 (syntax and type errors report
// nothing; overflow reports 540). The selected area is the same afterwards.
int expr_parse(const char *text, CompiledExpression **out);

// Why the last expr_parse failed, for the caller's message (a parse reports
// only overflow itself): returns 1 and writes into `why` (of `size` bytes) a
// short text that names what was not understood ("No field SECTION in
// T.DBF"), or returns 0 when the failure has been reported already.
constexpr int kParseFailureText = 128;
int expr_parse_failure(char *why, int size);

// The last expr_parse failure in full: the error code of its kind (510 no
// text, 530 incomplete, 540 overflow, 550 wrong
// type, 560 ")" missing, 570 unknown function, 575 unknown operator, 580
// unknown name or value, 590 unterminated text, 595 wrong argument count,
// 240 and 500 no table), the byte offset in the text where it was found (-1
// when not known), whether it was reported already, and the text above (for
// a reported failure, its error message).
struct ExprFailure {
  int code;
  int position;
  bool reported;
  char why[kParseFailureText];
};
ExprFailure expr_parse_failure_detail();

// Evaluates the program; returns the value (start of expression_buffer,
// followed by a zero byte) or nullptr after a reported failure.
char *e4vary(const CompiledExpression *program);
// The same with numbers as doubles and dates as "CCYYMMDD" text.
char *expr_key_value(const CompiledExpression *program);
// The same as a byte-sortable text for numbers and dates.
char *expr_sort_key(const CompiledExpression *program);

// Value type letters, shared by the expression engine and the index engine
// (whose key types are kTypeText, kTypeNumber and kTypeDateText).
constexpr int32_t kTypeText = 'C';
constexpr int32_t kTypeNumber = 'N';       // a double
constexpr int32_t kTypeNumericText = 'n';  // a numeric field's text
constexpr int32_t kTypeDateText = 'D';     // "CCYYMMDD"
constexpr int32_t kTypeJulian = 'd';       // a julian day number as a double
constexpr int32_t kTypeLogical = 'L';

// Type letter (one of the above) and length of the last value.
int expr_result_type();
int expr_result_length();

// ---- Internals shared by the parser, the evaluator and the tests -------------

// Instruction codes below the operator rows.
enum : int32_t {
  kCodeCharField = 0,       // C field: its bytes
  kCodeLogicalField = 1,    // L field: 1 for T/t/Y/y, else 0
  kCodeDateAsJulian = 2,    // D field read as a julian day number
  kCodeDateField = 3,       // D field: its 8 bytes
  kCodeNumberAsDouble = 4,  // N/F field read as a double
  kCodeNumericField = 5,    // N/F field: its bytes as stored
  kCodeTextConstant = 6,
  kCodeNumberConstant = 7,
  kCodeEnd = -1,
};

// Rows of operator_table that the parser and the evaluator name.
enum : int32_t {
  kRowFirstConstant = 8,  // ".TRUE." .. ".NOT." are looked up in operand position
  kRowNot = 12,
  kRowFirstOperator = 13,  // "^" .. ".AND." are looked up in operator position
  kRowLastOperator = 48,
  kRowFirstFunction = 49,  // "STOD" .. "TRIM" are looked up as function names
  kRowDeleted = 62,
  kRowDel = 63,
  kRowReccount = 68,
  kRowRecno = 69,
  kRowStr = 70,
  kRowSubstr = 71,
  kOperatorRows = 76,  // rows before the end row
};

// Group marker an opening parenthesis or a function call pushes on the parser's
// operator stack, and what an empty stack reads as.
constexpr int32_t kMarkerGroup = -3;
constexpr int32_t kStackEmpty = -2;

// Parser limits: the operator stack takes the last 128 bytes of the
// expression buffer (32 entries), so a program has buffer size - 128 bytes.
constexpr int kOperatorStackEntries = 32;
constexpr int kOperatorStackBytes = kOperatorStackEntries * 4;
// At most this many values may be pending (type check and evaluation).
constexpr int kMaxPendingValues = 18;
// Entries of the type check's and the evaluator's value stacks.
constexpr int kValueStackEntries = 20;
// Width and decimals of the sort text of a computed number (expr_sort_key).
constexpr int numeric_sort_width = 17;
constexpr int numeric_sort_decimals = 2;

// One pending value of an evaluation: its bytes lie in expression_buffer.
struct ValueEntry {
  char *data;
  int32_t type;
  int32_t length;  // -1 marks a failed operation
};

// An operator or function routine: takes the entry of its first operand (the
// further operands are the entries that follow it), leaves its result in that
// entry and sets its length to -1 on failure (after reporting the error).
using OperatorRoutine = void (*)(ValueEntry *a);

struct OperatorRow {
  int32_t group;  // consecutive rows of one group are overloads; -1 ends the table
  int32_t name_length;
  char name[12];  // upper case, zero-padded
  OperatorRoutine routine;
  int32_t priority;  // binding strength of a binary or prefix operator
  int32_t result_type;
  int32_t param_count;
  int32_t param_types[3];  // first operand first
};

// The 76 rows and the end row.
extern const OperatorRow operator_table[kOperatorRows + 1];

// Evaluator registers. They keep their contents after an evaluation; the type
// check of a parse sets result_type too.
struct EvaluatorRegisters {
  int32_t free_space;           // bytes of expression_buffer after the pending values
  const char *expression_text;  // of the program being (or last) evaluated
  int32_t home_area;            // area of RECNO, RECCOUNT, DELETED, DEL
  int32_t result_type;
  int32_t result_length;
};
extern EvaluatorRegisters evaluator_registers;

// Returns the first row from `first` to `last` (stopping at the end row) whose
// name matches, or -1. Word mode (length <= 0): the word is the text up to the
// first code-32 blank or the end, at most 19 characters, and a row matches when
// the word begins with its name. Name mode: exactly `length` characters (at most
// 19); a row matches the whole name or, with 4 or more characters, its
// beginning. Both compare upper-cased and never read past the text's zero byte.
int table_lookup(const char *text, int length, int first, int last);

// Chooses each operator's row by its operand types, rewriting the operator codes
// and the field operands that need a conversion, from `first_instruction` to
// the end word. Returns 0, or -1 when no row fits (nothing reported) or 19
// values are pending (540). An inconsistent sequence is the fatal 950.
// Sets evaluator_registers.result_type to the expression's type.
int e4type_check(char *first_instruction);

// The parser's steps; they work on the state set up by expr_parse.
int parse_expression();
int parse_operand();
int parse_function_call();
int parse_operator(int32_t *row);

// 0 when `n` bytes fit at the entry's position; else the entry's length becomes
// -1, error 540 is reported and the result is -1.
int value_reserve(ValueEntry *entry, int32_t n);

// Routines of operator_table.
void op_true(ValueEntry *a);
void op_false(ValueEntry *a);
void op_not(ValueEntry *a);
void op_or(ValueEntry *a);
void op_and(ValueEntry *a);
void op_power(ValueEntry *a);
void op_add(ValueEntry *a);
void op_concatenate(ValueEntry *a);
void op_subtract(ValueEntry *a);
void op_concatenate_trimmed(ValueEntry *a);
void op_multiply(ValueEntry *a);
void op_divide(ValueEntry *a);
void op_not_equal(ValueEntry *a);
void op_greater_equal(ValueEntry *a);
void op_less_equal(ValueEntry *a);
void op_contained(ValueEntry *a);
void op_equal(ValueEntry *a);
void op_greater(ValueEntry *a);
void op_less(ValueEntry *a);
void fn_stod(ValueEntry *a);
void fn_ctod(ValueEntry *a);
void fn_dtos(ValueEntry *a);
void fn_dtoc(ValueEntry *a);
void fn_date(ValueEntry *a);
void fn_day(ValueEntry *a);
void fn_month(ValueEntry *a);
void fn_year(ValueEntry *a);
void fn_deleted(ValueEntry *a);
void fn_del(ValueEntry *a);
void fn_iif(ValueEntry *a);
void fn_reccount(ValueEntry *a);
void fn_recno(ValueEntry *a);
void fn_str(ValueEntry *a);
void fn_substr(ValueEntry *a);
void fn_time(ValueEntry *a);
void fn_upper(ValueEntry *a);
void fn_val(ValueEntry *a);
void fn_trim(ValueEntry *a);

}  // namespace tabula
