// Writing on a descriptor that nothing can be reported about.
#ifndef BRUMALOG_PLATFORM_FD_WRITE_H_
#define BRUMALOG_PLATFORM_FD_WRITE_H_

#include <string_view>

namespace brumalog::platform {

/// Writes all of `bytes` on `fd`, retrying short writes and interrupted ones.
/// Gives up silently on any other error: used for the terminal and standard
/// error, where a failed write has nowhere to be reported. Async-signal-safe.
void WriteFully(int fd, std::string_view bytes) noexcept;

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_FD_WRITE_H_
