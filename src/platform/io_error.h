// Input/output numbers of failed file and console operations, and what the
// system says an error number means.
#ifndef BRUMALOG_PLATFORM_IO_ERROR_H_
#define BRUMALOG_PLATFORM_IO_ERROR_H_

#include <string>

namespace brumalog::platform {

/// Input/output number of a lock held by another program (a sharing
/// violation): "Access denied".
inline constexpr int kSharingViolation = 5;

/// Maps an errno value of a file operation to its input/output number. Every
/// errno has a number; one with no counterpart in the message table
/// (base/io_message.h) maps to 1000 + errno, which reports as "Unknown
/// Run-Time error : NNNN". A raw errno is never returned as it stands
/// (Linux's EIO is 5, which would read "Access denied").
int IoNumberFromErrno(int err);

/// Maps a Windows system error code (GetLastError) of a file operation to
/// its input/output number: 19 to 31 become 150 to 162; a sharing violation
/// (32), 145 and 183 become 5 ("Access denied"); 112 (disk full) becomes 101;
/// 206 (name too long) becomes 3; every other code is kept (its low 16 bits).
/// Windows build only.
int IoNumberFromWindowsError(unsigned long code);

/// The system's text for errno value `err`, e.g. "Permission denied" for
/// EACCES; "Unknown error N" (or the C library's like of it) for a number it
/// does not know. Never fails.
std::string ErrorText(int err);

/// Throws InputOutputFailure for the system's error code `err` of a failed
/// file operation: an errno value on Linux, a GetLastError() code on Windows.
[[noreturn]] void ThrowIoError(int err);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_IO_ERROR_H_
