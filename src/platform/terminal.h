// The console on the process's controlling terminal (Linux).
#ifndef BRUMALOG_PLATFORM_TERMINAL_H_
#define BRUMALOG_PLATFORM_TERMINAL_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/drawing.h"
#include "platform/keyboard.h"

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
/// The first key operation puts the terminal in key mode: non-canonical, no
/// echo, no flow control (Ctrl+S and Ctrl+Q are keys), no CR to LF
/// translation, and the suspend character disabled (Ctrl+Z is character 26).
/// Key mode lasts until the Terminal is destroyed or the terminal restored,
/// so that keys typed between two key operations (while the sensor is
/// probed) wait in the input queue, neither echoed over the drawing nor
/// edited by the terminal's line discipline.
///
/// Without a terminal drawing does nothing and never fails; KeyPressed()
/// answers false and the waiting key operations throw TerminalClosed.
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

  bool HasKeyboard() const override { return fd_ >= 0; }
  /// Decodes one key per call from the bytes pending, dropping input that is
  /// no key press; may wait kEscapePauseMs to tell a lone Esc from a sequence.
  bool KeyPressed() override;
  /// Blocks in poll() between keys rather than polling in a loop.
  void WaitKey() override;
  std::string ReadLine() override;

 private:
  // Bytes read from the terminal and not yet decoded.
  class Input : public TerminalBytes {
   public:
    explicit Input(int fd) : fd_(fd) {}
    int Next(int timeout_ms) override;
    void Unread(int byte) override { pending_.insert(pending_.begin(), static_cast<char>(byte)); }
    /// Waits up to `timeout_ms` (-1: no limit) until a byte is there; false
    /// when none came in time.
    bool Wait(int timeout_ms);

   private:
    int fd_;
    std::string pending_;
  };

  void Open();
  void EnterKeyMode();
  void Emit(const std::string& bytes);

  int fd_ = -1;
  bool owns_fd_ = false;
  bool key_mode_ = false;
  Pen pen_{80};
  Input input_{-1};
  std::optional<Key> stored_;  // the one-key store
};

/// Puts the terminal of the live Terminal back into the mode it had before
/// the Terminal changed it. Async-signal-safe and idempotent: the fault
/// handler of the failure report and the signal handlers call it; calling it
/// with no Terminal alive, or twice, does nothing harmful.
void RestoreTerminal() noexcept;

/// Installs handlers for SIGHUP, SIGTERM, SIGQUIT and SIGINT that restore the
/// terminal, then raise the same signal again with its default disposition,
/// so the process ends as it would have without them. They go in at once when
/// a Terminal has prepared a terminal, otherwise when the next one does,
/// before it changes the mode: without a terminal there is nothing to restore
/// and the default dispositions end the process the same way. A signal that
/// is ignored when they go in (nohup, a background job of a shell) stays
/// ignored. SIGPIPE is left alone.
void InstallTerminalSignalHandlers();

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_TERMINAL_H_
