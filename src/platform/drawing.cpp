/*
 * Turns code-page bytes into cursor moves and visible characters. DrawByRules() keeps the column
 * and sends each step to a DrawingTarget; Pen supplies one that appends terminal sequences and
 * UTF-8 to a string, carrying its column from call to call.
 */
#include "platform/drawing.h"

#include "platform/code_page.h"

namespace brumalog::platform {

namespace {

// The literal is split because "\x1bD" would be read as one hexadecimal escape.
constexpr char kNextRow[] =
    "\r\x1b"
    "D";
constexpr char kIndex[] =
    "\x1b"
    "D";

}  // namespace

char32_t VisibleCharacter(unsigned char b) {
  // Control pictures: tab, 9, becomes U+2409.
  if (b < 0x20) return 0x2400 + b;
  if (b == 0x7F) return 0x2421;
  if (b < 0x7F) return b;
  char32_t c = CodePageToUnicode(b);
  // A C1 control would be interpreted (or swallowed) by the terminal.
  if (c >= 0x80 && c < 0xA0) return 0xFFFD;
  return c;
}

// A width below 1 would never equal the incremented column, so rows would never wrap.
Pen::Pen(int width) : width_(width < 1 ? 80 : width) {}

void Pen::Clear(std::string& out) {
  out += "\x1b[H\x1b[2J";
  column_ = 0;
}

void DrawByRules(std::string_view text, int width, int& column, DrawingTarget& target) {
  for (char ch : text) {
    unsigned char b = static_cast<unsigned char>(ch);
    switch (b) {
      case '\r':
        target.ToLeftEdge();
        column = 0;
        break;
      case '\n':
        target.RowDown();
        break;
      case '\b':
        if (column > 0) {
          target.Left();
          --column;
        }
        break;
      case 7:
        break;
      default:
        target.Put(VisibleCharacter(b));
        // With width 80, a character in column 79 makes this 80 and the cursor goes to column 0 of
        // the next row.
        if (++column == width) {
          target.ToNextRow();
          column = 0;
        }
    }
  }
}

void Pen::Draw(std::string_view text, std::string& out) {
  struct Output : DrawingTarget {
    explicit Output(std::string& bytes) : out(bytes) {}
    void ToLeftEdge() override { out += '\r'; }
    void RowDown() override { out += kIndex; }
    void Left() override { out += '\b'; }
    void Put(char32_t c) override { AppendUtf8(c, out); }
    void ToNextRow() override { out += kNextRow; }
    std::string& out;
  };
  Output bytes(out);
  DrawByRules(text, width_, column_, bytes);
}

}  // namespace brumalog::platform
