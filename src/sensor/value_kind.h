// The kinds of the values of a sensor document, and their codes.
#ifndef BRUMALOG_SENSOR_VALUE_KIND_H_
#define BRUMALOG_SENSOR_VALUE_KIND_H_

#include "base/failure.h"

namespace brumalog::sensor {

/// Value kinds, with the codes the program compares against. kUnknown never
/// occurs in a parsed tree.
enum class ValueKind : int {
  kUnknown = 0,
  kNumber = 1,
  kString = 2,
  kBoolean = 3,
  kNull = 4,
  kList = 5,
  kObject = 6
};

/// Kind code of a value (TYP), as the member walk reports it.
inline constexpr int kKindNumber = static_cast<int>(ValueKind::kNumber);
inline constexpr int kKindString = static_cast<int>(ValueKind::kString);
inline constexpr int kKindBoolean = static_cast<int>(ValueKind::kBoolean);
inline constexpr int kKindNull = static_cast<int>(ValueKind::kNull);
inline constexpr int kKindList = static_cast<int>(ValueKind::kList);
inline constexpr int kKindObject = static_cast<int>(ValueKind::kObject);

/// The code (TYP) of `kind`, 1 to 6. Throws RangeFailure for kUnknown or any
/// value outside the enumeration, which no code stands for.
inline int KindCode(ValueKind kind) {
  const int code = static_cast<int>(kind);
  if (code < kKindNumber || code > kKindObject) throw RangeFailure();
  return code;
}

}  // namespace brumalog::sensor

#endif  // BRUMALOG_SENSOR_VALUE_KIND_H_
