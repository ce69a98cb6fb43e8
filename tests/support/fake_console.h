// A console for tests: records what is drawn and plays scripted keys.
#ifndef BRUMALOG_TESTS_SUPPORT_FAKE_CONSOLE_H_
#define BRUMALOG_TESTS_SUPPORT_FAKE_CONSOLE_H_

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace brumalog::testing {

/// Plays the keys it was given, in order, with the same one-key store and
/// line editing as the terminal. When the script runs out, KeyPressed()
/// answers false and the waits throw platform::TerminalClosed, as on a
/// terminal that has hung up, so a test never blocks.
class FakeConsole : public platform::Console {
 public:
  /// `has_keyboard` false plays a run without a terminal: no keys at all.
  explicit FakeConsole(bool has_keyboard = true) : has_keyboard_(has_keyboard) {}

  /// Adds each byte of `chars` to the script as a character key.
  void Type(std::string_view chars);
  /// Adds one key (a character or a platform::kKey... constant).
  void Press(platform::Key key);

  /// Everything that happened, in order: "clear", "line:" + text for
  /// WriteLine, "read:" + result for ReadLine, "wait" for WaitKey.
  const std::vector<std::string>& events() const { return events_; }
  /// The texts given to WriteLine, in order.
  std::vector<std::string> lines() const;
  /// What ReadLine echoed, as text for the drawing rules ("\b", "\r\n"...).
  const std::string& echo() const { return echo_; }
  /// True when the one-key store holds a key.
  bool key_stored() const { return stored_.has_value(); }
  /// Keys of the script not yet taken from the console.
  std::size_t keys_left() const { return script_.size(); }

  void Clear() override;
  void WriteLine(std::string_view text) override;
  bool HasKeyboard() const override { return has_keyboard_; }
  bool KeyPressed() override;
  void WaitKey() override;
  std::string ReadLine() override;

 private:
  bool has_keyboard_;
  std::deque<platform::Key> script_;
  std::optional<platform::Key> stored_;
  std::vector<std::string> events_;
  std::string echo_;
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_FAKE_CONSOLE_H_
