/*
 * Takes the month from localtime_r, whose tm_year counts from 1900 and tm_mon from 0.
 */
#include "platform/clock.h"

#include <ctime>

namespace brumalog::platform {

YearMonth LocalYearMonth() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1};
}

}  // namespace brumalog::platform
