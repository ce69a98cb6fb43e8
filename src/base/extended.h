// The 80-bit extended floating-point format (64-bit significand with an
// explicit integer bit, 15-bit exponent), computed in portable code: every
// operation gives the bits an x87 unit gives with its default control word
// (64-bit precision, round to nearest with ties to even, all exceptions
// masked), whatever the processor and whatever its own `long double` is.
#ifndef BRUMALOG_BASE_EXTENDED_H_
#define BRUMALOG_BASE_EXTENDED_H_

#include <cstdint>

namespace brumalog::base {

/// One value of the extended format. The operations only make the encodings
/// the x87 makes: +-0 and subnormals (exponent field 0, integer bit clear),
/// normal numbers (field 1 to 32766, integer bit set), +-infinity (field
/// 32767, significand 2^63) and NaNs (field 32767, integer bit set, some
/// fraction bit set). No operation fails or throws: overflow gives infinity,
/// underflow a subnormal or zero, an invalid operation the x87's default NaN
/// (negative, significand 0xC000000000000000).
class Extended {
 public:
  static constexpr int kBias = 16383;
  static constexpr std::uint16_t kSpecialExponent = 0x7fff;
  static constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;

  /// +0.
  constexpr Extended() = default;
  /// The integer `n`, exactly (every 64-bit integer fits the significand).
  explicit Extended(std::int64_t n);

  /// The value with these fields: its sign, its 15-bit biased exponent and its
  /// significand (integer bit included). The fields must form one of the
  /// encodings listed above; nothing checks that.
  static constexpr Extended FromBits(bool negative, std::uint16_t exponent,
                                     std::uint64_t significand) {
    Extended x;
    x.negative_ = negative;
    x.exponent_ = exponent;
    x.significand_ = significand;
    return x;
  }
  /// `d` exactly; a NaN keeps its sign and payload and is made quiet.
  static Extended FromDouble(double d);

  /// Each rounded once to the nearest extended value, ties to even.
  friend Extended operator+(const Extended& a, const Extended& b);
  friend Extended operator-(const Extended& a, const Extended& b);
  friend Extended operator*(const Extended& a, const Extended& b);
  friend Extended operator/(const Extended& a, const Extended& b);
  /// The sign changed, also for zeros and NaNs.
  constexpr Extended operator-() const { return FromBits(!negative_, exponent_, significand_); }
  /// The sign cleared.
  constexpr Extended Abs() const { return FromBits(false, exponent_, significand_); }

  /// The nearest integer, ties to even, as an extended value; the sign stays
  /// (-0.4 gives -0). Infinities stay, a NaN is made quiet.
  Extended RoundToInteger() const;
  /// The nearest double, ties to even (subnormal doubles included, infinity
  /// beyond the double range); a NaN keeps its sign and the top of its payload.
  double ToDouble() const;

  constexpr bool negative() const { return negative_; }
  constexpr std::uint16_t exponent() const { return exponent_; }
  constexpr std::uint64_t significand() const { return significand_; }
  constexpr bool IsZero() const { return exponent_ == 0 && significand_ == 0; }
  constexpr bool IsNaN() const {
    return exponent_ == kSpecialExponent && significand_ != kIntegerBit;
  }
  constexpr bool IsInfinite() const {
    return exponent_ == kSpecialExponent && significand_ == kIntegerBit;
  }
  /// The power of two of the significand's last bit for a finite value: the
  /// value is significand() x 2^LastBitExponent().
  constexpr int LastBitExponent() const { return (exponent_ == 0 ? 1 : exponent_) - kBias - 63; }

  /// Same encoding: +0 and -0 differ, a NaN equals an identical NaN.
  friend constexpr bool operator==(const Extended&, const Extended&) = default;

 private:
  bool negative_ = false;
  std::uint16_t exponent_ = 0;
  std::uint64_t significand_ = 0;
};

}  // namespace brumalog::base

#endif  // BRUMALOG_BASE_EXTENDED_H_
