// The console the program draws on: the process's controlling terminal.
#ifndef BRUMALOG_PLATFORM_CONSOLE_H_
#define BRUMALOG_PLATFORM_CONSOLE_H_

#include <string>
#include <string_view>

namespace brumalog::platform {

/// Thrown by the key operations when no key can ever come: the terminal has
/// hung up or been closed (a read gives end of file or EIO), or there is no
/// terminal at all. The run cannot go on asking; it should end the way a
/// hang-up ends it, writing nothing more. Deliberately not a Failure: it is
/// not a fault of the program and gets no failure report.
struct TerminalClosed {};

/// What the run draws on and reads keys from. Drawing and clearing never
/// fail. The key operations have defaults for a console without a keyboard:
/// no key is ever pending, and waiting for one throws TerminalClosed.
class Console {
 public:
  virtual ~Console() = default;

  /// Blanks the visible window and puts the cursor in its top-left cell. The
  /// scroll-back is left alone.
  virtual void Clear() = 0;

  /// Draws `text` from the cursor on, then a line end (CR LF), following the
  /// drawing rules: CR to the left edge, LF one row down in the same column,
  /// backspace one column left but not past the edge, bell ignored, every
  /// other byte drawn as one visible character of the code page; after a
  /// character lands in the last column the cursor goes on at the start of
  /// the next row.
  virtual void WriteLine(std::string_view text) = 0;

  /// True when keys can be read: the key operations then wait for the user.
  virtual bool HasKeyboard() const { return false; }

  /// Key test: answers at once whether a key press is pending. A pending key
  /// is kept in the one-key store, where it stays until ReadLine() takes it;
  /// while the store holds a key this answers true without reading anything.
  /// Throws TerminalClosed when the terminal has gone away.
  virtual bool KeyPressed() { return false; }

  /// Key wait: returns once KeyPressed() is true, with no time limit. The key
  /// that ends the wait stays in the store. Throws TerminalClosed when the
  /// terminal goes away or there is no keyboard, never spinning or blocking
  /// for ever on a dead terminal.
  virtual void WaitKey() { throw TerminalClosed{}; }

  /// Line read: reads one line with echo and the editing keys (Backspace,
  /// Ctrl+H, Ctrl+S, Esc, Ctrl+Y, Left, Right, Home, End; Ctrl+Z and keys that
  /// give no character ignored; at most 254 characters, overwriting at the
  /// editing position) until Enter, which draws a line end. Returns the
  /// characters of the line, without the line end, as the bytes typed.
  /// Throws TerminalClosed as WaitKey() does.
  virtual std::string ReadLine() { throw TerminalClosed{}; }
};

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_CONSOLE_H_
