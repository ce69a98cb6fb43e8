#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fd_write.h"

namespace brumalog::platform {

namespace {

// What RestoreTerminal() needs, kept in static storage so that a signal
// handler can reach it without touching the heap. g_fd is published last and
// withdrawn first, so a handler never sees a half-filled record.
termios g_saved;
volatile sig_atomic_t g_fd = -1;

void RestoreAtExit() { RestoreTerminal(); }

void OnEndingSignal(int sig) {
  int saved_errno = errno;
  RestoreTerminal();
  // SA_RESETHAND has put the default disposition back and SA_NODEFER leaves
  // the signal unblocked, so this ends the process as the signal would have.
  raise(sig);
  errno = saved_errno;
}

int WindowWidth(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

void RestoreTerminal() noexcept {
  int fd = g_fd;
  if (fd < 0) return;
  // tcsetattr is async-signal-safe. EINTR is retried; any other error (a
  // terminal that has hung up) leaves nothing to restore.
  while (tcsetattr(fd, TCSANOW, &g_saved) != 0 && errno == EINTR) {
  }
}

namespace {

// Asked for by InstallTerminalSignalHandlers, put in place by
// InstallHandlers when there is a terminal.
bool g_handlers_wanted = false;
bool g_handlers_installed = false;

void InstallHandlers() {
  g_handlers_installed = true;
  for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void InstallTerminalSignalHandlers() {
  g_handlers_wanted = true;
  // A run without a terminal (cron, systemd) spares the eight system calls.
  if (g_fd >= 0 && !g_handlers_installed) InstallHandlers();
}

Terminal::Terminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // A background process that changed the terminal's mode or wrote to it
  // would be stopped by SIGTTOU and block its scheduler: it runs as if it had
  // no terminal.
  if (tcgetpgrp(fd) != getpgrp()) {
    close(fd);
    return;
  }
  fd_ = fd;
  owns_fd_ = true;
  Open();
}

Terminal::Terminal(int fd) {
  fd_ = fd;
  Open();
}

void Terminal::Open() {
  termios saved;
  if (fd_ < 0 || tcgetattr(fd_, &saved) != 0) {
    if (owns_fd_ && fd_ >= 0) close(fd_);
    fd_ = -1;
    owns_fd_ = false;
    return;
  }
  pen_ = Pen(WindowWidth(fd_));
  input_ = Input(fd_);

  g_saved = saved;
  g_fd = fd_;
  if (g_handlers_wanted && !g_handlers_installed) InstallHandlers();
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(RestoreAtExit) == 0;

  termios prepared = saved;
  // Ctrl+C must reach the program as character 3: disable the interrupt
  // character only. ISIG stays on, so Ctrl+\ (VQUIT) still ends the process
  // at once, as the break key does.
  prepared.c_cc[VINTR] = _POSIX_VDISABLE;
  while (tcsetattr(fd_, TCSANOW, &prepared) != 0 && errno == EINTR) {
  }
}

Terminal::~Terminal() {
  if (fd_ < 0) return;
  if (g_fd == fd_) {
    RestoreTerminal();
    g_fd = -1;
  }
  if (owns_fd_) close(fd_);
}

void Terminal::Clear() {
  if (fd_ < 0) return;
  std::string out;
  pen_.Clear(out);
  Emit(out);
}

void Terminal::WriteLine(std::string_view text) {
  if (fd_ < 0) return;
  std::string out;
  pen_.Draw(text, out);
  pen_.Draw("\r\n", out);
  Emit(out);
}

void Terminal::EnterKeyMode() {
  if (key_mode_) return;
  key_mode_ = true;
  termios mode;
  if (tcgetattr(fd_, &mode) != 0) return;
  // Keys one at a time, as they are typed, and not echoed: the line read
  // echoes through the drawing rules itself.
  mode.c_lflag &= ~(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  // Ctrl+S (19) is an editing key and Ctrl+Q an ordinary character, not
  // output flow control.
  mode.c_iflag &= ~IXON;
  // Enter arrives as the CR it sends, and no byte is dropped or changed on
  // the way in.
  mode.c_iflag &= ~(ICRNL | INLCR | IGNCR);
  // Ctrl+Z is character 26, which the line read ignores, instead of stopping
  // the process with the terminal in this mode. ISIG stays: Ctrl+\ still
  // ends the process.
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  while (tcsetattr(fd_, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

int Terminal::Input::Next(int timeout_ms) {
  if (pending_.empty() && !Wait(timeout_ms)) return -1;
  unsigned char b = static_cast<unsigned char>(pending_.front());
  pending_.erase(pending_.begin());
  return b;
}

bool Terminal::Input::Wait(int timeout_ms) {
  if (!pending_.empty()) return true;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    // Readable, hung up or in error: the read tells which.
    char buf[256];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file or EIO: the terminal has hung up and no key can come.
    throw TerminalClosed{};
  }
}

bool Terminal::KeyPressed() {
  if (stored_) return true;
  if (fd_ < 0) return false;
  EnterKeyMode();
  while (input_.Wait(0)) {
    Key key = DecodeKey(input_.Next(0), input_);
    if (key != kNoKey) {
      stored_ = key;
      return true;
    }
  }
  return false;
}

void Terminal::WaitKey() {
  if (fd_ < 0) throw TerminalClosed{};
  while (!KeyPressed()) input_.Wait(-1);
}

std::string Terminal::ReadLine() {
  if (fd_ < 0) throw TerminalClosed{};
  return ReadEditedLine(
      stored_, [this] { WaitKey(); },
      [this](const std::string& echo) {
        if (echo.empty()) return;
        std::string out;
        pen_.Draw(echo, out);
        Emit(out);
      });
}

void Terminal::Emit(const std::string& bytes) {
  // Drawing never fails: a terminal that has gone away just stops showing.
  WriteFully(fd_, bytes);
}

}  // namespace brumalog::platform
