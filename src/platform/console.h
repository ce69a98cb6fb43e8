// The console the program draws on: the process's controlling terminal.
#ifndef BRUMALOG_PLATFORM_CONSOLE_H_
#define BRUMALOG_PLATFORM_CONSOLE_H_

#include <string_view>

namespace brumalog::platform {

/// What the run draws on. Drawing and clearing never fail.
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
};

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_CONSOLE_H_
