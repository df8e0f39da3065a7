// Expression evaluator: a stack machine over the compiled postfix program.
//
// Every value lives in workspace.expression_buffer, the pending values back to
// back from its start, so an evaluation allocates nothing. A routine writes its
// result over its first operand; the further operands follow it in the buffer.
// Values in the buffer are not aligned: numbers and logicals are moved with
// memcpy, the program's words with get_i32.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "expr/expr.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "table/table.h"

namespace tabula {

EvaluatorRegisters evaluator_registers = {0, "", -1, 0, 0};

namespace {

EvaluatorRegisters &R = evaluator_registers;

// Picture of CTOD and DTOC.
constexpr const char *kDatePicture = "MM/DD/YY";
// Longest copy of a failing text shown with error 515.
constexpr int kDateContextChars = 250;

double get_double(const char *p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

int32_t get_logical(const char *p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void set_double(ValueEntry *a, int32_t type, double v) {
  std::memcpy(a->data, &v, sizeof v);
  a->type = type;
  a->length = 8;
}

void set_logical(ValueEntry *a, int32_t v) {
  std::memcpy(a->data, &v, sizeof v);
  a->type = kTypeLogical;
  a->length = 4;
}

// A double truncated toward zero, saturated to the int32 range (not-a-number
// gives 0), so that odd arguments of STR and SUBSTR stay defined.
int64_t truncate_to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(v);
}

// The date of a D or d value as its 8 characters "CCYYMMDD" (8 blanks for the
// blank date and for julian numbers out of range). A D value shorter than 8
// bytes is padded with blanks.
void date_text_of(const ValueEntry *a, char *out) {
  if (a->type == kTypeJulian) {
    const double julian = get_double(a->data);
    C3DT_DBF(out, &julian);
    return;
  }
  const int32_t n = a->length < 8 ? a->length : 8;
  std::memset(out, ' ', 8);
  std::memcpy(out, a->data, static_cast<size_t>(n > 0 ? n : 0));
}

// Reports 515 with the text of `a` and marks the entry failed.
void illegal_date(ValueEntry *a) {
  char context[kDateContextChars + 1];
  const int32_t n = a->length < kDateContextChars ? a->length : kDateContextChars;
  std::memcpy(context, a->data, static_cast<size_t>(n));
  context[n] = 0;
  report_error(ErrorCode::kIllegalDate, {context});
  a->length = -1;
}

// Three-way comparison of a with the entry after it, by the second operand's
// type: -1, 0 or 1. Texts compare only as far as the right one reaches.
int32_t compare(const ValueEntry *a) {
  const ValueEntry *b = a + 1;
  switch (b->type) {
    case kTypeText: {
      const int32_t n = a->length < b->length ? a->length : b->length;
      const auto *x = reinterpret_cast<const unsigned char *>(a->data);
      const auto *y = reinterpret_cast<const unsigned char *>(b->data);
      for (int32_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
      return a->length < b->length ? -1 : 0;
    }
    case kTypeNumber:
    case kTypeJulian: {
      const double x = get_double(a->data);
      const double y = get_double(b->data);
      if (x < y) return -1;
      if (x > y) return 1;
      return 0;
    }
    default: {
      const bool x = get_logical(a->data) != 0;
      const bool y = get_logical(b->data) != 0;
      return x == y ? 0 : 1;
    }
  }
}

// Writes the logical result of a comparison over a; a text operand may be
// shorter than 4 bytes, so the result's room is reserved.
void set_comparison(ValueEntry *a, int32_t v) {
  if (value_reserve(a, 4) < 0) return;
  set_logical(a, v);
}

// The home area's record buffer, or nullptr after the fatal 950 when the
// program names a table that is no longer open.
char *home_record() {
  if (R.home_area < 0 || !area_is_open(R.home_area)) {
    report_error(ErrorCode::kOverwrittenMemory, {"e4vary", R.expression_text});
    return nullptr;
  }
  return area_record(R.home_area)->record;
}

void overflow() { report_error(ErrorCode::kExpressionOverflow, {R.expression_text}); }

}  // namespace

int value_reserve(ValueEntry *entry, int32_t n) {
  if (R.free_space >= n) return 0;
  entry->length = -1;
  overflow();
  return -1;
}

// ---- Logical constants and operators -------------------------------------------

void op_true(ValueEntry *a) {
  if (value_reserve(a, 4) == 0) set_logical(a, 1);
}

void op_false(ValueEntry *a) {
  if (value_reserve(a, 4) == 0) set_logical(a, 0);
}

void op_not(ValueEntry *a) { set_logical(a, get_logical(a->data) == 0 ? 1 : 0); }

void op_or(ValueEntry *a) {
  set_logical(a, (get_logical(a->data) != 0 || get_logical(a[1].data) != 0) ? 1 : 0);
}

void op_and(ValueEntry *a) {
  set_logical(a, (get_logical(a->data) != 0 && get_logical(a[1].data) != 0) ? 1 : 0);
}

// ---- Arithmetic -------------------------------------------------------------------

void op_power(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  set_double(a, kTypeNumber, std::pow(get_double(a->data), get_double(a[1].data)));
}

// N+N is N; N+d and d+N are dates.
void op_add(ValueEntry *a) {
  const int32_t type = a[1].type == kTypeJulian ? kTypeJulian : a->type;
  set_double(a, type, get_double(a->data) + get_double(a[1].data));
}

// The second text already follows the first.
void op_concatenate(ValueEntry *a) { a->length += a[1].length; }

// N-N and d-d give a number (of days); d-N gives a date.
void op_subtract(ValueEntry *a) {
  const int32_t type = a->type == a[1].type ? kTypeNumber : kTypeJulian;
  set_double(a, type, get_double(a->data) - get_double(a[1].data));
}

// "AB  " - "CD" is "ABCD  ": a's trailing blanks (and zero bytes) move to the end.
void op_concatenate_trimmed(ValueEntry *a) {
  const ValueEntry *b = a + 1;
  int32_t blanks = 0;
  while (blanks < a->length &&
         (a->data[a->length - 1 - blanks] == ' ' || a->data[a->length - 1 - blanks] == 0))
    ++blanks;
  char *rest = a->data + a->length - blanks;
  std::memmove(rest, b->data, static_cast<size_t>(b->length));
  std::memset(rest + b->length, ' ', static_cast<size_t>(blanks));
  a->length += b->length;
}

void op_multiply(ValueEntry *a) {
  set_double(a, kTypeNumber, get_double(a->data) * get_double(a[1].data));
}

// Division by zero follows IEEE arithmetic: no error.
void op_divide(ValueEntry *a) {
  set_double(a, kTypeNumber, get_double(a->data) / get_double(a[1].data));
}

// ---- Comparisons -----------------------------------------------------------------

// The value is the comparison result itself: -1 or 1 (true) or 0.
void op_not_equal(ValueEntry *a) { set_comparison(a, compare(a)); }

void op_greater_equal(ValueEntry *a) { set_comparison(a, compare(a) >= 0 ? 1 : 0); }

void op_less_equal(ValueEntry *a) { set_comparison(a, compare(a) <= 0 ? 1 : 0); }

void op_equal(ValueEntry *a) { set_comparison(a, compare(a) == 0 ? 1 : 0); }

void op_greater(ValueEntry *a) { set_comparison(a, compare(a) == 1 ? 1 : 0); }

void op_less(ValueEntry *a) { set_comparison(a, compare(a) == -1 ? 1 : 0); }

// a $ b: a occurs in b; the empty text occurs in every text.
void op_contained(ValueEntry *a) {
  const ValueEntry *b = a + 1;
  int32_t found = a->length == 0 ? 1 : 0;
  for (int32_t at = 0; !found && at <= b->length - a->length; ++at)
    if (std::memcmp(b->data + at, a->data, static_cast<size_t>(a->length)) == 0) found = 1;
  set_comparison(a, found);
}

// ---- Dates -------------------------------------------------------------------------

// STOD("CCYYMMDD"): the julian number; invalid and blank dates are 515.
void fn_stod(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  char text[8];
  std::memset(text, ' ', sizeof text);
  std::memcpy(text, a->data, static_cast<size_t>(a->length < 8 ? a->length : 8));
  double julian = 0;
  if (date_to_julian(text, &julian) != 0) return illegal_date(a);
  set_double(a, kTypeJulian, julian);
}

// CTOD("MM/DD/YY"): the julian number; invalid and blank dates are 515.
void fn_ctod(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  char text[9];
  std::memset(text, ' ', 8);
  std::memcpy(text, a->data, static_cast<size_t>(a->length < 8 ? a->length : 8));
  text[8] = 0;
  double julian = 0;
  if (date_to_julian(date_parse(text, kDatePicture), &julian) != 0) return illegal_date(a);
  set_double(a, kTypeJulian, julian);
}

void fn_dtos(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  char text[8];
  date_text_of(a, text);
  std::memcpy(a->data, text, 8);
  a->type = kTypeText;
  a->length = 8;
}

void fn_dtoc(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  char text[9];
  date_text_of(a, text);
  text[8] = 0;
  std::memcpy(a->data, date_format(text, kDatePicture), 8);
  a->type = kTypeText;
  a->length = 8;
}

// Today's local date by the platform clock.
void fn_date(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  LocalTime now{};
  platform_ops().local_time(platform_ops().now(), &now);
  char text[8];
  date_text(now.year, now.month, now.day, text);
  double julian = kBlankDate;
  date_to_julian(text, &julian);
  set_double(a, kTypeJulian, julian);
}

namespace {
// DAY, MONTH and YEAR: `count` digits of the date text from `first`.
void date_part(ValueEntry *a, int first, int count) {
  if (value_reserve(a, 8) < 0) return;
  char text[8];
  date_text_of(a, text);
  set_double(a, kTypeNumber, text_to_double(text + first, count));
}
}  // namespace

void fn_day(ValueEntry *a) { date_part(a, 6, 2); }
void fn_month(ValueEntry *a) { date_part(a, 4, 2); }
void fn_year(ValueEntry *a) { date_part(a, 0, 4); }

// Local time of day "hh:mm:ss" by the platform clock.
void fn_time(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  LocalTime now{};
  platform_ops().local_time(platform_ops().now(), &now);
  char *t = a->data;
  int_to_text(now.hour, t, -2);
  t[2] = ':';
  int_to_text(now.minute, t + 3, -2);
  t[5] = ':';
  int_to_text(now.second, t + 6, -2);
  a->type = kTypeText;
  a->length = 8;
}

// ---- The home area's record -----------------------------------------------------------

void fn_deleted(ValueEntry *a) {
  if (value_reserve(a, 4) < 0) return;
  const char *record = home_record();
  if (record == nullptr) {
    a->length = -1;
    return;
  }
  set_logical(a, record[0] == '*' ? 1 : 0);
}

void fn_del(ValueEntry *a) {
  if (value_reserve(a, 4) < 0) return;
  const char *record = home_record();
  if (record == nullptr) {
    a->length = -1;
    return;
  }
  a->data[0] = record[0];
  a->type = kTypeText;
  a->length = 1;
}

// Selects the home area for the count and restores the selection on every exit.
void fn_reccount(ValueEntry *a) {
  const int32_t saved = workspace.selected_area;
  if (home_record() == nullptr) {
    a->length = -1;
    return;
  }
  workspace.selected_area = R.home_area;
  if (value_reserve(a, 8) == 0) {
    const int count = record_count();
    if (count < 0)
      a->length = -1;
    else
      set_double(a, kTypeNumber, count);
  }
  workspace.selected_area = saved;
}

void fn_recno(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  if (home_record() == nullptr) {
    a->length = -1;
    return;
  }
  set_double(a, kTypeNumber, area_record(R.home_area)->current_record);
}

// ---- Texts ------------------------------------------------------------------------------

// IIF(a, b, c): b's or c's value moved to a's place.
void fn_iif(ValueEntry *a) {
  const ValueEntry *chosen = get_logical(a->data) != 0 ? a + 1 : a + 2;
  std::memmove(a->data, chosen->data, static_cast<size_t>(chosen->length));
  a->type = chosen->type;
  a->length = chosen->length;
}

// STR(value, width, decimals). The width is kept within 0..128, the widths the
// number text can have; a value that is not finite fits no width and gives "*".
void fn_str(ValueEntry *a) {
  int64_t width = truncate_to_int(get_double(a[1].data));
  const int64_t decimals = truncate_to_int(get_double(a[2].data));
  if (width < 0) width = 0;
  if (width > 128) width = 128;
  const auto w = static_cast<int32_t>(width);
  if (value_reserve(a, w) < 0) return;
  const double value = get_double(a->data);
  if (!std::isfinite(value))
    std::memset(a->data, '*', static_cast<size_t>(w));
  else if (w > 0)
    std::memcpy(a->data, double_to_text(value, w, static_cast<int>(decimals)),
                static_cast<size_t>(w));
  a->type = kTypeText;
  a->length = w;
}

// SUBSTR(text, start from 1, count); beyond the end it is the empty text. A
// negative count gives the empty text too.
void fn_substr(ValueEntry *a) {
  int64_t start = truncate_to_int(get_double(a[1].data)) - 1;
  if (start < 0) start = 0;
  if (start > a->length) {
    a->type = kTypeText;
    a->length = 0;
    return;
  }
  int64_t count = truncate_to_int(get_double(a[2].data));
  if (count > a->length - start) count = a->length - start;
  if (count < 0) count = 0;
  std::memmove(a->data, a->data + start, static_cast<size_t>(count));
  a->type = kTypeText;
  a->length = static_cast<int32_t>(count);
}

void fn_upper(ValueEntry *a) {
  if (value_reserve(a, a->length + 1) < 0) return;
  a->data[a->length] = 0;
  upper_case(a->data);
}

void fn_val(ValueEntry *a) {
  if (value_reserve(a, 8) < 0) return;
  set_double(a, kTypeNumber, text_to_double(a->data, a->length));
}

// Trailing blanks (code 32) go; a text of blanks only keeps its length.
void fn_trim(ValueEntry *a) {
  int32_t n = a->length;
  while (n > 0 && a->data[n - 1] == ' ') --n;
  if (n > 0) a->length = n;
}

// ---- The evaluator ------------------------------------------------------------------------

namespace {

// Reads field operand `code` of reference `ref` into entry v; -1 after a report.
int read_field(ValueEntry *v, int32_t code, int32_t ref) {
  const FieldDesc *field = field_desc(ref);
  const char *bytes = field_pointer(ref);
  if (field == nullptr || bytes == nullptr)
    return fail(ErrorCode::kOverwrittenMemory, {"e4vary", R.expression_text});
  const int32_t width = field->width > 0 ? field->width : 0;
  v->type = operator_table[code].result_type;
  switch (code) {
    case kCodeLogicalField: {
      if (value_reserve(v, 4) < 0) return -1;
      const char c = width > 0 ? bytes[0] : ' ';
      set_logical(v, (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0);
      return 0;
    }
    case kCodeDateAsJulian: {
      if (value_reserve(v, 8) < 0) return -1;
      char text[8];
      std::memset(text, ' ', sizeof text);
      std::memcpy(text, bytes, static_cast<size_t>(width < 8 ? width : 8));
      // A date that is neither valid nor blank reads as the blank date.
      double julian = kBlankDate;
      if (date_to_julian(text, &julian) == -1) julian = kBlankDate;
      set_double(v, kTypeJulian, julian);
      return 0;
    }
    case kCodeNumberAsDouble:
      if (value_reserve(v, 8) < 0) return -1;
      set_double(v, kTypeNumber, text_to_double(bytes, width));
      return 0;
    default:
      // C, D and n: the field's bytes. A numeric field's text is kept as
      // stored: its value is what the text reads as a number (the value the
      // field read gives), wherever its point stands, whatever its alignment,
      // exponent or number of decimals. (Putting "." at the place the declared
      // decimals give would read "1234567" in N(9,2) as 123456.)
      if (value_reserve(v, width) < 0) return -1;
      std::memcpy(v->data, bytes, static_cast<size_t>(width));
      v->length = width;
      return 0;
  }
}

}  // namespace

char *e4vary(const CompiledExpression *program) {
  const auto *p = reinterpret_cast<const char *>(program);
  const int32_t text_size = get_i32(p + 4);
  R.expression_text = p + 8;
  R.home_area = get_i32(p + 8 + text_size);
  p += 12 + text_size;

  char *const buffer = workspace.expression_buffer;
  const int32_t size = workspace.expression_buffer_size;
  R.free_space = size;
  ValueEntry stack[kValueStackEntries];
  int depth = 0;
  stack[0] = {buffer, 0, 0};

  for (int32_t code = get_i32(p); code != kCodeEnd; code = get_i32(p)) {
    ValueEntry *v = &stack[depth];
    if (code < 0 || code >= kOperatorRows) {
      report_error(ErrorCode::kOverwrittenMemory, {"e4vary", R.expression_text});
      return nullptr;
    }
    if (code <= kCodeNumericField) {
      if (read_field(v, code, get_i32(p + 4)) < 0) return nullptr;
      p += 8;
    } else if (code == kCodeTextConstant) {
      const int32_t length = get_i32(p + 4);
      if (value_reserve(v, length) < 0) return nullptr;
      std::memcpy(v->data, p + 8, static_cast<size_t>(length));
      v->type = kTypeText;
      v->length = length;
      p += 8 + length;
    } else if (code == kCodeNumberConstant) {
      if (value_reserve(v, 8) < 0) return nullptr;
      set_double(v, kTypeNumber, get_f64(p + 4));
      p += 12;
    } else {
      const OperatorRow &row = operator_table[code];
      if (depth < row.param_count) {
        report_error(ErrorCode::kOverwrittenMemory, {"e4vary", R.expression_text});
        return nullptr;
      }
      depth -= row.param_count;
      v = &stack[depth];
      for (int i = 0; i < row.param_count; ++i) R.free_space += stack[depth + i].length;
      row.routine(v);
      if (v->length < 0) return nullptr;
      p += 4;
    }
    R.free_space -= v->length;
    stack[depth + 1].data = v->data + v->length;
    ++depth;
    if (depth > kMaxPendingValues) {
      overflow();
      return nullptr;
    }
  }

  R.result_type = stack[0].type;
  R.result_length = stack[0].length;
  if (size - R.free_space != stack[0].length)
    report_error(ErrorCode::kOverwrittenMemory, {"e4vary: Return Length Discrepency"});
  if (value_reserve(&stack[0], 1) < 0) return nullptr;
  buffer[stack[0].length] = 0;
  return buffer;
}

int expr_result_type() { return R.result_type; }

int expr_result_length() { return R.result_length; }

char *expr_key_value(const CompiledExpression *program) {
  char *value = e4vary(program);
  if (value == nullptr) return nullptr;
  if (R.result_type == kTypeNumericText) {
    const double v = text_to_double(value, R.result_length);
    std::memcpy(value, &v, sizeof v);
    R.result_type = kTypeNumber;
  } else if (R.result_type == kTypeJulian) {
    const double julian = get_double(value);
    C3DT_DBF(value, &julian);
    R.result_type = kTypeDateText;
  }
  return value;
}

namespace {

// 17 characters "ddddddddddddd d.dd" whose byte order is the order of the
// numbers; negative numbers have every character c replaced by 92 - c.
void number_sort_text(char *out, double value) {
  constexpr int width = numeric_sort_width;
  constexpr int point = width - numeric_sort_decimals - 1;  // 14
  std::memset(out, '0', width);
  out[point] = '.';
  // Values this large (and infinities and not-a-number) never fit.
  if (!(std::fabs(value) < 1e15)) {
    std::memset(out, '*', width);
    return;
  }
  char digits[64];
  int p = 0;
  int negative = 0;
  fcvt_digits(std::fabs(value), numeric_sort_decimals, digits, sizeof digits, &p, &negative);
  const int available = static_cast<int>(strnlen(digits, sizeof digits));
  if (p >= 0) {
    if (p > point) {
      std::memset(out, '*', width);
      return;
    }
    for (int i = 0; i < p && i < available; ++i) out[point - p + i] = digits[i];
    for (int i = 0; i < numeric_sort_decimals && p + i < available; ++i)
      out[point + 1 + i] = digits[p + i];
  } else {
    const int count = numeric_sort_decimals + p;
    for (int i = 0; i < count && i < available; ++i) out[width - count + i] = digits[i];
  }
  if (value < 0)
    for (int i = 0; i < width; ++i) out[i] = static_cast<char>(92 - out[i]);
}

}  // namespace

char *expr_sort_key(const CompiledExpression *program) {
  char *value = e4vary(program);
  if (value == nullptr) return nullptr;
  switch (R.result_type) {
    case kTypeNumber:
      number_sort_text(value, get_double(value));
      value[numeric_sort_width] = 0;
      R.result_type = kTypeNumericText;
      R.result_length = numeric_sort_width;
      break;
    case kTypeNumericText: {
      bool negative = false;
      for (int32_t i = 0; i < R.result_length; ++i) {
        if (value[i] == ' ') value[i] = '0';
        if (value[i] == '-') {
          value[i] = '0';
          negative = true;
        }
      }
      if (negative)
        for (int32_t i = 0; i < R.result_length; ++i) value[i] = static_cast<char>(92 - value[i]);
      break;
    }
    case kTypeJulian: {
      const double julian = get_double(value);
      C3DT_DBF(value, &julian);
      value[8] = 0;
      R.result_type = kTypeDateText;
      R.result_length = 8;
      break;
    }
    default:
      break;
  }
  return value;
}

}  // namespace tabula
