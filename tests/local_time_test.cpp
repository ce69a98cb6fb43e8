#include "time/local_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "base/failure.h"
#include "platform/regional.h"
#include "support/expect_failure.h"

namespace brumalog::time {
namespace {

using testing::ExpectFailure;

struct StampRow {
  int32_t ts;
  const char* text;  // nullptr: arithmetic overflow
};

const StampRow kStampRows[] = {
    {1705320000, "15/01/2024 13:00:00"},  // winter
    {1720958400, "14/07/2024 14:00:00"},  // summer
    {1711843199, "31/03/2024 00:59:59"},  // Saturday before the last Sunday of March
    {1711843200, "31/03/2024 02:00:00"},  // last Sunday of March, 00:00 UTC
    {1711846800, "31/03/2024 03:00:00"},
    {1729987199, "27/10/2024 01:59:59"},  // Saturday before the last Sunday of October
    {1729987200, "27/10/2024 01:00:00"},  // last Sunday of October, 00:00 UTC
    {1729990800, "27/10/2024 02:00:00"},
    {1704065400, "01/01/2024 00:30:00"},  // new year by the offset
    {1709163000, "29/02/2024 00:30:00"},  // leap day by the offset
    {1719786600, "01/07/2024 00:30:00"},  // new month in summer
    {946684800, "01/01/2000 01:00:00"},
    {954028799, "26/03/2000 00:59:59"},
    {954028800, "26/03/2000 02:00:00"},
    {2147480047, "19/01/2038 03:14:07"},  // last stamp that converts
    {2147480048, nullptr},
    {2147483647, nullptr},
    // Before 2000: a sensor whose clock is not yet set counts from 1970.
    {0, "01/01/1970 01:00:00"},
    {59, "01/01/1970 01:00:59"},
    {-1, "01/01/1970 00:59:59"},
    {7516799, "29/03/1970 00:59:59"},   // Saturday 1970-03-28 23:59:59 UTC
    {7516800, "29/03/1970 02:00:00"},   // last Sunday of March 1970
    {-5788801, "26/10/1969 01:59:59"},  // Saturday 1969-10-25 23:59:59 UTC
    {-5788800, "26/10/1969 01:00:00"},  // last Sunday of October 1969
    {-2147483648, "13/12/1901 21:45:52"},
};

TEST(TsToDateHeure, TableOfStamps) {
  for (const StampRow& row : kStampRows) {
    SCOPED_TRACE(row.ts);
    if (row.text == nullptr) {
      ExpectFailure([&] { TS_TO_DATEHEURE(row.ts, '/', ':'); }, "IntegerOverflow",
                    "Arithmetic overflow");
    } else {
      EXPECT_EQ(TS_TO_DATEHEURE(row.ts, '/', ':'), row.text);
    }
  }
}

TEST(TsToDateHeure, UsesTheSeparatorsInUse) {
  platform::SetRegionalSeparators('.', ':');
  EXPECT_EQ(TS_TO_DATEHEURE(1705320000), "15.01.2024 13:00:00");
  platform::SetRegionalSeparators('-', '.');
  EXPECT_EQ(TS_TO_DATEHEURE(1711843200), "31-03-2024 02.00.00");
  platform::SetRegionalSeparators('/', ':');
  EXPECT_EQ(TS_TO_DATEHEURE(1705320000), "15/01/2024 13:00:00");
}

// The civil local time of `ts` worked out with the standard calendar: winter
// time unless the UTC day lies from the last Sunday of March to the day before
// the last Sunday of October. nullopt when ts + offset leaves 32 bits.
std::optional<std::string> CivilLocalText(int32_t ts) {
  using namespace std::chrono;
  const sys_seconds t{seconds{ts}};
  const sys_days day = floor<days>(t);
  const year y = year_month_day{day}.year();
  const sys_days march{y / March / Sunday[last]};
  const sys_days october{y / October / Sunday[last]};
  const bool winter = day < march || day >= october;
  const long long local = static_cast<long long>(ts) + (winter ? 3600 : 7200);
  if (local > 2147483647LL) return std::nullopt;
  const sys_seconds lt{seconds{local}};
  const sys_days ld = floor<days>(lt);
  const year_month_day ymd{ld};
  const hh_mm_ss<seconds> hms{lt - ld};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02d:%02d:%02d", unsigned(ymd.day()),
                unsigned(ymd.month()), int(ymd.year()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return std::string(buf);
}

void ExpectCivil(int32_t ts) {
  const std::optional<std::string> expected = CivilLocalText(ts);
  if (expected) {
    ASSERT_EQ(TS_TO_DATEHEURE(ts, '/', ':'), *expected) << "TS = " << ts;
  } else {
    ASSERT_THROW(TS_TO_DATEHEURE(ts, '/', ':'), IntegerOverflow) << "TS = " << ts;
  }
}

TEST(TsToDateHeure, EveryChangeOfTime2000To2037) {
  using namespace std::chrono;
  for (int y = 2000; y <= 2037; ++y) {
    for (month m : {March, October}) {
      const sys_days sunday{year{y} / m / Sunday[last]};
      const long long midnight = sys_seconds{sunday}.time_since_epoch().count();
      // The switch at 00:00 UTC and the legal change at 01:00 UTC.
      for (long long at : {midnight, midnight + 3600}) {
        for (long long ts = at - 1; ts <= at + 1; ++ts) ExpectCivil(static_cast<int32_t>(ts));
      }
    }
  }
}

TEST(TsToDateHeure, StampsOnOddHalfRoundingSteps) {
  // ts = 27 (mod 54): the exact day fraction is an odd multiple of half a
  // rounding step. Every 73rd of them across the whole 32-bit range.
  long long first = -2147483648LL;
  while (((first % 54) + 54) % 54 != 27) ++first;
  for (long long ts = first; ts <= 2147483647LL; ts += 54LL * 73) {
    ExpectCivil(static_cast<int32_t>(ts));
  }
}

TEST(TsToDateHeure, MillionRandomStamps) {
  std::mt19937_64 rng(20240115);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 1000000; ++i) ExpectCivil(any(rng));
}

TEST(TsToDateHeure, January1970) {
  for (int32_t ts = -86400; ts < 31 * 86400; ts += 13) ExpectCivil(ts);
}

TEST(DateTimeValue, LiesFrom42To130MillisecondsAfterTheInstant) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 200000; ++i) {
    const int32_t ts = i < 2 ? (i == 0 ? INT32_MIN : INT32_MAX) : any(rng);
    using base::Extended;
    const double after =
        ((Extended::FromDouble(DateTimeValue(ts)) - Extended(25569)) * Extended(86400) -
         Extended(ts))
            .ToDouble();
    ASSERT_GE(after, 0.042) << ts;
    ASSERT_LE(after, 0.130) << ts;
  }
}

TEST(DateTimeValue, ConstantsAreTheNearestExtendedValues) {
  // One correctly rounded quotient of two exact integers is the value
  // nearest to the decimal.
  using base::Extended;
  EXPECT_EQ(SECONDSPERDAY, Extended(8640000000001) / Extended(100000000));
  EXPECT_EQ(kRoundingStep, Extended(1) / Extended(1000000));
  EXPECT_EQ(kRoundingBias, kRoundingStep);
}

TEST(HeureHiver, AgreesWithTheCalendarForEveryDay1901To2099) {
  using namespace std::chrono;
  for (sys_days d = sys_days{year{1901} / January / 1}; d <= sys_days{year{2099} / December / 31};
       d += days{1}) {
    const year_month_day ymd{d};
    const sys_days march{ymd.year() / March / Sunday[last]};
    const sys_days october{ymd.year() / October / Sunday[last]};
    const bool winter = d < march || d >= october;
    ASSERT_EQ(HEUREHIVER(static_cast<uint16_t>(unsigned(ymd.day())),
                         static_cast<uint16_t>(unsigned(ymd.month())),
                         static_cast<uint16_t>(int(ymd.year()))),
              winter)
        << int(ymd.year()) << "-" << unsigned(ymd.month()) << "-" << unsigned(ymd.day());
  }
}

TEST(HeureHiver, MonthOutsideTheTableIsARangeFailure) {
  for (uint16_t month : {0, 13, 65535}) {
    SCOPED_TRACE(month);
    ExpectFailure([&] { HEUREHIVER(1, month, 2024); }, "RangeFailure", "Range check error");
    ExpectFailure([&] { TMOIS(month); }, "RangeFailure", "Range check error");
  }
}

struct FormatRow {
  double value;
  const char* pattern;
  const char* text;
};

TEST(FormatDateTime, TableOfValues) {
  const FormatRow rows[] = {
      {0.0, "dd/mm/yyyy hh:nn:ss", "30/12/1899 00:00:00"},
      {2.0, "dd/mm/yyyy", "01/01/1900"},
      {60.0, "dd/mm/yyyy", "28/02/1900"},  // 1900 is no leap year
      {61.0, "dd/mm/yyyy", "01/03/1900"},
      {25569.0, "dd/mm/yyyy hh:nn:ss", "01/01/1970 00:00:00"},
      {45306.5, "ddmmyy", "150124"},
      {45306.5, "yy-yyyy hh.nn.ss!", "24-2024 12.00.00!"},
      {2958465.5, "dd/mm/yyyy hh:nn:ss", "31/12/9999 12:00:00"},
      // Milliseconds are dropped, not carried into the seconds...
      {45306.0 + 43200999.0 / 86400000.0, "hh:nn:ss", "12:00:00"},
      {45306.0 + 86399999.4 / 86400000.0, "dd/mm/yyyy hh:nn:ss", "15/01/2024 23:59:59"},
      // ...but the half millisecond rounds up, into the next day if it must.
      {45306.0 + 86399999.6 / 86400000.0, "dd/mm/yyyy hh:nn:ss", "16/01/2024 00:00:00"},
  };
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FormatDateTime(row.value, row.pattern, '/', ':'), row.text);
  }
}

TEST(FormatDateTime, ValuesOutsideTheYears1899To9999AreRangeFailures) {
  for (double value : {-1.0, -1e-9, 2958466.0, 1e300}) {
    SCOPED_TRACE(value);
    ExpectFailure([&] { FormatDateTime(value, "dd", '/', ':'); }, "RangeFailure",
                  "Range check error");
  }
}

}  // namespace
}  // namespace brumalog::time
