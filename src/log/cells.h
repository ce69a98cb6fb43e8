// The cells of the monthly log: centring in 7 bytes and the cell of one
// member of the current-conditions record.
#ifndef BRUMALOG_LOG_CELLS_H_
#define BRUMALOG_LOG_CELLS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sensor/value_kind.h"

namespace brumalog::log {

/// The cell of a null member: blank, four hyphens, blank (6 bytes, not centred).
inline constexpr std::string_view kNullCell = " ---- ";

/// Centres `CH` in 7 bytes: (7 - L + 1) / 2 blanks on the left and
/// (7 - L) / 2 on the right for a length L below 7 (seven blanks for an empty
/// text); a text of 7 to 255 bytes is returned unchanged, never cut.
/// Throws RangeFailure when `CH` is longer than 255 bytes.
std::string COMPLCHAMP(std::string_view CH);

/// Access to the value of one record member. Only the read that the cell
/// needs is called, at most once.
class MemberValue {
 public:
  virtual ~MemberValue() = default;
  /// The number as a double (an integer converted to the nearest double).
  virtual double ReadFloat() const = 0;
  /// The number as a signed 32-bit integer (the low 32 bits of an integer, a
  /// float rounded to nearest, ties to even). May throw, e.g.
  /// InvalidFloatOperation for a float beyond the 64-bit integer range.
  virtual int32_t ReadInteger() const = 0;
  /// The string value, already narrowed to the system code page.
  virtual std::string ReadText() const = 0;
};

/// The text of a number cell of catalogue kind `UNITE`, centred:
///  'F': OneDecimal(FahrenheitToCelsius(ReadFloat()));
///  'R': OneDecimal(ReadFloat());
///  'I': decimal digits of ReadInteger(), "-" when negative;
///  'T': the local date of the Unix stamp ReadInteger() (the conversion of
///       TS_TO_DATEHEURE, offset included) as "ddmmyy".
/// Any other letter: no cell, and nothing is read.
/// Propagates the failures of the reads; for 'T' throws IntegerOverflow for a
/// stamp from 2147480048 on.
std::optional<std::string> NumberCell(char UNITE, const MemberValue& value);

/// The cell of the record member named `CLE` (narrowed) whose value has kind
/// `TYP`: null gives kNullCell; a string its centred text (RangeFailure above
/// 255 bytes); a number the NumberCell of its catalogue row, or no cell when
/// no row has that name; a boolean, list, object or any other kind no cell.
std::optional<std::string> MemberCell(std::string_view CLE, int TYP, const MemberValue& value);

}  // namespace brumalog::log

#endif  // BRUMALOG_LOG_CELLS_H_
