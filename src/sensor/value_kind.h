// The kind codes of the values of a sensor document.
#ifndef BRUMALOG_SENSOR_VALUE_KIND_H_
#define BRUMALOG_SENSOR_VALUE_KIND_H_

namespace brumalog::sensor {

/// Kind code of a value (TYP), as the member walk reports it; 0 (unknown)
/// never occurs.
inline constexpr int kKindNumber = 1;
inline constexpr int kKindString = 2;
inline constexpr int kKindBoolean = 3;
inline constexpr int kKindNull = 4;
inline constexpr int kKindList = 5;
inline constexpr int kKindObject = 6;

}  // namespace brumalog::sensor

#endif  // BRUMALOG_SENSOR_VALUE_KIND_H_
