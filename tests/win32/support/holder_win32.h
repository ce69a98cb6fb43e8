// Another Windows process holding a file open, for the share-mode tests: the
// test program tests/win32/programs/hold_file.exe, run as a child process.
#ifndef BRUMALOG_TESTS_WIN32_SUPPORT_HOLDER_WIN32_H_
#define BRUMALOG_TESTS_WIN32_SUPPORT_HOLDER_WIN32_H_

#include <windows.h>

#include <string>

namespace brumalog::testing {

/// Holds `path` open in another process from construction to destruction,
/// with `access` ("read" or "write") and `share` ("none", "read",
/// "read-write").
class Holder {
 public:
  Holder(const std::string& path, const std::string& access, const std::string& share);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  /// True once the other process said it holds the file.
  bool holding() const { return said_ == "held\r\n"; }
  const std::string& said() const { return said_; }

 private:
  PROCESS_INFORMATION process_{};
  HANDLE stdin_write_ = nullptr;
  std::string said_;
};

/// A fresh folder under the temporary folder, removed with everything in it.
/// path() ends with '\'.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// Whole content of the file at `path`; "<missing>" when it cannot be read.
std::string Slurp(const std::string& path);
/// Creates or replaces the file at `path` with `content`.
void Spill(const std::string& path, const std::string& content);

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_WIN32_SUPPORT_HOLDER_WIN32_H_
