// The extended type on any processor: values worked out by hand, and
// identities with the exact integer and double arithmetic of the C++ types.
#include "base/extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace brumalog::base {
namespace {

// The significand stores its leading bit explicitly. With this bit alone set, a normal value is
// exactly the power of two given by its exponent field less kBias.
constexpr std::uint64_t kTop = Extended::kIntegerBit;

Extended Bits(bool negative, std::uint16_t exponent, std::uint64_t significand) {
  return Extended::FromBits(negative, exponent, significand);
}

// 2^e, exactly.
Extended Pow2(int e) { return Bits(false, static_cast<std::uint16_t>(Extended::kBias + e), kTop); }

// Comparing bit patterns tells -0.0 from 0.0, which the double == treats as equal.
std::uint64_t DoubleBits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Each row works out one rounding by hand. The last significand bit of 1 is worth 2^-63, so adding
// 2^-64 is a tie and the even neighbour, 1 itself, wins; from 1 + 2^-63, whose last bit is odd,
// the same tie goes up. The double 0.1 has 53 significant bits, so its significand arrives with 11
// zero bits below them, hence the ending d000.
TEST(Extended, OperationsRoundOnceToNearestEven) {
  const Extended one(1), three(3);
  const Extended largest = Bits(false, 0x7ffe, ~std::uint64_t{0});
  const Extended tiny = Bits(false, 0, 1);  // the smallest subnormal
  const Extended largest_subnormal = Bits(false, 0, kTop - 1);
  // Exponent fields 0 and 1 share one scale, so this value lies exactly one tiny above the largest
  // subnormal, and the rows that cross between them need no rounding.
  const Extended smallest_normal = Bits(false, 1, kTop);
  struct Row {
    const char* what;
    Extended got, want;
  } rows[] = {
      // 1/3 = 0.0101...: the bits after the 64th are 1010..., above one half.
      {"1 / 3", one / three, Bits(false, Extended::kBias - 2, 0xaaaaaaaaaaaaaaab)},
      {"2 / 3", Extended(2) / three, Bits(false, Extended::kBias - 1, 0xaaaaaaaaaaaaaaab)},
      {"-1 / 3", Extended(-1) / three, Bits(true, Extended::kBias - 2, 0xaaaaaaaaaaaaaaab)},
      {"1 + 2^-63, the last bit", one + Pow2(-63), Bits(false, Extended::kBias, kTop | 1)},
      {"1 + 2^-64, a tie to the even 1", one + Pow2(-64), one},
      {"1 + 2^-63 + 2^-64, a tie to the even 1 + 2^-62", (one + Pow2(-63)) + Pow2(-64),
       Bits(false, Extended::kBias, kTop | 2)},
      {"1 - 2^-65, a tie to the even 1", one - Pow2(-65), one},
      {"(2^32 + 1)^2 = 2^64 + 2^33 + 1, a tie to the even 2^64 + 2^33",
       (Pow2(32) + one) * (Pow2(32) + one),
       Bits(false, Extended::kBias + 64, kTop | (std::uint64_t{1} << 32))},
      {"largest x 2 overflows", largest * Extended(2), Bits(false, 0x7fff, kTop)},
      {"largest + its half ulp, a tie to infinity", largest + Bits(false, 0x7ffe - 64, kTop),
       Bits(false, 0x7fff, kTop)},
      {"tiny / 2, a tie to the even 0", tiny / Extended(2), Extended()},
      {"3 tiny / 2, a tie to the even 2 tiny", Bits(false, 0, 3) / Extended(2), Bits(false, 0, 2)},
      {"smallest normal - tiny", smallest_normal - tiny, largest_subnormal},
      {"largest subnormal + tiny", largest_subnormal + tiny, smallest_normal},
      {"subnormal products", Bits(false, 0, 1u << 20) * Pow2(-10), Bits(false, 0, 1u << 10)},
      {"x - x is +0", three - three, Extended()},
      {"-0 + -0 is -0", -Extended() + -Extended(), -Extended()},
      {"0 x -1 is -0", Extended() * Extended(-1), -Extended()},
      {"1 / 0", one / Extended(), Bits(false, 0x7fff, kTop)},
      {"-1 / 0", Extended(-1) / Extended(), Bits(true, 0x7fff, kTop)},
      {"0 / 0, the default NaN", Extended() / Extended(), Bits(true, 0x7fff, 0xc000000000000000)},
      {"inf - inf", (one / Extended()) - (one / Extended()),
       Bits(true, 0x7fff, 0xc000000000000000)},
      {"inf x 0", (one / Extended()) * Extended(), Bits(true, 0x7fff, 0xc000000000000000)},
      {"1 / inf", one / (one / Extended()), Extended()},
      {"INT64_MIN", Extended(std::numeric_limits<std::int64_t>::min()),
       Bits(true, Extended::kBias + 63, kTop)},
      {"0.1 from its double", Extended::FromDouble(0.1),
       Bits(false, Extended::kBias - 4, 0xccccccccccccd000)},
      {"the smallest subnormal double", Extended::FromDouble(4.9e-324), Pow2(-1074)},
      {"a signalling NaN double keeps its payload and is made quiet",
       Extended::FromDouble(std::numeric_limits<double>::signaling_NaN()),
       Bits(false, 0x7fff, 0xe000000000000000)},
  };
  // The three fields are compared separately, so the sign of a zero and the payload of a NaN
  // count, and a failure shows which part differs.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.got.negative(), row.want.negative());
    EXPECT_EQ(row.got.exponent(), row.want.exponent());
    EXPECT_EQ(row.got.significand(), row.want.significand());
  }
}

// Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while 2^-60 to either side of
// one half decides between 0 and 1. In 2^62 + 1/2 the bits run from 2^62 down to 2^-1 and fill all
// 64 places, so no larger power of two can carry a half.
TEST(Extended, RoundToIntegerTiesToEvenAndKeepsTheSign) {
  const Extended half = Pow2(-1);
  struct Row {
    Extended x;
    Extended want;
  } rows[] = {
      {Extended(2) + half, Extended(2)},
      {Extended(3) + half, Extended(4)},
      {-half, -Extended()},
      {Extended(-1) - half, Extended(-2)},
      {half - Pow2(-60), Extended()},
      {half + Pow2(-60), Extended(1)},
      {Bits(false, 0, 1), Extended()},
      {Pow2(62) + half, Pow2(62)},
      {Pow2(62) + Extended(1) + half, Pow2(62) + Extended(2)},
      {Pow2(1000), Pow2(1000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x.significand());
    EXPECT_EQ(row.x.RoundToInteger(), row.want);
  }
}

// Doubles just above 2^53 are 2 apart, so 2^53 + 1 and 2^53 + 3 are both ties: the first goes down
// to 2^53, the second up to 2^53 + 4. The last place of DBL_MAX is worth 2^971; adding half of it,
// 2^970, reaches infinity, while 2^969 is rounded away.
TEST(Extended, ToDoubleRoundsToNearestEven) {
  struct Row {
    Extended x;
    double want;
  } rows[] = {
      {Pow2(53) + Extended(1), 9007199254740992.0},           // a tie, down to even
      {Pow2(53) + Extended(3), 9007199254740996.0},           // a tie, up to even
      {Extended::FromDouble(DBL_MAX) + Pow2(970), INFINITY},  // a tie above the largest
      {Extended::FromDouble(DBL_MAX) + Pow2(969), DBL_MAX},
      {Pow2(-1075), 0.0},                         // half the smallest subnormal: to even 0
      {Pow2(-1075) * Extended(3), 2 * 4.9e-324},  // one and a half: to even 2
      {-Pow2(-2000), -0.0},
      {Extended::FromDouble(DBL_MIN) - Pow2(-1075), DBL_MIN},  // carries into the normals
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(DoubleBits(row.x.ToDouble()), DoubleBits(row.want));
  }
}

// What the integer and double types compute exactly (or round once, to
// nearest even) the extended type must compute alike.
TEST(Extended, AgreesWithExactIntegerAndDoubleArithmetic) {
  std::mt19937_64 rng(15);
  // With both factors at most 2^31 in size, a * b stays within 2^62 and can't overflow the 64-bit
  // reference arithmetic.
  std::uniform_int_distribution<std::int64_t> small(-(std::int64_t{1} << 31),
                                                    std::int64_t{1} << 31);
  std::uniform_int_distribution<std::int64_t> big(-(std::int64_t{1} << 62), std::int64_t{1} << 62);
  for (int i = 0; i < 200000; ++i) {
    const std::int64_t a = small(rng), b = small(rng), c = big(rng), d = big(rng);
    ASSERT_EQ(Extended(a) * Extended(b), Extended(a * b)) << a << " " << b;
    if (b != 0 && a * b != 0) {
      // The dividend is a multiple of b, so the quotient is exact and a must come back without
      // rounding.
      ASSERT_EQ(Extended(a * b) / Extended(b), Extended(a)) << a << " " << b;
    }
    ASSERT_EQ(Extended(c) + Extended(d), Extended(c + d)) << c << " " << d;
    ASSERT_EQ(Extended(c) - Extended(d), Extended(c - d)) << c << " " << d;
    const std::int64_t any = static_cast<std::int64_t>(rng());
    ASSERT_EQ(DoubleBits(Extended(any).ToDouble()), DoubleBits(static_cast<double>(any))) << any;
    // The random shift of 0 to 63 places gives integers of all sizes; without it nearly all would
    // be close to 2^63.
    const Extended integer(any >> (rng() % 64));
    ASSERT_EQ(integer.RoundToInteger(), integer) << any;
    std::uint64_t bits = rng();
    // The mask clears the 11 exponent bits and keeps the sign and fraction. Purely random bits
    // would give a zero exponent only about once in 2048 draws.
    if (i % 4 == 0) bits &= 0x800fffffffffffffULL;  // subnormal doubles
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // FromDouble makes signalling NaNs quiet, so their bits would not survive the round trip. The
    // jump also skips the product check for this round.
    if (std::isnan(x)) continue;
    ASSERT_EQ(DoubleBits(Extended::FromDouble(x).ToDouble()), bits);
    // Products of two 26-bit doubles are exact in both formats.
    const double p =
        std::ldexp(static_cast<double>(rng() >> 38), static_cast<int>(rng() % 200) - 100);
    const double q =
        std::ldexp(static_cast<double>(rng() >> 38), static_cast<int>(rng() % 200) - 100);
    // Two 26-bit factors give a product of at most 52 bits, within the 53 of a double. The scales
    // of -100 to 99 keep it far from overflow and from the subnormals, so neither side rounds.
    ASSERT_EQ(DoubleBits((Extended::FromDouble(p) * Extended::FromDouble(q)).ToDouble()),
              DoubleBits(p * q))
        << p << " " << q;
  }
}

}  // namespace
}  // namespace brumalog::base
