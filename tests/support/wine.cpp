#include "support/wine.h"

#include <gtest/gtest.h>

#include "support/simulator.h"
#include "support/tmux.h"

namespace brumalog::testing {

std::string WindowsBinary() {
#ifdef BRUMALOG_WINDOWS_BINARY
  return BRUMALOG_WINDOWS_BINARY;
#else
  return "";
#endif
}

std::string WinePrefix::Wine() { return FindOnPath("wine"); }

WinePrefix::WinePrefix() : path_(dir_.File("prefix")) {
  ProcessOptions options;
  options.timeout_seconds = 120;
  ProcessResult r = RunProcess({SourceDir() + "/tests/wine/prefix-up", path_}, options);
  ready_ = r.exit_code == 0;
  EXPECT_TRUE(ready_) << "prefix-up failed: " << r.err;
}

WinePrefix::~WinePrefix() { RunProcess({SourceDir() + "/tests/wine/prefix-down", path_}); }

std::vector<std::string> WinePrefix::Env() const {
  return {"WINEPREFIX=" + path_, "WINEDEBUG=-all"};
}

std::string WinePrefix::ShellEnv() const {
  return "WINEPREFIX=" + ShellQuote(path_) + " WINEDEBUG=-all";
}

WineFolder::WineFolder(const WinePrefix& prefix)
    : BinaryFolder(WindowsBinary(), {WinePrefix::Wine()}, prefix.Env()) {}

}  // namespace brumalog::testing
