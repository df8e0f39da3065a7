// Number to text by exact integer arithmetic: the digits of the values that
// table fields hold are developed without printf, and must be the very digits
// that the printf path gives (exact halves away from zero). Checked against
// printf at the places where an integer path goes wrong: next to exact halves (one step of
// the double either way), at the edges of its range (the smallest and largest
// values it takes, where the shift crosses 64 bits, and where the result
// reaches 10^17), and for every number of decimals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace tabula {
namespace {

struct Digits {
  std::string digits;
  int point;
  int negative;
  bool operator==(const Digits &) const = default;
};

Digits ours(double value, int decimals) {
  char digits[400];
  Digits r{"", -99, -99};
  fcvt_digits(value, decimals, digits, sizeof digits, &r.point, &r.negative);
  r.digits = digits;
  return r;
}

// The digits as printf develops them, exact halves (whose expansion printf
// shows exactly with one more decimal) rounded away from zero, split into the
// digit string and the point: for values below 1 without the leading zeros,
// each of which moves the point one place left.
Digits printf_reference(double value, int decimals, bool half) {
  const double a = std::fabs(value);
  char text[400];
  std::string t;
  if (half) {
    std::snprintf(text, sizeof text, "%.*f", decimals + 1, a);
    t = text;
    t.pop_back();                     // the "5"
    if (decimals == 0) t.pop_back();  // and the "."
    int i = static_cast<int>(t.size()) - 1;
    for (; i >= 0; --i) {
      if (t[i] == '.') continue;
      if (t[i] != '9') {
        ++t[i];
        break;
      }
      t[i] = '0';
    }
    if (i < 0) t.insert(t.begin(), '1');
  } else {
    std::snprintf(text, sizeof text, "%.*f", decimals, a);
    t = text;
  }
  const std::size_t dot = t.find('.');
  std::string integer = t.substr(0, dot),
              fraction = dot == std::string::npos ? "" : t.substr(dot + 1);
  Digits r{"", 0, std::signbit(value) ? 1 : 0};
  if (integer == "0" && a != 0.0 && !fraction.empty()) {
    std::size_t zeros = 0;
    while (zeros < fraction.size() && fraction[zeros] == '0') ++zeros;
    r.point = -static_cast<int>(zeros);
    r.digits = fraction.substr(zeros);
  } else {
    r.point = static_cast<int>(integer.size());
    r.digits = integer + fraction;
  }
  return r;
}

::testing::AssertionResult same_digits(double value, int decimals, bool half = false) {
  Digits a = ours(value, decimals), b = printf_reference(value, decimals, half);
  if (a == b) return ::testing::AssertionSuccess();
  char text[64];
  std::snprintf(text, sizeof text, "%.17g d=%d", value, decimals);
  return ::testing::AssertionFailure()
         << text << ": " << a.digits << "@" << a.point << " vs " << b.digits << "@" << b.point;
}

TEST(ConvertExactRounding, NextToExactHalvesEveryNumberOfDecimals) {
  std::mt19937_64 random(135);
  for (int decimals = 0; decimals <= 17; ++decimals) {
    SCOPED_TRACE(decimals);
    // (2k + 1) / 2^(d + 1) is an exact half at d decimals; k spans small and
    // large quotients (the shift below and above 64 bits).
    for (int bits : {1, 8, 20, 30, 40, 50}) {
      std::uniform_int_distribution<int64_t> odd_of(0, (int64_t{1} << bits) - 1);
      for (int i = 0; i < 400; ++i) {
        const double half =
            std::ldexp(static_cast<double>(2 * odd_of(random) + 1), -(decimals + 1));
        ASSERT_TRUE(same_digits(half, decimals, true));
        ASSERT_TRUE(same_digits(-half, decimals, true));
        ASSERT_TRUE(same_digits(std::nextafter(half, 0.0), decimals));
        ASSERT_TRUE(same_digits(std::nextafter(half, INFINITY), decimals));
      }
    }
  }
}

TEST(ConvertExactRounding, AtTheEdgesOfTheIntegerPath) {
  std::vector<double> values;
  for (int decimals = 0; decimals <= 17; ++decimals) {
    const double limit = 1e17 / std::pow(10.0, decimals);
    for (double v : {limit, std::nextafter(limit, 0.0), std::nextafter(limit, INFINITY)})
      values.push_back(v);
  }
  for (int e : {-76, -75, -74, -73, -12, -11, -1, 0, 1, 10, 11, 12, 50, 51, 52, 53, 54}) {
    const double p = std::ldexp(1.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), 3 * p})
      values.push_back(v);
  }
  for (double v : {0.0, 1.0, 9.5, 99999.999995, 999999.999995, 0.000005, 12345.678905})
    values.push_back(v);
  for (double v : values)
    for (int decimals = 0; decimals <= 17; ++decimals) {
      bool half = std::isfinite(std::ldexp(v, decimals + 1)) &&
                  std::fmod(std::ldexp(v, decimals + 1), 2.0) == 1.0;
      EXPECT_TRUE(same_digits(v, decimals, half));
      EXPECT_TRUE(same_digits(-v, decimals, half));
    }
}

TEST(ConvertExactRounding, FieldValuesOfEveryMagnitude) {
  std::mt19937_64 random(17);
  std::uniform_int_distribution<int> decimals_of(0, 17);
  std::uniform_int_distribution<int> exponent_of(-80, 60);
  std::uniform_int_distribution<uint64_t> mantissa_of(uint64_t{1} << 52, (uint64_t{1} << 53) - 1);
  std::uniform_int_distribution<int64_t> units_of(-100000000000ll, 100000000000ll);
  for (int i = 0; i < 200000; ++i) {
    double value = 0;
    int decimals = decimals_of(random);
    if (i % 2) {
      value = std::ldexp(static_cast<double>(mantissa_of(random)), exponent_of(random) - 52);
    } else {  // a number of five decimals, as the element tables store them
      value = static_cast<double>(units_of(random)) / 100000.0;
      decimals = 5;
    }
    const double q = std::ldexp(std::fabs(value), decimals + 1);
    const bool half = std::isfinite(q) && q == std::floor(q) && std::fmod(q, 2.0) == 1.0;
    ASSERT_TRUE(same_digits(value, decimals, half));
  }
}

// The field text itself: a numeric field of 17 places with 5 decimals, as
// field writes store it, for values on both sides of the printf fallback.
TEST(ConvertExactRounding, FieldTextAgreesWithPrintf) {
  for (double v : {-99999999.99999, -0.5, -0.000004, 0.000004, 0.000005, 0.125, 1.0 / 3,
                   123456.789015, 99999999999.99999, 1e12, 1e15}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%17.5f", v);
    std::string got = double_to_text(v, 17, 5);
    if (std::string(expected).size() > 17) {
      EXPECT_EQ(got, std::string(17, '*')) << v;
    } else if (std::fabs(v) < 0.000005 && v < 0) {
      EXPECT_EQ(got, "         -0.00000") << v;  // below zero shows its sign
    } else if (std::fmod(std::ldexp(std::fabs(v), 6), 2.0) != 1.0) {
      EXPECT_EQ(got, expected) << v;
    }
  }
}

// Field text of every width and number of decimals for values of 1 and more:
// what printf lays out, or all "*" where that does not fit.
TEST(ConvertExactRounding, FieldTextOfEveryWidth) {
  std::mt19937_64 random(4);
  std::uniform_int_distribution<int> width_of(1, 30);
  std::uniform_int_distribution<int> exponent_of(0, 45);
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  int compared = 0;
  for (int i = 0; i < 200000; ++i) {
    const int width = width_of(random);
    std::uniform_int_distribution<int> decimals_of(0, std::min(15, width - 1));
    const int decimals = decimals_of(random);
    double value = std::ldexp(unit(random), exponent_of(random));
    if (random() & 1) value = -value;
    const double q = std::ldexp(std::fabs(value), decimals + 1);
    if (q == std::floor(q) && std::fmod(q, 2.0) == 1.0) continue;  // a half: printf goes to even
    char expected[400];
    std::snprintf(expected, sizeof expected, "%*.*f", width, decimals, value);
    std::string want = expected;
    if (want.size() > static_cast<std::size_t>(width)) want = std::string(width, '*');
    ASSERT_EQ(std::string(double_to_text(value, width, decimals)), want)
        << value << " w=" << width << " d=" << decimals;
    ++compared;
  }
  EXPECT_GT(compared, 190000);
}

}  // namespace
}  // namespace tabula
