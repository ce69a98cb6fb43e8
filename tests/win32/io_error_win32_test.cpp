/*
 * Runs a table of Windows error codes through two routes, IoNumberFromWindowsError with IoMessage
 * and the exception that ThrowIoError raises, and expects the same text from both. Several codes
 * share a text: 5, 32, 145 and 183 all read "Access denied". Others show a three-digit number,
 * which need not be the Windows code: 19 gives 150, while 33 gives 033.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "base/failure.h"
#include "base/io_message.h"
#include "platform/io_error.h"

namespace brumalog::platform {
namespace {

TEST(IoErrorWin32, EverySystemCodeOfTheFileOperationsHasItsMessage) {
  struct Case {
    DWORD code;
    const char* message;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, "File not found"},
      {ERROR_PATH_NOT_FOUND, "Invalid filename"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_ACCESS_DENIED, "Access denied"},
      {ERROR_INVALID_HANDLE, "Invalid file handle"},
      {ERROR_INVALID_DRIVE, "Invalid drive specified"},
      {ERROR_WRITE_PROTECT, "Unknown Run-Time error : 150"},  // 19
      {ERROR_NOT_READY, "Unknown Run-Time error : 152"},      // 21
      {ERROR_CRC, "Unknown Run-Time error : 154"},            // 23
      {31, "Unknown Run-Time error : 162"},
      {ERROR_SHARING_VIOLATION, "Access denied"},        // a file another program holds
      {ERROR_DIR_NOT_EMPTY, "Access denied"},            // 145
      {ERROR_ALREADY_EXISTS, "Access denied"},           // 183
      {ERROR_DISK_FULL, "Disk Full"},                    // 112
      {ERROR_FILENAME_EXCED_RANGE, "Invalid filename"},  // 206
      {ERROR_FILE_EXISTS, "Unknown Run-Time error : 080"},
      {ERROR_LOCK_VIOLATION, "Unknown Run-Time error : 033"},
      {18, "Unknown Run-Time error : 018"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IoMessage(IoNumberFromWindowsError(c.code)), c.message) << "code " << c.code;
    try {
      ThrowIoError(static_cast<int>(c.code));
      // Reached only when ThrowIoError returns; without it, a code that raises nothing would pass
      // unnoticed. The failure is not fatal, so the remaining codes are still tried.
      ADD_FAILURE() << "code " << c.code << " threw nothing";
    } catch (const InputOutputFailure& f) {
      EXPECT_EQ(f.message(), c.message) << "code " << c.code;
    }
  }
}

}  // namespace
}  // namespace brumalog::platform
