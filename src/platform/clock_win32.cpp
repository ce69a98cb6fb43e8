/*
 * Takes the month from GetLocalTime, whose fields need no offset.
 */
#include "platform/clock.h"

#include <windows.h>

namespace brumalog::platform {

YearMonth LocalYearMonth() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth};
}

}  // namespace brumalog::platform
