// Number and date conversions: text readers, fixed-width number texts, the
// fcvt-style digit generator, little-endian doubles, the calendar and the
// date pictures.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace tabula {
namespace {

// Holds the runtime's conversions to fixed expectations in two ways: tables of cases walked by a
// loop, and seeded random values compared with a reference such as from_chars, snprintf or fcvt_r.
// The seeds are constants, so a failing value comes back on the next run. Exact halves are kept
// out of the comparisons with printf and fcvt_r, which round them to even, and are checked
// separately. double_to_text, date_format and date_parse hand back the one shared
// conversion_buffer, so a result has to be copied before the next of these calls. Sentinel values
// put into outputs beforehand show what a function wrote and what it left alone.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A copy of `text` in a heap block of exactly its length plus terminator, so
// that the sanitizer build catches any read past the end.
std::unique_ptr<char[]> exact_copy(const std::string &text) {
  auto block = std::make_unique<char[]>(text.size() + 1);
  // The string's own terminator is copied along, which is why size() + 1 characters are taken from
  // c_str().
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

// ---- Text to numbers -------------------------------------------------------------

struct DoubleTextCase {
  std::string text;
  // Given to the reader as it stands, independent of the text's length: "123456" with 3 reads 123,
  // with 0 or -1 it reads nothing and gives 0.
  int count;
  double expected;
};

TEST(ConvertTextToDouble, ReadsTheLeadingNumberOfTheCountedCharacters) {
  const std::vector<DoubleTextCase> cases =
      {
          {"  3.14", 6, 3.14},      {"\t-0.5", 5, -0.5}, {"+7.25", 5, 7.25},
          {"12abc", 5, 12.0},       {"1,5", 3, 1.0},     {"5.", 2, 5.0},
          {".5", 2, 0.5},           {"-.5e1", 5, -5.0},  {"1e3", 3, 1000.0},
          {"1e", 2, 1.0},  // an exponent without digits is not read
          {"2E-2x", 5, 0.02},       {"abc", 3, 0.0},     {"", 0, 0.0},
          {"   ", 3, 0.0},          {"-", 1, 0.0},       {".", 1, 0.0},
          {"123456", 3, 123.0},                           // only the counted characters
          {"123456", 0, 0.0},       {"123456", -1, 0.0},  // a negative count reads nothing
          {"0x1A", 4, 0.0},                               // decimal notation only
          {"inf", 3, 0.0},          {"nan", 3, 0.0},     {"1e999", 5, HUGE_VAL},
          {"-1e999", 6, -HUGE_VAL}, {"1e-999", 6, 0.0},  {"00012.50", 8, 12.5},
      };
  for (const auto &c : cases) {
    auto text = exact_copy(c.text);
    // Compared without tolerance, so a result one step of the double away fails. The comparison
    // does not tell 0.0 from -0.0, so the sign of the zero read from "-" is left open here.
    EXPECT_EQ(text_to_double(text.get(), c.count), c.expected) << '"' << c.text << '"';
  }
}

TEST(ConvertTextToDouble, TakesAtMost49Characters) {
  std::string ones(60, '1');
  // 49 ones are about 1.1e48 and 60 ones about 1.1e59; a single character read too many or too few
  // changes the result tenfold.
  std::string expected(49, '1');
  EXPECT_EQ(text_to_double(ones.c_str(), 60), std::strtod(expected.c_str(), nullptr));
  // Characters beyond the count are never read: the text needs no terminator.
  char unterminated[4] = {'4', '2', '7', '7'};
  EXPECT_EQ(text_to_double(unterminated, 2), 42.0);
}

// Field texts as tables hold them (fixed point, up to 16 digits, blanks in
// front, perhaps a sign or minus zero) read to exactly the double the
// standard conversion (from_chars, correctly rounded) gives, for every number
// of decimals and of digits.
TEST(ConvertTextToDouble, FixedPointFieldTextsGiveTheCorrectlyRoundedValue) {
  std::mt19937_64 rng(17);
  char text[40];
  for (int digits = 1; digits <= 16; ++digits) {
    // decimals stays below digits, so at least one digit stands before the point. With 0 decimals
    // the index digits - decimals is never reached and the text has no point at all.
    for (int decimals = 0; decimals < digits && decimals <= 15; ++decimals) {
      for (int k = 0; k < 400; ++k) {
        // `digits` random digits with the point before the last `decimals`.
        int n = std::snprintf(text, sizeof text, "%s", k % 3 == 0 ? "   " : "");
        // The remainders by 3 and by 4 vary independently, so blanks and sign occur alone and
        // together: k = 0 gives only blanks, k = 1 only the minus, k = 9 both.
        if (k % 4 == 1) text[n++] = '-';
        for (int i = 0; i < digits; ++i) {
          if (i == digits - decimals) text[n++] = '.';
          text[n++] = static_cast<char>('0' + rng() % 10);
        }
        text[n] = '\0';
        const double got = text_to_double(text, n);
        double want = 0;
        const char *number = text;
        while (*number == ' ') ++number;
        const bool minus = *number == '-';
        // from_chars does not skip leading blanks, so it must start at the number itself. The sign
        // is put back by negation, which also makes "-0.0" a minus zero in the reference.
        std::from_chars(number + (minus ? 1 : 0), text + n, want);
        if (minus) want = -want;
        // The bytes are compared because == would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << '"' << text << '"';
      }
    }
  }
  // Minus zero equals 0.0, so only signbit shows that the sign survived the reading.
  const double minus_zero = text_to_double("  -0.000", 8);
  EXPECT_TRUE(minus_zero == 0.0 && std::signbit(minus_zero));
}

struct IntegerTextCase {
  std::string text;
  int count;
  int32_t expected;
};

TEST(ConvertTextToInt, ReadsDecimalIntegersAndSaturatesAt32Bits) {
  const std::vector<IntegerTextCase> cases = {
      {"  42", 4, 42},
      {"-17x", 4, -17},
      {"+8", 2, 8},
      {"1999", 2, 19},
      {"12.9", 4, 12},
      {"0x10", 4, 0},
      {"x", 1, 0},
      {"", 0, 0},
      {"5", -1, 0},
      {"5", std::numeric_limits<int>::min(), 0},
      {"2147483647", 10, INT32_MAX},
      {"2147483648", 10, INT32_MAX},
      {"12345678901234567890", 20, INT32_MAX},
      {"-2147483648", 11, INT32_MIN},
      {"-99999999999", 12, INT32_MIN},
      // 126 blanks, then "12": a count of 128 or more is cut to 127 characters.
      {std::string(126, ' ') + "12", 200, 1},
      {std::string(126, ' ') + "12", 128, 1},
      {std::string(125, ' ') + "12", 127, 12},
  };
  for (const auto &c : cases) {
    auto text = exact_copy(c.text);
    EXPECT_EQ(text_to_int(text.get(), c.count), c.expected) << '"' << c.text << '"';
    // text_to_long is held to the same 32-bit limits: "2147483648" must give INT32_MAX here too,
    // whatever the size of long on the platform.
    EXPECT_EQ(text_to_long(text.get(), c.count), c.expected) << '"' << c.text << '"';
  }
}

// ---- int_to_text -----------------------------------------------------------------

struct IntTextCase {
  int32_t value;
  // A negative width asks for leading zeros in that many places: 7 in -2 is "07". In 2 places
  // there is no room for a sign beside them, so -7 gives "**".
  int width;
  std::string expected;
};

TEST(ConvertIntToText, WritesExactlyTheWidth) {
  const std::vector<IntTextCase> cases = {
      {0, 4, "   0"},
      {-5, 4, "  -5"},
      {-1234, 4, "****"},
      {12345, 4, "****"},
      {7, -2, "07"},
      {-7, -2, "**"},
      {1999, -4, "1999"},
      {0, -3, "000"},
      {123, 3, "123"},
      {-12, 3, "-12"},
      {100, 4, " 100"},  // only leading zeros become blanks
      {42, 10, "        42"},
      {5, 1, "5"},
      {0, 1, "0"},
      {-5, 1, "*"},
      {INT32_MAX, 10, "2147483647"},
      {INT32_MIN, 11, "-2147483648"},
      {INT32_MIN, 10, "**********"},
      {INT32_MIN, -10, "**********"},
      {7, 0, ""},
  };
  for (const auto &c : cases) {
    char buffer[16];
    // The filling is longer than the widest case (11), so there is a '#' behind every expected
    // text. It must survive, which also means that int_to_text writes no terminator; with width 0
    // nothing at all may be written.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(int_to_text(c.value, buffer, c.width), buffer);
    // The length is given because the text in the buffer has no terminator of its own.
    EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected)
        << c.value << " width " << c.width;
    EXPECT_EQ(buffer[c.expected.size()], '#') << "wrote past the width";
  }
}

// ---- fcvt_digits -------------------------------------------------------------------

struct FcvtResult {
  std::string digits;
  // Where the decimal point stands, counted from the start of the digits; the value reads as
  // 0.DIGITS times 10^point. "12346" with 3 is 123.46, and "5" with -1 is 0.05.
  int point;
  int negative;
};

// The default size covers the longest result of a finite double: 309 integer digits, 17 decimals
// and the terminator. The digits are taken up to the terminator, so fcvt_digits has to write one
// within size even when it cuts.
FcvtResult our_fcvt(double value, int decimals, int size = 400) {
  std::vector<char> digits(static_cast<std::size_t>(size), '#');
  // -99 is not an expected point or sign in these cases, so an output that was never stored shows
  // up as a mismatch.
  int point = -99;
  int negative = -99;
  fcvt_digits(value, decimals, digits.data(), size, &point, &negative);
  return {digits.data(), point, negative};
}

#if TABULA_TESTS_POSIX  // glibc's fcvt_r is the reference
FcvtResult glibc_fcvt(double value, int decimals) {
  char digits[400];
  int point = -99;
  int negative = -99;
  // fcvt_r returns nonzero when the buffer is too small. EXPECT is used because the ASSERT macros
  // cannot stand in a function that returns a value.
  EXPECT_EQ(fcvt_r(value, decimals, &point, &negative, digits, sizeof digits), 0);
  return {digits, point, negative};
}
#endif  // TABULA_TESTS_POSIX

struct FcvtCase {
  double value;
  int decimals;
  std::string digits;
  int point;
  int negative;
};

// Zero and a value rounded to nothing differ: 0.0 with 5 decimals gives one integer zero and five
// decimals with point 1, while 0.004 with 2 decimals gives no digits and point -2. With 0 decimals
// a small value still gives "0", as 0.4 does.
TEST(ConvertFcvtDigits, DigitsPointAndSign) {
  const std::vector<FcvtCase> cases = {
      {0.05, 2, "5", -1, 0},
      {0.0, 5, "000000", 1, 0},
      {0.0, 0, "0", 1, 0},
      {-0.0, 2, "000", 1, 1},
      {0.4, 0, "0", 1, 0},
      {0.004, 2, "", -2, 0},
      {0.005, 2, "1", -1, 0},   // 0.005 lies above the half in binary
      {1.005, 2, "100", 1, 0},  // ... and 1.005 below it
      {9.999, 2, "1000", 2, 0},
      {0.999, 2, "100", 1, 0},
      {123.456, 2, "12346", 3, 0},
      {-3.14159, 2, "314", 1, 1},
      {1e-300, 5, "", -5, 0},
      {0.1, 20, "10000000000000001", 0, 0},  // at most 17 decimals
      {1e22, 0, "10000000000000000000000", 23, 0},
      // Exact halves round away from zero.
      {12.5, 0, "13", 2, 0},
      {2.5, 0, "3", 1, 0},
      {0.5, 0, "1", 1, 0},
      {1.5, 0, "2", 1, 0},
      {-2.5, 0, "3", 1, 1},
      {9.5, 0, "10", 2, 0},
      {0.125, 2, "13", 0, 0},
      {0.375, 2, "38", 0, 0},
      {99.995, 2, "10000", 3, 0},  // in binary a little above the half
      {0.285, 2, "28", 0, 0},      // ... and this one a little below it
      {0.25, 1, "3", 0, 0},
      {0.0625, 3, "63", -1, 0},
      {1000000000000000.5, 0, "1000000000000001", 16, 0},
      // Rounding left of the point, never below one integer digit.
      {123456.0, -2, "123500", 6, 0},
      {99999.0, -2, "100000", 6, 0},
      {125.0, -1, "130", 3, 0},
      {124.9, -1, "120", 3, 0},
      {1.5, -2, "2", 1, 0},
      {0.3, -2, "0", 1, 0},
      {0.0, -3, "0", 1, 0},
      // Not numbers.
      {kNaN, 2, "nan", 0, 0},
      {kInf, 2, "inf", 0, 0},
      {-kInf, 2, "-inf", 0, 0},
  };
  for (const auto &c : cases) {
    FcvtResult r = our_fcvt(c.value, c.decimals);
    EXPECT_EQ(r.digits, c.digits) << c.value << " d=" << c.decimals;
    // The digits alone do not fix the number: 9.999 rounded to "1000" is 10.00 only because the
    // carry also moved the point from 1 to 2.
    EXPECT_EQ(r.point, c.point) << c.value << " d=" << c.decimals;
    EXPECT_EQ(r.negative, c.negative) << c.value << " d=" << c.decimals;
  }
}

TEST(ConvertFcvtDigits, CutsTheDigitsToTheBufferKeepingThePoint) {
  // Four characters hold three digits of "1234568" and the terminator. The point stays 5, so the
  // magnitude is still known after the cut.
  FcvtResult r = our_fcvt(12345.678, 2, 4);
  EXPECT_EQ(r.digits, "123");
  EXPECT_EQ(r.point, 5);
  FcvtResult huge = our_fcvt(1e300, 2, 20);
  EXPECT_EQ(huge.digits.size(), 19u);
  // 1e300 has 301 digits before the point, although only 19 of them fit.
  EXPECT_EQ(huge.point, 301);
}

// 1 when abs(value) * 10^decimals has a fractional part of exactly one half:
// abs(value) * 2^(decimals+1) is then an odd integer.
bool exact_half(double value, int decimals) {
  // Scaling by a power of two is exact here, unlike multiplying by 10^decimals. The remaining
  // factor 5^decimals is odd and cannot change whether the result is an odd integer. Example:
  // 0.125 with 2 decimals gives 0.125 * 8 = 1, a half (12.5 hundredths); 0.25 gives 2, not a half.
  double q = std::ldexp(std::fabs(value), decimals + 1);
  // ldexp can overflow to infinity for huge values; those are whole numbers and have no half to
  // round.
  return std::isfinite(q) && q == std::floor(q) && std::fmod(q, 2.0) == 1.0;
}

#if TABULA_TESTS_POSIX  // glibc's fcvt_r is the reference
TEST(ConvertFcvtDigits, MatchesThePlatformFcvtExceptForHalves) {
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int> decimals_of(0, 17);
  std::uniform_int_distribution<int> exponent_of(-20, 25);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> cents(0, 2000000);
  int compared = 0;
  for (int i = 0; i < 300000; ++i) {
    double value = 0;
    switch (i % 4) {
      case 0:  // any magnitude from 1e-20 to 1e25
        value = unit(random) * std::pow(10.0, exponent_of(random));
        break;
      case 1: {  // any finite bit pattern
        uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        // Patterns with all exponent bits set are infinities or NaNs, about one in 2048, so few
        // rounds are lost.
        if (!std::isfinite(value)) continue;
        break;
      }
      case 2:  // short decimals, the usual content of numeric fields
        // Gives 0 to 2000 in steps of a thousandth. Some are exact halves, such as 0.125 with 2
        // decimals, and are dropped below.
        value = cents(random) / 1000.0;
        break;
      default:  // integers
        value = static_cast<double>(cents(random));
        break;
    }
    if (random() & 1) value = -value;
    int decimals = decimals_of(random);
    // On a half the two disagree by design: for 2.5 with 0 decimals fcvt_r gives "2" and
    // fcvt_digits gives "3".
    if (exact_half(value, decimals)) continue;
    FcvtResult ours = our_fcvt(value, decimals);
    FcvtResult theirs = glibc_fcvt(value, decimals);
    ASSERT_EQ(ours.digits, theirs.digits) << value << " d=" << decimals;
    ASSERT_EQ(ours.point, theirs.point) << value << " d=" << decimals;
    ASSERT_EQ(ours.negative, theirs.negative) << value << " d=" << decimals;
    ++compared;
  }
  // Guards the test itself: if the skips above grew to take most of the rounds, it would otherwise
  // pass while comparing little.
  EXPECT_GT(compared, 250000);
}

TEST(ConvertFcvtDigits, ExactHalvesRoundAwayFromZero) {
  // A half rounded away from zero is what the platform gives for the next
  // double above it (the step to it is far below the last decimal kept).
  std::mt19937_64 random(7);
  // This range and the 11 decimals keep the neighbouring double close enough. The half is below
  // 2^(23 - d), so the step is at most 2^(-30 - d); with 11 decimals that is about 4.5e-13 against
  // a last place of 1e-11. Wider ranges would need this worked out again.
  std::uniform_int_distribution<int64_t> odd_of(0, (int64_t{1} << 23) - 1);
  std::uniform_int_distribution<int> decimals_of(0, 11);
  for (int i = 0; i < 50000; ++i) {
    int decimals = decimals_of(random);
    // An odd number over 2^(d + 1) is a half at d decimals: k = 0 and d = 2 give 1/8 = 0.125.
    double half = std::ldexp(static_cast<double>(2 * odd_of(random) + 1), -(decimals + 1));
    ASSERT_TRUE(exact_half(half, decimals));
    double value = (i & 1) ? -half : half;
    FcvtResult ours = our_fcvt(value, decimals);
    // The step is taken from the positive half, since from -half it would lead towards zero and
    // round the other way. The reference therefore carries no sign, and the sign is checked on its
    // own.
    FcvtResult above = glibc_fcvt(std::nextafter(half, kInf), decimals);
    ASSERT_EQ(ours.digits, above.digits) << value << " d=" << decimals;
    ASSERT_EQ(ours.point, above.point) << value << " d=" << decimals;
    ASSERT_EQ(ours.negative, (i & 1) ? 1 : 0);
  }
}
#endif  // TABULA_TESTS_POSIX

// ---- double_to_text ----------------------------------------------------------------

struct DoubleToTextCase {
  double value;
  // A negative width counts by its size alone, without the zero filling that int_to_text ties to
  // it: 1234.5 in -8 gives "  1234.5". Width 0 gives an empty text.
  int width;
  int decimals;
  std::string expected;
};

TEST(ConvertDoubleToText, FixedWidthText) {
  const std::vector<DoubleToTextCase> cases = {
      {3.14159, 8, 2, "    3.14"},
      {-3.14159, 8, 2, "   -3.14"},
      {0.05, 6, 2, "  0.05"},
      {-0.5, 3, 1, "-.5"},
      {0.5, 3, 1, "0.5"},
      {12345.678, 6, 2, "******"},
      {0.0, 6, 2, "  0.00"},
      {-0.0, 6, 2, "  0.00"},
      {-0.001, 6, 2, " -0.00"},
      {0.004, 6, 2, "  0.00"},
      {0.0000001, 10, 5, "   0.00000"},
      {0.05, 3, 2, ".05"},
      {-0.05, 3, 2, "***"},
      {99.999, 6, 2, "100.00"},
      {99.999, 5, 2, "*****"},
      {123.0, 3, 0, "123"},
      {-123.0, 4, 0, "-123"},
      {-123.0, 3, 0, "***"},
      {123.456, 10, 0, "       123"},
      {-0.4, 1, 0, "*"},
      {-0.4, 3, 0, " -0"},
      {5.0, 1, 2, "*"},  // one position holds only the "."
      {1234.5, -8, 1, "  1234.5"},
      {2.5, 3, 0, "  3"},
      {12.5, 4, 0, "  13"},
      {-2.5, 3, 0, " -3"},
      {0.125, 5, 2, " 0.13"},
      {1e300, 20, 2, std::string(20, '*')},
      {-1e300, 20, 0, std::string(20, '*')},
      {kNaN, 5, 2, "*****"},
      {kInf, 5, 0, "*****"},
      {-kInf, 5, 2, "*****"},
      {1.0 / 3.0, 30, 20, "             0.333333333333333"},  // at most 15 decimals
      {7.0, 0, 2, ""},
  };
  for (const auto &c : cases) {
    char *text = double_to_text(c.value, c.width, c.decimals);
    EXPECT_EQ(text, conversion_buffer);
    EXPECT_EQ(std::string(text), c.expected)
        << c.value << " width " << c.width << " decimals " << c.decimals;
  }
}

TEST(ConvertDoubleToText, WidthIsAtMost128) {
  std::string text = double_to_text(-2.75, 200, 1);
  ASSERT_EQ(text.size(), 128u);
  EXPECT_EQ(text, std::string(124, ' ') + "-2.8");
}

// For values that are not exact halves, the text is what printf's "%*.*f"
// gives whenever that fits the width with at least two integer positions, and
// all "*" when it does not.
TEST(ConvertDoubleToText, AgreesWithPrintfWhereItFits) {
  std::mt19937_64 random(99);
  std::uniform_int_distribution<int> width_of(1, 40);
  std::uniform_int_distribution<int> exponent_of(-8, 18);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 100000; ++i) {
    int width = width_of(random);
    int decimals = std::uniform_int_distribution<int>(0, 20)(random);
    // d repeats the limits double_to_text puts on the decimals, 15 and width - 1, so that printf
    // is asked for the same number. Width 10 with 12 decimals gives d = 9.
    int d = decimals > 15 ? 15 : decimals;
    if (d > width - 1) d = width - 1;
    int integer_positions = d > 0 ? width - d - 1 : width;
    // With fewer than two integer positions the zero before the point may be dropped, which printf
    // never does: -0.5 in 3 places is "-.5" here and "-0.5" there.
    if (integer_positions < 2) continue;
    double value = unit(random) * std::pow(10.0, exponent_of(random));
    if (random() & 1) value = -value;
    // The half is judged at d, the place where rounding really happens, not at the decimals asked
    // for.
    if (exact_half(value, d)) continue;
    char expected[200];
    std::snprintf(expected, sizeof expected, "%*.*f", width, d, value);
    // printf widens a field that is too narrow, so a text longer than width means that the number
    // does not fit.
    std::string want = static_cast<int>(std::strlen(expected)) == width
                           ? std::string(expected)
                           : std::string(static_cast<std::size_t>(width), '*');
    // Called with the unlimited decimals, so that the function's own limiting is tested as well.
    ASSERT_EQ(std::string(double_to_text(value, width, decimals)), want)
        << value << " width " << width << " decimals " << decimals;
  }
}

// ---- Little-endian doubles -----------------------------------------------------------

TEST(ConvertEndian, DoublesAreStoredLittleEndian) {
  unsigned char bytes[9] = {};
  put_f64(bytes + 1, 1.0);  // any alignment
  // 1.0 is 0x3FF0000000000000; with the lowest byte first, the sign and exponent end up in the
  // last two bytes.
  const unsigned char one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(std::memcmp(bytes + 1, one, 8), 0);
  EXPECT_EQ(get_f64(one), 1.0);
  const unsigned char julian_2000[8] = {0, 0, 0, 0x80, 0x2C, 0xB4, 0x42, 0x41};
  EXPECT_EQ(get_f64(julian_2000), 2451545.0);

  for (double v : {0.0, -0.0, -2.5, 1e100, 4.9e-324, -1.7976931348623157e308, kInf}) {
    put_f64(bytes + 1, v);
    double back = get_f64(bytes + 1);
    // Comparing bytes keeps -0.0 apart from 0.0 and catches a lost bit in the smallest subnormal,
    // 4.9e-324. NaN is only tested for being one, below.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
  }
  put_f64(bytes, kNaN);
  EXPECT_TRUE(std::isnan(get_f64(bytes)));
}

// ---- Calendar ------------------------------------------------------------------------

TEST(ConvertCalendar, DayOfYear) {
  struct Case {
    int year, month, day, expected;
  };
  const std::vector<Case> cases = {
      {2000, 2, 29, 60}, {1999, 2, 29, -1},   {1900, 2, 29, -1},   {2000, 3, 1, 61},
      {1999, 3, 1, 60},  {1999, 12, 31, 365}, {2000, 12, 31, 366}, {1, 1, 1, 1},
      {0, 2, 29, 60},    {-1, 1, 1, -1},      {2000, 0, 1, -1},    {2000, 13, 1, -1},
      {2000, 1, 0, -1},  {2000, 4, 31, -1},   {2000, 4, 30, 121},  {2000, 1, 32, -1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(day_of_year(c.year, c.month, c.day), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(ConvertCalendar, DaysBeforeYear) {
  EXPECT_EQ(days_before_year(1), 0);
  EXPECT_EQ(days_before_year(2), 365);
  EXPECT_EQ(days_before_year(5), 4 * 365 + 1);       // year 4 is a leap year
  EXPECT_EQ(days_before_year(101), 100 * 365 + 24);  // year 100 is not
  EXPECT_EQ(days_before_year(401), 400 * 365 + 97);  // year 400 is
  // 1999 full years: 1999 * 365 = 729635, plus 499 fourth years, less 19 centuries, plus 4 fourth
  // centuries.
  EXPECT_EQ(days_before_year(2000), 730119);
  EXPECT_EQ(days_before_year(10000), 3652059);
}

TEST(ConvertCalendar, MonthAndDay) {
  struct Case {
    int year, doy, result, month, day;
  };
  const std::vector<Case> cases = {
      {2000, 1, 0, 1, 1},    {2000, 60, 0, 2, 29},   {1999, 60, 0, 3, 1},    {1999, 59, 0, 2, 28},
      {2000, 61, 0, 3, 1},   {2000, 366, 0, 12, 31}, {1999, 365, 0, 12, 31}, {1999, 366, -1, 0, 0},
      {2000, 367, -1, 0, 0}, {2000, 0, -1, 0, 0},    {2000, -5, -1, 0, 0},
  };
  for (const auto &c : cases) {
    // Start values no case expects: on failure month_and_day must store 0 in both, not leave them
    // as they were.
    int month = -9, day = -9;
    EXPECT_EQ(month_and_day(c.year, c.doy, &month, &day), c.result) << c.year << " " << c.doy;
    EXPECT_EQ(month, c.month) << c.year << " " << c.doy;
    EXPECT_EQ(day, c.day) << c.year << " " << c.doy;
  }
}

// A blank date gives -2 and stores kBlankDate; an invalid one gives -1 and stores nothing. Blanks
// inside a date read as zeros, so "2000 1 1" is January 1. The numbers are 1721425 +
// days_before_year + day of the year: for 20000101, 1721425 + 730119 + 1 = 2451545.
TEST(ConvertCalendar, DateToJulian) {
  struct Case {
    std::string text;
    int result;
    double julian;  // -7 when nothing may be stored
  };
  const std::vector<Case> cases = {
      {"        ", -2, kBlankDate}, {"00000000", -1, -7},     {"19990229", -1, -7},
      {"20000229", 0, 2451604},     {"20000101", 0, 2451545}, {"00010101", 0, 1721426},
      {"99991231", 0, 5373484},     {"19991231", 0, 2451544}, {"2000AB01", -1, -7},
      {"20001301", -1, -7},         {"20000100", -1, -7},     {"2000 1 1", 0, 2451545},
  };
  for (const auto &c : cases) {
    double julian = -7;
    EXPECT_EQ(date_to_julian(c.text.c_str(), &julian), c.result) << c.text;
    EXPECT_EQ(julian, c.julian) << c.text;
  }
}

// The fraction of a day is dropped, so 2451545.9 is still 20000101. Numbers outside the years 1 to
// 9999, NaN and the blank date give eight blanks. 2415079 and 2415080 lie on either side of the
// February 29 that 1900 did not have.
TEST(ConvertCalendar, JulianToDateText) {
  struct Case {
    double julian;
    std::string text;
  };
  const std::vector<Case> cases = {
      {2451545, "20000101"},    {2451545.9, "20000101"}, {2451604, "20000229"},
      {2451544, "19991231"},    {1721426, "00010101"},   {5373484, "99991231"},
      {5373485, "        "},    {1721424, "        "},   {1721424.5, "        "},
      {kBlankDate, "        "}, {kNaN, "        "},      {-kInf, "        "},
      {2415080, "19000301"},    {2415079, "19000228"},
  };
  for (const auto &c : cases) {
    char out[9];
    out[8] = '#';
    C3DT_DBF(out, &c.julian);
    EXPECT_EQ(std::string(out, 8), c.text) << c.julian;
    EXPECT_EQ(out[8], '#') << "terminator written";
  }
}

TEST(ConvertCalendar, EveryDayRoundTrips) {
  // Exactly eight characters without a terminator, so date_to_julian must not read further.
  char text[8];
  // From 00010101 to 99991231, 3652059 days, the same count as days_before_year(10000).
  for (int32_t day = 1721426; day <= 5373484; ++day) {
    double julian = day;
    C3DT_DBF(text, &julian);
    double back = 0;
    ASSERT_EQ(date_to_julian(text, &back), 0) << day << " " << std::string(text, 8);
    ASSERT_EQ(back, julian) << day << " " << std::string(text, 8);
  }
}

// ---- Date pictures --------------------------------------------------------------------

struct PictureCase {
  // For date_format this is the eight-digit date and expected the shown text; for date_parse the
  // roles are reversed.
  std::string input;
  std::string picture;
  std::string expected;
};

// One or two letters take the digits from the left, so a single "M" shows the 1 of month 12. Three
// or more "M" give the month's name, cut or filled with blanks to the length of the run: "Sept"
// for four, "December " for nine. Month 00 gives blanks.
TEST(ConvertDateFormat, PutsTheDateIntoThePicture) {
  const std::vector<PictureCase> cases = {
      {"19991231", "MM/DD/YY", "12/31/99"},
      {"19991231", "MMM/DD/YY", "Dec/31/99"},
      {"        ", "MM/DD/YY", "  /  /  "},
      {"        ", "MMM/DD/YY", "   /  /  "},
      {"20000105", std::string(12, 'M'), "January     "},
      {"19991231", "CCYY-MM-DD", "1999-12-31"},
      {"19991231", "DD.MM.YYYY", "31.12.99YY"},    // the picture's extra letters stay
      {"19991231", "MM/DD/YY MM", "12/31/99 MM"},  // only the first run is filled
      {"19991231", "M/D/Y", "1/3/9"},
      {"19991231", "MMMMMMMMM", "December "},
      {"19990931", "MMMM DD", "Sept 31"},
      {"19991331", "MMM", "Dec"},  // months above 12 show December
      {"1999-131", "MMM", "Jan"},  // negative months show January
      {"19990031", "MMM DD", "    31"},
      {"19991231", "", ""},
      {"19991231", "on CCYYMMDD", "on 19991231"},
  };
  for (const auto &c : cases) {
    char *text = date_format(c.input.c_str(), c.picture.c_str());
    EXPECT_EQ(text, conversion_buffer);
    EXPECT_EQ(std::string(text), c.expected) << c.input << " with " << c.picture;
  }
}

TEST(ConvertDateFormat, PictureIsCutTo129Characters) {
  std::string picture = "MM/DD/YY" + std::string(200, '-');
  std::string text = date_format("19991231", picture.c_str());
  // The 129 characters are the 8 of the date and 121 of the 200 dashes.
  EXPECT_EQ(text, "12/31/99" + std::string(121, '-'));
}

TEST(ConvertDateFormat, PictureFillWithOtherTemplates) {
  char result[16];
  // Each letter of the last argument names the source character at its position: "AAB" makes "ab"
  // the A part and "c" the B part. The runs are found by letter, so their order in the picture may
  // differ.
  picture_fill(result, "abc", "x B AA", "AAB");
  EXPECT_STREQ(result, "x c ab");
  picture_fill(result, "abc", "none", "AAB");
  EXPECT_STREQ(result, "none");
}

// Parts the picture does not name default to 19, 01, 01 and 01: "12" with "MM" is 19011201. Parts
// it names but the text leaves blank become zeros instead, as the month 00 of "xyz/31/99" shows,
// unless the whole date is blank. Month names match by their beginning in either case, and the
// first match wins: "Ju" is June.
TEST(ConvertDateParse, ReadsTheDateLaidOutByThePicture) {
  const std::vector<PictureCase> cases = {
      {"12/31/99", "MM/DD/YY", "19991231"},
      {"Dec/31/99", "MMM/DD/YY", "19991231"},
      {"dec/31/99", "MMM/DD/YY", "19991231"},
      {"DEC/31/99", "MMM/DD/YY", "19991231"},
      {"Ju /05/01", "MMM/DD/YY", "19010605"},
      {"xyz/31/99", "MMM/DD/YY", "19990031"},
      {"   /31/99", "MMM/DD/YY", "19990031"},  // an empty name leaves the month blank
      {"  /  /  ", "MM/DD/YY", "        "},
      {"        ", "MM/DD/YY", "        "},
      {"12/31/99", "DD.MM.YY", "19993112"},
      {"1999-12-31", "CCYY-MM-DD", "19991231"},
      {"12/31", "MM/DD", "19011231"},
      {"1999", "CCYY", "19990101"},
      {"12", "MM", "19011201"},
      {" 5/ 3/99", "MM/DD/YY", "19990503"},
      {"2", "C", "20010101"},
      {"Sept 09", "MMMM DD", "19010909"},
      {"Sep 9", "MMM D", "19010990"},            // one "D" fills the first day digit
      {"12/31/1999", "MM/DD/YYYY", "19191231"},  // third and later letters store nothing
  };
  for (const auto &c : cases) {
    auto text = exact_copy(c.input);
    char *result = date_parse(text.get(), c.picture.c_str());
    EXPECT_EQ(result, conversion_buffer);
    EXPECT_EQ(std::string(result), c.expected) << c.input << " with " << c.picture;
  }
}

TEST(ConvertDateParse, TextShorterThanThePictureReadsAsBlanks) {
  const std::vector<PictureCase> cases = {
      {"12/3", "MM/DD/YY", "19001230"},
      {"Ju", "MMM", "19010601"},
      {"", "MM/DD/YY", "        "},
  };
  for (const auto &c : cases) {
    // The exact block shows that reading stops at the terminator although the picture goes on.
    // "12/3" leaves the second day digit and the year blank, hence day 30 and year 00.
    auto text = exact_copy(c.input);
    EXPECT_EQ(std::string(date_parse(text.get(), c.picture.c_str())), c.expected) << c.input;
  }
}

TEST(ConvertDateParse, RoundTripThroughTheDefaultPicture) {
  for (const char *date : {"19000101", "19991231", "19500615", "19010228"}) {
    // The copy into a string is needed: date_parse writes its result into the same
    // conversion_buffer that holds the shown text.
    std::string shown = date_format(date, "MM/DD/YY");
    // The picture has no century, so date_parse supplies 19. The round trip therefore holds only
    // for dates of the 1900s, and date + 2 skips the century digits.
    EXPECT_EQ(std::string(date_parse(shown.c_str(), "MM/DD/YY")), std::string("19") + (date + 2));
  }
}

}  // namespace
}  // namespace tabula
