// A folder holding a copy of the program, as a user would set it up.
#ifndef BRUMALOG_TESTS_SUPPORT_BINARY_FOLDER_H_
#define BRUMALOG_TESTS_SUPPORT_BINARY_FOLDER_H_

#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brumalog::testing {

class BinaryFolder {
 public:
  /// Makes a temporary folder and copies the program into it.
  BinaryFolder();
  /// The same with `program` (copied under its own file name), run through
  /// `runner` (its argv before the program's path) with the extra
  /// environment entries `env`.
  BinaryFolder(const std::string& program, std::vector<std::string> runner,
               std::vector<std::string> env);

  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  /// The copy of the program.
  std::string Program() const { return dir_.File(name_); }
  /// Writes AL_Config.txt.
  void Configure(const std::string& content) const;
  /// Runs the copy without a terminal, from another working directory.
  ProcessResult Run(ProcessOptions options = {}) const;
  /// The argv that runs the copy (the runner, then the program; without a
  /// runner, OwnProgram of it).
  std::vector<std::string> Command() const;
  /// The extra environment entries it runs with.
  const std::vector<std::string>& Env() const { return env_; }
  /// The name of this month's log file by the computer's clock.
  static std::string MonthFileName();
  /// Every entry of the folder but the program, with the content of files.
  std::map<std::string, std::string> Contents() const;

 private:
  TempDir dir_;
  std::string name_ = "brumalog";
  std::vector<std::string> runner_;
  std::vector<std::string> env_;
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_BINARY_FOLDER_H_
