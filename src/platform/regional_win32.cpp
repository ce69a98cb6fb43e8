#include "platform/regional.h"

#include <windows.h>

namespace brumalog::platform {

namespace {

// The first character of a locale item of at most three characters, when it
// is one printable ASCII character; `fallback` otherwise (the item cannot be
// read, is longer, or would not stand as one byte of the text).
char FirstCharacterOf(LCTYPE item, char fallback) {
  wchar_t value[4] = {};
  // Room for three characters and the terminator: a longer item fails here.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, value, 4) <= 1) return fallback;
  wchar_t c = value[0];
  return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : fallback;
}

}  // namespace

RegionalSeparators LoadRegionalSeparators() {
  SetRegionalSeparators(FirstCharacterOf(LOCALE_SDATE, '/'), FirstCharacterOf(LOCALE_STIME, ':'));
  return CurrentRegionalSeparators();
}

}  // namespace brumalog::platform
