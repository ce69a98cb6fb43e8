// The drawing rules of the console: how the bytes of a line become terminal
// output, with the cursor column kept by the program rather than the terminal.
#ifndef BRUMALOG_PLATFORM_DRAWING_H_
#define BRUMALOG_PLATFORM_DRAWING_H_

#include <string>
#include <string_view>

namespace brumalog::platform {

/// The visible character that byte `b` is drawn as (the byte is never sent
/// raw): printable ASCII as itself; bytes 0x00-0x1F as the control pictures
/// U+2400-U+241F and 0x7F as U+2421; bytes 0x80-0xFF as their Windows-1252
/// characters, except that the five undefined bytes (0x81, 0x8D, 0x8F, 0x90,
/// 0x9D), whose code points are invisible C1 controls, show as U+FFFD. The
/// bytes that move the cursor (BS, LF, CR) and the bell have their own rules
/// in Pen::Draw and reach this only when asked directly.
char32_t VisibleCharacter(unsigned char b);

/// What the drawing rules do to a window, one call per effect; DrawByRules
/// keeps the cursor column.
class DrawingTarget {
 public:
  virtual ~DrawingTarget() = default;
  /// CR: the cursor goes to the left edge.
  virtual void ToLeftEdge() = 0;
  /// LF: the cursor goes one row down in the same column; the window scrolls
  /// at the bottom row.
  virtual void RowDown() = 0;
  /// BS: the cursor goes one column left (never asked at the left edge).
  virtual void Left() = 0;
  /// Draws the visible character `c` in the cursor's cell, then the cursor
  /// goes one column right.
  virtual void Put(char32_t c) = 0;
  /// A character landed in the last column: the cursor goes to the start of
  /// the next row, as for CR and LF.
  virtual void ToNextRow() = 0;
};

/// Applies the drawing rules to `text` in a window `width` columns wide, the
/// cursor standing in `column`, which follows it: CR, LF and BS (nothing at
/// the left edge) move the cursor, the bell (7) does nothing, and every other
/// byte draws its VisibleCharacter().
void DrawByRules(std::string_view text, int width, int& column, DrawingTarget& target);

/// Turns text into terminal bytes for a window `width` columns wide. The pen
/// keeps the cursor column itself, so the terminal's own wrapping, tab stops
/// and newline translation never come into play.
class Pen {
 public:
  /// `width` below 1 is taken as 80.
  explicit Pen(int width);

  /// Appends to `out` the bytes that blank the visible window and put the
  /// cursor in its top-left cell (ESC[H ESC[2J; the scroll-back stays).
  /// The column becomes 0.
  void Clear(std::string& out);

  /// Appends to `out` the bytes that draw `text` from the cursor on:
  /// - CR: to the left edge ("\r");
  /// - LF: one row down in the same column (ESC D, index, which scrolls at the
  ///   bottom row; the terminal's LF could be turned into CR LF by ONLCR);
  /// - BS: one column left ("\b"), nothing at the left edge;
  /// - bell (7): nothing;
  /// - any other byte: its VisibleCharacter() in UTF-8, one column right;
  ///   after a character lands in the last column the cursor goes to the
  ///   start of the next row ("\r" ESC D), never left in the terminal's
  ///   pending-wrap state.
  void Draw(std::string_view text, std::string& out);

  /// The column the cursor stands in, 0 to width() - 1.
  int column() const { return column_; }
  int width() const { return width_; }

 private:
  int width_;
  int column_ = 0;
};

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_DRAWING_H_
