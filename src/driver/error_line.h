// Texts on standard error: the lines the program says outside the failure
// report, and how any outside text there is shown, the report's included.
#ifndef BRUMALOG_DRIVER_ERROR_LINE_H_
#define BRUMALOG_DRIVER_ERROR_LINE_H_

#include <string>
#include <string_view>

namespace brumalog::driver {

/// `c` as standard error shows it: a control byte (below 32, and 127) becomes
/// '?', any other byte stays. Async-signal-safe.
constexpr char ShownByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F ? '?' : c;
}

/// `text` made one line for standard error: every byte as ShownByte shows it,
/// then "\n" ends it. Texts that come from a file, the network or the sensor
/// can then neither break the line nor move the cursor of a terminal that
/// shows standard error.
std::string ErrorLine(std::string_view text);

}  // namespace brumalog::driver

#endif  // BRUMALOG_DRIVER_ERROR_LINE_H_
