// Where the running executable lives.
#ifndef BRUMALOG_PLATFORM_EXE_PATH_H_
#define BRUMALOG_PLATFORM_EXE_PATH_H_

#include <string>
#include <string_view>

namespace brumalog::platform {

/// The real, absolute path of the running executable, of any length: on
/// Linux /proc/self/exe; on Windows GetModuleFileNameW, in UTF-8 and without
/// the "\\?\" of a long path. Throws InputOutputFailure when the system
/// cannot tell it.
std::string ExecutablePath();

/// The folder part of `path`, ending with a delimiter.
/// Linux: cut after its last '/', which stays; "./" when it holds none. Only
/// '/' delimits: '\' and ':' are ordinary file-name characters there.
/// Windows: cut after its last '\', '/' or ':', which stays; then '\' is
/// appended unless the rest ends with '\' or '/' (so "C:x.exe" gives "C:\").
std::string DirectoryOf(std::string_view path);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_EXE_PATH_H_
