#include "log/one_decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/extended.h"

namespace brumalog::log {
namespace {

using base::Extended;

Extended Real(double d) { return Extended::FromDouble(d); }

// 2^e, exactly.
Extended Pow2(int e) {
  return Extended::FromBits(false, static_cast<std::uint16_t>(Extended::kBias + e),
                            Extended::kIntegerBit);
}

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
    EXPECT_EQ(OneDecimal(Real(std::strtod(row.json, nullptr))), row.text);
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
    Extended v;
    const char* text;
  } rows[] = {
      // 0.249999999999999994986: 4, 9, 8 rounds up
      {Extended::FromBits(false, 0x3ffc, 0xfffffffffffffe8e), "0.3"},
      // 0.249999999999999994972: 4, 9, 7 does not
      {Extended::FromBits(false, 0x3ffc, 0xfffffffffffffe8d), "0.2"},
      // 0.249999999999999994945
      {Extended::FromBits(false, 0x3ffc, 0xfffffffffffffe8b), "0.2"},
      // 0.349999999999999994980(14...): the 21st digit is 0, so not all 21
      // digits are present and 4, 9, 8 does not round up.
      {Extended::FromBits(false, 0x3ffd, 0xb33333333333327a), "0.3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(OneDecimal(row.v), row.text);
    EXPECT_EQ(OneDecimal(-row.v), std::string("-") + row.text);
  }
}

TEST(OneDecimal, NonFiniteValues) {
  EXPECT_EQ(OneDecimal(Real(INFINITY)), "INF");
  EXPECT_EQ(OneDecimal(Real(-INFINITY)), "-INF");
  EXPECT_EQ(OneDecimal(Real(NAN)), "NAN");
}

// The exact decimal digits of a finite v = m x 2^k, worked out digit by digit
// on a decimal string: multiplied by 2^k, or by 5^-k with the decimal point
// moved -k places left. Returns the 21 significant digits rounded to nearest,
// ties to even, and the decimal exponent of the first (v ~ d.ddd x 10^exp10).
std::string TwentyOneDigits(const Extended& v, int& exp10) {
  std::string n = std::to_string(v.significand());  // decimal digits, most significant first
  int places = 0;                                   // digits after the decimal point
  const int k = v.LastBitExponent();
  auto times = [&n](std::uint64_t factor) {  // factor < 2^32
    std::uint64_t carry = 0;
    for (auto it = n.rbegin(); it != n.rend(); ++it) {
      const std::uint64_t d = static_cast<std::uint64_t>(*it - '0') * factor + carry;
      *it = static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
    for (; carry != 0; carry /= 10) n.insert(n.begin(), static_cast<char>('0' + carry % 10));
  };
  for (int left = k; left > 0; left -= 29) times(std::uint64_t{1} << (left < 29 ? left : 29));
  for (int left = -k; left > 0; left -= 13) {
    const int step = left < 13 ? left : 13;
    std::uint64_t five = 1;
    for (int i = 0; i < step; ++i) five *= 5;
    times(five);
    places += step;
  }
  const std::size_t first = n.find_first_not_of('0');
  std::string digs = n.substr(first);
  exp10 = static_cast<int>(digs.size()) - places - 1;
  if (digs.size() > 21) {
    const std::string rest = digs.substr(21);
    const bool over_half =
        rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    const bool tie = rest[0] == '5' && !over_half;
    digs.resize(21);
    if (over_half || (tie && (digs[20] - '0') % 2 == 1)) {
      int i = 20;
      while (i >= 0 && digs[i] == '9') digs[i--] = '0';
      if (i < 0) {
        digs = "1" + digs.substr(0, 20);
        ++exp10;
      } else {
        ++digs[i];
      }
    }
  }
  digs.resize(21, '0');
  return digs;
}

// The same rule worked from those exact digits.
std::string Reference(const Extended& v) {
  if (v.IsZero()) return "0.0";
  const bool negative = v.negative();
  int exp10;
  const std::string digs = TwentyOneDigits(v, exp10);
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
  // d17 < 10^17 and scale <= 1, so every step fits 64 bits; from 10^18 on
  // the divisor is more than twice d17 and the tenths are 0.
  unsigned long long tenths = d17;
  if (scale >= 0) {
    for (int i = 0; i < scale; ++i) tenths *= 10;
  } else if (-scale >= 18) {
    tenths = 0;
  } else {
    unsigned long long q = 1;
    for (int i = 0; i < -scale; ++i) q *= 10;
    tenths = (tenths + q / 2) / q;
  }
  out += std::to_string(tenths / 10);
  return out + "." + std::to_string(static_cast<int>(tenths % 10));
}

TEST(OneDecimal, ReferenceAgreesWithTheTables) {
  EXPECT_EQ(Reference(Real(0.15)), "0.1");
  EXPECT_EQ(Reference(Real(0.45)), "0.5");
  EXPECT_EQ(Reference(Real(-0.04)), "-0.0");
  EXPECT_EQ(Reference(Real(1.5e17)), "1.5E17");
  EXPECT_EQ(Reference(Real(2.675)), "2.7");
  EXPECT_EQ(Reference(Extended::FromBits(false, 0x3ffc, 0xfffffffffffffe8e)), "0.3");
}

void ExpectAsReference(const Extended& v) {
  ASSERT_EQ(OneDecimal(v), Reference(v))
      << (v.negative() ? "-" : "+") << std::hex << v.exponent() << ":" << v.significand();
}

void ExpectAsReference(double v) { ExpectAsReference(Real(v)); }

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
  for (int i = 0; i < 200000; ++i) ExpectAsReference(Extended(m(rng)) * Pow2(-j(rng)));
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
