// The text files of the program: the configuration file and the month's log.
#ifndef BRUMALOG_PLATFORM_FILE_SYSTEM_H_
#define BRUMALOG_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brumalog::platform {

/// Length of the first line of `content`: the bytes before the first CR, LF
/// or byte 26, or all of it when none occurs.
std::size_t FirstLineLength(std::string_view content);

/// How old a hidden working file ".brumalog-..." must be, by the file
/// system's clock, for a run that makes a file beside it to remove it: far
/// longer than any run writes one, so that only those of runs that ended
/// before naming theirs (a crash, a power cut) go.
inline constexpr int kStaleWorkingFileSeconds = 3600;

/// What one FileSystem::AppendToLog call writes, each part made when first
/// needed: the row at most once, a new file as the header and that row.
class LogEntry {
 public:
  /// How often the call opens the log: a file that vanishes each time between
  /// the open and the making must not keep it looping.
  static constexpr int kAttempts = 3;

  LogEntry(const std::function<std::string()>& make_header,
           const std::function<std::string()>& make_row)
      : make_header_(make_header), make_row_(make_row) {}

  /// The row; make_row() runs on the first call only. Throws what it throws.
  const std::string& Row();
  /// The content of a new log: make_header(), run first, followed by Row().
  /// Throws what they throw.
  std::string NewFile();
  /// What goes at the end of an existing log whose last byte is `last` (none
  /// for an empty file): Row(), after CR LF when `last` is not a line feed,
  /// so that a row after one cut short (by a power cut, say) still starts a
  /// line of its own. Throws what make_row() throws.
  std::string Appended(std::optional<char> last);

 private:
  const std::function<std::string()>& make_header_;
  const std::function<std::string()>& make_row_;
  std::optional<std::string> row_;
};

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

  /// Makes `path` hold exactly `content`, replacing a file of that name: the
  /// content is written beside it, in a hidden file ".brumalog-XXXXXX", and
  /// flushed first, then takes the name in one step, so that the name never
  /// stands for an empty or partial file. Throws InputOutputFailure; `path` is
  /// then as it was, and the hidden file is removed, unless removing it fails
  /// too (a disk failing every call): then it stays, with what was written.
  /// Once `path` has its content, hidden working files that crashed runs
  /// left in its folder are removed (see kStaleWorkingFileSeconds); one still
  /// being written is never touched.
  virtual void ReplaceWhole(const std::string& path, std::string_view content) = 0;

  /// Adds make_row() to the end of the log file `path`, in one append,
  /// holding an exclusive lock, and flushes it to the disk; when the file
  /// does not end with a line feed (a row cut short), CR LF comes first, and
  /// the bytes already there stay as they are. When no file of
  /// that name exists, makes it instead, holding make_header() followed by
  /// make_row(); a symbolic link counts by its target, which is made when it
  /// does not exist. The new file appears at once with all of it, and never
  /// replaces a file that another run made meanwhile (that one is appended
  /// to, without a header). A lock held by another program is waited for up
  /// to the lock wait, then is a sharing violation.
  /// The steps come in this order, and the first that fails ends the call:
  /// opening the file (or making it), reading its last byte (only for a file
  /// that exists), make_header() (only for a file to be made), make_row(),
  /// writing. Both makers may throw. On a failure the file
  /// is left as it was: a new file does not appear, an existing one is cut
  /// back to its length. What cannot be undone because the undoing fails too
  /// (a disk failing every call) stays: the part of the row already appended
  /// when the cut-back fails, and, where the file system has no unnamed
  /// files, the hidden file ".brumalog-XXXXXX" a new file was being written
  /// in when removing it fails. Once it has made the file, it removes the
  /// hidden working files of crashed runs there, as ReplaceWhole does.
  /// Returns true when it made the file. Throws
  /// InputOutputFailure, with the first failure met, or what a maker threw.
  virtual bool AppendToLog(const std::string& path, const std::function<std::string()>& make_header,
                           const std::function<std::string()>& make_row) = 0;
};

/// The file system of the machine.
class RealFileSystem : public FileSystem {
 public:
  /// `lock_wait_ms`: how long a log locked by another program is waited for.
  explicit RealFileSystem(int lock_wait_ms = 2000) : lock_wait_ms_(lock_wait_ms) {}
  int TestOpenForReading(const std::string& path) override;
  std::string ReadFirstLine(const std::string& path) override;
  void ReplaceWhole(const std::string& path, std::string_view content) override;
  bool AppendToLog(const std::string& path, const std::function<std::string()>& make_header,
                   const std::function<std::string()>& make_row) override;

 private:
  int lock_wait_ms_;
};

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_FILE_SYSTEM_H_
