// The console of a Windows console program: the window of the console the
// process is attached to, drawn on cell by cell.
#ifndef BRUMALOG_PLATFORM_CONSOLE_WIN32_H_
#define BRUMALOG_PLATFORM_CONSOLE_WIN32_H_

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace brumalog::platform {

/// Console drawn through CONOUT$ and read through CONIN$, never through
/// standard input or output, so redirecting those captures nothing drawn.
///
/// The window is the visible part of the screen buffer when the console is
/// opened, with its start-up colours. Drawing writes the cells itself and
/// moves the cursor by the drawing rules (no processed output: that would
/// expand tabs and move LF to the left edge); scrolling moves the window's
/// rows only, never the history outside it.
///
/// Opening prepares the input: processed input is switched off so that
/// Ctrl+C arrives as character 3; Ctrl+Break still ends the process through
/// the system's default handling. The input mode is put back by the
/// destructor, at exit, by RestoreConsole() (platform/system.h) and, once
/// InstallConsoleSignalHandlers() has run, on every console control event
/// (break, close, log-off, shut-down) before the default handling.
///
/// Without a console (CONIN$ or CONOUT$ will not open, as for a program
/// started detached), drawing does nothing; without a keyboard someone can
/// answer on (that, or a console nobody can see: a session-0 task, a window
/// started hidden) the key operations throw TerminalClosed rather than wait
/// for ever.
class WindowsConsole : public Console {
 public:
  WindowsConsole();
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  /// True when there is a console to draw on.
  bool has_console() const { return out_ != INVALID_HANDLE_VALUE; }
  /// The window's size in cells.
  int width() const { return width_; }
  int height() const { return height_; }

  void Clear() override;
  void WriteLine(std::string_view text) override;

  bool HasKeyboard() const override;
  bool KeyPressed() override;
  void WaitKey() override;
  std::string ReadLine() override;

 private:
  void Draw(std::string_view text);
  void Put(wchar_t c);
  void NextRow();
  void ShowCursor();

  HANDLE in_ = INVALID_HANDLE_VALUE;
  HANDLE out_ = INVALID_HANDLE_VALUE;
  mutable std::optional<bool> keyboard_;  // asked of the system when first needed
  SHORT left_ = 0, top_ = 0;
  int width_ = 80, height_ = 25;
  WORD colours_ = 7;
  int x_ = 0, y_ = 0;          // the cursor, in the window
  int alt_code_ = 0;           // the code typed with Alt on the keypad so far
  std::optional<Key> stored_;  // the one-key store
};

/// The key that a console key press gives, by its virtual-key code first
/// (arrows, Home, End and the other keys without a character, Esc, Enter,
/// Backspace, Tab, the keypad's "/"), then by its character narrowed to the
/// code page; kKeyOther for a key with neither.
Key KeyOfEvent(const KEY_EVENT_RECORD& event);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_CONSOLE_WIN32_H_
