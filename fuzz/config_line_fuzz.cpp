// The configuration file's first line on any content: it ends at the first
// CR, LF or byte 26, or runs to the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  std::size_t length = brumalog::platform::FirstLineLength(content);
  std::size_t expected = 0;
  while (expected < size && data[expected] != '\r' && data[expected] != '\n' &&
         data[expected] != 26)
    ++expected;
  FUZZ_CHECK(length == expected);
  return 0;
}
