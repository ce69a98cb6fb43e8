// A tmux server of a test's own, for running programs in a real terminal:
// a private socket, one detached session of a chosen size, keys sent as tmux
// sends them and the pane read back as text.
//
//   TmuxServer tmux;
//   if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
//   tmux.Start(100, 30, dir.path(), "stty -g > before; exec sleep 60");
//   tmux.SendText("abc");
//   tmux.SendKeys({"Left", "Enter"});
//   tmux.WaitForScreen([](const Rows& rows) { return rows[0] == "abc"; });
#ifndef BRUMALOG_TESTS_SUPPORT_TMUX_H_
#define BRUMALOG_TESTS_SUPPORT_TMUX_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brumalog::testing {

/// The rows of a pane, each without its trailing blanks.
using Rows = std::vector<std::string>;

/// Calls `done` every 10 ms until it answers true or `seconds` have passed;
/// returns its last answer.
bool WaitUntil(const std::function<bool()>& done, double seconds = 20);

/// Waits until `path` exists and its content ends with a newline (a shell's
/// `echo ... > path` has finished).
bool WaitForFile(const std::string& path, double seconds = 20);

/// True once process `pid` has ended: gone, or a zombie nobody reaps yet.
bool Ended(int pid);

/// `text` in single quotes for sh, quotes inside it escaped.
std::string ShellQuote(const std::string& text);

class TmuxServer {
 public:
  /// Finds tmux; starts nothing yet. The socket lives in a temporary
  /// directory of this object's own.
  TmuxServer();
  /// Kills the server (and so every pane) when it is still running.
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  /// False when tmux is not installed: the test should skip.
  bool available() const { return !tmux_.empty(); }

  /// Runs `tmux -S SOCKET args...` in a UTF-8 locale (which the panes
  /// inherit from the server) and returns what it did.
  ProcessResult Run(const std::vector<std::string>& args);

  /// Starts the server with one detached session of `width` x `height`
  /// whose pane runs `sh -c shell_command` in directory `cwd`. Records a test
  /// failure and returns false when tmux refuses.
  bool Start(int width, int height, const std::string& cwd, const std::string& shell_command);

  /// The visible rows of the pane, `height` of them. With
  /// `keep_drawn_blanks` a row keeps the blanks drawn at its end (cells never
  /// drawn on since the last clear are left out all the same).
  Rows Screen(bool keep_drawn_blanks = false);
  /// The cursor's column and row in the pane, from 0.
  std::pair<int, int> Cursor();
  /// The pane's terminal device, e.g. /dev/pts/3.
  std::string PaneTty();

  /// Sends keys by tmux's names ("Left", "Enter", "Escape", "BSpace", "C-c")
  /// or as characters, in one send-keys call.
  void SendKeys(const std::vector<std::string>& keys);
  /// Sends `text` literally (send-keys -l): each character as typed.
  void SendText(const std::string& text);

  /// Reads the pane every 10 ms until `done` answers true for its rows or
  /// `seconds` have passed; returns the last answer.
  bool WaitForScreen(const std::function<bool(const Rows&)>& done, double seconds = 20);

  /// Kills the server: every pane's terminal hangs up under its programs.
  void Kill();

 private:
  std::string tmux_;
  TempDir dir_;
  bool started_ = false;
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_TMUX_H_
