// The console in a real terminal: console_demo runs in a tmux pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace brumalog::testing {
namespace {

// A test with a tmux server of its own and a directory for its files.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.available()) GTEST_SKIP() << "tmux is not installed";
  }

  ProcessResult Tmux(std::vector<std::string> args) { return server_.Run(args); }

  // Starts `shell_command` under sh in a new pane of `width` x `height`.
  void Start(int width, int height, const std::string& shell_command) {
    ASSERT_TRUE(server_.Start(width, height, dir_.path(), shell_command));
  }

  std::vector<std::string> Screen() { return server_.Screen(); }

  std::string PaneTty() { return server_.PaneTty(); }

  std::string Demo() const { return BRUMALOG_PROGRAM_console_demo; }

  TempDir dir_;
  TmuxServer server_;
};

TEST_F(TmuxTest, LinesAppearInTheWindowAndTheTerminalIsRestored) {
  WriteFile(dir_.File("in"), std::string("hello\nctl\x01") + "byte\x1b[31mred\ncaf\xe9 \x80\n" +
                                 std::string(25, 'w') + "\nlast\n");
  Start(20, 10,
        "stty -g > before; " + Demo() + " < in > out 2> err; echo $? > status; " +
            "stty -g > after; exec sleep 60");
  ASSERT_TRUE(WaitForFile(dir_.File("after")));
  std::vector<std::string> rows = Screen();
  std::vector<std::string> expected = {
      "hello",
      // Control bytes show as control pictures; ESC[31m recolours nothing.
      "ctl\xe2\x90\x81"
      "byte\xe2\x90\x9b[31mred",
      "caf\xc3\xa9 \xe2\x82\xac", std::string(20, 'w'), std::string(5, 'w'), "last", "", "", "",
      ""};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(ReadFile(dir_.File("status")), "0\n");
  EXPECT_EQ(ReadFile(dir_.File("out")), "");
  EXPECT_EQ(ReadFile(dir_.File("err")), "");
  EXPECT_EQ(ReadFile(dir_.File("after")), ReadFile(dir_.File("before")));
}

TEST_F(TmuxTest, ClearBlanksTheWindow) {
  WriteFile(dir_.File("in"), "drawn\n");
  Start(30, 6,
        "echo one; echo two; echo three; " + Demo() + " < in; echo $? > status; exec sleep 60");
  ASSERT_TRUE(WaitForFile(dir_.File("status")));
  std::vector<std::string> expected = {"drawn", "", "", "", "", ""};
  EXPECT_EQ(Screen(), expected);
}

// How the program is ended while it waits, and the status sh sees for it.
struct Ending {
  const char* name;
  const char* keys;  // typed into the pane, or nullptr to send `sig`
  int sig;
  int status;
};

class TmuxEndingTest : public TmuxTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(TmuxEndingTest, TerminalIsRestored) {
  const Ending& e = GetParam();
  WriteFile(dir_.File("in"), "waiting\n");
  Start(40, 8,
        // The shell shares the demo's process group, so Ctrl+\ reaches it too:
        // it catches the signal (a caught signal is not inherited).
        "ulimit -c 0; trap : QUIT; stty -g > before; " + Demo() +
            " --wait --pidfile=pid < in; echo $? > status; stty -g > after; exec sleep 60");
  ASSERT_TRUE(WaitForFile(dir_.File("pid")));
  pid_t pid = std::stoi(ReadFile(dir_.File("pid")));
  ProcessResult during = RunProcess({"/bin/stty", "-F", PaneTty(), "-a"});
  EXPECT_NE(during.out.find("intr = <undef>;"), std::string::npos) << during.out;

  // Ctrl+C arrives as a character: the program goes on waiting.
  Tmux({"send-keys", "C-c"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_FALSE(Exists(dir_.File("status")));

  if (e.keys)
    Tmux({"send-keys", e.keys});
  else
    kill(pid, e.sig);
  ASSERT_TRUE(WaitForFile(dir_.File("after")));
  EXPECT_EQ(ReadFile(dir_.File("status")), std::to_string(e.status) + "\n");
  EXPECT_EQ(ReadFile(dir_.File("after")), ReadFile(dir_.File("before")));
}

INSTANTIATE_TEST_SUITE_P(Endings, TmuxEndingTest,
                         ::testing::Values(Ending{"CtrlBackslash", "C-\\", 0, 128 + SIGQUIT},
                                           Ending{"Term", nullptr, SIGTERM, 128 + SIGTERM},
                                           Ending{"HangUp", nullptr, SIGHUP, 128 + SIGHUP}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return info.param.name;
                         });

// Keys as tmux really sends them, through the line read and the key wait.
struct Typing {
  const char* name;
  std::vector<std::vector<std::string>> keys;  // one send-keys call each
  std::string line;                            // what the line read returns
  std::string row;                             // the row it was echoed on
};

class TmuxTypingTest : public TmuxTest, public ::testing::WithParamInterface<Typing> {};

TEST_P(TmuxTypingTest, LineReadThenKeyWait) {
  const Typing& t = GetParam();
  Start(40, 8,
        "stty -g > before; " + Demo() +
            " --read=line --pause-ms=300 --key prompt > out; echo $? > status; stty -g > after;"
            " exec sleep 60");
  // The prompt is drawn just before the line read starts.
  for (int i = 0; i < 200 && Screen()[0] != "prompt"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const auto& k : t.keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), k.begin(), k.end());
    Tmux(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Tmux({"send-keys", "Enter"});
  for (int i = 0; i < 500 && !Exists(dir_.File("line")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A key typed during the pause ends the key wait that follows it.
  Tmux({"send-keys", "z"});
  ASSERT_TRUE(WaitForFile(dir_.File("after")));
  EXPECT_EQ(ReadFile(dir_.File("status")), "0\n");
  EXPECT_EQ(ReadFile(dir_.File("line")), t.line);
  std::vector<std::string> rows = Screen();
  EXPECT_EQ(rows[1], t.row);
  EXPECT_EQ(rows[2], "key?");
  EXPECT_EQ(rows[3], "");  // the z was neither echoed nor drawn
  EXPECT_EQ(ReadFile(dir_.File("out")), "");
  EXPECT_EQ(ReadFile(dir_.File("after")), ReadFile(dir_.File("before")));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TmuxTypingTest,
    ::testing::Values(Typing{"Plain", {{"192.168.1.50"}}, "192.168.1.50", "192.168.1.50"},
                      Typing{"OverwriteAfterLeft", {{"abc", "Left", "Left", "X"}}, "aXc", "aXc"},
                      Typing{"EnterAfterLeft", {{"abc", "Left"}}, "abc", "abc"},
                      Typing{"BackspaceAfterLeft", {{"abc", "Left", "BSpace"}}, "abc", "abc"},
                      Typing{"Backspace", {{"abc", "BSpace", "C-h"}}, "a", "a"},
                      Typing{"HomeEnd", {{"bc", "Home", "a", "End", "d"}}, "acd", "acd"},
                      Typing{"EscClears", {{"abc"}, {"Escape"}, {"de"}}, "de", "de"},
                      Typing{"EscThenKeyAtOnce", {{"abc", "Escape", "d"}}, "d", "d"},
                      Typing{"OtherKeysIgnored",
                             {{"a", "Up", "Down", "PageUp", "PageDown", "IC", "DC", "F1", "F5",
                               "F12", "C-z", "b"}},
                             "ab",
                             "ab"},
                      Typing{"CtrlC",
                             {{"a", "C-c", "b"}},
                             "a\x03"
                             "b",
                             "a\xe2\x90\x83"
                             "b"}),
    [](const ::testing::TestParamInfo<Typing>& info) { return info.param.name; });

TEST_F(TmuxTest, HangUpDuringTheKeyWaitEndsTheRun) {
  Start(40, 8, Demo() + " --pidfile=pid --key x; echo $? > status");
  ASSERT_TRUE(WaitForFile(dir_.File("pid")));
  pid_t pid = std::stoi(ReadFile(dir_.File("pid")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(Ended(pid));
  // Closing the pane hangs the terminal up under the waiting program.
  server_.Kill();
  bool ended = false;
  for (int i = 0; i < 250 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ended = Ended(pid);
  }
  EXPECT_TRUE(ended);
  if (!ended) kill(pid, SIGKILL);
}

TEST(NoTerminalTest, RunWithoutTerminalNeitherFailsNorBlocks) {
  ProcessOptions options;
  options.timeout_seconds = 20;
  options.new_session = true;  // setsid: no controlling terminal
  ProcessResult r = RunProcess({BRUMALOG_PROGRAM_console_demo, "one", "two\x01"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace brumalog::testing
