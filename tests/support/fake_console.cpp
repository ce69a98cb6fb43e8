/*
 * Plays scripted keys through a one-key store: KeyPressed fills it from the script, and ReadLine
 * empties it into a line editor until that reports the line finished.
 */
#include "support/fake_console.h"

namespace brumalog::testing {

void FakeConsole::Type(std::string_view chars) {
  for (char c : chars) script_.push_back(static_cast<unsigned char>(c));
}

void FakeConsole::Press(platform::Key key) { script_.push_back(key); }

std::vector<std::string> FakeConsole::lines() const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.rfind("line:", 0) == 0) out.push_back(e.substr(5));
  return out;
}

void FakeConsole::Clear() { events_.push_back("clear"); }

void FakeConsole::WriteLine(std::string_view text) {
  events_.push_back("line:" + std::string(text));
}

bool FakeConsole::KeyPressed() {
  if (stored_) return true;
  if (!has_keyboard_ || script_.empty()) return false;
  // The key stays in the store until ReadLine takes it, so repeated calls use up one key only.
  stored_ = script_.front();
  script_.pop_front();
  return true;
}

void FakeConsole::WaitKey() {
  events_.push_back("wait");
  // The key is not consumed: a ReadLine that follows gets it as its first key.
  if (!KeyPressed()) throw platform::TerminalClosed{};
}

std::string FakeConsole::ReadLine() {
  platform::LineEditor editor;
  for (;;) {
    if (!KeyPressed()) throw platform::TerminalClosed{};
    platform::Key key = *stored_;
    stored_.reset();
    if (editor.Handle(key, echo_)) break;
  }
  events_.push_back("read:" + editor.text());
  return editor.text();
}

}  // namespace brumalog::testing
