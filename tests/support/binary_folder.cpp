#include "support/binary_folder.h"

#include <filesystem>

#include "log/recording.h"
#include "platform/clock.h"

namespace brumalog::testing {

BinaryFolder::BinaryFolder() { std::filesystem::copy_file(BrumalogBinary(), Program()); }

void BinaryFolder::Configure(const std::string& content) const {
  WriteFile(File("AL_Config.txt"), content);
}

ProcessResult BinaryFolder::Run(ProcessOptions options) const {
  // Anywhere but the folder itself: the program must find its files alone.
  if (options.cwd.empty()) options.cwd.push_back('/');
  return RunProcess(OwnProgram({Program()}), options);
}

std::string BinaryFolder::MonthFileName() { return log::MonthFileName(platform::LocalYearMonth()); }

std::map<std::string, std::string> BinaryFolder::Contents() const {
  return FolderContents(path(), {"brumalog"});
}

}  // namespace brumalog::testing
