#include "platform/io_error.h"

#include <windows.h>

#include <cstring>

#include "base/failure.h"

namespace brumalog::platform {

int IoNumberFromWindowsError(unsigned long code) {
  if (code >= 19 && code <= 31) return static_cast<int>(code) + 131;  // 150 to 162
  switch (code) {
    case ERROR_SHARING_VIOLATION:     // 32
    case ERROR_DIR_NOT_EMPTY:         // 145
    case ERROR_ALREADY_EXISTS:        // 183
      return 5;                       // Access denied
    case ERROR_DISK_FULL:             // 112
      return 101;                     // Disk Full
    case ERROR_FILENAME_EXCED_RANGE:  // 206
      return 3;                       // Invalid filename
  }
  // Every other code keeps its number; the message table names the usual
  // ones (2, 3, 4, 5, 6, 15) and reports the others by number. A code that
  // does not fit the 16 bits of an input/output number keeps its low bits.
  return static_cast<int>(code & 0xFFFF);
}

void ThrowIoError(int err) {
  throw InputOutputFailure(IoNumberFromWindowsError(static_cast<unsigned long>(err)));
}

std::string ErrorText(int err) {
  // msvcrt's texts are those of the C standard's names, in English, as on
  // Linux ("Permission denied" for EACCES).
  return std::strerror(err);
}

}  // namespace brumalog::platform
