// A folder holding a copy of the program, as a user would set it up.
#ifndef BRUMALOG_TESTS_SUPPORT_BINARY_FOLDER_H_
#define BRUMALOG_TESTS_SUPPORT_BINARY_FOLDER_H_

#include <map>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brumalog::testing {

class BinaryFolder {
 public:
  /// Makes a temporary folder and copies the program into it.
  BinaryFolder();

  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  /// The copy of the program.
  std::string Program() const { return dir_.File("brumalog"); }
  /// Writes AL_Config.txt.
  void Configure(const std::string& content) const;
  /// Runs the copy without a terminal, from another working directory.
  ProcessResult Run(ProcessOptions options = {}) const;
  /// The name of this month's log file by the computer's clock.
  static std::string MonthFileName();
  /// Every entry of the folder but the program, with the content of files.
  std::map<std::string, std::string> Contents() const;

 private:
  TempDir dir_;
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_BINARY_FOLDER_H_
