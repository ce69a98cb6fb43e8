#include "platform/io_error.h"

#include <cerrno>
#include <cstring>

#include "base/failure.h"

namespace brumalog::platform {

int IoNumberFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return 2;  // File not found
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
      return 3;  // Invalid filename
    case EMFILE:
    case ENFILE:
      return 4;  // Too many open files
    case EACCES:
    case EPERM:
    case EISDIR:
    case EAGAIN:  // a conflicting lock held by another program
    case ETXTBSY:
    case EEXIST:
      return 5;  // Access denied
    case EBADF:
      return 6;  // Invalid file handle
    case ENODEV:
    case ENXIO:
      return 15;  // Invalid drive specified
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;  // Disk Full
    case EROFS:
      return 150;  // write-protected medium
    case EIO:
      return 154;  // a device that cannot be read or written (CRC error)
    default:
      return 1000 + err;
  }
}

void ThrowIoError(int err) { throw InputOutputFailure(IoNumberFromErrno(err)); }

std::string ErrorText(int err) {
  // The GNU strerror_r returns its text, which need not be in `buf`.
  char buf[128];
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace brumalog::platform
