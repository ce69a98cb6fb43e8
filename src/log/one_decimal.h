// The one-decimal rendering of the log's real numbers, digit for digit as the
// existing files have it.
#ifndef BRUMALOG_LOG_ONE_DECIMAL_H_
#define BRUMALOG_LOG_ONE_DECIMAL_H_

#include <string>

#include "base/extended.h"

namespace brumalog::log {

/// Celsius of a Fahrenheit value: ((x - 32) * 5) / 9, each of the three
/// operations rounded to nearest (ties to even) in the extended format.
base::Extended FahrenheitToCelsius(double x);

/// One-decimal text of `v`, always with "." as decimal separator:
/// 1. |v| is rounded to 21 significant digits (to nearest, ties to even, on
///    its exact binary value), then to 17: up when the 18th digit is 5 or
///    more, or when all 21 digits are present (the 21st is not 0) and the
///    18th to 20th are 4, 9, 8-or-9.
/// 2. That number is rounded to one decimal, halves away from zero.
/// 3. "-" for negative v (also "-0.0" when it rounds to zero), none for +0 or
///    -0; integer digits without leading zeros ("0" below 1), ".", one digit.
/// 4. When the 17-digit number is 1e17 or more: 15 significant digits
///    (rounded as in 1 with 15 for 17), "." after the first unless no digit
///    follows, trailing zeros dropped, "E" and the exponent ("1.5E17",
///    "2E20", "-1.25E18").
/// Infinities and NaN give "INF", "-INF" and "NAN". Never fails; works on the
/// stack and allocates only the returned text (short texts not even that).
std::string OneDecimal(const base::Extended& v);

}  // namespace brumalog::log

#endif  // BRUMALOG_LOG_ONE_DECIMAL_H_
