// The Windows program under wine, for the tests that compare it with the
// Linux program: a wine prefix of a test's own, and the folder that holds a
// copy of brumalog.exe.
#ifndef BRUMALOG_TESTS_SUPPORT_WINE_H_
#define BRUMALOG_TESTS_SUPPORT_WINE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/binary_folder.h"
#include "support/temp_dir.h"

namespace brumalog::testing {

/// The cross-built brumalog.exe these tests were configured with.
std::string WindowsBinary();
/// The path wine shows a Windows program for the absolute Linux `path`:
/// "Z:" and the path with backslashes.
std::string WindowsPath(const std::string& path);
/// A test program of the Windows build, beside brumalog.exe: `name`.exe.
std::string WindowsProgram(const std::string& name);

/// A wine prefix of its own, made by tests/wine/prefix-up (a copy of
/// $BRUMALOG_WINE_TEMPLATE when set), with its wine server and helpers
/// started in the calling process's namespace. The destructor stops them and
/// removes the prefix.
class WinePrefix {
 public:
  WinePrefix();
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  /// False when the prefix could not be made (a test failure was added).
  bool ready() const { return ready_; }
  const std::string& path() const { return path_; }
  /// The environment entries that put wine on this prefix, quietly.
  std::vector<std::string> Env() const;
  /// The same as one "NAME=VALUE NAME=VALUE" prefix of a shell command.
  std::string ShellEnv() const;
  /// The full path of wine.
  static std::string Wine();

 private:
  TempDir dir_;
  std::string path_;
  bool ready_ = false;
};

/// tests/win32/programs/hold_file.exe holding `path` open under wine in
/// `prefix` (with `access` "read" or "write" and `share` "none", "read" or
/// "read-write") from construction to destruction.
class WineHolder {
 public:
  WineHolder(const WinePrefix& prefix, const std::string& path, const std::string& access,
             const std::string& share);
  ~WineHolder();
  WineHolder(const WineHolder&) = delete;
  WineHolder& operator=(const WineHolder&) = delete;
  /// True once the holder said it holds the file.
  bool holding() const { return said_ == "held\r\n"; }
  const std::string& said() const { return said_; }

 private:
  int pid_ = -1;
  int stdin_fd_ = -1;
  std::string said_;
};

/// The fixture of the tests that run Windows programs under wine: they must
/// run in a private network namespace of their own, with wine on PATH, and
/// get a ready prefix_.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  WinePrefix prefix_;
};

/// A folder holding a copy of brumalog.exe, run by wine in `prefix`, which
/// must outlive it.
class WineFolder : public BinaryFolder {
 public:
  explicit WineFolder(const WinePrefix& prefix);
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_WINE_H_
