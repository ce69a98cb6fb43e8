/*
 * Finds where a first line ends and builds a log write's text on demand, so retries reuse one row.
 */
#include "platform/file_system.h"

namespace brumalog::platform {

std::size_t FirstLineLength(std::string_view content) {
  std::size_t end = content.find_first_of(std::string_view("\r\n\x1a", 3));
  return end == std::string_view::npos ? content.size() : end;
}

const std::string& LogEntry::Row() {
  // When the maker throws, row_ stays empty and a later call runs it again.
  if (!row_) row_ = make_row_();
  return *row_;
}

std::string LogEntry::NewFile() {
  std::string header = make_header_();  // before the row, in its own statement
  return header + Row();
}

std::string LogEntry::Appended(std::optional<char> last) {
  if (!last || *last == '\n') return Row();
  return "\r\n" + Row();
}

}  // namespace brumalog::platform
