// The console on the process's controlling terminal (Linux).
#ifndef BRUMALOG_PLATFORM_TERMINAL_H_
#define BRUMALOG_PLATFORM_TERMINAL_H_

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/drawing.h"

namespace brumalog::platform {

/// Console drawn on a terminal device, never on standard input or output, so
/// redirecting those captures nothing that is drawn.
///
/// Constructing one prepares the terminal: the interrupt character is
/// disabled so that Ctrl+C arrives as character 3, while Ctrl+\ still ends the
/// process at once. Whatever mode is changed is restored by the destructor,
/// at exit, by RestoreTerminal() and by the handlers of
/// InstallTerminalSignalHandlers().
///
/// Without a terminal every operation does nothing and never fails.
class Terminal : public Console {
 public:
  /// Opens the controlling terminal (/dev/tty). No controlling terminal
  /// (cron, systemd, CI), or a process outside the terminal's foreground
  /// process group (started in the background, where touching the terminal
  /// would stop it), gives a console without a terminal.
  Terminal();

  /// Drives the terminal open at `fd`, which stays the caller's and must
  /// outlive this object. A negative `fd`, or one that is not a terminal,
  /// gives a console without a terminal.
  explicit Terminal(int fd);

  /// Restores the terminal's mode; closes /dev/tty when this opened it.
  ~Terminal() override;

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// True when there is a terminal to draw on.
  bool has_terminal() const { return fd_ >= 0; }

  /// Width of the window in columns: the terminal's size at construction
  /// (TIOCGWINSZ), 80 when the size is unknown.
  int width() const { return pen_.width(); }

  /// The cursor column the drawing rules have reached, 0 to width() - 1.
  int column() const { return pen_.column(); }

  void Clear() override;
  void WriteLine(std::string_view text) override;

 private:
  void Open();
  void Emit(const std::string& bytes);

  int fd_ = -1;
  bool owns_fd_ = false;
  Pen pen_{80};
};

/// Puts the terminal of the live Terminal back into the mode it had before
/// the Terminal changed it. Async-signal-safe and idempotent: the fault
/// handler of the failure report and the signal handlers call it; calling it
/// with no Terminal alive, or twice, does nothing harmful.
void RestoreTerminal() noexcept;

/// Installs handlers for SIGHUP, SIGTERM, SIGQUIT and SIGINT that restore the
/// terminal, then raise the same signal again with its default disposition,
/// so the process ends as it would have without them. A signal that is
/// ignored when this is called (nohup, a background job of a shell) stays
/// ignored. SIGPIPE is left alone.
void InstallTerminalSignalHandlers();

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_TERMINAL_H_
