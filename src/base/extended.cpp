#include "base/extended.h"

#include <bit>
#include <cstring>
#include <utility>

namespace brumalog::base {

namespace {

using std::uint64_t;

// An unsigned 128-bit integer from two 64-bit halves: the exact sums,
// products and quotients are formed in it before the one rounding.
struct U128 {
  uint64_t hi = 0, lo = 0;
};

bool IsZero(const U128& x) { return (x.hi | x.lo) == 0; }
bool Less(const U128& a, const U128& b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

U128 Add(const U128& a, const U128& b, bool& carry) {
  U128 r{a.hi + b.hi, a.lo + b.lo};
  const uint64_t c = r.lo < a.lo;
  r.hi += c;
  carry = r.hi < a.hi || (c && r.hi == a.hi);
  return r;
}

U128 Sub(const U128& a, const U128& b) {  // a >= b
  return U128{a.hi - b.hi - (a.lo < b.lo), a.lo - b.lo};
}

U128 Multiply(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return U128{p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
}

// x >> n for n >= 0, bits shifted out lost.
U128 ShiftRight(const U128& x, int n) {
  if (n == 0) return x;
  if (n >= 128) return U128{};
  if (n >= 64) return U128{0, x.hi >> (n - 64)};
  return U128{x.hi >> n, (x.lo >> n) | (x.hi << (64 - n))};
}

// Whether any of the bits below bit n is set.
bool AnyBelow(const U128& x, int n) {
  if (n <= 0) return false;
  if (n >= 128) return !IsZero(x);
  if (n >= 64) return x.lo != 0 || (n > 64 && (x.hi << (128 - n)) != 0);
  return (x.lo << (64 - n)) != 0;
}

bool BitAt(const U128& x, int n) {
  if (n >= 128) return false;
  return n >= 64 ? (x.hi >> (n - 64)) & 1 : (x.lo >> n) & 1;
}

// Whether the bits of x kept above bit n (their last one `kept_odd`) round up
// to nearest, ties to even, once the n bits below are dropped.
bool RoundsUp(const U128& x, int n, bool kept_odd) {
  return n > 0 && BitAt(x, n - 1) && (AnyBelow(x, n - 1) || kept_odd);
}

// x >> n with every lost bit folded into the last one ("jamming"): as long as
// at least two bits lie below the rounding point, the rounding of the jammed
// value is the rounding of the exact one.
U128 ShiftRightJam(const U128& x, int n) {
  U128 r = ShiftRight(x, n);
  if (AnyBelow(x, n)) r.lo |= 1;
  return r;
}

int TopBit(const U128& x) {
  return x.hi != 0 ? 127 - std::countl_zero(x.hi) : 63 - std::countl_zero(x.lo);
}

Extended Infinity(bool negative) {
  return Extended::FromBits(negative, Extended::kSpecialExponent, Extended::kIntegerBit);
}

Extended DefaultNaN() {
  return Extended::FromBits(true, Extended::kSpecialExponent,
                            Extended::kIntegerBit | Extended::kQuietBit);
}

Extended Quiet(const Extended& x) {
  return Extended::FromBits(x.negative(), x.exponent(), x.significand() | Extended::kQuietBit);
}

// The x87's choice among NaN operands: a quiet NaN before a signalling one,
// otherwise the larger significand; the result is made quiet.
Extended PickNaN(const Extended& a, const Extended& b) {
  if (!a.IsNaN()) return Quiet(b);
  if (!b.IsNaN()) return Quiet(a);
  const bool aq = a.significand() & Extended::kQuietBit, bq = b.significand() & Extended::kQuietBit;
  if (aq != bq) return aq ? a : b;
  if (a.significand() != b.significand()) return Quiet(a.significand() > b.significand() ? a : b);
  return Quiet(a.negative() ? b : a);
}

// The one rounding of every operation: the extended value nearest to
// magnitude x 2^lsb (ties to even), with gradual underflow and overflow to
// infinity. A jammed magnitude must have at least two bits below the
// rounding point; every caller leaves more.
Extended RoundPack(bool negative, const U128& magnitude, int lsb) {
  if (IsZero(magnitude)) return Extended::FromBits(negative, 0, 0);
  const int top = TopBit(magnitude);
  int biased = lsb + top + Extended::kBias;
  int shift = top - 63;
  if (biased < 1) {
    shift += 1 - biased;  // subnormal: the last bit weighs 2^(1 - bias - 63)
    biased = 0;
  }
  // shift <= 0: the value fits exactly (the magnitude has at most 64 bits).
  uint64_t significand = shift <= 0 ? magnitude.lo << -shift : ShiftRight(magnitude, shift).lo;
  if (RoundsUp(magnitude, shift, significand & 1)) {
    ++significand;
    if (significand == 0) {  // carried out of the top: the next binade
      significand = Extended::kIntegerBit;
      ++biased;
    } else if (biased == 0 && (significand & Extended::kIntegerBit)) {
      biased = 1;  // the largest subnormal rounded up to the smallest normal
    }
  }
  if (biased >= Extended::kSpecialExponent) return Infinity(negative);
  return Extended::FromBits(negative, static_cast<std::uint16_t>(biased), significand);
}

// Significand and exponent of a finite non-zero value with the integer bit on
// top, subnormals shifted up.
void Normalized(const Extended& x, uint64_t& m, int& lsb) {
  m = x.significand();
  lsb = x.LastBitExponent();
  const int zeros = std::countl_zero(m);
  m <<= zeros;
  lsb -= zeros;
}

Extended AddMagnitudes(const Extended& a, bool b_negative, const Extended& b) {
  if (a.IsNaN() || b.IsNaN()) return PickNaN(a, b);
  if (a.IsInfinite()) {
    if (b.IsInfinite() && b_negative != a.negative()) return DefaultNaN();
    return a;
  }
  if (b.IsInfinite()) return Extended::FromBits(b_negative, b.exponent(), b.significand());
  if (a.IsZero() && b.IsZero()) return Extended::FromBits(a.negative() && b_negative, 0, 0);
  if (b.IsZero()) return a;
  if (a.IsZero()) return Extended::FromBits(b_negative, b.exponent(), b.significand());

  // The operand with the larger exponent on top, the other shifted to it.
  bool big_negative = a.negative(), small_negative = b_negative;
  U128 big{a.significand(), 0}, small{b.significand(), 0};
  int big_lsb = a.LastBitExponent() - 64, small_lsb = b.LastBitExponent() - 64;
  if (small_lsb > big_lsb) {
    std::swap(big, small);
    std::swap(big_lsb, small_lsb);
    std::swap(big_negative, small_negative);
  }
  small = ShiftRightJam(small, big_lsb - small_lsb);
  if (big_negative == small_negative) {
    bool carry;
    U128 sum = Add(big, small, carry);
    if (carry) {
      sum = ShiftRightJam(sum, 1);
      sum.hi |= Extended::kIntegerBit;
      ++big_lsb;
    }
    return RoundPack(big_negative, sum, big_lsb);
  }
  // An exact cancellation gives +0 when rounding to nearest.
  if (big.hi == small.hi && big.lo == small.lo) return Extended();
  if (Less(big, small)) return RoundPack(small_negative, Sub(small, big), big_lsb);
  return RoundPack(big_negative, Sub(big, small), big_lsb);
}

}  // namespace

Extended::Extended(std::int64_t n) {
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  *this = RoundPack(n < 0, U128{0, magnitude}, 0);
}

Extended Extended::FromDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const bool negative = bits >> 63;
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (field == 0x7ff) {
    if (fraction == 0) return Infinity(negative);
    return FromBits(negative, kSpecialExponent, kIntegerBit | kQuietBit | (fraction << 11));
  }
  if (field == 0) return RoundPack(negative, U128{0, fraction}, -1074);  // exact
  return FromBits(negative, static_cast<std::uint16_t>(field - 1023 + kBias),
                  kIntegerBit | (fraction << 11));
}

Extended operator+(const Extended& a, const Extended& b) {
  return AddMagnitudes(a, b.negative(), b);
}

Extended operator-(const Extended& a, const Extended& b) {
  // A NaN operand is chosen before the sign of b is changed.
  if (a.IsNaN() || b.IsNaN()) return PickNaN(a, b);
  return AddMagnitudes(a, !b.negative(), b);
}

Extended operator*(const Extended& a, const Extended& b) {
  if (a.IsNaN() || b.IsNaN()) return PickNaN(a, b);
  const bool negative = a.negative() != b.negative();
  if (a.IsInfinite() || b.IsInfinite()) {
    if (a.IsZero() || b.IsZero()) return DefaultNaN();
    return Infinity(negative);
  }
  if (a.IsZero() || b.IsZero()) return Extended::FromBits(negative, 0, 0);
  return RoundPack(negative, Multiply(a.significand(), b.significand()),
                   a.LastBitExponent() + b.LastBitExponent());
}

Extended operator/(const Extended& a, const Extended& b) {
  if (a.IsNaN() || b.IsNaN()) return PickNaN(a, b);
  const bool negative = a.negative() != b.negative();
  if (a.IsInfinite()) return b.IsInfinite() ? DefaultNaN() : Infinity(negative);
  if (b.IsInfinite()) return Extended::FromBits(negative, 0, 0);
  if (b.IsZero()) return a.IsZero() ? DefaultNaN() : Infinity(negative);
  if (a.IsZero()) return Extended::FromBits(negative, 0, 0);

  uint64_t ma, mb;
  int la, lb;
  Normalized(a, ma, la);
  Normalized(b, mb, lb);
  // 68 quotient bits by long division: ma / mb lies in (1/2, 2), so the
  // quotient keeps at least three bits below the 64 that stay, the last of
  // them jammed with the remainder.
  constexpr int kExtraBits = 67;
  U128 quotient;
  uint64_t remainder = ma;
  bool remainder_carry = false;  // the remainder's 65th bit
  for (int i = 0; i <= kExtraBits; ++i) {
    quotient.hi = (quotient.hi << 1) | (quotient.lo >> 63);
    quotient.lo <<= 1;
    if (remainder_carry || remainder >= mb) {
      remainder -= mb;
      quotient.lo |= 1;
    }
    remainder_carry = remainder >> 63;
    remainder <<= 1;
  }
  if (remainder != 0 || remainder_carry) quotient.lo |= 1;
  return RoundPack(negative, quotient, la - lb - kExtraBits);
}

Extended Extended::RoundToInteger() const {
  if (IsNaN()) return Quiet(*this);
  if (IsInfinite() || IsZero()) return *this;
  const int lsb = LastBitExponent();
  if (lsb >= 0) return *this;
  const U128 m{0, significand_};
  uint64_t integer = ShiftRight(m, -lsb).lo;
  if (RoundsUp(m, -lsb, integer & 1)) ++integer;
  return RoundPack(negative_, U128{0, integer}, 0);
}

double Extended::ToDouble() const {
  uint64_t bits = static_cast<uint64_t>(negative_) << 63;
  if (IsNaN()) {
    bits |= (uint64_t{0x7ff} << 52) | (uint64_t{1} << 51) |
            ((significand_ >> 11) & ((uint64_t{1} << 52) - 1));
  } else if (IsInfinite()) {
    bits |= uint64_t{0x7ff} << 52;
  } else if (!IsZero()) {
    const int lsb = LastBitExponent();
    const int top = 63 - std::countl_zero(significand_);
    int biased = lsb + top + 1023;
    int shift = top - 52;
    if (biased < 1) {
      shift += 1 - biased;
      biased = 0;
    }
    const U128 m{0, significand_};
    uint64_t fraction = shift <= 0 ? significand_ << -shift : ShiftRight(m, shift).lo;
    if (RoundsUp(m, shift, fraction & 1)) ++fraction;
    // A carry into bit 53 (or, for a subnormal, into bit 52) moves the value
    // up one binade; the field arithmetic below takes it as it comes.
    if (fraction >> 53) {
      fraction >>= 1;
      ++biased;
    }
    if (biased >= 0x7ff) {
      bits |= uint64_t{0x7ff} << 52;
    } else if (biased == 0) {
      bits |= fraction;  // 2^52 here is the smallest normal's encoding
    } else {
      bits |= (static_cast<uint64_t>(biased) << 52) | (fraction & ((uint64_t{1} << 52) - 1));
    }
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace brumalog::base
