// Month files written by hand for the tests of the companion tools: the header
// block and rows laid out as the recorder lays them.
#ifndef BRUMALOG_TESTS_SUPPORT_MONTH_FILE_H_
#define BRUMALOG_TESTS_SUPPORT_MONTH_FILE_H_

#include <string>
#include <vector>

namespace brumalog::testing {

/// A cell as the recorder writes it: centred in 7 bytes, then ';' (longer texts whole).
std::string Cell(const std::string& text);

/// One column of a header block: its three label lines and its unit text.
struct HeaderColumn {
  std::string l1, l2, l3, unit;
};

/// The six header lines (each with CR LF) naming `columns`.
std::string Header(const std::vector<HeaderColumn>& columns);

/// A data row: `stamp` ("dd/mm/yyyy hh:nn") and one cell per text, "null" giving
/// the null cell; ends with CR LF.
std::string Row(const std::string& stamp, const std::vector<std::string>& cells);

/// Unit texts of the header, as the recorder's UTF-8 bytes.
extern const std::string kCelsius;
extern const std::string kPercent;
extern const std::string kMicrograms;

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_MONTH_FILE_H_
