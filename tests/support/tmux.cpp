/*
 * Drives a terminal program by running one short tmux command per action against a server on a
 * private socket. Start creates the session that the later calls address without naming a target,
 * so it must come first. Nothing tells the test that the screen has changed, so waiting is done by
 * polling through WaitUntil. started_ records whether there is a server for Kill to stop.
 */
#include "support/tmux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace brumalog::testing {

namespace {

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  // A steady clock keeps the wait right when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Asked before the deadline is checked, so `done` runs at least once even with 0 seconds, and
    // once more after the last sleep.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool WaitForFile(const std::string& path, double seconds) {
  return WaitUntil(
      [&] {
        if (!Exists(path)) return false;
        std::string s = ReadFile(path);
        // An existing file may still be empty or half written; the final newline is the sign that
        // its line is complete.
        return !s.empty() && s.back() == '\n';
      },
      seconds);
}

bool Ended(int pid) {
  std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!Exists(stat)) return true;
  std::string s = ReadFile(stat);
  // The line reads like "42 (a) b) Z 1": the name may itself hold ")", so the last one is sought,
  // and the state letter stands two places after it.
  size_t paren = s.rfind(')');
  return paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'Z';
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TmuxServer::TmuxServer() : tmux_(FindOnPath("tmux")) {}

TmuxServer::~TmuxServer() { Kill(); }

ProcessResult TmuxServer::Run(const std::vector<std::string>& args) {
  // /dev/null as the configuration keeps the user's own tmux settings out, and -S keeps the test
  // away from the user's server.
  std::vector<std::string> argv = {tmux_, "-u", "-f", "/dev/null", "-S", dir_.File("sock")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.timeout_seconds = 20;
  options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  return RunProcess(argv, options);
}

bool TmuxServer::Start(int width, int height, const std::string& cwd,
                       const std::string& shell_command) {
  ProcessResult r = Run({"new-session", "-d", "-c", cwd, "-x", std::to_string(width), "-y",
                         std::to_string(height), "sh", "-c", shell_command});
  EXPECT_EQ(r.exit_code, 0) << "tmux new-session: " << r.err;
  started_ = r.exit_code == 0;
  return started_;
}

Rows TmuxServer::Screen(bool keep_drawn_blanks) {
  // By default capture-pane drops trailing spaces; -N keeps them, and then TrimEnd must be left
  // out below as well.
  ProcessResult r = Run(keep_drawn_blanks ? std::vector<std::string>{"capture-pane", "-p", "-N"}
                                          : std::vector<std::string>{"capture-pane", "-p"});
  EXPECT_EQ(r.exit_code, 0) << "tmux capture-pane: " << r.err;
  Rows rows;
  std::stringstream in(r.out);
  std::string row;
  while (std::getline(in, row)) rows.push_back(keep_drawn_blanks ? row : TrimEnd(row));
  return rows;
}

std::pair<int, int> TmuxServer::Cursor() {
  std::string xy = TrimEnd(Run({"display-message", "-p", "#{cursor_x},#{cursor_y}"}).out);
  size_t comma = xy.find(',');
  if (comma == std::string::npos) {
    ADD_FAILURE() << "no cursor position in \"" << xy << "\"";
    return {-1, -1};
  }
  // For "12,3" the first atoi stops at the comma and gives 12; the second starts behind it and
  // gives 3.
  return {std::atoi(xy.c_str()), std::atoi(xy.c_str() + comma + 1)};
}

std::string TmuxServer::PaneTty() {
  return TrimEnd(Run({"display-message", "-p", "#{pane_tty}"}).out);
}

void TmuxServer::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  ProcessResult r = Run(args);
  EXPECT_EQ(r.exit_code, 0) << "tmux send-keys: " << r.err;
}

void TmuxServer::SendText(const std::string& text) {
  // With -l tmux looks up no key names: "Enter" types five letters.
  ProcessResult r = Run({"send-keys", "-l", text});
  EXPECT_EQ(r.exit_code, 0) << "tmux send-keys -l: " << r.err;
}

bool TmuxServer::WaitForScreen(const std::function<bool(const Rows&)>& done, double seconds) {
  return WaitUntil([&] { return done(Screen()); }, seconds);
}

void TmuxServer::Kill() {
  // Makes a second call harmless, such as the destructor's after a test called Kill itself. The
  // destructor's body runs before dir_ is removed, so the socket is still there.
  if (!started_) return;
  Run({"kill-server"});
  started_ = false;
}

}  // namespace brumalog::testing
