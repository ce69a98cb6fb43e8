#include "log/one_decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace brumalog::log {
namespace {

struct TextRow {
  const char* json;  // the number as the sensor writes it
  const char* text;
};

TEST(OneDecimal, RealValues) {
  const TextRow rows[] = {
      {"0.25", "0.3"},
      {"-0.25", "-0.3"},
      {"0.15", "0.1"},
      {"0.35", "0.3"},
      {"0.45", "0.5"},
      {"0.05", "0.1"},
      {"2.675", "2.7"},
      {"1.25", "1.3"},
      {"0.04", "0.0"},
      {"-0.04", "-0.0"},
      {"0", "0.0"},
      {"-0", "0.0"},
      {"0.00001", "0.0"},
      {"-0.00001", "-0.0"},
      {"9.96", "10.0"},
      {"99.95", "100.0"},
      {"1234.56", "1234.6"},
      {"5", "5.0"},
      {"1e15", "1000000000000000.0"},
      {"12345678901234567", "12345678901234568.0"},
      // Exponent form from 1e17 on.
      {"1.5e17", "1.5E17"},
      {"2e20", "2E20"},
      {"-1.25e18", "-1.25E18"},
      {"1e17", "1E17"},
      {"99999999999999984", "99999999999999984.0"},  // the last double below 1e17
      {"1e16", "10000000000000000.0"},
      {"123456789012345678", "1.23456789012346E17"},
      {"1.7976931348623157e308", "1.79769313486232E308"},
      {"-4.9e-324", "-0.0"},
      {"0.0999999999999999999", "0.1"},
      {"-999.95", "-1000.0"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(OneDecimal(static_cast<long double>(std::strtod(row.json, nullptr))), row.text);
  }
}

TEST(OneDecimal, FahrenheitValues) {
  const TextRow rows[] = {
      {"32", "0.0"},     {"212", "100.0"}, {"98.6", "37.0"}, {"0", "-17.8"},
      {"-40", "-40.0"},  {"68.9", "20.5"}, {"33.35", "0.8"}, {"72.5", "22.5"},
      {"31.95", "-0.0"}, {"31.9", "-0.1"}, {"59.9", "15.5"}, {"68.1", "20.1"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(OneDecimal(FahrenheitToCelsius(std::strtod(row.json, nullptr))), row.text);
  }
}

// Extended values close to 0.25 and 0.35, shown with their 21 digits.
TEST(OneDecimal, DigitsEighteenToTwenty) {
  struct Row {
    long double v;
    const char* text;
  } rows[] = {
      {0xf.ffffffffffffe8ep-6L, "0.3"},  // 0.249999999999999994986: 4, 9, 8 rounds up
      {0xf.ffffffffffffe8dp-6L, "0.2"},  // 0.249999999999999994972: 4, 9, 7 does not
      {0xf.ffffffffffffe8bp-6L, "0.2"},  // 0.249999999999999994945
      // 0.349999999999999994980(14...): the 21st digit is 0, so not all 21
      // digits are present and 4, 9, 8 does not round up.
      {0xb.33333333333327ap-5L, "0.3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(OneDecimal(row.v), row.text);
    EXPECT_EQ(OneDecimal(-row.v), std::string("-") + row.text);
  }
}

TEST(OneDecimal, NonFiniteValues) {
  EXPECT_EQ(OneDecimal(INFINITY), "INF");
  EXPECT_EQ(OneDecimal(-INFINITY), "-INF");
  EXPECT_EQ(OneDecimal(NAN), "NAN");
}

// The same rule worked from glibc's printf digits, which are the exact
// decimal expansion of the binary value rounded to nearest, ties to even.
std::string Reference(long double v) {
  if (v == 0) return "0.0";
  const bool negative = v < 0;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.20Le", fabsl(v));
  // buf: d.dddddddddddddddddddde[+-]x: 21 digits, |v| ~ d.ddd x 10^exp10.
  const std::string digs = std::string(1, buf[0]) + std::string(buf + 2, 20);
  int exp10 = std::atoi(buf + 23);
  const bool all21 = digs[20] != '0';
  auto reduce = [&](int keep, int& e) {
    unsigned long long d = std::stoull(digs.substr(0, keep));
    const int next = digs[keep] - '0';
    const bool up =
        next >= 5 || (all21 && next == 4 && digs[keep + 1] == '9' && digs[keep + 2] >= '8');
    e = exp10;
    if (up) ++d;
    unsigned long long top = 1;
    for (int i = 0; i < keep; ++i) top *= 10;
    if (d == top) {
      d /= 10;
      ++e;
    }
    return d;  // keep digits, |v| ~ d x 10^(e - keep + 1)
  };
  int e17;
  const unsigned long long d17 = reduce(17, e17);
  std::string out = negative ? "-" : "";
  if (e17 >= 17) {
    int e15;
    std::string m = std::to_string(reduce(15, e15));
    while (m.size() > 1 && m.back() == '0') m.pop_back();
    out += m.substr(0, 1);
    if (m.size() > 1) out += "." + m.substr(1);
    return out + "E" + std::to_string(e15);
  }
  // Tenths of the 17-digit number d17 x 10^(e17 - 16), halves away from zero.
  const int scale = e17 - 15;  // tenths = d17 x 10^scale
  unsigned __int128 tenths = d17;
  if (scale >= 0) {
    for (int i = 0; i < scale; ++i) tenths *= 10;
  } else if (-scale > 20) {
    tenths = 0;
  } else {
    unsigned __int128 q = 1;
    for (int i = 0; i < -scale; ++i) q *= 10;
    tenths = (tenths + q / 2) / q;
  }
  out += std::to_string(static_cast<unsigned long long>(tenths / 10));
  return out + "." + std::to_string(static_cast<int>(tenths % 10));
}

TEST(OneDecimal, ReferenceAgreesWithTheTables) {
  EXPECT_EQ(Reference(0.15), "0.1");
  EXPECT_EQ(Reference(0.45), "0.5");
  EXPECT_EQ(Reference(-0.04), "-0.0");
  EXPECT_EQ(Reference(1.5e17), "1.5E17");
  EXPECT_EQ(Reference(0xf.ffffffffffffe8ep-6L), "0.3");
}

void ExpectAsReference(long double v) {
  ASSERT_EQ(OneDecimal(v), Reference(v)) << std::hexfloat << v;
}

TEST(OneDecimal, RandomDoublesAgreeWithExactDigits) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> exponent(-14, 70);
  std::uniform_int_distribution<int> places(0, 6);
  std::uniform_int_distribution<long long> digits(0, 9999999999LL);
  for (int i = 0; i < 300000; ++i) {
    // Any bit pattern over a wide range of magnitudes.
    const double bits = std::ldexp(std::generate_canonical<double, 53>(rng), exponent(rng));
    ExpectAsReference(i % 2 ? bits : -bits);
    // Decimal literals as a sensor writes them, and their neighbours.
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%0*lld", digits(rng) % 100000, places(rng) + 1,
                  digits(rng) % 10000000);
    const double literal = std::strtod(text, nullptr);
    ExpectAsReference(literal);
    ExpectAsReference(std::nextafter(literal, 0.0));
    ExpectAsReference(std::nextafter(literal, 1e300));
  }
}

TEST(OneDecimal, ValuesNearHalfTenthsAgreeWithExactDigits) {
  // k/20 is where the one-decimal rounding turns; short binary fractions m/2^j
  // give exact ties in the 21-digit rounding.
  std::mt19937_64 rng(3);
  for (long long k = -20000; k <= 20000; ++k) {
    double v = static_cast<double>(k) / 20.0;
    for (int step = 0; step < 4; ++step) {
      ExpectAsReference(v);
      v = std::nextafter(v, -1e300);
    }
  }
  std::uniform_int_distribution<long long> m(1, 1LL << 62);
  std::uniform_int_distribution<int> j(1, 70);
  for (int i = 0; i < 200000; ++i)
    ExpectAsReference(std::ldexp(static_cast<long double>(m(rng)), -j(rng)));
}

TEST(OneDecimal, FahrenheitValuesAgreeWithExactDigits) {
  std::mt19937_64 rng(98);
  std::uniform_int_distribution<int> tenths(-1000, 3000);
  std::uniform_int_distribution<int> hundredths(-10000, 30000);
  std::uniform_int_distribution<int> ulps(-3, 3);
  for (int i = 0; i < 300000; ++i) {
    double x = i % 2 ? tenths(rng) / 10.0 : hundredths(rng) / 100.0;
    for (int n = ulps(rng); n != 0; n += n < 0 ? 1 : -1) x = std::nextafter(x, n < 0 ? -1e9 : 1e9);
    ExpectAsReference(FahrenheitToCelsius(x));
  }
  // Fahrenheit values whose Celsius value lies on or next to a half tenth.
  for (int k = -800; k <= 2000; ++k) {
    const double x = (k / 20.0) * 9.0 / 5.0 + 32.0;
    ExpectAsReference(FahrenheitToCelsius(x));
    ExpectAsReference(FahrenheitToCelsius(std::nextafter(x, -1e9)));
    ExpectAsReference(FahrenheitToCelsius(std::nextafter(x, 1e9)));
  }
}

}  // namespace
}  // namespace brumalog::log
