// Where the running executable lives.
#ifndef BRUMALOG_PLATFORM_EXE_PATH_H_
#define BRUMALOG_PLATFORM_EXE_PATH_H_

#include <string>
#include <string_view>

namespace brumalog::platform {

/// The real, absolute path of the running executable (/proc/self/exe), of
/// any length. Throws InputOutputFailure when the system cannot tell it.
std::string ExecutablePath();

/// `path` cut after its last '/', which stays; "./" when it holds none. Only
/// '/' delimits: '\' and ':' are ordinary file-name characters here.
std::string DirectoryOf(std::string_view path);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_EXE_PATH_H_
