#include "platform/keyboard.h"

namespace brumalog::platform {

namespace {

// Longest parameter string accepted in a sequence; anything longer is no key
// a keyboard sends, and is cut short rather than read for ever.
constexpr int kMaxSequence = 32;

// The "n~" keys of VT220 and xterm (also rxvt's "n^", "n$" and "n@", the
// same keys with Ctrl or Shift).
Key TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyPageUp;
    case 6:
      return kKeyPageDown;
    case 200:  // bracketed paste start and end
    case 201:
      return kNoKey;
  }
  if (n >= 11 && n <= 15) return kKeyF1 + (n - 11);
  if (n >= 17 && n <= 21) return kKeyF1 + 5 + (n - 17);
  if (n == 23 || n == 24) return kKeyF1 + 10 + (n - 23);
  return kKeyOther;
}

Key LetterKey(int final) {
  switch (final) {
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kKeyF1 + (final - 'P');
  }
  return kKeyOther;
}

// ESC [ already read.
Key DecodeCsi(TerminalBytes& more) {
  int b = more.Next(kEscapePauseMs);
  if (b < 0) {  // Esc, then [ typed
    more.Unread('[');
    return 0x1B;
  }
  if (b == '[') {  // Linux console: ESC [ [ A to E are F1 to F5
    int c = more.Next(kEscapePauseMs);
    return c >= 'A' && c <= 'E' ? kKeyF1 + (c - 'A') : kKeyOther;
  }
  int first = -1;  // the first numeric parameter, -1 when absent
  bool in_first = true;
  for (int n = 0; b >= 0x20 && b <= 0x3F; ++n) {
    if (n == kMaxSequence) return kKeyOther;
    if (b >= '0' && b <= '9' && in_first) {
      first = (first < 0 ? 0 : first) * 10 + (b - '0');
      if (first > 9999) first = 9999;
    } else {
      in_first = false;
    }
    b = more.Next(kEscapePauseMs);
  }
  if (b < 0x40 || b > 0x7E) {
    // Cut short: whatever came instead starts the next key.
    if (b >= 0) more.Unread(b);
    return kKeyOther;
  }
  switch (b) {
    case '~':
    case '^':
    case '$':
    case '@':
      return TildeKey(first < 0 ? 1 : first);
    case 'Z':  // Shift+Tab
      return '\t';
    case 'I':  // focus in and out
    case 'O':
      return kNoKey;
  }
  return LetterKey(b);
}

// ESC O already read.
Key DecodeSs3(TerminalBytes& more) {
  int b = more.Next(kEscapePauseMs);
  if (b < 0) {  // Esc, then O typed
    more.Unread('O');
    return 0x1B;
  }
  // Some terminals put modifier parameters before the letter.
  for (int n = 0; (b >= '0' && b <= '9') || b == ';'; ++n) {
    if (n == kMaxSequence) return kKeyOther;
    b = more.Next(kEscapePauseMs);
  }
  if (b < 0) return kKeyOther;
  // The numeric keypad in application mode.
  if (b >= 'p' && b <= 'y') return '0' + (b - 'p');
  switch (b) {
    case 'M':
      return '\r';
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    case 'X':
      return '=';
    case 'I':
      return '\t';
    case ' ':
      return ' ';
  }
  return LetterKey(b);
}

}  // namespace

Key DecodeKey(int first, TerminalBytes& more) {
  if (first == 0x7F) return '\b';
  if (first != 0x1B) return first;
  int b = more.Next(kEscapePauseMs);
  if (b < 0) return 0x1B;
  if (b == '[') return DecodeCsi(more);
  if (b == 'O') return DecodeSs3(more);
  // Esc and then another key typed quickly: two keys. Alt+key (sent as ESC
  // and the key) reads the same way; it has no use in the line read.
  more.Unread(b);
  return 0x1B;
}

bool LineEditor::Handle(Key key, std::string& echo) {
  switch (key) {
    case 8:   // Backspace, Ctrl+H
    case 19:  // Ctrl+S
      if (position_ == text_.size() && !text_.empty()) Backspace(echo);
      return false;
    case 27:  // Esc
    case 25:  // Ctrl+Y
      while (position_ < text_.size()) echo += text_[position_++];
      while (!text_.empty()) Backspace(echo);
      return false;
    case '\r':  // Enter
      echo += "\r\n";
      return true;
    case 26:  // Ctrl+Z
    // The drawing rules show the bell (Ctrl+G) as no column and a line feed
    // (Ctrl+J) as a move one row down: kept in the line, either would make
    // the screen show another address than the one tested and stored.
    case 7:
    case '\n':
      return false;
    case kKeyLeft:
      if (position_ > 0) {
        --position_;
        echo += '\b';
      }
      return false;
    case kKeyHome:
      while (position_ > 0) {
        --position_;
        echo += '\b';
      }
      return false;
    case kKeyRight:
      if (position_ < text_.size()) echo += text_[position_++];
      return false;
    case kKeyEnd:
      while (position_ < text_.size()) echo += text_[position_++];
      return false;
  }
  if (key < 0 || key > 0xFF) return false;  // keys that give no character
  if (position_ >= kMaxLength) return false;
  char c = static_cast<char>(key);
  if (position_ < text_.size())
    text_[position_] = c;
  else
    text_ += c;
  ++position_;
  echo += c;
  return false;
}

void LineEditor::Backspace(std::string& echo) {
  text_.pop_back();
  --position_;
  echo += "\b \b";
}

std::string ReadEditedLine(std::optional<Key>& store, const std::function<void()>& wait_key,
                           const std::function<void(const std::string&)>& draw) {
  LineEditor editor;
  for (;;) {
    wait_key();
    Key key = *store;
    store.reset();
    std::string echo;
    bool done = editor.Handle(key, echo);
    draw(echo);
    if (done) return editor.text();
  }
}

}  // namespace brumalog::platform
