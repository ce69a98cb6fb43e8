/*
 * Maps text byte for byte, so one reservation, newline included, covers the line.
 */
#include "driver/error_line.h"

namespace brumalog::driver {

std::string ErrorLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  for (char c : text) line += ShownByte(c);
  line += '\n';
  return line;
}

}  // namespace brumalog::driver
