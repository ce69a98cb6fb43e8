#include <windows.h>

#include "platform/clock.h"

namespace brumalog::platform {

YearMonth LocalYearMonth() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth};
}

}  // namespace brumalog::platform
