// Time measured by the tests, on the monotonic clock.
#ifndef BRUMALOG_TESTS_SUPPORT_SECONDS_SINCE_H_
#define BRUMALOG_TESTS_SUPPORT_SECONDS_SINCE_H_

#include <chrono>

namespace brumalog::testing {

/// Seconds from `start` to now.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_SECONDS_SINCE_H_
