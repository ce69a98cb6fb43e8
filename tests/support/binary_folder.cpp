#include "support/binary_folder.h"

#include <filesystem>

#include "log/recording.h"
#include "platform/clock.h"

namespace brumalog::testing {

BinaryFolder::BinaryFolder() { std::filesystem::copy_file(BrumalogBinary(), Program()); }

BinaryFolder::BinaryFolder(const std::string& program, std::vector<std::string> runner,
                           std::vector<std::string> env)
    : name_(std::filesystem::path(program).filename()),
      runner_(std::move(runner)),
      env_(std::move(env)) {
  std::filesystem::copy_file(program, Program());
}

std::vector<std::string> BinaryFolder::Command() const {
  // Without a runner of its own, the program of the build under test, through
  // its emulator when one is set.
  if (runner_.empty()) return OwnProgram({Program()});
  std::vector<std::string> argv = runner_;
  argv.push_back(Program());
  return argv;
}

void BinaryFolder::Configure(const std::string& content) const {
  WriteFile(File("AL_Config.txt"), content);
}

ProcessResult BinaryFolder::Run(ProcessOptions options) const {
  // Anywhere but the folder itself: the program must find its files alone.
  if (options.cwd.empty()) options.cwd.push_back('/');
  options.env.insert(options.env.end(), env_.begin(), env_.end());
  return RunProcess(Command(), options);
}

std::string BinaryFolder::MonthFileName() { return log::MonthFileName(platform::LocalYearMonth()); }

std::map<std::string, std::string> BinaryFolder::Contents() const {
  return FolderContents(path(), {name_});
}

}  // namespace brumalog::testing
