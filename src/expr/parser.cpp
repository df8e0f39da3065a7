// Expression parser: an operator-precedence parser driven by operator_table
// that assembles the postfix program in workspace.expression_buffer, checks
// its types and copies it out into a block of its own.
//
// The text is zero-terminated and is never read past that zero byte. The
// program grows from the start of the buffer; the operator stack takes the
// buffer's last 128 bytes. Words are written with put_i32 because items follow
// one another without alignment.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "expr/expr.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "table/table.h"

namespace tabula {

namespace {

// Longest name compared by table_lookup.
constexpr int kLookupChars = 19;
// Longest field name.
constexpr int kFieldNameChars = 10;
// Name buffer of an alias ("PARTS" of "PARTS->NAME"), terminator included.
constexpr int kAliasBuffer = 248;

// Most operator and function instructions a program can hold (each takes at
// least 4 of the program's bytes).
constexpr int kMaxOperatorInstructions = (kExpressionBufferSize - kOperatorStackBytes) / 4;

// Parser state, valid during one expr_parse.
struct ParserState {
  const char *position;  // next character of the text
  const char *text;      // start of the text, for messages
  char *program;         // start of the assembly (the expression buffer)
  int32_t length;        // bytes assembled
  int32_t capacity;      // bytes the program may take
  char *stack;           // operator stack: kOperatorStackEntries words
  int32_t depth;         // entries on the operator stack
  int32_t home_area;     // the area selected when the parse began
  // Where in the text each entry of the operator stack was read.
  const char *stack_at[kOperatorStackEntries];
  // Where in the text each emitted operator or function was read, by its
  // offset in the program, so that the type check can say where it failed.
  int32_t operator_offsets[kMaxOperatorInstructions];
  int32_t operator_positions[kMaxOperatorInstructions];
  int32_t operator_count;
};

ParserState parser;

// Why the last parse failed (see expr_parse_failure): set by the first failure
// found, which the parse then returns from without going on.
struct ParseFailure {
  bool set;          // a failure was found
  bool reported;     // it has been reported already (540, or 240 from f4ref)
  ErrorCode code;    // the kind of failure
  int32_t position;  // byte offset in the text where it was found, -1 unknown
  char why[kParseFailureText];
};

ParseFailure failure;

// The byte offset of `at` in the text being parsed, -1 when it is not in it.
int32_t offset_in_text(const char *at) {
  if (at == nullptr || parser.text == nullptr || at < parser.text) return -1;
  const auto offset = at - parser.text;
  return offset <= static_cast<std::ptrdiff_t>(std::strlen(parser.text))
             ? static_cast<int32_t>(offset)
             : -1;
}

// Records the failure `why` (printf form) of kind `code`, found at `at` in the
// text (nullptr: not known), unless one is recorded; returns -1.
int note_failure(ErrorCode code, const char *at, const char *why, ...)
    __attribute__((format(printf, 3, 4)));
int note_failure(ErrorCode code, const char *at, const char *why, ...) {
  if (!failure.set) {
    failure.set = true;
    failure.code = code;
    failure.position = offset_in_text(at);
    std::va_list args;
    va_start(args, why);
    std::vsnprintf(failure.why, sizeof failure.why, why, args);
    va_end(args);
  }
  return -1;
}

// A failure the parser reported itself (540, 240): recorded as reported.
void note_reported(ErrorCode code, const char *at) {
  if (failure.set) return;
  failure.set = failure.reported = true;
  failure.code = code;
  failure.position = offset_in_text(at);
  std::snprintf(failure.why, sizeof failure.why, "%s", error_message_text(error_number(code)));
}

// What was not understood at the current position: the end of the text is
// `at_end`, anything else `elsewhere`.
int note_not_understood(ErrorCode at_end, ErrorCode elsewhere) {
  if (*parser.position == 0)
    return note_failure(at_end, parser.position, "The expression is not complete");
  return note_failure(elsewhere, parser.position, "Not understood from: %.60s", parser.position);
}

// The file name of area `area`'s table without its directory.
const char *table_file_name(int area) {
  const char *name = area_record(area)->name;
  for (const char *p = name; *p != 0; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

bool is_blank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

void skip_blanks() {
  while (is_blank(*parser.position)) ++parser.position;
}

bool name_char(char c) { return c != 0 && is_name_char(static_cast<unsigned char>(c)) != 0; }

// Length of the run of identifier characters at p.
int name_run(const char *p) {
  int k = 0;
  while (name_char(p[k])) ++k;
  return k;
}

int report_overflow() {
  report_error(ErrorCode::kExpressionOverflow, {parser.text});
  note_reported(ErrorCode::kExpressionOverflow, parser.position);
  return -1;
}

// Appends `count` bytes to the program; 540 when they do not fit.
int emit_bytes(const void *bytes, int32_t count) {
  if (count < 0 || parser.length > parser.capacity - count) return report_overflow();
  std::memcpy(parser.program + parser.length, bytes, static_cast<size_t>(count));
  parser.length += count;
  return 0;
}

int emit_word(int32_t word) {
  char bytes[4];
  put_i32(bytes, word);
  return emit_bytes(bytes, 4);
}

int emit_number(double value) {
  char bytes[12];
  put_i32(bytes, kCodeNumberConstant);
  put_f64(bytes + 4, value);
  return emit_bytes(bytes, 12);
}

int32_t stack_top() {
  if (parser.depth == 0) return kStackEmpty;
  return get_i32(parser.stack + 4 * (parser.depth - 1));
}

// Pushes `entry`, read at `at` in the text.
int stack_push(int32_t entry, const char *at) {
  if (parser.depth >= kOperatorStackEntries) return report_overflow();
  put_i32(parser.stack + 4 * parser.depth, entry);
  parser.stack_at[parser.depth] = at;
  ++parser.depth;
  return 0;
}

const char *stack_top_at() {
  return parser.depth == 0 ? nullptr : parser.stack_at[parser.depth - 1];
}

// Emits operator or function row `row`, read at `at` in the text.
int emit_operator(int32_t row, const char *at) {
  const int32_t offset = parser.length;
  if (emit_word(row) < 0) return -1;
  if (parser.operator_count < kMaxOperatorInstructions) {
    parser.operator_offsets[parser.operator_count] = offset;
    parser.operator_positions[parser.operator_count] = offset_in_text(at);
    ++parser.operator_count;
  }
  return 0;
}

// Where the operator at `offset` of the program was read, -1 when unknown.
int32_t operator_position(int32_t offset) {
  for (int32_t i = 0; i < parser.operator_count; ++i)
    if (parser.operator_offsets[i] == offset) return parser.operator_positions[i];
  return -1;
}

void stack_pop() {
  if (parser.depth > 0) --parser.depth;
}

// Case-insensitive test whether the text at p begins with `word` (upper case).
bool begins_with_word(const char *p, const char *word) {
  for (; *word != 0; ++p, ++word)
    if (*p == 0 || upper_case_char(static_cast<unsigned char>(*p)) != *word) return false;
  return true;
}

// Emits a field operand for `name` (count characters, no terminator) in the
// selected area; -1 when it is too long, unknown or of a type without a code.
int emit_field(const char *name, int count) {
  if (count > kFieldNameChars)
    return note_failure(ErrorCode::kUnknownValue, name,
                        "No field %.*s: a field name has at most 10 characters", count, name);
  char field_name[kFieldNameChars + 1];
  std::memcpy(field_name, name, static_cast<size_t>(count));
  field_name[count] = 0;
  if (selected_area_record() == nullptr) {
    f4ref(field_name);  // reports 240
    note_reported(ErrorCode::kNoOpenDatabase, name);
    return -1;
  }
  const int32_t ref = f4ref(field_name);
  if (ref < 0)
    return note_failure(ErrorCode::kUnknownValue, name, "No field %s in %.80s", field_name,
                        table_file_name(workspace.selected_area));
  int32_t code;
  switch (field_type(ref)) {
    case 'C':
      code = kCodeCharField;
      break;
    case 'L':
      code = kCodeLogicalField;
      break;
    case 'D':
      code = kCodeDateField;
      break;
    case 'N':
    case 'F':
      code = kCodeNumericField;
      break;
    default:
      return note_failure(ErrorCode::kWrongType, name,
                          "Field %s of type %c has no value in an expression", field_name,
                          field_type(ref));
  }
  char bytes[8];
  put_i32(bytes, code);
  put_i32(bytes + 4, ref);
  return emit_bytes(bytes, 8);
}

// A field name, possibly behind an alias, at the current position.
int parse_field(int count) {
  const char *name = parser.position;
  if (name[count] != '-' || name[count + 1] != '>') {
    if (emit_field(name, count) < 0) return -1;
    parser.position += count;
    return 0;
  }
  // "ALIAS->FIELD": look the field up in the table opened under that name.
  if (count >= kAliasBuffer)
    return note_failure(ErrorCode::kUnknownValue, name,
                        "No table of the alias %.40s...: the alias is too long", name);
  char alias[kAliasBuffer];
  std::memcpy(alias, name, static_cast<size_t>(count));
  alias[count] = 0;
  const int area = find_area_by_name(alias);
  if (area < 0) return note_failure(ErrorCode::kUnknownValue, name, "No table %.60s open", alias);
  const char *field = name + count + 2;
  const int field_count = name_run(field);
  const int32_t saved = workspace.selected_area;
  workspace.selected_area = area;
  const int result = emit_field(field, field_count);
  workspace.selected_area = saved;
  if (result < 0) return -1;
  parser.position = field + field_count;
  return 0;
}

}  // namespace

int table_lookup(const char *text, int length, int first, int last) {
  char word[kLookupChars + 1];
  int count = 0;
  if (length <= 0) {
    while (count < kLookupChars && text[count] != 0 && text[count] != ' ') {
      word[count] = static_cast<char>(upper_case_char(static_cast<unsigned char>(text[count])));
      ++count;
    }
  } else {
    // Never past the terminator, even when the caller's length says more.
    const int wanted = length < kLookupChars ? length : kLookupChars;
    while (count < wanted && text[count] != 0) {
      word[count] = static_cast<char>(upper_case_char(static_cast<unsigned char>(text[count])));
      ++count;
    }
    if (count < wanted) return -1;
  }
  word[count] = 0;
  if (first < 0) first = 0;
  for (int r = first; r <= last && operator_table[r].group != -1; ++r) {
    const OperatorRow &row = operator_table[r];
    const int name_length = row.name_length;
    if (name_length < 1) continue;
    if (length <= 0) {
      if (name_length <= count &&
          std::memcmp(word, row.name, static_cast<size_t>(name_length)) == 0)
        return r;
    } else if (count == name_length || (count >= 4 && count < name_length)) {
      if (std::memcmp(word, row.name, static_cast<size_t>(count)) == 0) return r;
    }
  }
  return -1;
}

int parse_operator(int32_t *row) {
  skip_blanks();
  const char c = *parser.position;
  if (c == 0 || c == ')' || c == ',') return -2;
  const int r = table_lookup(parser.position, 0, kRowFirstOperator, kRowLastOperator);
  if (r < 0) return -1;
  parser.position += operator_table[r].name_length;
  *row = r;
  return 0;
}

int parse_expression() {
  if (parse_operand() < 0) return -1;
  for (;;) {
    int32_t row = -1;
    const char *at = parser.position;
    const int found = parse_operator(&row);
    if (found == -1)
      return note_failure(ErrorCode::kUnknownOperator, parser.position,
                          "Not understood from: %.60s", parser.position);
    if (found == -2) break;
    while (is_blank(*at)) ++at;
    const int32_t priority = operator_table[row].priority;
    for (int32_t top = stack_top(); top >= 0 && operator_table[top].priority >= priority;
         top = stack_top()) {
      const char *top_at = stack_top_at();
      stack_pop();
      if (emit_operator(top, top_at) < 0) return -1;
    }
    if (stack_push(row, at) < 0) return -1;
    if (parse_operand() < 0) return -1;
  }
  for (int32_t top = stack_top(); top >= 0; top = stack_top()) {
    const char *top_at = stack_top_at();
    stack_pop();
    if (emit_operator(top, top_at) < 0) return -1;
  }
  return 0;
}

int parse_operand() {
  for (;;) {
    skip_blanks();
    const char c = *parser.position;
    if (c == '(') {
      if (stack_push(kMarkerGroup, parser.position) < 0) return -1;
      ++parser.position;
      if (parse_expression() < 0) return -1;
      skip_blanks();
      if (*parser.position != ')')
        return note_not_understood(ErrorCode::kIncompleteExpression,
                                   ErrorCode::kRightBracketMissing);
      ++parser.position;
      stack_pop();
      return 0;
    }
    if (c == '.') {
      const int r = table_lookup(parser.position, 0, kRowFirstConstant, kRowNot);
      if (r == kRowNot) {
        const char *at = parser.position;
        parser.position += operator_table[r].name_length;
        if (stack_push(r, at) < 0) return -1;
        continue;  // its operand follows
      }
      if (r >= 0) {
        parser.position += operator_table[r].name_length;
        return emit_word(r);
      }
    }
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      int count = 1;
      while ((parser.position[count] >= '0' && parser.position[count] <= '9') ||
             parser.position[count] == '.')
        ++count;
      if (emit_number(text_to_double(parser.position, count)) < 0) return -1;
      parser.position += count;
      // "1.AND." is 1 followed by ".AND.": give the point back.
      const char *last = parser.position - 1;
      if (begins_with_word(last, ".AND.") || begins_with_word(last, ".OR.") ||
          begins_with_word(last, ".NOT."))
        parser.position = last;
      return 0;
    }
    if (c == '\'' || c == '"') {
      const char *start = parser.position + 1;
      const char *end = std::strchr(start, c);
      if (end == nullptr)
        return note_failure(ErrorCode::kUnterminatedString, parser.position,
                            "Not understood from: %.60s", parser.position);
      const auto count = static_cast<int32_t>(end - start);
      char head[8];
      put_i32(head, kCodeTextConstant);
      put_i32(head + 4, count);
      if (emit_bytes(head, 8) < 0 || emit_bytes(start, count) < 0) return -1;
      parser.position = end + 1;
      return 0;
    }
    if (name_char(c)) {
      const int count = name_run(parser.position);
      const char *after = parser.position + count;
      while (is_blank(*after)) ++after;
      if (*after == '(') return parse_function_call();
      return parse_field(count);
    }
    return note_not_understood(ErrorCode::kIncompleteExpression, ErrorCode::kUnknownValue);
  }
}

int parse_function_call() {
  const char *name = parser.position;
  const int count = name_run(parser.position);
  const int r = table_lookup(parser.position, count, kRowFirstFunction, kOperatorRows);
  if (r < 0)
    return note_failure(ErrorCode::kUnknownFunction, name, "No function %.*s",
                        count < 20 ? count : 20, parser.position);
  // The table functions read the home area: without one they have no value.
  if ((r == kRowDeleted || r == kRowDel || r == kRowReccount || r == kRowRecno) &&
      parser.home_area < 0)
    return note_failure(ErrorCode::kNoDatabaseInExpression, name, "%s() needs a table",
                        operator_table[r].name);
  parser.position += count;
  skip_blanks();
  ++parser.position;  // the "(" that parse_operand saw
  if (stack_push(kMarkerGroup, name) < 0) return -1;
  int arguments = 0;
  for (;;) {
    if (*parser.position == 0)
      return note_not_understood(ErrorCode::kIncompleteExpression,
                                 ErrorCode::kIncompleteExpression);
    if (*parser.position == ')') break;
    if (parse_expression() < 0) return -1;
    ++arguments;
    skip_blanks();
    if (*parser.position == ')') break;
    if (*parser.position != ',')
      return note_not_understood(ErrorCode::kIncompleteExpression, ErrorCode::kExpectingComma);
    ++parser.position;
  }
  ++parser.position;
  stack_pop();
  const OperatorRow &row = operator_table[r];
  if (arguments != row.param_count) {
    if (r == kRowStr && arguments == 1) {
      if (emit_number(10) < 0 || emit_number(0) < 0) return -1;
      arguments = 3;
    } else if (r == kRowStr && arguments == 2) {
      if (emit_number(0) < 0) return -1;
      arguments = 3;
    } else if (r == kRowSubstr && arguments == 2) {
      if (emit_number(32767) < 0) return -1;
      arguments = 3;
    }
    if (arguments != row.param_count)
      return note_failure(ErrorCode::kWrongParameterCount, name, "%s takes %d arguments, not %d",
                          row.name, static_cast<int>(row.param_count), arguments);
  }
  return emit_operator(r, name);
}

namespace {

struct TypeEntry {
  char *instruction;  // the instruction that produced the value
  int32_t type;
};

[[noreturn]] void type_check_inconsistent() {
  report_error(ErrorCode::kOverwrittenMemory,
               {"e4type_check", parser.text != nullptr ? parser.text : ""});
  // report_error ends the process for 950; never continue on a broken program.
  platform_fatal_exit("Was Fatal Error for Application");
}

// Size in bytes of the instruction at p (code word included).
int32_t instruction_size(const char *p) {
  const int32_t code = get_i32(p);
  if (code >= kCodeCharField && code <= kCodeNumericField) return 8;
  if (code == kCodeTextConstant) return 8 + get_i32(p + 4);
  if (code == kCodeNumberConstant) return 12;
  return 4;
}

}  // namespace

int e4type_check(char *first_instruction) {
  TypeEntry stack[kValueStackEntries];
  int depth = 0;
  char *p = first_instruction;
  if (get_i32(p) == kCodeEnd) type_check_inconsistent();
  for (int32_t code = get_i32(p); code != kCodeEnd; code = get_i32(p)) {
    if (code < 0 || code >= kOperatorRows) type_check_inconsistent();
    if (code <= kCodeNumberConstant) {
      stack[depth++] = {p, operator_table[code].result_type};
    } else {
      const int count = operator_table[code].param_count;
      if (depth < count) type_check_inconsistent();
      TypeEntry *params = stack + depth - count;
      int chosen = -1;
      bool convert = false;
      for (int r = code; operator_table[r].group == operator_table[code].group; ++r) {
        bool acceptable = true;
        bool converted = false;
        for (int i = 0; i < count && acceptable; ++i) {
          const int32_t wanted = operator_table[r].param_types[i];
          if (wanted == params[i].type) continue;
          const int32_t source = get_i32(params[i].instruction);
          if ((wanted == kTypeNumber && source == kCodeNumericField) ||
              (wanted == kTypeJulian && source == kCodeDateField))
            converted = true;
          else
            acceptable = false;
        }
        if (acceptable) {
          chosen = r;
          convert = converted;
          break;
        }
      }
      if (chosen < 0) {
        const char *at = nullptr;
        if (parser.text != nullptr && p >= parser.program && p < parser.program + parser.length) {
          const int32_t position = operator_position(static_cast<int32_t>(p - parser.program));
          if (position >= 0) at = parser.text + position;
        }
        return note_failure(ErrorCode::kWrongType, at, "The operands of %s have the wrong type",
                            operator_table[code].name);
      }
      if (convert) {
        for (int i = 0; i < count; ++i) {
          if (operator_table[chosen].param_types[i] == params[i].type) continue;
          const int32_t source = get_i32(params[i].instruction);
          put_i32(params[i].instruction,
                  source == kCodeNumericField ? kCodeNumberAsDouble : kCodeDateAsJulian);
        }
      }
      put_i32(p, chosen);
      depth -= count;
      stack[depth++] = {p, operator_table[chosen].result_type};
    }
    if (depth > kMaxPendingValues) {
      report_error(ErrorCode::kExpressionOverflow, {parser.text != nullptr ? parser.text : ""});
      note_reported(ErrorCode::kExpressionOverflow, nullptr);
      return -1;
    }
    p += instruction_size(p);
  }
  if (depth != 1) type_check_inconsistent();
  evaluator_registers.result_type = stack[0].type;
  return 0;
}

namespace {

int compile(const char *text, CompiledExpression **out) {
  parser.position = text;
  parser.text = text;
  parser.program = workspace.expression_buffer;
  parser.length = 0;
  parser.capacity = workspace.expression_buffer_size - kOperatorStackBytes;
  parser.stack = workspace.expression_buffer + parser.capacity;
  parser.depth = 0;
  parser.operator_count = 0;

  const auto text_size = static_cast<int32_t>(std::strlen(text)) + 1;
  char head[8];
  put_i32(head, kCodeTextConstant);
  put_i32(head + 4, text_size);
  if (emit_bytes(head, 8) < 0 || emit_bytes(text, text_size) < 0) return -1;
  parser.home_area = workspace.selected_area;
  if (emit_word(parser.home_area) < 0) return -1;
  const int32_t first_instruction = parser.length;

  if (parse_expression() < 0 || parser.depth != 0) {
    // Where the reading stopped, for a failure no step has named.
    return note_not_understood(ErrorCode::kIncompleteExpression, ErrorCode::kUnknownValue);
  }
  if (emit_word(kCodeEnd) < 0) return -1;
  if (e4type_check(parser.program + first_instruction) < 0) return -1;

  auto *block = static_cast<char *>(mem_alloc(static_cast<size_t>(parser.length)));
  std::memcpy(block, parser.program, static_cast<size_t>(parser.length));
  *out = reinterpret_cast<CompiledExpression *>(block);
  return parser.length;
}

}  // namespace

int expr_parse(const char *text, CompiledExpression **out) {
  failure.set = failure.reported = false;
  failure.code = ErrorCode::kIncompleteExpression;
  failure.position = -1;
  failure.why[0] = 0;
  if (text == nullptr) return note_failure(ErrorCode::kNullExpression, nullptr, "No expression");
  if (workspace.expression_buffer == nullptr && workspace.needs_start) engine_start();
  if (workspace.expression_buffer == nullptr) return -1;
  const int result = compile(text, out);
  if (result < 0 && !failure.set)
    note_failure(ErrorCode::kIncompleteExpression, nullptr, "Not understood");
  // The text belongs to the caller: keep no pointer to it after the parse.
  parser.text = nullptr;
  parser.position = nullptr;
  return result;
}

int expr_parse_failure(char *why, int size) {
  if (failure.reported) return 0;
  if (size > 0) std::snprintf(why, static_cast<size_t>(size), "%s", failure.why);
  return 1;
}

ExprFailure expr_parse_failure_detail() {
  ExprFailure out{error_number(failure.code), failure.position, failure.reported, {}};
  std::snprintf(out.why, sizeof out.why, "%s", failure.why);
  return out;
}

}  // namespace tabula
