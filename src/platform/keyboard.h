// Keys as a terminal sends them, and the editing of a line read.
#ifndef BRUMALOG_PLATFORM_KEYBOARD_H_
#define BRUMALOG_PLATFORM_KEYBOARD_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace brumalog::platform {

/// A key press: a character (the byte 0-255 the key gives) or one of the
/// keys below, which give no character.
using Key = int;
enum : Key {
  kKeyUp = 0x100,
  kKeyDown,
  kKeyLeft,
  kKeyRight,
  kKeyHome,
  kKeyEnd,
  kKeyInsert,
  kKeyDelete,
  kKeyPageUp,
  kKeyPageDown,
  kKeyF1,
  kKeyF12 = kKeyF1 + 11,
  kKeyOther,  // a key that gives no character and is not named above
};
/// Input that is no key press (focus reports, paste brackets): dropped.
inline constexpr Key kNoKey = -1;

/// How long the decoder waits for the rest of an escape sequence; a lone Esc
/// is an Esc followed by nothing for this long.
inline constexpr int kEscapePauseMs = 50;

/// Bytes from the terminal, for the decoder.
class TerminalBytes {
 public:
  virtual ~TerminalBytes() = default;
  /// The next byte, waiting at most `timeout_ms`; -1 when none came in time.
  /// May throw TerminalClosed.
  virtual int Next(int timeout_ms) = 0;
  /// Gives `byte` back: the next Next() returns it.
  virtual void Unread(int byte) = 0;
};

/// Decodes the key that starts with byte `first`, reading the rest of an
/// escape sequence from `more`. Understands the xterm and VT220 forms: CSI
/// (ESC [) with the letters A-D, H, F, P-S, Z and the numbers of "n~", the
/// Linux console's ESC [ [ A-E, and SS3 (ESC O) for arrows, Home, End, F1-F4
/// and the keypad. DEL (the usual Backspace key) is character 8. ESC is Esc
/// (27) when nothing follows within kEscapePauseMs, or when what follows
/// starts no sequence (Esc then another key, or Alt+key): the bytes after it
/// are left for the next key. An unknown sequence is kKeyOther; focus and
/// paste reports are kNoKey.
Key DecodeKey(int first, TerminalBytes& more);

/// The editing state of one line read: the text typed so far (at most
/// kMaxLength characters) and the editing position.
class LineEditor {
 public:
  static constexpr std::size_t kMaxLength = 254;

  /// Applies one key; appends to `echo` the text to draw for it through the
  /// drawing rules (characters, "\b", " ", "\r\n"). Returns true when the key
  /// ends the line: Enter, character 13 (CR) only. Characters 7 (bell,
  /// Ctrl+G), 10 (LF, Ctrl+J) and 26 (Ctrl+Z), which the drawing rules do not
  /// show as one column each, are ignored; every other character is stored.
  bool Handle(Key key, std::string& echo);

  /// The line: the whole text, wherever the position stands.
  const std::string& text() const { return text_; }
  /// The editing position: where the next character goes.
  std::size_t position() const { return position_; }

 private:
  void Backspace(std::string& echo);
  std::string text_;
  std::size_t position_ = 0;
};

/// The line read of a console with a one-key store: waits with `wait_key`,
/// which returns once `store` holds a key, takes that key out of the store
/// and applies it to a LineEditor, handing the key's echo (which may be
/// empty) to `draw`, until Enter. Returns the line. Throws what `wait_key` or
/// `draw` throws.
std::string ReadEditedLine(std::optional<Key>& store, const std::function<void()>& wait_key,
                           const std::function<void(const std::string&)>& draw);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_KEYBOARD_H_
