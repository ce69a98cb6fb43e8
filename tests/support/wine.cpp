/*
 * Sets up wine for a test: scripts bring a private prefix up and down, and a helper program can
 * hold a file open in it. Each wine process is pointed at the prefix through Env or ShellEnv.
 * WineHolder talks to its helper over two pipes: a line on its output says how the opening went,
 * and closing its input tells it to let go.
 */
#include "support/wine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/process.h"
#include "support/tmux.h"

namespace brumalog::testing {

std::string WindowsBinary() {
#ifdef BRUMALOG_WINDOWS_BINARY
  return BRUMALOG_WINDOWS_BINARY;
#else
  return "";
#endif
}

std::string WindowsPath(const std::string& path) {
  // "/tmp/a" becomes "Z:\tmp\a".
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string WindowsProgram(const std::string& name) {
  return (std::filesystem::path(WindowsBinary()).parent_path() / (name + ".exe")).string();
}

std::string WinePrefix::Wine() { return FindOnPath("wine"); }

WinePrefix::WinePrefix() : path_(dir_.File("prefix")) {
  ProcessOptions options;
  options.timeout_seconds = 120;
  ProcessResult r = RunProcess({SourceDir() + "/tests/wine/prefix-up", path_}, options);
  ready_ = r.exit_code == 0;
  EXPECT_TRUE(ready_) << "prefix-up failed: " << r.err;
}

// This runs before dir_ is destroyed, so the script still finds the prefix.
WinePrefix::~WinePrefix() { RunProcess({SourceDir() + "/tests/wine/prefix-down", path_}); }

std::vector<std::string> WinePrefix::Env() const {
  return {"WINEPREFIX=" + path_, "WINEDEBUG=-all"};
}

std::string WinePrefix::ShellEnv() const {
  // Only the path is quoted, as it may hold characters the shell would interpret.
  return "WINEPREFIX=" + ShellQuote(path_) + " WINEDEBUG=-all";
}

WineHolder::WineHolder(const WinePrefix& prefix, const std::string& path, const std::string& access,
                       const std::string& share) {
  std::string wine = WinePrefix::Wine();
  std::string holder = WindowsProgram("hold_file");
  std::vector<std::string> env = prefix.Env();
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // If the child kept this write end, its own standard input would never end when the parent
    // closes stdin_fd_.
    close(in[1]);
    close(out[0]);
    // putenv stores the pointer itself, so the strings in env must live until execl.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl(wine.c_str(), wine.c_str(), holder.c_str(), path.c_str(), access.c_str(), share.c_str(),
          nullptr);
    _exit(127);
  }
  close(in[0]);
  // Without this the read loop below would never see end of file if the holder died before saying
  // its line.
  close(out[1]);
  stdin_fd_ = in[1];
  // The line may come in pieces; the holder says one line and waits.
  char c;
  while (said_.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) said_ += c;
  close(out[0]);
}

WineHolder::~WineHolder() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // its standard input ends: it lets go
  if (pid_ > 0) {
    int status = 0;
    // Up to 500 waits of 10 ms, about 5 s, for the holder to end by itself.
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

void WineTest::SetUp() {
  ASSERT_TRUE(std::getenv("BRUMALOG_IN_NETNS")) << "must run in its own namespace";
  ASSERT_FALSE(WinePrefix::Wine().empty()) << "wine is not on PATH";
  // prefix_ is built with the fixture, before SetUp; the assertion stops the test body from
  // running on a prefix that failed.
  ASSERT_TRUE(prefix_.ready());
}

WineFolder::WineFolder(const WinePrefix& prefix)
    : BinaryFolder(WindowsBinary(), {WinePrefix::Wine()}, prefix.Env()) {}

}  // namespace brumalog::testing
