/*
 * Checks the path from an errno value to the text shown for it: IoNumberFromErrno turns the errno
 * into a number, IoMessage turns that number into a message, and ThrowIoError wraps both in an
 * InputOutputFailure. The two lookups are tested through tables and the throw through one example.
 */
#include "platform/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/failure.h"
#include "base/io_message.h"

namespace brumalog::platform {
namespace {

struct IoCase {
  int err;
  const char* message;
};

TEST(IoError, EveryErrnoOfTheFileOperationsHasItsMessage) {
  // Several errno values share one message. EXDEV is 18 on Linux and shows up as 1018, that is
  // 1000 plus the errno, which keeps it apart from the low numbers that have texts of their own.
  const IoCase cases[] = {
      {ENOENT, "File not found"},
      {ENOTDIR, "Invalid filename"},
      {ENAMETOOLONG, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "Access denied"},
      {EPERM, "Access denied"},
      {EISDIR, "Access denied"},
      {EAGAIN, "Access denied"},  // a lock held by another program
      {EBADF, "Invalid file handle"},
      {ENOSPC, "Disk Full"},
      {EDQUOT, "Disk Full"},
      {EROFS, "Unknown Run-Time error : 150"},
      // Linux's EIO is 5: it must not read "Access denied".
      {EIO, "Unknown Run-Time error : 154"},
      {EXDEV, "Unknown Run-Time error : 1018"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IoMessage(IoNumberFromErrno(c.err)), c.message) << "errno " << c.err;
  }
}

TEST(IoError, MessagesOfTheNumberTable) {
  // Numbers without a text are padded to three digits, so 7 gives 007, while 1234 is printed in
  // full.
  const std::pair<int, const char*> table[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "Access denied"},
      {6, "Invalid file handle"},
      {15, "Invalid drive specified"},
      {100, "Read past end of file"},
      {101, "Disk Full"},
      {102, "File not assigned"},
      {103, "File not open"},
      {104, "File not open for input"},
      {105, "File not open for output"},
      {106, "Invalid input"},
      {7, "Unknown Run-Time error : 007"},
      {0, "Unknown Run-Time error : 000"},
      {1234, "Unknown Run-Time error : 1234"},
  };
  for (const auto& [number, message] : table) EXPECT_EQ(IoMessage(number), message) << number;
}

TEST(IoError, ThrowsTheInputOutputFailureOfTheErrno) {
  try {
    ThrowIoError(ENOSPC);
  } catch (const InputOutputFailure& f) {
    EXPECT_STREQ(f.kind(), "InputOutputFailure");
    EXPECT_EQ(f.number, 101);
    EXPECT_EQ(f.message(), "Disk Full");
    // Leaves the test on success; the FAIL below is reached only when nothing was thrown.
    return;
  }
  FAIL() << "no failure";
}

}  // namespace
}  // namespace brumalog::platform
