#include "platform/regional.h"

#include <cstring>

namespace brumalog::platform {

namespace {
// Process-wide: set once at start, read by every conversion of the run.
RegionalSeparators g_separators;
}  // namespace

char SeparatorFromFormat(const char* format, char fallback) {
  if (format == nullptr) return fallback;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      unsigned char c = static_cast<unsigned char>(*p);
      // Only a single printable ASCII byte can stand alone in the text; a
      // multi-byte character would be cut in half.
      return (c >= 0x20 && c < 0x7F) ? *p : fallback;
    }
    ++p;
    while (*p != '\0' && std::strchr("_-0^#", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == 'E' || *p == 'O') ++p;
    if (*p == '\0') break;
    ++p;
  }
  return fallback;
}

RegionalSeparators CurrentRegionalSeparators() { return g_separators; }

void SetRegionalSeparators(char date, char time) {
  g_separators.date = date;
  g_separators.time = time;
}

}  // namespace brumalog::platform
