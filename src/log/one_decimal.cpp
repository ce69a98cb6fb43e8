#include "log/one_decimal.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace brumalog::log {

namespace {

// Significant digits of a positive value: value = 0.d[0]d[1]...d[n-1] x 10^exp,
// d[0] != 0, no trailing zeros.
struct Digits {
  std::uint8_t d[24];
  int n;
  int exp;
};

// Enough 32-bit limbs for any finite extended integer (below 2^16384), and
// for m x 5^j with j <= 74.
constexpr int kLimbs = 16384 / 32 + 2;
// Enough decimal places for that integer (4933) and a 74-bit fraction.
constexpr int kMaxDigits = 5000;

// The exact decimal expansion of a positive finite m x 2^k, cut to its first
// 22 significant digits; `sticky` tells whether any non-zero digit follows.
struct Exact {
  std::uint8_t d[22];
  int n;
  int exp;
  bool sticky;
};

// The digits of the integer are `reversed[count - 1]` (its leading digit, not
// 0) down to `reversed[0]`; `int_digits` of them lie before the decimal point.
void KeepDigits(const char* reversed, int count, int int_digits, Exact& out) {
  out.exp = int_digits;
  out.n = 0;
  out.sticky = false;
  for (int i = count - 1; i >= 0; --i) {
    if (out.n < 22)
      out.d[out.n++] = static_cast<std::uint8_t>(reversed[i]);
    else if (reversed[i] != 0)
      out.sticky = true;
  }
  while (out.n > 0 && out.d[out.n - 1] == 0) --out.n;
}

// Multiplies the integer in limb[0..top) by `factor` (below 2^32).
void MultiplyLimbs(std::uint32_t* limb, int& top, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < top; ++i) {
    const std::uint64_t cur = static_cast<std::uint64_t>(limb[i]) * factor + carry;
    limb[i] = static_cast<std::uint32_t>(cur);
    carry = cur >> 32;
  }
  if (carry != 0) limb[top++] = static_cast<std::uint32_t>(carry);
}

// v = m x 2^k with |v| >= 2^-10, so k >= -74. An integer (k >= 0) is m << k;
// otherwise v = (m x 5^-k) / 10^-k: the digits of that integer with the
// decimal point -k places from the right.
void ExactDecimal(const base::Extended& v, Exact& out) {
  const std::uint64_t m = v.significand();
  const int k = v.LastBitExponent();
  std::uint32_t limb[kLimbs] = {};
  int top;
  if (k >= 0) {
    const int word = k / 32, bit = k % 32;
    limb[word] = static_cast<std::uint32_t>(m << bit);
    limb[word + 1] = static_cast<std::uint32_t>(bit == 0 ? m >> 32 : m >> (32 - bit));
    limb[word + 2] = bit == 0 ? 0 : static_cast<std::uint32_t>(m >> (64 - bit));
    top = word + 3;
  } else {
    limb[0] = static_cast<std::uint32_t>(m);
    limb[1] = static_cast<std::uint32_t>(m >> 32);
    top = 2;
    int fives = -k;
    for (; fives >= 13; fives -= 13) MultiplyLimbs(limb, top, 1220703125u);  // 5^13
    std::uint32_t rest = 1;
    while (fives-- > 0) rest *= 5;
    MultiplyLimbs(limb, top, rest);
  }
  while (top > 0 && limb[top - 1] == 0) --top;
  // Decimal digits by repeated division by 1e9, nine at a time from the right.
  char reversed[kMaxDigits];
  int rcount = 0;
  while (top > 0) {
    std::uint64_t rem = 0;
    for (int i = top - 1; i >= 0; --i) {
      const std::uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    while (top > 0 && limb[top - 1] == 0) --top;
    for (int i = 0; i < 9; ++i) {
      reversed[rcount++] = static_cast<char>(rem % 10);
      rem /= 10;
    }
  }
  while (rcount > 1 && reversed[rcount - 1] == 0) --rcount;
  KeepDigits(reversed, rcount, k >= 0 ? rcount : rcount + k, out);
}

// Keeps the first `keep` digits of x, adding one to the last when `up`; a
// carry out of the first digit gives 1 and raises the exponent. Trailing
// zeros are dropped.
void Cut(Digits& x, int keep, bool up) {
  x.n = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && x.d[i] == 9) x.d[i--] = 0;
    if (i < 0) {
      x.d[0] = 1;
      x.n = 1;
      ++x.exp;
    } else {
      ++x.d[i];
    }
  }
  while (x.n > 1 && x.d[x.n - 1] == 0) --x.n;
}

Digits RoundTo21(const Exact& e) {
  Digits x;
  std::memcpy(x.d, e.d, sizeof e.d);
  x.n = e.n;
  x.exp = e.exp;
  if (e.n <= 21) return x;
  // Digit 22 exists and is non-zero (trailing zeros are trimmed): a tie only
  // when it is 5 and nothing follows.
  const std::uint8_t next = e.d[21];
  const bool beyond = e.sticky;
  Cut(x, 21, next > 5 || (next == 5 && (beyond || (e.d[20] % 2 == 1))));
  return x;
}

// From the 21-digit form to `keep` (17 or 15) digits.
Digits Reduce(const Digits& r21, int keep) {
  Digits x = r21;
  if (x.n <= keep) return x;
  const bool all21 = r21.n == 21;
  const std::uint8_t* d = r21.d;
  Cut(x, keep, d[keep] >= 5 || (all21 && d[keep] == 4 && d[keep + 1] == 9 && d[keep + 2] >= 8));
  return x;
}

std::uint8_t DigitAt(const Digits& x, int i) { return i < x.n ? x.d[i] : 0; }

}  // namespace

base::Extended FahrenheitToCelsius(double x) {
  using base::Extended;
  const Extended shifted = Extended::FromDouble(x) - Extended(32);
  const Extended times5 = shifted * Extended(5);
  return times5 / Extended(9);
}

std::string OneDecimal(const base::Extended& v) {
  if (v.IsNaN()) return "NAN";
  const bool negative = v.negative() && !v.IsZero();
  if (v.IsInfinite()) return negative ? "-INF" : "INF";
  const base::Extended a = v.Abs();
  // Below 2^-10 even the 17-digit rounding stays below 0.05.
  if (a.exponent() < base::Extended::kBias - 10) return negative ? "-0.0" : "0.0";

  Exact exact;
  ExactDecimal(a, exact);
  const Digits r21 = RoundTo21(exact);
  const Digits r17 = Reduce(r21, 17);

  char out[40];
  int len = 0;
  if (negative) out[len++] = '-';

  if (r17.exp >= 18) {
    const Digits r15 = Reduce(r21, 15);
    out[len++] = static_cast<char>('0' + r15.d[0]);
    if (r15.n > 1) {
      out[len++] = '.';
      for (int i = 1; i < r15.n; ++i) out[len++] = static_cast<char>('0' + r15.d[i]);
    }
    out[len++] = 'E';
    const auto res = std::to_chars(out + len, out + sizeof out, r15.exp - 1);
    len = static_cast<int>(res.ptr - out);
    return std::string(out, static_cast<std::size_t>(len));
  }

  // Tenths: the digits down to the first decimal place, as an integer of up
  // to 19 digits (E <= 17), plus a carry when the next digit is 5 or more.
  const int kept = r17.exp + 1;
  std::uint64_t tenths = 0;
  for (int i = 0; i < kept; ++i) tenths = tenths * 10 + DigitAt(r17, i);
  const std::uint8_t dropped = kept >= 0 ? DigitAt(r17, kept) : 0;
  if (dropped >= 5) ++tenths;

  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, tenths / 10);
  for (char* p = digits; p < res.ptr; ++p) out[len++] = *p;
  out[len++] = '.';
  out[len++] = static_cast<char>('0' + tenths % 10);
  return std::string(out, static_cast<std::size_t>(len));
}

}  // namespace brumalog::log
