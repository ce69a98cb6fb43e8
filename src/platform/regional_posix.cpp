#include "platform/regional.h"

#include <langinfo.h>

#include <clocale>

namespace brumalog::platform {

RegionalSeparators LoadRegionalSeparators() {
  RegionalSeparators found;
  // Without a locale from the environment nl_langinfo would describe "C",
  // which is not the user's choice: keep the defaults then.
  if (std::setlocale(LC_TIME, "") != nullptr) {
    found.date = SeparatorFromFormat(nl_langinfo(D_FMT), '/');
    found.time = SeparatorFromFormat(nl_langinfo(T_FMT), ':');
  }
  SetRegionalSeparators(found.date, found.time);
  return found;
}

}  // namespace brumalog::platform
