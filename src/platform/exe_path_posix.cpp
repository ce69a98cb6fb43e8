#include "platform/exe_path.h"

#include <unistd.h>

#include <cerrno>

#include "platform/io_error.h"

namespace brumalog::platform {

std::string ExecutablePath() {
  // readlink does not say whether it truncated: grow until the link fits.
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) ThrowIoError(errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string DirectoryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "./";
  return std::string(path.substr(0, slash + 1));
}

}  // namespace brumalog::platform
