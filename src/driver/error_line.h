// The lines the program says on standard error outside the failure report.
#ifndef BRUMALOG_DRIVER_ERROR_LINE_H_
#define BRUMALOG_DRIVER_ERROR_LINE_H_

#include <string>
#include <string_view>

namespace brumalog::driver {

/// `text` made one line for standard error: every control byte (below 32,
/// and 127) becomes '?', then "\n" ends it. Texts that come from a file, the
/// network or the sensor can then neither break the line nor move the cursor
/// of a terminal that shows standard error. Other bytes stay as they are.
std::string ErrorLine(std::string_view text);

}  // namespace brumalog::driver

#endif  // BRUMALOG_DRIVER_ERROR_LINE_H_
