// Runs a program as a child process and collects what it did.
#ifndef BRUMALOG_TESTS_SUPPORT_PROCESS_H_
#define BRUMALOG_TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <vector>

namespace brumalog::testing {

struct ProcessResult {
  int exit_code = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string out;     // everything written on standard output
  std::string err;     // everything written on standard error
  bool timed_out = false;
};

struct ProcessOptions {
  std::string cwd;               // working directory; empty keeps ours
  std::string stdin_data;        // fed to standard input, then closed
  double timeout_seconds = 60;   // killed (SIGKILL) after this long
  bool new_session = true;       // setsid(): no controlling terminal
  int run_as_uid = -1;           // when >= 0 and we are root: setuid/setgid to it
  std::vector<std::string> env;  // extra NAME=VALUE entries
  // LC_ALL of the child (unless `env` sets it), so that what it writes does not
  // depend on the settings of whoever runs the tests; empty inherits ours.
  std::string locale = "C.UTF-8";
};

/// The environment RunProcess gives a child: ours, with options.env and
/// options.locale set in it.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options);

/// Runs argv[0] with the arguments argv[1..] and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// The absolute path of the program `name` found on PATH (an executable
/// regular file), or "" when there is none.
std::string FindOnPath(const std::string& name);

/// The path of the program under test: BRUMALOG_TEST_PROGRAM when it is set
/// (the program built for another processor), otherwise this build's.
std::string BrumalogBinary();
/// The command line that runs `argv`, whose argv[0] is a program of the build
/// under test (brumalog or a program of tests/programs): the words of
/// BRUMALOG_TEST_RUNNER in front when it is set (an emulator for that build's
/// processor by its full path, such as
/// "/usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu", split at blanks), argv
/// unchanged otherwise.
std::vector<std::string> OwnProgram(std::vector<std::string> argv);
/// The source tree's top directory.
inline std::string SourceDir() { return BRUMALOG_SOURCE_DIR; }

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_PROCESS_H_
