// What the system says an error number means.
#ifndef BRUMALOG_PLATFORM_ERROR_TEXT_H_
#define BRUMALOG_PLATFORM_ERROR_TEXT_H_

#include <string>

namespace brumalog::platform {

/// The system's text for errno value `err`, e.g. "Permission denied" for
/// EACCES; "Unknown error N" for a number it does not know. Never fails.
std::string ErrorText(int err);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_ERROR_TEXT_H_
