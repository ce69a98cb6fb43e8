// The text files of the program: the configuration file and the month's log.
#ifndef BRUMALOG_PLATFORM_FILE_SYSTEM_H_
#define BRUMALOG_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brumalog::platform {

/// Length of the first line of `content`: the bytes before the first CR, LF
/// or byte 26, or all of it when none occurs.
std::size_t FirstLineLength(std::string_view content);

/// File operations, each opening and closing its file within the call.
/// Opening for reading lets other programs read meanwhile but not write;
/// opening for writing lets them do neither. A conflicting lock held by
/// another program is a sharing violation (input/output number 5).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Opens `path` for reading as an existing regular file, then closes it at
  /// once. Returns 0 when the open succeeded, otherwise the errno of the
  /// failure (EISDIR for a directory or anything else that is not a regular
  /// file, EAGAIN for a conflicting lock). Never throws.
  virtual int TestOpenForReading(const std::string& path) = 0;

  /// The first line of the existing file `path` (see FirstLineLength), byte
  /// for byte, of any length. Throws InputOutputFailure when the file cannot
  /// be opened, locked or read.
  virtual std::string ReadFirstLine(const std::string& path) = 0;
};

/// The file system of the machine.
class RealFileSystem : public FileSystem {
 public:
  int TestOpenForReading(const std::string& path) override;
  std::string ReadFirstLine(const std::string& path) override;
};

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_FILE_SYSTEM_H_
