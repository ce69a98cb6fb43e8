// The line read of the first-run dialogue on any bytes a terminal can send:
// the key decoder, the line editor and the line read that joins them.
//
// The input is the terminal's bytes, with byte 0 as a mark: 0 0 is a NUL byte,
// 0 followed by any other byte (or at the end) is a pause longer than the
// decoder waits for the rest of a sequence, so sequences can be cut anywhere.
//
// Checked: every byte is decoded into a key within a bounded read, and the
// decoder gives back only the byte it read last; the keys the editing rules
// name come out of their usual sequences; after every key the line holds at
// most 254 bytes with the cursor inside it, the terminal's cells, as the pen
// draws the echo into them, show that line's characters with the cursor at
// the editing position, Esc and Ctrl+Y leave it empty,
// and text, position and echo equal those of a model of the editing rules;
// the line read returns one line per Enter and asks for more input at the end.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/drawing.h"
#include "platform/keyboard.h"

namespace {

using brumalog::platform::Key;
using brumalog::platform::LineEditor;
namespace kb = brumalog::platform;

constexpr int kPause = -1;
// The longest key a terminal can send that the decoder reads whole: ESC, "["
// or "O", 32 parameter bytes and the byte that ends the cut.
constexpr std::size_t kLongestKey = 35;

std::deque<int> TerminalItems(const std::uint8_t* data, std::size_t size) {
  std::deque<int> items;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) {
      items.push_back(data[i]);
    } else if (i + 1 < size && data[i + 1] == 0) {
      items.push_back(0);
      ++i;
    } else {
      items.push_back(kPause);
    }
  }
  return items;
}

// The terminal's bytes as the decoder reads them, watching how it reads.
class ScriptedTerminal : public kb::TerminalBytes {
 public:
  explicit ScriptedTerminal(std::deque<int> items) : items_(std::move(items)) {}

  int Next(int timeout_ms) override {
    FUZZ_CHECK(timeout_ms == kb::kEscapePauseMs);
    FUZZ_CHECK(!timed_out_);  // a pause ends the key: nothing is read after it
    FUZZ_CHECK(!unread_);     // a byte given back ends the key
    FUZZ_CHECK(++reads_ <= kLongestKey);
    if (items_.empty() || items_.front() == kPause) {
      if (!items_.empty()) items_.pop_front();
      timed_out_ = true;
      return -1;
    }
    last_ = items_.front();
    items_.pop_front();
    ++consumed_;
    return last_;
  }

  void Unread(int byte) override {
    FUZZ_CHECK(!unread_);
    FUZZ_CHECK(last_ >= 0 && byte == last_);
    unread_ = true;
    items_.push_front(byte);
    --consumed_;
  }

  // The first byte of the next key, pauses between keys passed over; none at
  // the end of the input. Starts the watch of one key.
  std::optional<int> First() {
    while (!items_.empty() && items_.front() == kPause) items_.pop_front();
    if (items_.empty()) return std::nullopt;
    last_ = items_.front();
    items_.pop_front();
    reads_ = 0;
    consumed_ = 1;
    timed_out_ = unread_ = false;
    return last_;
  }

  // What comes next, without taking it: a byte, kPause, or nullopt at the end.
  std::optional<int> Peek(std::size_t ahead) const {
    if (ahead >= items_.size()) return std::nullopt;
    return items_[ahead];
  }

  std::size_t consumed() const { return consumed_; }
  std::size_t reads() const { return reads_; }

 private:
  std::deque<int> items_;
  int last_ = -1;
  std::size_t reads_ = 0;
  std::size_t consumed_ = 0;
  bool timed_out_ = false;
  bool unread_ = false;
};

bool IsValidKey(Key key) {
  return key == kb::kNoKey || (key >= 0 && key <= 0xFF) ||
         (key >= kb::kKeyUp && key <= kb::kKeyOther);
}

// The keys of the editing rules, as the terminals send them: Left, Right,
// Home and End (CSI or SS3 with a letter, CSI with 1, 4, 7 or 8 and "~"), and
// "/" and Enter of the numeric keypad in application mode. Gives the key and
// the number of bytes after the ESC that make it.
struct Named {
  Key key;
  std::size_t length;
};

std::optional<Named> NamedKey(const std::vector<int>& after_esc) {
  struct Form {
    const char* bytes;
    Key key;
  };
  static constexpr Form kForms[] = {
      {"[D", kb::kKeyLeft}, {"OD", kb::kKeyLeft}, {"[C", kb::kKeyRight}, {"OC", kb::kKeyRight},
      {"[H", kb::kKeyHome}, {"OH", kb::kKeyHome}, {"[1~", kb::kKeyHome}, {"[7~", kb::kKeyHome},
      {"[F", kb::kKeyEnd},  {"OF", kb::kKeyEnd},  {"[4~", kb::kKeyEnd},  {"[8~", kb::kKeyEnd},
      {"Oo", '/'},          {"OM", '\r'},
  };
  for (const Form& form : kForms) {
    std::string_view bytes = form.bytes;
    if (after_esc.size() < bytes.size()) continue;
    if (std::equal(bytes.begin(), bytes.end(), after_esc.begin(),
                   [](char a, int b) { return static_cast<unsigned char>(a) == b; }))
      return Named{form.key, bytes.size()};
  }
  return std::nullopt;
}

// Decodes the key that starts with `first`, checking what the decoder does
// with the bytes that follow it.
Key DecodeChecked(int first, ScriptedTerminal& terminal) {
  // What follows the first byte, up to the first pause.
  std::vector<int> after;
  for (std::size_t i = 0; i < kLongestKey; ++i) {
    std::optional<int> item = terminal.Peek(i);
    if (!item || *item == kPause) break;
    after.push_back(*item);
  }
  Key key = kb::DecodeKey(first, terminal);
  FUZZ_CHECK(IsValidKey(key));
  FUZZ_CHECK(terminal.consumed() >= 1 && terminal.consumed() <= kLongestKey);
  if (first != 0x1B) {
    // Every other byte is a key by itself; DEL is the usual Backspace.
    FUZZ_CHECK(key == (first == 0x7F ? 8 : first));
    FUZZ_CHECK(terminal.reads() == 0 && terminal.consumed() == 1);
  } else if (after.empty() || (after[0] != '[' && after[0] != 'O') || after.size() == 1) {
    // Esc alone, Esc then another key, Esc then "[" or "O" and a pause: the
    // bytes after it are left for the next key.
    FUZZ_CHECK(key == 0x1B);
    FUZZ_CHECK(terminal.consumed() == 1);
  } else if (std::optional<Named> named = NamedKey(after)) {
    FUZZ_CHECK(key == named->key);
    FUZZ_CHECK(terminal.consumed() == 1 + named->length);
  }
  return key;
}

// The editing rules of the line read, one key at a time: the text (its
// extent), the editing position, what the key echoes, whether it ends the
// line.
class EditingModel {
 public:
  struct Step {
    std::string echo;
    bool ends = false;
  };

  Step Apply(Key key) {
    Step step;
    if (key == 8 || key == 19) {
      if (position_ == extent_ && extent_ > 0) RemoveLast(step);
    } else if (key == 27 || key == 25) {
      for (; position_ < extent_; ++position_) step.echo += cells_[position_];
      while (extent_ > 0) RemoveLast(step);
    } else if (key == 13) {
      step.echo = "\r\n";
      step.ends = true;
    } else if (key == 26 || key == 7 || key == 10) {
      // ignored
    } else if (key == kb::kKeyLeft || key == kb::kKeyHome) {
      do {
        if (position_ == 0) break;
        --position_;
        step.echo += '\b';
      } while (key == kb::kKeyHome);
    } else if (key == kb::kKeyRight || key == kb::kKeyEnd) {
      do {
        if (position_ == extent_) break;
        step.echo += cells_[position_++];
      } while (key == kb::kKeyEnd);
    } else if (key >= 0 && key <= 0xFF) {
      // A character goes where the cursor stands, while fewer than 254
      // characters precede it.
      if (position_ < cells_.size()) {
        cells_[position_] = static_cast<char>(key);
        step.echo += static_cast<char>(key);
        ++position_;
        if (position_ > extent_) extent_ = position_;
      }
    }
    return step;
  }

  std::string text() const { return std::string(cells_.data(), extent_); }
  std::size_t position() const { return position_; }
  void Restart() { extent_ = position_ = 0; }

 private:
  void RemoveLast(Step& step) {
    --extent_;
    --position_;
    step.echo += "\b \b";
  }

  std::array<char, 254> cells_{};
  std::size_t extent_ = 0;
  std::size_t position_ = 0;
};

// The terminal's cells as the pen's bytes leave them, read the way a
// terminal reads them: "\r" to the left edge, ESC D one row down, "\b" one
// column left (never before the first), and each UTF-8 character into the
// cursor's cell, the cursor then one column right. The pen sends nothing
// else, and never a character past the last column.
class Screen {
 public:
  explicit Screen(int width) : width_(width) {}

  void Take(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == '\r') {
        column_ = 0;
        ++i;
      } else if (b == 0x1B) {
        FUZZ_CHECK(i + 1 < bytes.size() && bytes[i + 1] == 'D');
        ++row_;
        i += 2;
      } else if (b == '\b') {
        if (column_ > 0) --column_;
        ++i;
      } else {
        // One UTF-8 character, decoded here apart from the pen's encoding.
        std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        FUZZ_CHECK(b >= 0x20 && b != 0x7F && (b < 0x80 || b >= 0xC2));
        FUZZ_CHECK(i + length <= bytes.size());
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
          unsigned char more = static_cast<unsigned char>(bytes[i + k]);
          FUZZ_CHECK((more & 0xC0) == 0x80);
          c = (c << 6) | (more & 0x3F);
        }
        FUZZ_CHECK(column_ < width_);
        if (cells_.size() <= row_) cells_.resize(row_ + 1);
        std::u32string& line = cells_[row_];
        if (line.size() <= static_cast<std::size_t>(column_)) line.resize(column_ + 1, U' ');
        line[column_] = c;
        ++column_;
        i += length;
      }
    }
  }

  // The cursor's row shows the visible characters of `text` from its left
  // edge and nothing after them but blanks, and the cursor stands at
  // `position`.
  bool Shows(const std::string& text, std::size_t position) const {
    if (static_cast<std::size_t>(column_) != position) return false;
    static const std::u32string kNone;
    const std::u32string& line = row_ < cells_.size() ? cells_[row_] : kNone;
    for (std::size_t k = 0; k < std::max(line.size(), text.size()); ++k) {
      char32_t want =
          k < text.size() ? kb::VisibleCharacter(static_cast<unsigned char>(text[k])) : U' ';
      if ((k < line.size() ? line[k] : U' ') != want) return false;
    }
    return true;
  }

 private:
  int width_;
  std::size_t row_ = 0;
  int column_ = 0;
  std::vector<std::u32string> cells_;
};

// Wider than the longest line, so that the line stays on one row: the drawing
// rules never take Backspace past the left edge, so a line that wrapped
// would not be rubbed out across the row above, a case left out here.
constexpr int kWidth = 300;

struct MoreInputNeeded {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::deque<int> items = TerminalItems(data, size);

  // The keys, each applied to the editor and to the model.
  ScriptedTerminal terminal(items);
  std::vector<Key> keys;
  std::vector<std::string> lines;
  LineEditor editor;
  EditingModel model;
  kb::Pen pen(kWidth);
  Screen screen(kWidth);
  std::string echoes;
  while (std::optional<int> first = terminal.First()) {
    Key key = DecodeChecked(*first, terminal);
    if (key == kb::kNoKey) continue;  // focus and paste reports
    keys.push_back(key);
    std::string echo;
    bool ends = editor.Handle(key, echo);
    EditingModel::Step expected = model.Apply(key);
    FUZZ_CHECK(ends == expected.ends);
    FUZZ_CHECK(echo == expected.echo);
    std::string bytes;
    pen.Draw(echo, bytes);
    screen.Take(bytes);
    echoes += echo;
    if (ends) {
      FUZZ_CHECK(editor.text() == model.text());
      lines.push_back(editor.text());
      FUZZ_CHECK(screen.Shows("", 0));
      editor = LineEditor();
      model.Restart();
      continue;
    }
    FUZZ_CHECK(editor.text().size() <= LineEditor::kMaxLength);
    FUZZ_CHECK(editor.position() <= editor.text().size());
    FUZZ_CHECK(editor.text() == model.text() && editor.position() == model.position());
    FUZZ_CHECK(screen.Shows(editor.text(), editor.position()));
    if (key == 27 || key == 25) FUZZ_CHECK(editor.text().empty() && editor.position() == 0);
  }

  // The line read over the same bytes: one wait per key, the key's echo drawn
  // once, one line per Enter, then a wait that finds no more input.
  ScriptedTerminal again(items);
  std::optional<Key> store;
  std::size_t waits = 0, draws = 0;
  auto wait_key = [&] {
    FUZZ_CHECK(!store);
    ++waits;
    while (std::optional<int> first = again.First()) {
      Key key = kb::DecodeKey(*first, again);
      if (key != kb::kNoKey) {
        store = key;
        return;
      }
    }
    throw MoreInputNeeded{};
  };
  std::string drawn;
  auto draw = [&](const std::string& echo) {
    ++draws;
    drawn += echo;
  };
  std::size_t line = 0;
  for (;;) {
    try {
      std::string read = kb::ReadEditedLine(store, wait_key, draw);
      FUZZ_CHECK(line < lines.size() && read == lines[line]);
      FUZZ_CHECK(read.size() <= LineEditor::kMaxLength);
      FUZZ_CHECK(!store);
      ++line;
    } catch (const MoreInputNeeded&) {
      break;
    }
  }
  FUZZ_CHECK(line == lines.size());
  FUZZ_CHECK(waits == keys.size() + 1 && draws == keys.size());
  FUZZ_CHECK(drawn == echoes);
  return 0;
}
