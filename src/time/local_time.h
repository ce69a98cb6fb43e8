// French local time of a sensor time stamp, with the fixed summer and winter
// rule, and the date-time value with its pattern formatting.
#ifndef BRUMALOG_TIME_LOCAL_TIME_H_
#define BRUMALOG_TIME_LOCAL_TIME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/extended.h"

namespace brumalog::time {

/// Days from 30 December 1899 to 1 January 1970.
inline constexpr int DAYSBEFOREUNIXEPOCH = 25569;
/// Seconds per day used by the conversion; slightly above 86400 on purpose:
/// the extended value nearest to 86400.00000001.
inline constexpr base::Extended SECONDSPERDAY =
    base::Extended::FromBits(false, 0x400f, 0xa8c000000015798f);
/// The day quotient is rounded to a multiple of this many days (the extended
/// value nearest to 0.000001)...
inline constexpr base::Extended kRoundingStep =
    base::Extended::FromBits(false, 0x3feb, 0x8637bd05af6c69b6);
/// ...and this many days (86.4 ms) are added after the rounding.
inline constexpr base::Extended kRoundingBias = kRoundingStep;
/// Offsets added to a UTC stamp in winter and in summer.
inline constexpr int32_t kWinterOffset = 3600;
inline constexpr int32_t kSummerOffset = 7200;

/// Month key of the weekday count, indexed by the month 1 to 12.
/// Throws RangeFailure for any other index.
std::uint8_t TMOIS(int MOIS);

/// True when the UTC date JOUR/MOIS/AN lies in winter time (UTC+1): from
/// 1 January to the Saturday before the last Sunday of March and from the last
/// Sunday of October to 31 December, for every year (the true day of the week
/// is used; for 2000 to 2099 it is the TMOIS count). Throws RangeFailure when
/// MOIS is outside 1 to 12.
bool HEUREHIVER(std::uint16_t JOUR, std::uint16_t MOIS, std::uint16_t AN);

/// Date-time value of a stamp: days since 30 December 1899 00:00, computed in
/// extended precision as TS / SECONDSPERDAY rounded to a multiple of
/// kRoundingStep (ties to even), + DAYSBEFOREUNIXEPOCH + kRoundingBias, then
/// stored as a double. Lies 42 to 130 ms after the instant TS. Never fails.
double DateTimeValue(int32_t TS);

/// Calendar fields of a date-time value, as the pattern formatting shows them.
struct DateTimeFields {
  int year, month, day;      // proleptic Gregorian
  int hour, minute, second;  // 0-23, 0-59, 0-59
};

/// Splits a date-time value: milliseconds of the day are
/// trunc(value * 86400000 + 0.5) mod 86400000 (the remaining milliseconds
/// dropped, not carried), the day is trunc(value + 1/172800000).
/// Throws RangeFailure for a value outside [0, 2958466), i.e. outside the
/// years 1899 to 9999 (no time stamp gives one).
DateTimeFields DecodeDateTime(double value);

/// Formats a date-time value by `pattern`: "dd" day, "mm" month, "yyyy" year,
/// "yy" last two digits of the year, "hh" hours, "nn" minutes, "ss" seconds
/// (each two digits with a leading zero, the year four), "/" writes
/// `date_sep`, ":" writes `time_sep`; every other character is copied.
/// Throws RangeFailure as DecodeDateTime.
std::string FormatDateTime(double value, std::string_view pattern, char date_sep, char time_sep);

/// The local date-time value of a stamp: the UTC date of DateTimeValue(TS)
/// chooses the offset by HEUREHIVER, and the value of TS + offset is returned.
/// Throws IntegerOverflow when TS + offset exceeds 2147483647 (TS from
/// 2147480048 on).
double LocalDateTimeValue(int32_t TS);

/// The local date-time text "dd/mm/yyyy hh:nn:ss" of a stamp (19 characters),
/// with the given separators. Throws IntegerOverflow as LocalDateTimeValue.
std::string TS_TO_DATEHEURE(int32_t TS, char date_sep, char time_sep);

/// The same with the regional separators in use
/// (platform::CurrentRegionalSeparators).
std::string TS_TO_DATEHEURE(int32_t TS);

}  // namespace brumalog::time

#endif  // BRUMALOG_TIME_LOCAL_TIME_H_
