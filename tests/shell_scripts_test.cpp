// The shell scripts of the tree, the CI entry among them: each one parses,
// and none holds the marker lines of a merge left unresolved (a CI entry
// that does not parse runs no test at all).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brumalog::testing {
namespace {

// Every file of the tree's own folders whose first line starts "#!/bin/sh".
std::vector<std::string> ShellScripts() {
  const std::string top = SourceDir();
  std::vector<std::string> scripts;
  for (const char* folder : {".ci", "scripts", "tests", "contrib", "tools", "packaging"}) {
    if (!Exists(top + "/" + folder)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top + "/" + folder))
      if (e.is_regular_file() && ReadFile(e.path().string()).rfind("#!/bin/sh", 0) == 0)
        scripts.push_back(e.path().string());
  }
  return scripts;
}

TEST(ShellScripts, EachParsesAndHoldsNoMergeMarkers) {
  const std::vector<std::string> scripts = ShellScripts();
  ASSERT_NE(std::find(scripts.begin(), scripts.end(), SourceDir() + "/.ci/run"), scripts.end());
  static const std::regex kMarker("(^|\n)(<<<<<<<|=======|>>>>>>>)( |\n)");
  for (const std::string& script : scripts) {
    ProcessResult r = RunProcess({FindOnPath("sh"), "-n", script});
    EXPECT_EQ(r.exit_code, 0) << script << "\n" << r.err;
    EXPECT_FALSE(std::regex_search(ReadFile(script), kMarker)) << script;
  }
}

}  // namespace
}  // namespace brumalog::testing
