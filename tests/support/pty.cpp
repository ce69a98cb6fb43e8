/*
 * Plays the terminal emulator for a program that uses the other side of a pseudo-terminal. Type
 * writes to the emulator side and ReadOutput collects what comes back there, while Mode inspects
 * the terminal side. Failures to set up the pair or to type are reported to the running test, not
 * thrown.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace brumalog::testing {

Pty::Pty(int columns, int rows) {
  emulator_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The terminal side can be opened only after grantpt and unlockpt.
  if (emulator_ < 0 || grantpt(emulator_) != 0 || unlockpt(emulator_) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return;
  }
  terminal_ = open(ptsname(emulator_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) {
    ADD_FAILURE() << "cannot open the pty's terminal side: " << std::strerror(errno);
    return;
  }
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(emulator_, TIOCSWINSZ, &ws);
}

Pty::~Pty() {
  if (terminal_ >= 0) close(terminal_);
  if (emulator_ >= 0) close(emulator_);
}

std::string Pty::ReadOutput(int ms) {
  std::string out;
  int wait = ms;
  for (;;) {
    pollfd p{emulator_, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) break;
    char buf[4096];
    ssize_t n = read(emulator_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // After the first bytes the wait shrinks: output at 150 ms followed by quiet returns at about
    // 200 ms.
    wait = 50;
  }
  return out;
}

void Pty::Type(std::string_view keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(emulator_, keys.data() + done, keys.size() - done);
    if (n <= 0) {
      ADD_FAILURE() << "cannot type on the pty: " << std::strerror(errno);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void Pty::HangUp() {
  if (emulator_ >= 0) close(emulator_);
  // Keeps the destructor from closing the same descriptor number again, which could by then belong
  // to another file.
  emulator_ = -1;
}

termios Pty::Mode() const {
  termios t{};
  if (tcgetattr(terminal_, &t) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  return t;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace brumalog::testing
