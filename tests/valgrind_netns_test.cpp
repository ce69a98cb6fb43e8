// The real program under valgrind's memcheck, against a scripted sensor on
// 127.0.0.1:80 of this private network namespace: one whole recording run and
// one whole first run (typed into a terminal of its own) must show no memory
// error and no leak.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/binary_folder.h"
#include "support/pty.h"
#include "support/scripted_peer.h"
#include "support/sensor_sample.h"

namespace brumalog::testing {
namespace {

constexpr int kMemcheckFailed = 99;

// Any error, and any definite or indirect leak, makes valgrind exit with
// kMemcheckFailed; its report goes to `log`.
std::vector<std::string> Memcheck(const std::string& valgrind, const std::string& log,
                                  const std::string& program) {
  return {valgrind,
          "--error-exitcode=" + std::to_string(kMemcheckFailed),
          "--leak-check=full",
          "--errors-for-leak-kinds=definite,indirect",
          "--log-file=" + log,
          program};
}

class Valgrind : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the program is built with AddressSanitizer, which valgrind cannot run";
#endif
    valgrind_ = FindOnPath("valgrind");
    if (valgrind_.empty()) GTEST_SKIP() << "valgrind is not installed";
    ASSERT_EQ(std::getenv("BRUMALOG_IN_NETNS") ? 0 : 1, 0) << "must run in its own namespace";
  }

  // Whatever the exit code said, the report must say it too.
  void ExpectCleanReport() {
    std::string report = ReadFile(log_);
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << report;
    EXPECT_EQ(report.find("definitely lost: "), report.find("definitely lost: 0 bytes")) << report;
    EXPECT_EQ(report.find("indirectly lost: "), report.find("indirectly lost: 0 bytes")) << report;
  }

  std::string valgrind_;
  BinaryFolder folder_;
  TempDir scratch_;
  std::string log_ = scratch_.File("memcheck.log");
};

TEST_F(Valgrind, ARecordingRunHasNoMemoryErrorAndNoLeak) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), {.port = 80});
  folder_.Configure("127.0.0.1\r\n");
  ProcessOptions options;
  options.cwd = "/";
  options.timeout_seconds = 120;
  ProcessResult r = RunProcess(Memcheck(valgrind_, log_, folder_.Program()), options);
  EXPECT_EQ(r.exit_code, 0) << r.err << ReadFile(log_);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::string month = ReadFile(folder_.File(BinaryFolder::MonthFileName()));
  EXPECT_EQ(month, kSampleHeader + kSampleRow);
  ExpectCleanReport();
}

// Reads the terminal until `text` has been drawn; false when `seconds` pass.
bool WaitFor(Pty& pty, std::string& screen, const std::string& text, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (screen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    screen += pty.ReadOutput(200);
  }
  return true;
}

TEST_F(Valgrind, AFirstRunHasNoMemoryErrorAndNoLeak) {
  // Probe and recording run both get the document.
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), {.port = 80});
  Pty pty(100, 30);
  std::vector<std::string> argv = Memcheck(valgrind_, log_, folder_.Program());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment({});
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string output = scratch_.File("output");

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The pty becomes the controlling terminal of a session of its own, as
    // a terminal emulator would set it up; the standard streams go to a file.
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    if (setsid() < 0 || ioctl(pty.terminal(), TIOCSCTTY, 0) != 0 || out < 0 || null < 0 ||
        dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir("/") != 0)
      _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }

  std::string screen;
  bool typed = WaitFor(pty, screen, "puis Valider : ", 60);
  EXPECT_TRUE(typed) << screen;
  if (typed) pty.Type("127.0.0.1\r");
  bool confirmed =
      typed && WaitFor(pty, screen, "Tapez une touche pour terminer la configuration.", 60);
  EXPECT_TRUE(confirmed) << screen;
  if (confirmed) pty.Type(" ");

  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the first run did not end";
      break;
    }
    screen += pty.ReadOutput(100);
  }
  ASSERT_TRUE(WIFEXITED(status)) << screen;
  EXPECT_EQ(WEXITSTATUS(status), 0) << screen << ReadFile(output) << ReadFile(log_);
  EXPECT_NE(screen.find("Fin du test : Votre IP (127.0.0.1) est valide."), std::string::npos)
      << screen;
  EXPECT_EQ(ReadFile(output), "");
  EXPECT_EQ(ReadFile(folder_.File("AL_Config.txt")), "127.0.0.1\r\n");
  std::string month = ReadFile(folder_.File(BinaryFolder::MonthFileName()));
  EXPECT_EQ(month, kSampleHeader + kSampleRow);
  EXPECT_EQ(sensor.requests().size(), 2u) << "the probe, then the recording run";
  ExpectCleanReport();
}

}  // namespace
}  // namespace brumalog::testing
