#include "platform/io_error.h"

#include <cerrno>
#include <cstdio>

#include "driver/failure.h"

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

std::string IoMessage(int number) {
  switch (number) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 6:
      return "Invalid file handle";
    case 15:
      return "Invalid drive specified";
    case 100:
      return "Read past end of file";
    case 101:
      return "Disk Full";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid input";
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "Unknown Run-Time error : %03d", number);
      return buf;
    }
  }
}

void ThrowIoError(int err) { throw InputOutputFailure(IoNumberFromErrno(err)); }

}  // namespace brumalog::platform
