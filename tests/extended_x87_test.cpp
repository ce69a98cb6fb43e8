// The extended type against the x87 unit itself (long double on x86), bit for
// bit, over millions of operands per operation. BRUMALOG_X87_OPERANDS sets
// the number of random operands per operation (default 2000000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/extended.h"
#include "log/one_decimal.h"
#include "time/local_time.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "this test compares with the x87 extended format");

namespace brumalog::base {
namespace {

long double ToX87(const Extended& x) {
  unsigned char bytes[sizeof(long double)] = {};
  const std::uint64_t significand = x.significand();
  const std::uint16_t top = static_cast<std::uint16_t>(x.exponent() | (x.negative() << 15));
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &top, 2);
  long double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

Extended FromX87(long double v) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof v);
  std::uint64_t significand;
  std::uint16_t top;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&top, bytes + 8, 2);
  return Extended::FromBits(top >> 15, top & 0x7fff, significand);
}

std::uint64_t DoubleBits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

std::string Show(const Extended& x) {
  char text[64];
  std::snprintf(text, sizeof text, "%c%04x:%016llx", x.negative() ? '-' : '+', x.exponent(),
                static_cast<unsigned long long>(x.significand()));
  return text;
}

// Counts the comparisons and the differences of one operation and keeps the
// first few differences to show them.
struct Tally {
  explicit Tally(const char* n) : name(n) {}
  const char* name;
  long long compared = 0, differing = 0;
  std::vector<std::string> shown;

  // `what` makes the text that shows the operands, only when they differ.
  template <typename What>
  void Check(bool same, What what) {
    ++compared;
    if (same) return;
    ++differing;
    if (shown.size() < 8) shown.push_back(what());
  }
  void Compare(const Extended& got, long double expected, const Extended& a,
               const Extended& b = Extended()) {
    const Extended want = FromX87(expected);
    Check(got == want, [&] {
      return Show(a) + " " + Show(b) + " gives " + Show(got) + ", the x87 " + Show(want);
    });
  }
};

class Operands {
 public:
  explicit Operands(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t Bits() { return rng_(); }
  // x >> n and x << n for n from 0 to 64.
  static std::uint64_t Right(std::uint64_t x, int n) { return n >= 64 ? 0 : x >> n; }
  static std::uint64_t Left(std::uint64_t x, int n) { return n >= 64 ? 0 : x << n; }
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // A significand for a normal value: the integer bit and random bits, often
  // only a few of them at the top (exact results and ties) or long runs of
  // ones or zeros (carries through every bit).
  std::uint64_t Significand() {
    std::uint64_t m = Bits();
    switch (Uniform(0, 5)) {
      case 0:
        m &= Left(~std::uint64_t{0}, Uniform(0, 63));
        break;
      case 1:
        m |= Right(~std::uint64_t{0}, Uniform(1, 64));
        break;
      case 2:
        m &= ~Right(~std::uint64_t{0}, Uniform(1, 64));
        break;
      default:
        break;
    }
    return m | Extended::kIntegerBit;
  }

  Extended Finite(int low_exponent, int high_exponent) {
    const bool negative = Bits() & 1;
    const int e = Uniform(low_exponent, high_exponent);
    if (e <= 0) {
      const std::uint64_t m = Right(Significand(), Uniform(1, 64));  // subnormal or zero
      return Extended::FromBits(negative, 0, m);
    }
    return Extended::FromBits(negative, static_cast<std::uint16_t>(e), Significand());
  }

  // Any value: every exponent, the specials now and then.
  Extended Any() {
    switch (Uniform(0, 40)) {
      case 0:
        return Extended::FromBits(Bits() & 1, 0x7fff, Extended::kIntegerBit);
      case 1:  // a NaN, quiet or signalling
        return Extended::FromBits(Bits() & 1, 0x7fff,
                                  Extended::kIntegerBit | (Bits() >> 2) | (Bits() & 1));
      case 2:
        return Extended::FromBits(Bits() & 1, 0, 0);
      case 3:
        return Finite(-20, 70);
      case 4:
        return Finite(0x7fff - 70, 0x7ffe);
      default:
        return Finite(1, 0x7ffe);
    }
  }

  // A value of the double range or just beyond either of its ends.
  Extended NearDoubleRange() {
    constexpr int kBias = Extended::kBias;
    switch (Uniform(0, 3)) {
      case 0:
        return Finite(kBias + 1023 - 3, kBias + 1024 + 1);  // near DBL_MAX
      case 1:
        return Finite(kBias - 1022 - 3, kBias - 1022 + 1);  // near DBL_MIN
      case 2:
        return Finite(kBias - 1074 - 3, kBias - 1022);  // subnormal doubles
      default:
        return Finite(kBias - 1100, kBias + 1100);
    }
  }

  // A pair whose exact result needs rounding right at the last bit: b a few
  // binades below a, or b close to a, or b with its last bit half an ulp of a.
  void Pair(Extended& a, Extended& b) {
    switch (Uniform(0, 4)) {
      case 0: {
        a = Finite(1, 0x7ffe);
        const int e = a.exponent() - Uniform(0, 70);
        b = Finite(e, e);
        break;
      }
      case 1: {  // close to a: cancellation
        a = Finite(1, 0x7ffe);
        const std::uint64_t m = a.significand() + static_cast<std::uint64_t>(Uniform(-3, 3));
        b = Extended::FromBits(Bits() & 1, a.exponent(),
                               (m & Extended::kIntegerBit) ? m : a.significand());
        break;
      }
      case 2:  // results around the subnormal range
        a = Finite(-10, 70);
        b = Finite(-10, 70);
        break;
      default:
        a = Any();
        b = Any();
        break;
    }
  }

  // A normal value with exponent field `e`, or the nearest normal field.
  Extended NormalBinade(int e) {
    const int field = std::clamp(e, 1, 0x7ffe);
    return Finite(field, field);
  }

  // A pair whose product or quotient lands anywhere, around the subnormal
  // range and around overflow included.
  void ScaledPair(Extended& a, Extended& b, bool quotient) {
    a = Any();
    switch (Uniform(0, 3)) {
      case 0: {  // exponent sum (or difference) near the bottom of the range
        const int want = Uniform(-70, 3);
        const int e = quotient ? a.exponent() - want + Extended::kBias
                               : want + Extended::kBias - a.exponent();
        b = NormalBinade(e);
        break;
      }
      case 1: {  // near the top
        const int want = Uniform(0x7ffe - 3, 0x7fff + 1);
        const int e = quotient ? a.exponent() - want + Extended::kBias
                               : want + Extended::kBias - a.exponent();
        b = NormalBinade(e);
        break;
      }
      default:
        b = Any();
        break;
    }
  }

 private:
  std::mt19937_64 rng_;
};

long long OperandCount() {
  const char* text = std::getenv("BRUMALOG_X87_OPERANDS");
  return text != nullptr ? std::atoll(text) : 2000000;
}

// Keeps the x87 from seeing the operands at compile time.
template <typename T>
T Opaque(T v) {
  volatile T keep = v;
  return keep;
}

void Report(const std::vector<Tally*>& tallies) {
  for (const Tally* t : tallies) {
    std::printf("%-26s %12lld compared %6lld different\n", t->name, t->compared, t->differing);
    for (const std::string& s : t->shown) std::printf("    %s\n", s.c_str());
    EXPECT_EQ(t->differing, 0) << t->name;
    EXPECT_GT(t->compared, 0) << t->name;
  }
}

TEST(ExtendedAgainstX87, RandomOperandsBitForBit) {
  const long long n = OperandCount();
  Operands gen(20261222);
  Tally add{"a + b"}, sub{"a - b"}, mul{"a * b"}, div{"a / b"}, rint{"round to integer"},
      to_double{"to double"}, from_double{"from double"}, from_int{"from integer"};
  for (long long i = 0; i < n; ++i) {
    Extended a, b;
    gen.Pair(a, b);
    const long double xa = Opaque(ToX87(a)), xb = Opaque(ToX87(b));
    add.Compare(a + b, xa + xb, a, b);
    sub.Compare(a - b, xa - xb, a, b);

    gen.ScaledPair(a, b, false);
    mul.Compare(a * b, Opaque(ToX87(a)) * Opaque(ToX87(b)), a, b);
    gen.ScaledPair(a, b, true);
    div.Compare(a / b, Opaque(ToX87(a)) / Opaque(ToX87(b)), a, b);

    // Integers and halves of every size, and any value.
    Extended r =
        gen.Uniform(0, 1) ? gen.Any() : gen.Finite(Extended::kBias - 2, Extended::kBias + 66);
    rint.Compare(r.RoundToInteger(), rintl(Opaque(ToX87(r))), r);

    const Extended d = gen.Uniform(0, 1) ? gen.NearDoubleRange() : gen.Any();
    const double got = d.ToDouble(), want = static_cast<double>(Opaque(ToX87(d)));
    to_double.Check(DoubleBits(got) == DoubleBits(want), [&] {
      return Show(d) + " gives " + std::to_string(DoubleBits(got)) + ", the x87 " +
             std::to_string(DoubleBits(want));
    });

    std::uint64_t bits = gen.Bits();
    if (gen.Uniform(0, 3) == 0) bits &= 0x800fffffffffffffULL;  // subnormal doubles
    if (gen.Uniform(0, 3) == 0) bits |= 0x7ff0000000000000ULL;  // infinities and NaNs
    double x;
    std::memcpy(&x, &bits, sizeof x);
    from_double.Compare(Extended::FromDouble(x), static_cast<long double>(Opaque(x)),
                        Extended(static_cast<std::int64_t>(bits)));

    const std::int64_t k = static_cast<std::int64_t>(gen.Bits()) >> gen.Uniform(0, 63);
    from_int.Compare(Extended(k), static_cast<long double>(Opaque(k)), Extended(k));
  }
  Report({&add, &sub, &mul, &div, &rint, &to_double, &from_double, &from_int});
}

// Exact ties of every operation: the exact result lies halfway between two
// neighbours, so only ties to even decides.
TEST(ExtendedAgainstX87, TiesBitForBit) {
  const long long n = OperandCount() / 4;
  Operands gen(54);
  Tally add{"a + b, ties"}, mul{"a * b, ties"}, div{"a / b, subnormal ties"},
      rint{"round to integer, ties"}, to_double{"to double, ties"};
  for (long long i = 0; i < n; ++i) {
    // a + b with b's last bit one place below a's last bit.
    const Extended a = gen.Finite(2, 0x7ffd);
    const Extended b =
        Extended::FromBits(a.negative() != (gen.Uniform(0, 3) == 0),
                           static_cast<std::uint16_t>(a.exponent() - 1), gen.Significand() | 1);
    add.Compare(a + b, Opaque(ToX87(a)) + Opaque(ToX87(b)), a, b);

    // (2^63 + 2^s) x (2^63 + 2^t) with s + t = 62: the product's top bit is
    // bit 126, and below its last kept bit (63) lies 2^62 alone, one half.
    // 2^62 more in b makes the last kept bit odd for s = 1.
    const int s = gen.Uniform(1, 61);
    const std::uint64_t ma = Extended::kIntegerBit | (std::uint64_t{1} << s);
    const std::uint64_t mb = Extended::kIntegerBit | (std::uint64_t{1} << (62 - s)) |
                             (gen.Uniform(0, 1) ? std::uint64_t{1} << 62 : 0);
    const Extended fa = Extended::FromBits(
        gen.Bits() & 1, static_cast<std::uint16_t>(gen.Uniform(8000, 24000)), ma);
    const Extended fb = Extended::FromBits(
        gen.Bits() & 1, static_cast<std::uint16_t>(gen.Uniform(8000, 24000)), mb);
    mul.Compare(fa * fb, Opaque(ToX87(fa)) * Opaque(ToX87(fb)), fa, fb);

    // An odd subnormal halved or quartered.
    const Extended sub =
        Extended::FromBits(gen.Bits() & 1, 0, (gen.Bits() >> gen.Uniform(1, 60)) | 1);
    const Extended two = Extended(gen.Uniform(0, 1) ? 2 : 4);
    div.Compare(sub / two, Opaque(ToX87(sub)) / Opaque(ToX87(two)), sub);

    // k + 1/2.
    const Extended half = Extended(static_cast<std::int64_t>(gen.Bits() >> gen.Uniform(2, 63))) +
                          Extended::FromBits(false, Extended::kBias - 1, Extended::kIntegerBit);
    const Extended signed_half = gen.Uniform(0, 1) ? -half : half;
    rint.Compare(signed_half.RoundToInteger(), rintl(Opaque(ToX87(signed_half))), signed_half);

    // Bit 10 set and nothing below: halfway between two doubles.
    const std::uint64_t mt = (gen.Significand() & ~std::uint64_t{0x7ff}) | 0x400;
    const Extended t = Extended::FromBits(
        gen.Bits() & 1,
        static_cast<std::uint16_t>(gen.Uniform(Extended::kBias - 1100, Extended::kBias + 1023)),
        mt);
    const double got = t.ToDouble(), want = static_cast<double>(Opaque(ToX87(t)));
    to_double.Check(DoubleBits(got) == DoubleBits(want), [&] { return Show(t); });
  }
  Report({&add, &mul, &div, &rint, &to_double});
}

// Which NaN an operation returns when both operands are NaNs: quiet before
// signalling, the larger significand, and for equal significands the sign,
// in every order.
TEST(ExtendedAgainstX87, NaNOperandsBitForBit) {
  Tally tally("NaN operands");
  const std::uint64_t significands[] = {0xc000000000000001, 0x8000000000000001, 0xc000000000000000,
                                        0x8000000000000002, 0xffffffffffffffff};
  for (std::uint64_t sa : significands) {
    for (std::uint64_t sb : significands) {
      for (int signs = 0; signs < 4; ++signs) {
        const Extended a = Extended::FromBits(signs & 1, 0x7fff, sa);
        const Extended b = Extended::FromBits(signs & 2, 0x7fff, sb);
        const long double xa = Opaque(ToX87(a)), xb = Opaque(ToX87(b));
        tally.Compare(a + b, xa + xb, a, b);
        tally.Compare(a - b, xa - xb, a, b);
        tally.Compare(a * b, xa * xb, a, b);
        tally.Compare(a / b, xa / xb, a, b);
      }
    }
  }
  Report({&tally});
}

// The values the program's own tables hold, through the program's own steps.
TEST(ExtendedAgainstX87, TheProgramsValues) {
  const double fahrenheit[] = {32,   212,  98.6, 0,     -40,    68.9,   33.35, 72.5,  31.95,
                               31.9, 59.9, 68.1, 83.39, -15.97, 119.39, 6.71,  123.35};
  const double reals[] = {
      0.25,   -0.25, 0.15,     0.35,     0.45, 0.05,  2.675,   1.25, 0.04, -0.04,
      0,      -0.0,  0.00001,  -0.00001, 9.96, 99.95, 1234.56, 5,    1e15, 12345678901234567.0,
      1.5e17, 2e20,  -1.25e18, 52.25};
  Tally celsius{"Fahrenheit to Celsius"}, real{"real values"}, stamps{"time stamp steps"};
  for (double x : fahrenheit) {
    const long double want = ((static_cast<long double>(Opaque(x)) - 32.0L) * 5.0L) / 9.0L;
    celsius.Compare(log::FahrenheitToCelsius(x), want, Extended::FromDouble(x));
  }
  for (double x : reals) {
    real.Compare(Extended::FromDouble(x), Opaque(x), Extended());
  }
  stamps.Compare(time::SECONDSPERDAY, Opaque(86400.00000001L), Extended());
  stamps.Compare(time::kRoundingStep, Opaque(0.000001L), Extended());
  const std::int32_t table[] = {1705320000, 1720958400, 1711843199, 1711843200, 1711846800,
                                1729987199, 1729987200, 1729990800, 1704065400, 1709163000,
                                1719786600, 946684800,  954028799,  954028800,  2147480047,
                                2147480048, 2147483647, 0,          -1,         -2147483648};
  std::mt19937_64 rng(1);
  std::vector<std::int32_t> all(std::begin(table), std::end(table));
  for (int i = 0; i < 200000; ++i) all.push_back(static_cast<std::int32_t>(rng()));
  for (std::int32_t ts : all) {
    const long double days = static_cast<long double>(Opaque(ts)) / 86400.00000001L;
    const long double value = rintl(days / 0.000001L) * 0.000001L + 25569.0L + 0.000001L;
    const double want = static_cast<double>(value);
    const double got = time::DateTimeValue(ts);
    stamps.Check(DoubleBits(got) == DoubleBits(want), [&] { return std::to_string(ts); });
  }
  Report({&celsius, &real, &stamps});
}

}  // namespace
}  // namespace brumalog::base
