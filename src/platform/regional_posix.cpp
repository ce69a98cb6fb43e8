#include "platform/regional.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace brumalog::platform {

namespace {

// The locale that setlocale(LC_TIME, "") takes from the environment: the
// first of LC_ALL, LC_TIME and LANG that is set and not empty, else "C".
const char* TimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

RegionalSeparators LoadRegionalSeparators() {
  RegionalSeparators found;
  // The C library's own locale (cron's, without LANG) has the defaults and
  // no file: no need to set it.
  const char* name = TimeLocaleName();
  if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
    SetRegionalSeparators(found.date, found.time);
    return found;
  }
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
