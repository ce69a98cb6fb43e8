#include "time/local_time.h"

#include "base/failure.h"
#include "platform/regional.h"

namespace brumalog::time {

namespace {

constexpr std::uint8_t kMonthKeys[13] = {0, 1, 4, 4, 0, 2, 5, 0, 3, 6, 1, 4, 6};

constexpr std::int64_t kMsPerDay = 86400000;
// Last day that still has a four-digit year: 31 December 9999.
constexpr std::int64_t kLastDay = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date (March-based eras).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil.
constexpr void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// 0 for Sunday up to 6 for Saturday; 1970-01-01 was a Thursday. Counted
// from the first of the month so that any day number, even 0 or one past the
// month's end, gives the weekday the count would give.
int TrueWeekday(int year, int month, int day) {
  const std::int64_t first = DaysFromCivil(year, static_cast<unsigned>(month), 1);
  const std::int64_t days = first + (day - 1);
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

void PutTwo(std::string& out, int n) {
  out.push_back(static_cast<char>('0' + n / 10 % 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

}  // namespace

std::uint8_t TMOIS(int MOIS) {
  if (MOIS < 1 || MOIS > 12) throw RangeFailure();
  return kMonthKeys[MOIS];
}

bool HEUREHIVER(std::uint16_t JOUR, std::uint16_t MOIS, std::uint16_t AN) {
  const std::uint8_t key = TMOIS(MOIS);
  int num;
  if (AN >= 2000 && AN <= 2099) {
    const int yy = AN - 2000;
    num = (key + JOUR + yy + yy / 4 + 5) % 7;
  } else {
    // The key count is only right within 2000-2099 (its leap-year term
    // ignores centuries and goes negative before 2000), so other years, such
    // as the January 1970 of a sensor whose clock is not yet set, use the
    // calendar's own weekday.
    num = TrueWeekday(AN, MOIS, JOUR);
  }
  bool hiv = MOIS <= 3 || MOIS >= 11;
  const int from_25 = static_cast<int>(JOUR) - 25;
  if (MOIS == 3 && from_25 >= num) hiv = false;
  if (MOIS == 10 && from_25 >= num) hiv = true;
  return hiv;
}

double DateTimeValue(int32_t TS) {
  // Each step is rounded once in the extended format, as the stored digits
  // require.
  using base::Extended;
  const Extended days = Extended(TS) / SECONDSPERDAY;
  const Extended steps = (days / kRoundingStep).RoundToInteger();
  Extended value = steps * kRoundingStep;
  value = value + Extended(DAYSBEFOREUNIXEPOCH);
  value = value + kRoundingBias;
  return value.ToDouble();
}

DateTimeFields DecodeDateTime(double value) {
  if (!(value >= 0.0)) throw RangeFailure();
  const double day_value = value + 1.0 / 172800000.0;
  if (!(day_value < static_cast<double>(kLastDay + 1))) throw RangeFailure();
  const std::int64_t day_number = static_cast<std::int64_t>(day_value);

  const double product = value * static_cast<double>(kMsPerDay);
  const std::int64_t ms = static_cast<std::int64_t>(product + 0.5) % kMsPerDay;

  DateTimeFields f;
  CivilFromDays(day_number - DAYSBEFOREUNIXEPOCH, f.year, f.month, f.day);
  f.hour = static_cast<int>(ms / 3600000);
  f.minute = static_cast<int>(ms % 3600000 / 60000);
  f.second = static_cast<int>(ms % 60000 / 1000);
  return f;
}

std::string FormatDateTime(double value, std::string_view pattern, char date_sep, char time_sep) {
  const DateTimeFields f = DecodeDateTime(value);
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    const std::string_view rest = pattern.substr(i);
    if (rest.starts_with("yyyy")) {
      PutTwo(out, f.year / 100);
      PutTwo(out, f.year % 100);
      i += 4;
    } else if (rest.starts_with("yy")) {
      PutTwo(out, f.year % 100);
      i += 2;
    } else if (rest.starts_with("dd")) {
      PutTwo(out, f.day);
      i += 2;
    } else if (rest.starts_with("mm")) {
      PutTwo(out, f.month);
      i += 2;
    } else if (rest.starts_with("hh")) {
      PutTwo(out, f.hour);
      i += 2;
    } else if (rest.starts_with("nn")) {
      PutTwo(out, f.minute);
      i += 2;
    } else if (rest.starts_with("ss")) {
      PutTwo(out, f.second);
      i += 2;
    } else {
      const char c = pattern[i];
      out.push_back(c == '/' ? date_sep : c == ':' ? time_sep : c);
      i += 1;
    }
  }
  return out;
}

double LocalDateTimeValue(int32_t TS) {
  const DateTimeFields utc = DecodeDateTime(DateTimeValue(TS));
  // Every stamp decodes to a year from 1901 to 2038, so the fields fit.
  const bool hiv =
      HEUREHIVER(static_cast<std::uint16_t>(utc.day), static_cast<std::uint16_t>(utc.month),
                 static_cast<std::uint16_t>(utc.year));
  int32_t local;
  if (__builtin_add_overflow(TS, hiv ? kWinterOffset : kSummerOffset, &local))
    throw IntegerOverflow();
  return DateTimeValue(local);
}

std::string TS_TO_DATEHEURE(int32_t TS, char date_sep, char time_sep) {
  return FormatDateTime(LocalDateTimeValue(TS), "dd/mm/yyyy hh:nn:ss", date_sep, time_sep);
}

std::string TS_TO_DATEHEURE(int32_t TS) {
  const platform::RegionalSeparators sep = platform::CurrentRegionalSeparators();
  return TS_TO_DATEHEURE(TS, sep.date, sep.time);
}

}  // namespace brumalog::time
