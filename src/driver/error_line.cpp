#include "driver/error_line.h"

namespace brumalog::driver {

std::string ErrorLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  for (unsigned char c : text) line += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  line += '\n';
  return line;
}

}  // namespace brumalog::driver
