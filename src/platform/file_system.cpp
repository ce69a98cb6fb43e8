#include "platform/file_system.h"

namespace brumalog::platform {

std::size_t FirstLineLength(std::string_view content) {
  std::size_t end = content.find_first_of(std::string_view("\r\n\x1a", 3));
  return end == std::string_view::npos ? content.size() : end;
}

}  // namespace brumalog::platform
