// Number and date conversions between the fixed-width texts of table records
// and machine values.
//
// Numbers are stored as right-aligned decimal text, dates as "CCYYMMDD"; date
// keys and date arithmetic use julian day numbers held in doubles (1 January of
// year 1 is 1721426, the blank date is kBlankDate). No routine allocates; the
// only state kept between calls is conversion_buffer, which double_to_text,
// date_format and date_parse overwrite on every call (single-threaded use only).

#include "runtime/convert.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/errors.h"

namespace tabula {

char conversion_buffer[130];

namespace {

// Characters the text readers copy before reading a number.
constexpr int kDoubleTextLimit = 49;
constexpr int kIntegerTextLimit = 127;

// Widest text double_to_text produces and the most decimals it shows.
constexpr int kMaxNumberWidth = 128;
constexpr int kMaxNumberDecimals = 15;

// Most decimals fcvt_digits develops; more are treated as this many.
constexpr int kMaxFcvtDecimals = 17;

// Longest date picture: what conversion_buffer holds with its terminator.
constexpr int kMaxPictureLength = static_cast<int>(sizeof conversion_buffer) - 1;

constexpr char kDateTemplate[] = "CCYYMMDD";
constexpr int kDateLength = 8;

// Range of julian day numbers C3DT_DBF turns into date text.
constexpr double kFirstConvertibleJulian = 1721425.0;
constexpr double kLastConvertibleJulian = 5373484.0;
// Julian day number of the day before 1 January of year 1 (as the formula
// days_before_year + day of year counts it).
constexpr int32_t kJulianEpoch = 1721425;
// Minus one divided by the mean length of a Gregorian year (365.2425 days).
constexpr double kMinusYearsPerDay = -0.002737907006988508;

// Month names, each 9 characters padded with blanks; row 0 is the blank month.
constexpr char month_names[13][10] = {
    "         ", "January  ", "February ", "March    ", "April    ", "May      ", "June     ",
    "July     ", "August   ", "September", "October  ", "November ", "December ",
};

// Days of a common year before the first of month m (entry m-1); entry 12 is
// the length of the year.
constexpr int32_t days_before_month[13] = {0,   31,  59,  90,  120, 151, 181,
                                           212, 243, 273, 304, 334, 365};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies at most `limit` of the first `count` characters into `local` (of
// limit + 1 bytes) and terminates it, so reading never passes the count. A
// negative count copies nothing. The copy stops early at a terminator.
void copy_counted(char *local, const char *text, int count, int limit) {
  int n = count < 0 ? 0 : (count > limit ? limit : count);
  int i = 0;
  for (; i < n && text[i] != '\0'; ++i) local[i] = text[i];
  local[i] = '\0';
}

// Reads a decimal integer as the standard string-to-long conversion does:
// leading white space, an optional sign, digits; no digits give 0. Values
// beyond 32 bits saturate at INT32_MIN / INT32_MAX, as a 32-bit long does.
int32_t read_integer(const char *s) {
  while (is_space(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t magnitude = 0;
  constexpr int64_t kCap = static_cast<int64_t>(INT32_MAX) + 1;
  for (; is_digit(*s); ++s) {
    magnitude = magnitude * 10 + (*s - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(magnitude > INT32_MAX ? INT32_MAX : magnitude);
}

// Copies `text` into `digits` (of `size` bytes), cut to fit and terminated.
void copy_digits(char *digits, int size, const char *text) {
  if (size <= 0) return;
  std::snprintf(digits, static_cast<std::size_t>(size), "%s", text);
}

// True when abs_value * 10^decimals has a fractional part of exactly one half,
// i.e. the exact decimal expansion of abs_value ends with a 5 at place
// decimals + 1. abs_value is finite and not negative.
bool is_exact_half(double abs_value, int decimals) {
  if (abs_value == 0.0) return false;
  int exponent = 0;
  double fraction = std::frexp(abs_value, &exponent);  // abs_value = fraction * 2^exponent
  // abs_value = mantissa * 2^(exponent - 53) with an integer mantissa (exact:
  // every double, subnormals included, fits in 53 bits this way).
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  int trailing_zero_bits = std::countr_zero(mantissa);
  // abs_value * 10^d = mantissa * 5^d * 2^(exponent - 53 + d); 5^d is odd, so
  // the product has exactly one fractional bit when this sum is -1.
  return trailing_zero_bits + (exponent - 53) + decimals == -1;
}

// Adds one unit in the last place of a text of digits (and at most one "."),
// carrying leftwards; a carry out of the first digit prepends a "1". `text`
// must have room for one more character.
void increment_decimal_text(char *text) {
  int length = static_cast<int>(std::strlen(text));
  int i = length - 1;
  for (; i >= 0; --i) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return;
    }
    text[i] = '0';
  }
  std::memmove(text + 1, text, static_cast<std::size_t>(length) + 1);
  text[0] = '1';
}

// Powers of ten that fit in 64 bits with room: 10^0 .. 10^17.
constexpr uint64_t kPowersOfTen[18] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull};

// abs_value x 10^decimals rounded to an integer as round_fixed's printf path
// rounds (exact halves away from zero, everything else to the nearest), by
// exact integer arithmetic instead of printf: abs_value = m x 2^-s with an
// integer m of 53 bits, so abs_value x 10^d = (m x 10^d) / 2^s, whose quotient
// is the rounded-down result and whose remainder, against 2^(s-1), decides the
// last digit. Covers the values of table fields: 0 < abs_value x 10^d < 10^17
// with 0 < s <= 127 (about 2^-74 < abs_value < 2^52); returns false outside
// that, and the callers then use printf.
bool rounded_scaled(double abs_value, int decimals, uint64_t *rounded) {
  if (decimals < 0 || decimals > kMaxFcvtDecimals || !(abs_value > 0.0)) return false;
  const uint64_t scale = kPowersOfTen[decimals];
  if (!(abs_value < 1e17 / static_cast<double>(scale))) return false;
  // A normal double is (2^52 + its 52 fraction bits) x 2^(biased exponent -
  // 1075); the range check above leaves no subnormal one.
  const auto bits = std::bit_cast<uint64_t>(abs_value);
  const int s = 1075 - static_cast<int>(bits >> 52);  // abs_value = m x 2^-s
  if (s <= 0 || s > 127) return false;
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);

  // The 128-bit product m x 10^d: one multiplication where the compiler has
  // a 128-bit type, else from 32-bit halves.
#ifdef __SIZEOF_INT128__
  const unsigned __int128 product = static_cast<unsigned __int128>(m) * scale;
  const auto lo = static_cast<uint64_t>(product);
  const auto hi = static_cast<uint64_t>(product >> 64);
#else
  const uint64_t mh = m >> 32, ml = m & 0xFFFFFFFFull;
  const uint64_t ph = scale >> 32, pl = scale & 0xFFFFFFFFull;
  const uint64_t ll = ml * pl, lh = ml * ph, hl = mh * pl, hh = mh * ph;
  const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFull) + (hl & 0xFFFFFFFFull);
  const uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFull);
  const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
#endif

  // Quotient and remainder by 2^s; the remainder against the half, 2^(s-1).
  uint64_t n = 0;
  bool up = false;
  if (s < 64) {
    if ((hi >> s) != 0) return false;
    n = (hi << (64 - s)) | (lo >> s);
    up = (lo & ((1ull << s) - 1)) >= (1ull << (s - 1));
  } else if (s == 64) {
    n = hi;
    up = lo >= (1ull << 63);
  } else {
    n = hi >> (s - 64);
    const uint64_t rem_hi = hi & ((1ull << (s - 64)) - 1);
    const uint64_t half_hi = 1ull << (s - 65);  // the half's low word is 0
    up = rem_hi >= half_hi;
  }
  if (up) ++n;
  *rounded = n;
  return true;
}

// The number of decimal digits of n (1 for 0); n < 10^17.
int decimal_digits(uint64_t n) {
  int count = 1;
  while (count < 17 && n >= kPowersOfTen[count]) ++count;
  return count;
}

// Writes the last `count` decimal digits of n (zeros in front where n has
// fewer) into the `count` characters before `end`, two at a time. Returns
// what is left of n: n / 10^count.
uint64_t put_digits(char *end, uint64_t n, int count) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  for (; count >= 2; count -= 2) {
    const auto pair = static_cast<unsigned>(n % 100);
    n /= 100;
    end -= 2;
    end[0] = kPairs[2 * pair];
    end[1] = kPairs[2 * pair + 1];
  }
  if (count == 1) {
    end[-1] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return n;
}

// The same text as round_fixed's printf path ("%.*f", exact halves away from
// zero) from rounded_scaled; false (nothing written) where that does not apply.
bool round_fixed_exact(char *out, std::size_t size, double abs_value, int decimals) {
  uint64_t n = 0;
  if (!rounded_scaled(abs_value, decimals, &n)) return false;

  // n as digits, at least decimals + 1 of them, the "." before the last
  // `decimals` (none when decimals is 0).
  const int digits = decimal_digits(n);
  const int integer_digits = digits > decimals ? digits - decimals : 1;
  if (static_cast<std::size_t>(integer_digits + decimals) + 2 > size) return false;
  char *end = out + integer_digits + (decimals > 0 ? 1 + decimals : 0);
  *end = '\0';
  const uint64_t integer = put_digits(end, n, decimals);
  if (decimals > 0) out[integer_digits] = '.';
  put_digits(out + integer_digits, integer, integer_digits);
  return true;
}

// abs_value rounded to `decimals` places as fixed-point text ("%.*f"), exact
// halves rounded away from zero. `out` holds at least 340 bytes: the widest
// finite double has 309 integer digits, and decimals is at most 17.
void round_fixed(char *out, std::size_t size, double abs_value, int decimals) {
  if (round_fixed_exact(out, size, abs_value, decimals)) return;
  if (is_exact_half(abs_value, decimals)) {
    // The expansion ends at place decimals + 1, so this text is exact and
    // ends with the "5" that is dropped and rounded up.
    std::snprintf(out, size, "%.*f", decimals + 1, abs_value);
    std::size_t length = std::strlen(out);
    out[length - 1] = '\0';
    if (decimals == 0) out[length - 2] = '\0';  // no fraction: drop the "."
    increment_decimal_text(out);
    return;
  }
  // Not a tie: printf rounds correctly to the nearest, which no tie rule
  // changes (the default rounding mode of the floating-point unit is assumed).
  std::snprintf(out, size, "%.*f", decimals, abs_value);
}

// abs_value (at least 1) rounded to a multiple of 10^places as integer digits
// text, exact halves away from zero, where places is the smaller of `wanted`
// and the number of digits of its integer part minus one. Returns places.
int round_integer_places(char *out, std::size_t size, double abs_value, int wanted) {
  // The integer part of a double is printed exactly.
  std::snprintf(out, size, "%.0f", std::floor(abs_value));
  int length = static_cast<int>(std::strlen(out));
  int places = wanted < length - 1 ? wanted : length - 1;
  if (places <= 0) {
    round_fixed(out, size, abs_value, 0);
    return 0;
  }
  // The first dropped digit decides: 5 or more rounds up (an exact half too).
  bool round_up = out[length - places] >= '5';
  out[length - places] = '\0';
  if (round_up) increment_decimal_text(out);
  return places;
}

}  // namespace

// ---- Text to numbers -------------------------------------------------------------

// Reads a decimal number (sign, digits, ".", digits, exponent) after leading
// white space from the first count characters (at most 49); reading stops at
// the first character that cannot continue the number and no number gives 0.
// Only decimal notation is read: "inf", "nan" and hexadecimal forms give 0,
// and the point is always "." whatever the host's locale.
double text_to_double(const char *text, int count) {
  // The characters read: the first count (at most the limit), and none after
  // a terminator (every loop below stops at one).
  const int n = count < 0 ? 0 : (count > kDoubleTextLimit ? kDoubleTextLimit : count);
  int i = 0;
  while (i < n && is_space(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const int number = i;  // from here on what from_chars reads
  uint64_t digits = 0;   // the mantissa's digits as an integer (while they fit)
  int mantissa_digits = 0;
  int decimals = 0;
  for (; i < n && is_digit(text[i]); ++i, ++mantissa_digits)
    digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
  if (i < n && text[i] == '.') {
    for (++i; i < n && is_digit(text[i]); ++i, ++mantissa_digits, ++decimals)
      digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (mantissa_digits == 0) return 0.0;
  const bool exponent_follows = i < n && (text[i] == 'e' || text[i] == 'E');
#if FLT_EVAL_METHOD == 0
  if (mantissa_digits <= 15 && !exponent_follows) {
    // The common field text, fixed point without an exponent: its digits as
    // an integer below 10^15 (so exact in a double) divided by the power of
    // ten of its decimals (exact up to 10^22) is one correctly rounded
    // division, the value from_chars gives, without its general machinery.
    // (Only where doubles are computed as doubles: an x87 build divides in
    // extended precision and rounds twice.)
    static constexpr double kExactPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    double value = static_cast<double>(digits);
    if (decimals > 0) value /= kExactPowers[decimals];
    return negative ? -value : value;
  }
#endif
  bool exponent_positive = false;
  if (exponent_follows) {
    int e = i + 1;
    bool exponent_negative = false;
    if (e < n && (text[e] == '+' || text[e] == '-')) exponent_negative = text[e++] == '-';
    if (e < n && is_digit(text[e])) {
      bool nonzero = false;
      for (; e < n && is_digit(text[e]); ++e) nonzero = nonzero || text[e] != '0';
      exponent_positive = nonzero && !exponent_negative;
      i = e;
    }
  }
  double value = 0.0;
  auto result = std::from_chars(text + number, text + i, value);
  if (result.ec == std::errc::result_out_of_range) {
    // At most 49 characters: a value out of range has a huge exponent, whose
    // sign tells overflow from underflow, as the standard conversion reports.
    value = exponent_positive ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

// Reads a decimal integer from the first count characters (at most 127; a
// negative count reads nothing). Results beyond 32 bits saturate at INT32_MIN
// and INT32_MAX.
int32_t text_to_int(const char *text, int count) {
  char local[kIntegerTextLimit + 1];
  copy_counted(local, text, count, kIntegerTextLimit);
  return read_integer(local);
}

// As text_to_int: the long of this engine is 32 bits wide.
int32_t text_to_long(const char *text, int count) {
  char local[kIntegerTextLimit + 1];
  copy_counted(local, text, count, kIntegerTextLimit);
  return read_integer(local);
}

// ---- Numbers to text -------------------------------------------------------------

// Writes exactly abs(width) characters into buffer, no terminator. A positive
// width gives blank-padded digits with a floating "-"; a negative width gives
// zero-padded digits (a negative value never fits it). A value that does not
// fit gives all "*". Returns buffer.
char *int_to_text(int32_t value, char *buffer, int width) {
  int n = width < 0 ? (width == INT32_MIN ? INT32_MAX : -width) : width;
  // Magnitude in unsigned arithmetic: abs(INT32_MIN) does not fit an int32.
  uint32_t m = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  for (int i = n - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + m % 10);
    m /= 10;
  }
  if (m != 0) {
    std::memset(buffer, '*', static_cast<std::size_t>(n));
    return buffer;
  }
  if (width >= 2) {
    for (int i = 0; i < width - 1 && buffer[i] == '0'; ++i) buffer[i] = ' ';
  }
  if (value < 0) {
    if (n > 0 && buffer[0] == ' ') {
      int i = 0;
      while (i + 1 < n && buffer[i + 1] == ' ') ++i;
      buffer[i] = '-';
    } else {
      std::memset(buffer, '*', static_cast<std::size_t>(n));
    }
  }
  return buffer;
}

// Digits of abs(value) rounded to `decimals` places after the point, as the
// platform's fcvt gives them: no leading zeros for a nonzero value (so 0.05
// with 2 decimals is "5" with the point at -1, and 0.004 is "" at -2); zero
// gives "0" and `decimals` zeros with the point at 1. *point is the position of
// the decimal point in the digit string; *negative is the sign bit of value.
// Exact halves round away from zero (12.5 with 0 decimals gives "13"), as the
// numbers of stored tables were rounded; every other value is rounded to the
// nearest. More than 17 decimals are taken as 17; negative decimals round to a
// multiple of 10^-decimals but never to less than one integer digit. NaN and
// infinities give "nan", "inf" or "-inf" with point 0 and sign 0. The digit
// string is cut to digits_size - 1 characters when longer (the point stays
// that of the whole string).
void fcvt_digits(double value, int decimals, char *digits, int digits_size, int *point,
                 int *negative) {
  if (!std::isfinite(value)) {
    *negative = 0;
    *point = 0;
    copy_digits(digits, digits_size, std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
    return;
  }
  *negative = std::signbit(value) ? 1 : 0;
  double abs_value = std::fabs(value);
  if (decimals > kMaxFcvtDecimals) decimals = kMaxFcvtDecimals;

  char text[360];
  int places_left = 0;  // zeros to append after rounding left of the point
  if (decimals < 0 && abs_value >= 1.0) {
    places_left = round_integer_places(text, sizeof text, abs_value, -decimals);
  } else {
    round_fixed(text, sizeof text, abs_value, decimals < 0 ? 0 : decimals);
  }

  // Split "iii.fff" into the digit string and the point position.
  int length = static_cast<int>(std::strlen(text));
  int integer_digits = 0;
  while (integer_digits < length && is_digit(text[integer_digits])) ++integer_digits;
  int pt = integer_digits;
  int i = integer_digits;
  char out[360];
  int o = 0;
  if (i < length) {
    ++i;  // the "."
    if (pt == 1 && text[0] == '0' && abs_value != 0.0) {
      // Below 1: no leading zeros; every zero dropped moves the point left.
      pt = 0;
      while (i < length && text[i] == '0') {
        --pt;
        ++i;
      }
    } else {
      std::memcpy(out, text, static_cast<std::size_t>(integer_digits));
      o = integer_digits;
    }
    for (; i < length; ++i) out[o++] = text[i];
  } else {
    std::memcpy(out, text, static_cast<std::size_t>(integer_digits));
    o = integer_digits;
  }
  for (int k = 0; k < places_left && o < static_cast<int>(sizeof out) - 1; ++k) out[o++] = '0';
  out[o] = '\0';
  *point = pt + places_left;
  copy_digits(digits, digits_size, out);
}

// Text of abs(width) characters (at most 128) in conversion_buffer, value
// right-aligned and rounded to `decimals` places (at most 15 and at most
// width - 1; below 1 none and no "."), with the "." at width - decimals - 1.
// A value that does not fit, NaN and infinities give all "*". A "-" is shown
// for values below zero, also when they round to zero ("-0.00"); minus zero
// shows as zero. The text is terminated at position width.
char *double_to_text(double value, int width, int decimals) {
  int w = width < 0 ? (width == INT32_MIN ? INT32_MAX : -width) : width;
  if (w > kMaxNumberWidth) w = kMaxNumberWidth;
  conversion_buffer[w] = '\0';
  if (w == 0) return conversion_buffer;

  int d = 0;
  int n = w;
  if (decimals >= 1) {
    d = decimals > kMaxNumberDecimals ? kMaxNumberDecimals : decimals;
    if (d > w - 1) d = w - 1;
    n = w - d - 1;
  }

  if (!std::isfinite(value)) {
    std::memset(conversion_buffer, '*', static_cast<std::size_t>(w));
    return conversion_buffer;
  }
  // The common case straight from the rounded integer: a value that rounds to
  // 1 or more and fits, laid out as below ("-" before the first digit, blanks
  // in front, the fraction after the "."). Every character up to w is written
  // here, so the zero fill of the general case is not needed.
  uint64_t scaled = 0;
  if (rounded_scaled(std::fabs(value), d, &scaled) && scaled >= kPowersOfTen[d]) {
    // The fraction first: what is left is the integer part. (When that does
    // not fit, the general case below writes the whole text again.)
    const uint64_t integer = d > 0 ? put_digits(conversion_buffer + w, scaled, d) : scaled;
    const int integer_digits = decimal_digits(integer);
    const bool minus = value < 0.0;
    if (integer_digits + (minus ? 1 : 0) <= n) {
      for (int k = 0; k < n - integer_digits; ++k) conversion_buffer[k] = ' ';
      if (minus) conversion_buffer[n - integer_digits - 1] = '-';
      put_digits(conversion_buffer + n, integer, integer_digits);
      if (d > 0) conversion_buffer[n] = '.';
      return conversion_buffer;
    }
  }
  std::memset(conversion_buffer, '0', static_cast<std::size_t>(w));
  if (d > 0) conversion_buffer[n] = '.';
  // p + d digits are copied only when p <= n, so n + d <= 128 digits are used;
  // a longer string (a huge value) is cut, which keeps p and overflows below.
  char digits[kMaxNumberWidth + 32];
  int p = 0;
  int sign_bit = 0;
  fcvt_digits(value, d, digits, sizeof digits, &p, &sign_bit);
  bool negative = value < 0.0;
  int available = static_cast<int>(std::strlen(digits));

  int sign_place = p > 0 ? n - p - 1 : (n == 1 ? 0 : n - 2);
  if (p > n || (negative && sign_place < 0)) {
    std::memset(conversion_buffer, '*', static_cast<std::size_t>(w));
    return conversion_buffer;
  }

  if (p > 0) {
    std::memset(conversion_buffer, ' ', static_cast<std::size_t>(n - p));
    std::memcpy(conversion_buffer + n - p, digits, static_cast<std::size_t>(p));
  } else if (n >= 2) {
    std::memset(conversion_buffer, ' ', static_cast<std::size_t>(n - 1));  // n-1 keeps "0"
  }
  if (negative) conversion_buffer[sign_place] = '-';

  if (d > 0) {
    int first = p >= 0 ? p : 0;             // first fraction digit in the string
    int place = n + 1 + (p >= 0 ? 0 : -p);  // where it goes
    int copy = p >= 0 ? d : d + p;
    if (copy > available - first) copy = available - first;
    if (copy > 0)
      std::memcpy(conversion_buffer + place, digits + first, static_cast<std::size_t>(copy));
  }
  return conversion_buffer;
}

// ---- Calendar ----------------------------------------------------------------------

// Day of the year 1..366 of a date, or -1 when year < 0, the month is outside
// 1..12 or the day outside the month (February has 29 days in leap years).
int day_of_year(int year, int month, int day) {
  if (year < 0 || month < 1 || month > 12 || day < 1) return -1;
  bool leap = is_leap_year(year);
  int length = days_before_month[month] - days_before_month[month - 1];
  if (month == 2 && leap) ++length;
  if (day > length) return -1;
  return days_before_month[month - 1] + day + (leap && month > 2 ? 1 : 0);
}

// Days of the years 1 .. year-1 (divisions truncate toward zero).
int32_t days_before_year(int year) {
  int64_t a = static_cast<int64_t>(year) - 1;
  return static_cast<int32_t>(a * 365 + a / 4 - a / 100 + a / 400);
}

// Month and day of day `doy` of `year`: 0, or -1 with both outputs 0 when the
// day lies outside the year (beyond its last day, or below 1).
int month_and_day(int year, int doy, int *month, int *day) {
  int extra = is_leap_year(year) && doy >= 60 ? 1 : 0;
  if (doy >= 1) {
    for (int m = 1; m <= 12; ++m) {
      if (doy <= days_before_month[m] + extra) {
        *month = m;
        *day = doy - days_before_month[m - 1] - (m > 2 ? extra : 0);
        return 0;
      }
    }
  }
  *month = 0;
  *day = 0;
  return -1;
}

// Julian day number of a date text "CCYYMMDD": 0 with *out set; -2 with
// *out = kBlankDate for eight blanks; -1 for an invalid date (*out untouched).
int date_to_julian(const char *text, double *out) {
  int year = text_to_int(text, 4);
  if (year == 0) {
    bool blank = true;
    for (int i = 0; i < kDateLength; ++i) blank = blank && text[i] == ' ';
    if (blank) {
      *out = kBlankDate;
      return -2;
    }
  }
  int month = text_to_int(text + 4, 2);
  int day = text_to_int(text + 6, 2);
  int doy = day_of_year(year, month, day);
  if (doy < 1) return -1;
  *out = static_cast<double>(days_before_year(year)) + doy + kJulianEpoch;
  return 0;
}

// Writes the eight characters "CCYYMMDD" of julian day *julian into output
// (no terminator); values outside 1721425..5373484, NaN and kBlankDate give
// eight blanks. A failed month lookup reports the fatal error 950.
void C3DT_DBF(char *output, const double *julian) {
  double value = *julian;
  if (!(value >= kFirstConvertibleJulian && value <= kLastConvertibleJulian)) {
    std::memset(output, ' ', kDateLength);
    return;
  }
  int32_t e = static_cast<int32_t>(value) - kJulianEpoch;
  int year = 1 - static_cast<int>(std::trunc(e * kMinusYearsPerDay));
  int32_t r = e - days_before_year(year);
  if (r <= 0) {
    --year;
    r = e - days_before_year(year);
  }
  int year_length = is_leap_year(year) ? 366 : 365;
  if (r > year_length) {
    ++year;
    r -= year_length;
  }
  int month = 0;
  int day = 0;
  if (month_and_day(year, r, &month, &day) < 0) {
    report_error(ErrorCode::kOverwrittenMemory, {"C3DT_DBF"});
    std::memset(output, ' ', kDateLength);
    return;
  }
  date_text(year, month, day, output);
}

void date_text(int year, int month, int day, char *output) {
  int_to_text(year, output, -4);
  int_to_text(month, output + 4, -2);
  int_to_text(day, output + 6, -2);
}

// ---- Date pictures -----------------------------------------------------------------

// Copies picture (with its terminator) into result, then puts the source's
// characters into it: source character i belongs to template letter i, and
// each run of equal template letters fills the first run of that letter in
// the picture, as far as both runs reach. result holds strlen(picture) + 1.
void picture_fill(char *result, const char *source, const char *picture, const char *tmpl) {
  std::strcpy(result, picture);
  int i = 0;
  while (tmpl[i] != '\0') {
    char letter = tmpl[i];
    int run = 1;
    while (tmpl[i + run] == letter) ++run;
    const char *found = std::strchr(picture, letter);
    if (found != nullptr) {
      int at = static_cast<int>(found - picture);
      result[at] = source[i];
      for (int k = 1; k < run && picture[at + k] == letter; ++k) result[at + k] = source[i + k];
    }
    i += run;
  }
}

// The date "CCYYMMDD" laid out by picture (its first 129 characters), in
// conversion_buffer: the first run of each letter C, Y, M, D takes the date's
// characters; a run of three or more "M" shows the month's name (cut to the
// run, blank-padded beyond nine characters; month 0 is a blank name).
char *date_format(const char *date, const char *picture) {
  char local[kMaxPictureLength + 1];
  int length = 0;
  while (length < kMaxPictureLength && picture[length] != '\0') {
    local[length] = picture[length];
    ++length;
  }
  local[length] = '\0';

  std::memset(conversion_buffer, ' ', sizeof conversion_buffer);
  picture_fill(conversion_buffer, date, local, kDateTemplate);

  const char *first_m = std::strchr(local, 'M');
  if (first_m != nullptr) {
    int at = static_cast<int>(first_m - local);
    int run = 0;
    while (local[at + run] == 'M') ++run;
    if (run >= 3) {
      int month = text_to_int(date + 4, 2);
      if (month < 0) month = 1;
      if (month > 12) month = 12;
      int shown = run < 9 ? run : 9;
      std::memcpy(conversion_buffer + at, month_names[month], static_cast<std::size_t>(shown));
      if (run > shown) {
        std::memset(conversion_buffer + at + shown, ' ', static_cast<std::size_t>(run - shown));
      }
    }
  }
  return conversion_buffer;
}

// The date text "CCYYMMDD" read from text laid out by picture, in
// conversion_buffer. The first two of each letter C, Y, M, D take the text's
// character at the same position; letters the picture lacks default to
// century "19", year "01", month "01", day "01"; three or more "M" read the
// month as a name (its leading characters, any case). A text of blanks and
// separators gives the blank date (eight blanks); other blanks become "0". A
// text shorter than the picture reads as blanks beyond its end.
char *date_parse(const char *text, const char *picture) {
  std::memset(conversion_buffer, ' ', kDateLength);
  conversion_buffer[kDateLength] = '\0';

  int count_c = 0, count_y = 0, count_m = 0, count_d = 0;
  int first_m = -1;
  int text_length = -1;  // known once the walk meets the text's terminator
  for (int i = 0; picture[i] != '\0'; ++i) {
    if (text_length < 0 && text[i] == '\0') text_length = i;
    char c = text_length < 0 ? text[i] : ' ';
    int *count = nullptr;
    int base = 0;
    switch (picture[i]) {
      case 'C':
        count = &count_c, base = 0;
        break;
      case 'Y':
        count = &count_y, base = 2;
        break;
      case 'M':
        if (first_m < 0) first_m = i;
        count = &count_m, base = 4;
        break;
      case 'D':
        count = &count_d, base = 6;
        break;
      default:
        break;
    }
    if (count == nullptr) continue;
    if (*count < 2) conversion_buffer[base + *count] = c;
    ++*count;
  }

  if (std::memcmp(conversion_buffer, "        ", kDateLength) == 0) return conversion_buffer;

  if (count_c == 0) std::memcpy(conversion_buffer, "19", 2);
  if (count_y == 0) std::memcpy(conversion_buffer + 2, "01", 2);
  if (count_m == 0) std::memcpy(conversion_buffer + 4, "01", 2);
  if (count_d == 0) std::memcpy(conversion_buffer + 6, "01", 2);

  if (count_m >= 3) {
    conversion_buffer[4] = ' ';
    conversion_buffer[5] = ' ';
    char name[3];
    int n = 0;
    int wanted = count_m < 3 ? count_m : 3;
    // The month name starts at the picture's first "M"; stop at the text's end.
    for (int k = 0; k < wanted; ++k) {
      int at = first_m + k;
      if (text_length >= 0 && at >= text_length) break;
      name[n++] = text[at];
    }
    while (n > 0 && name[n - 1] == ' ') --n;
    for (int k = 0; k < n; ++k) {
      char c = name[k];
      if (k == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (k > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name[k] = c;
    }
    if (n > 0) {
      for (int month = 1; month <= 12; ++month) {
        if (std::memcmp(name, month_names[month], static_cast<std::size_t>(n)) == 0) {
          int_to_text(month, conversion_buffer + 4, 2);
          break;
        }
      }
    }
  }

  for (int i = 0; i < kDateLength; ++i) {
    if (conversion_buffer[i] == ' ') conversion_buffer[i] = '0';
  }
  return conversion_buffer;
}

}  // namespace tabula
