#include "log/one_decimal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace brumalog::log {

namespace {

// Significant digits of a positive value: value = 0.d[0]d[1]...d[n-1] x 10^exp,
// d[0] != 0, no trailing zeros.
struct Digits {
  std::uint8_t d[24];
  int n;
  int exp;
};

// Enough 32-bit limbs for any finite long double integer (below 2^16384).
constexpr int kLimbs = 16384 / 32 + 2;
// Enough decimal places for that integer (4933) and a 64-bit fraction.
constexpr int kMaxDigits = 5000;

// The exact decimal expansion of a positive finite m x 2^k, cut to its first
// 22 significant digits; `sticky` tells whether any non-zero digit follows.
struct Exact {
  std::uint8_t d[22];
  int n;
  int exp;
  bool sticky;
};

void KeepDigits(const char* all, int count, int int_digits, Exact& out) {
  int first = 0;
  while (first < count && all[first] == 0) ++first;
  out.exp = int_digits - first;
  out.n = 0;
  out.sticky = false;
  for (int i = first; i < count; ++i) {
    if (out.n < 22)
      out.d[out.n++] = static_cast<std::uint8_t>(all[i]);
    else if (all[i] != 0)
      out.sticky = true;
  }
  while (out.n > 0 && out.d[out.n - 1] == 0) --out.n;
}

// |v| >= 1e-3 here, so a fraction needs at most 64 + 10 binary places.
void ExactDecimal(long double v, Exact& out) {
  int e2;
  const long double f = frexpl(v, &e2);
  const std::uint64_t m = static_cast<std::uint64_t>(ldexpl(f, 64));
  const int k = e2 - 64;
  char all[kMaxDigits];
  int count = 0;
  if (k >= 0) {
    // An integer: m << k, turned into decimal by repeated division by 1e9.
    std::uint32_t limb[kLimbs] = {};
    const int word = k / 32, bit = k % 32;
    const unsigned __int128 shifted = static_cast<unsigned __int128>(m) << bit;
    limb[word] = static_cast<std::uint32_t>(shifted);
    limb[word + 1] = static_cast<std::uint32_t>(shifted >> 32);
    limb[word + 2] = static_cast<std::uint32_t>(shifted >> 64);
    int top = word + 3;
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
    for (int i = rcount - 1; i >= 0; --i) all[count++] = reversed[i];
    KeepDigits(all, count, count, out);
    return;
  }
  const int j = -k;
  std::uint64_t int_part = 0;
  unsigned __int128 frac = m;
  if (j < 64) {
    int_part = m >> j;
    frac = m & ((std::uint64_t{1} << j) - 1);
  }
  char text[24];
  const auto res = std::to_chars(text, text + sizeof text, int_part);
  const int int_digits = int_part == 0 ? 0 : static_cast<int>(res.ptr - text);
  for (int i = 0; i < int_digits; ++i) all[count++] = static_cast<char>(text[i] - '0');
  // A fraction of j binary places has exactly j decimal places.
  const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << j) - 1;
  for (int i = 0; i < j; ++i) {
    frac *= 10;
    all[count++] = static_cast<char>(frac >> j);
    frac &= mask;
  }
  KeepDigits(all, count, int_digits, out);
}

// Adds one to the last of the first `keep` digits; a carry out of the first
// digit gives 1 and raises the exponent.
void RoundUp(Digits& x, int keep) {
  x.n = keep;
  int i = keep - 1;
  while (i >= 0 && x.d[i] == 9) x.d[i--] = 0;
  if (i < 0) {
    x.d[0] = 1;
    x.n = 1;
    ++x.exp;
  } else {
    ++x.d[i];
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
  const bool up = next > 5 || (next == 5 && (beyond || (e.d[20] % 2 == 1)));
  x.n = 21;
  if (up)
    RoundUp(x, 21);
  else
    while (x.n > 1 && x.d[x.n - 1] == 0) --x.n;
  return x;
}

// From the 21-digit form to `keep` (17 or 15) digits.
Digits Reduce(const Digits& r21, int keep) {
  Digits x = r21;
  if (x.n <= keep) return x;
  const bool all21 = r21.n == 21;
  const std::uint8_t* d = r21.d;
  const bool up = d[keep] >= 5 || (all21 && d[keep] == 4 && d[keep + 1] == 9 && d[keep + 2] >= 8);
  if (up) {
    RoundUp(x, keep);
  } else {
    x.n = keep;
    while (x.n > 1 && x.d[x.n - 1] == 0) --x.n;
  }
  return x;
}

std::uint8_t DigitAt(const Digits& x, int i) { return i < x.n ? x.d[i] : 0; }

}  // namespace

long double FahrenheitToCelsius(double x) {
  const long double shifted = static_cast<long double>(x) - 32.0L;
  const long double times5 = shifted * 5.0L;
  return times5 / 9.0L;
}

std::string OneDecimal(long double v) {
  if (std::isnan(v)) return "NAN";
  const bool negative = std::signbit(v) && v != 0.0L;
  if (std::isinf(v)) return negative ? "-INF" : "INF";
  const long double a = fabsl(v);
  // Below 0.001 even the 17-digit rounding stays below 0.05.
  if (a < 1e-3L) return negative ? "-0.0" : "0.0";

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
