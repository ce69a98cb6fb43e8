// The computer's clock.
#ifndef BRUMALOG_PLATFORM_CLOCK_H_
#define BRUMALOG_PLATFORM_CLOCK_H_

namespace brumalog::platform {

/// A month of the local calendar.
struct YearMonth {
  int year;   ///< four digits
  int month;  ///< 1 to 12
};

/// The year and month of the computer's local date and time, now.
YearMonth LocalYearMonth();

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_CLOCK_H_
