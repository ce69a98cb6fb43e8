// A pseudo-terminal pair for tests that drive a console through its device.
#ifndef BRUMALOG_TESTS_SUPPORT_PTY_H_
#define BRUMALOG_TESTS_SUPPORT_PTY_H_

#include <termios.h>

#include <string>
#include <string_view>

namespace brumalog::testing {

/// A pty whose terminal side (`terminal()`) is not the controlling terminal of
/// anything; the test plays the terminal emulator on the other side.
class Pty {
 public:
  /// Opens the pair and sets the window to `columns` x `rows` (0 x 0 leaves
  /// the size unknown). Fails the calling test when no pty can be had.
  explicit Pty(int columns = 80, int rows = 24);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  /// The terminal device side, as a program sees its terminal.
  int terminal() const { return terminal_; }

  /// Everything the program has written so far, waiting up to `ms` for the
  /// first byte and then until 50 ms pass without more.
  std::string ReadOutput(int ms = 200);

  /// Types `keys` as if on the keyboard.
  void Type(std::string_view keys);

  /// Closes the emulator side: the terminal hangs up.
  void HangUp();

  /// The terminal's current mode.
  termios Mode() const;

 private:
  int emulator_ = -1;
  int terminal_ = -1;
};

/// True when the two modes have the same flags and control characters.
bool SameMode(const termios& a, const termios& b);

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_PTY_H_
