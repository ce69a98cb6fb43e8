#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/pty.h"

namespace brumalog::platform {
namespace {

using testing::Pty;
using testing::SameMode;

// Index: one row down in the same column, scrolling at the bottom.
const std::string kIndex =
    "\x1b"
    "D";
// Line end as drawn: CR, then index (down one row, scrolling at the bottom).
const std::string kEnd =
    "\r\x1b"
    "D";

struct DrawCase {
  const char* name;
  int width;
  std::string text;
  std::string expected;  // bytes on the wire, line end included
};

class DrawTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawTest, EmitsExactBytes) {
  const DrawCase& c = GetParam();
  Pty pty(c.width, 24);
  Terminal console(pty.terminal());
  ASSERT_TRUE(console.has_terminal());
  ASSERT_EQ(console.width(), c.width);
  console.WriteLine(c.text);
  EXPECT_EQ(pty.ReadOutput(), c.expected);
  EXPECT_EQ(console.column(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DrawTest,
    ::testing::Values(
        DrawCase{"Plain", 10, "abc", "abc" + kEnd}, DrawCase{"Empty", 10, "", kEnd},
        // The character in the last column sends the cursor to the next row,
        // so a full row followed by the line end leaves an empty row.
        DrawCase{"FillsRow", 5, "abcde", "abcde" + kEnd + kEnd},
        DrawCase{"WrapsOnce", 5, "abcdefg", "abcde" + kEnd + "fg" + kEnd},
        DrawCase{"WrapsWideCharacters", 3, "\xe9\xe9\xe9x",
                 "\xc3\xa9\xc3\xa9\xc3\xa9" + kEnd + "x" + kEnd},
        DrawCase{"CarriageReturn", 10, "ab\rc", "ab\rc" + kEnd},
        // After a CR the wrap counts from the left edge again.
        DrawCase{"CarriageReturnResetsColumn", 4, "abc\rdefg", "abc\rdefg" + kEnd + kEnd},
        DrawCase{"LineFeedKeepsColumn", 10, "ab\ncd", "ab" + kIndex + "cd" + kEnd},
        // LF keeps the column, so the wrap still comes after 4 more cells.
        DrawCase{"LineFeedThenWrap", 4, "ab\ncde", "ab" + kIndex + "cd" + kEnd + "e" + kEnd},
        DrawCase{"BackspaceStopsAtEdge", 10, "\bab\b\b\bc", "ab\b\bc" + kEnd},
        DrawCase{"BackspaceAfterWrapStaysOnRow", 2, "ab\bc", "ab" + kEnd + "c" + kEnd},
        DrawCase{"BellIgnored", 10, "a\ab", "ab" + kEnd},
        DrawCase{"ControlBytesVisible", 10, std::string("\x00\x01\x1b[2J\x7f", 7),
                 "\xe2\x90\x80\xe2\x90\x81\xe2\x90\x9b[2J\xe2\x90\xa1" + kEnd},
        DrawCase{"TabVisible", 10, "a\tb", std::string("a\xe2\x90\x89") + "b" + kEnd},
        DrawCase{"HighBytesAsWindows1252", 20, "\x80\x8a\x9f\xa0\xe9\xff",
                 "\xe2\x82\xac\xc5\xa0\xc5\xb8\xc2\xa0\xc3\xa9\xc3\xbf" + kEnd},
        // The undefined bytes would be C1 controls (0x9D is OSC's byte).
        DrawCase{"UndefinedBytesReplaced", 20, "\x81\x8d\x8f\x90\x9d",
                 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" + kEnd}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

TEST(TerminalTest, EveryByteIsDrawnWithoutRawControls) {
  Pty pty(300, 24);
  Terminal console(pty.terminal());
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != 7 && b != 8 && b != 10 && b != 13) all += static_cast<char>(b);
  console.WriteLine(all);
  std::string out = pty.ReadOutput();
  ASSERT_GE(out.size(), kEnd.size());
  out.resize(out.size() - kEnd.size());
  for (unsigned char c : out) {
    EXPECT_FALSE(c < 0x20 || c == 0x7f) << "raw control byte " << int(c);
  }
  // Exactly one UTF-8 character per byte drawn.
  int characters = 0;
  for (unsigned char c : out) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 252);
}

TEST(TerminalTest, UnknownWindowSizeIsEightyColumns) {
  Pty pty(0, 0);
  Terminal console(pty.terminal());
  EXPECT_EQ(console.width(), 80);
  console.WriteLine(std::string(81, 'a'));
  EXPECT_EQ(pty.ReadOutput(), std::string(80, 'a') + kEnd + "a" + kEnd);
}

TEST(TerminalTest, ClearHomesAndBlanksWithoutTouchingScrollBack) {
  Pty pty(10, 5);
  Terminal console(pty.terminal());
  console.Clear();
  EXPECT_EQ(pty.ReadOutput(), "\x1b[H\x1b[2J");
}

TEST(TerminalTest, WithoutTerminalNothingIsWritten) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  {
    Terminal console(p[1]);
    EXPECT_FALSE(console.has_terminal());
    console.Clear();
    console.WriteLine("abc");
  }
  char c;
  EXPECT_EQ(read(p[0], &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(p[0]);
  close(p[1]);

  Terminal none(-1);
  EXPECT_FALSE(none.has_terminal());
  none.Clear();
  none.WriteLine("abc");
}

TEST(TerminalTest, PreparationDisablesOnlyTheInterruptCharacter) {
  Pty pty;
  termios before = pty.Mode();
  {
    Terminal console(pty.terminal());
    termios during = pty.Mode();
    EXPECT_EQ(during.c_cc[VINTR], _POSIX_VDISABLE);
    EXPECT_TRUE(during.c_lflag & ISIG);
    during.c_cc[VINTR] = before.c_cc[VINTR];
    EXPECT_TRUE(SameMode(during, before));
  }
  EXPECT_TRUE(SameMode(pty.Mode(), before));
}

TEST(TerminalTest, RestoreTerminalIsIdempotent) {
  Pty pty;
  termios before = pty.Mode();
  Terminal console(pty.terminal());
  ASSERT_FALSE(SameMode(pty.Mode(), before));
  RestoreTerminal();
  EXPECT_TRUE(SameMode(pty.Mode(), before));
  RestoreTerminal();
  EXPECT_TRUE(SameMode(pty.Mode(), before));
}

TEST(TerminalTest, RestoreTerminalAfterDestructionLeavesTerminalAlone) {
  Pty pty;
  { Terminal console(pty.terminal()); }
  // Someone else changes the mode afterwards: a late restore must not undo it.
  termios changed = pty.Mode();
  changed.c_lflag &= ~ECHO;
  ASSERT_EQ(tcsetattr(pty.terminal(), TCSANOW, &changed), 0);
  RestoreTerminal();
  EXPECT_TRUE(SameMode(pty.Mode(), changed));
}

// A child prepares the pty, installs the handlers and waits; the signal must
// restore the mode and still end the child by that same signal.
struct SignalCase {
  int sig;
  bool ignored_before;  // the child starts with the signal ignored (nohup)
};

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, RestoresThenEndsBySignal) {
  const SignalCase& c = GetParam();
  Pty pty;
  termios before = pty.Mode();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (c.ignored_before) signal(c.sig, SIG_IGN);
    InstallTerminalSignalHandlers();
    Terminal console(pty.terminal());
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  EXPECT_FALSE(SameMode(pty.Mode(), before));

  kill(pid, c.sig);
  // An ignored signal does nothing; SIGTERM then ends the child instead.
  if (c.ignored_before) kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), c.ignored_before ? SIGTERM : c.sig);
  EXPECT_TRUE(SameMode(pty.Mode(), before));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{SIGHUP, false}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGQUIT, false}, SignalCase{SIGINT, false},
                                           SignalCase{SIGHUP, true}));

// Without a terminal the handlers wait: the signals keep their default
// dispositions until a terminal is prepared, which puts the handlers in.
TEST(TerminalTest, SignalHandlersWaitForATerminal) {
  Pty pty;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto handled = [] {
      int count = 0;
      for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT}) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL) ++count;
      }
      return count;
    };
    InstallTerminalSignalHandlers();
    { Terminal none(-1); }
    const int before = handled();
    Terminal console(pty.terminal());
    const int after = handled();
    std::_Exit(before == 0 && after == 4 ? 0 : 10 + before * 5 + after);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + 5 x handlers before + handlers after the terminal";
}

TEST(TerminalTest, NormalExitRestoresWithoutDestructor) {
  Pty pty;
  termios before = pty.Mode();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Never destroyed: only the exit handler can put the mode back.
    new Terminal(pty.terminal());
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(SameMode(pty.Mode(), before));
}

}  // namespace
}  // namespace brumalog::platform
