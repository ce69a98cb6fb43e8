#include "platform/drawing.h"

#include "platform/code_page.h"

namespace brumalog::platform {

namespace {

constexpr char kNextRow[] =
    "\r\x1b"
    "D";
constexpr char kIndex[] =
    "\x1b"
    "D";

}  // namespace

char32_t VisibleCharacter(unsigned char b) {
  if (b < 0x20) return 0x2400 + b;
  if (b == 0x7F) return 0x2421;
  if (b < 0x7F) return b;
  char32_t c = CodePageToUnicode(b);
  // A C1 control would be interpreted (or swallowed) by the terminal.
  if (c >= 0x80 && c < 0xA0) return 0xFFFD;
  return c;
}

Pen::Pen(int width) : width_(width < 1 ? 80 : width) {}

void Pen::Clear(std::string& out) {
  out += "\x1b[H\x1b[2J";
  column_ = 0;
}

void Pen::Draw(std::string_view text, std::string& out) {
  for (char ch : text) {
    unsigned char b = static_cast<unsigned char>(ch);
    switch (b) {
      case '\r':
        out += '\r';
        column_ = 0;
        break;
      case '\n':
        out += kIndex;
        break;
      case '\b':
        if (column_ > 0) {
          out += '\b';
          --column_;
        }
        break;
      case 7:
        break;
      default:
        AppendUtf8(VisibleCharacter(b), out);
        if (++column_ == width_) {
          out += kNextRow;
          column_ = 0;
        }
    }
  }
}

}  // namespace brumalog::platform
