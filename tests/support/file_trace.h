// Records what a run's file calls change in one folder, through the file
// layer's table of system calls (platform::file_calls on POSIX systems,
// platform::win_file_calls on Windows), for the crash states of
// support/crash_states.h.
#ifndef BRUMALOG_TESTS_SUPPORT_FILE_TRACE_H_
#define BRUMALOG_TESTS_SUPPORT_FILE_TRACE_H_

#include <string>

#include "support/crash_states.h"

namespace brumalog::testing {

/// While it lives, the file layer's calls go through it and each change they
/// make to a file of `folder` (the path the calls are given, ending with the
/// system's separator) is logged; its destructor puts the system's calls
/// back. One at a time. Each call is still made for real.
class FileTrace {
 public:
  /// `start`: what `folder` holds. With `no_unnamed_files`, opens with
  /// O_TMPFILE fail with EOPNOTSUPP, as on a file system without unnamed
  /// files (POSIX only; Windows has none).
  FileTrace(std::string folder, const FolderFiles& start, bool no_unnamed_files = false);
  ~FileTrace();
  FileTrace(const FileTrace&) = delete;
  FileTrace& operator=(const FileTrace&) = delete;

  const ChangeLog& log() const { return log_; }

  // For the traced calls.
  ChangeLog& changes() { return log_; }
  /// The name within the folder of `path`; empty when it lies elsewhere.
  std::string NameOf(const std::string& path) const;
  bool no_unnamed_files() const { return no_unnamed_files_; }

 private:
  // The system's part (file_trace_posix.cpp, file_trace_win32.cpp): routes the
  // file layer's calls through `trace`, or back to the system's when null;
  // returns the trace they went through before (null when none).
  static FileTrace* Route(FileTrace* trace);

  std::string folder_;
  ChangeLog log_;
  bool no_unnamed_files_;
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_FILE_TRACE_H_
