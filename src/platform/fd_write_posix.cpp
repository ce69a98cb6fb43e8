/*
 * Repeats write on the unwritten rest until nothing is left.
 */
#include "platform/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace brumalog::platform {

void WriteFully(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop too: retrying could spin without progress.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace brumalog::platform
