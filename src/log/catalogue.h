// The catalogue of the 24 logged fields: six parallel constant tables indexed
// 1 to 24 (member name, kind letter, three header labels, unit text). The
// columns they make, and the rest of the month file, are described in
// docs/month-file.md, which month_file_doc_test holds to these tables.
#ifndef BRUMALOG_LOG_CATALOGUE_H_
#define BRUMALOG_LOG_CATALOGUE_H_

#include <string_view>

namespace brumalog::log {

/// Number of rows of every table.
inline constexpr int kFieldCount = 24;

/// Unit text of the particulate rows: " µg/m³ " as its UTF-8 bytes (9 bytes).
inline constexpr std::string_view MUGM3 = "\x20\xC2\xB5g/m\xC2\xB3\x20";

/// JSON member name of row `index` (1 to 24), compared byte for byte.
/// Throws RangeFailure for any other index; so do all five accessors below.
std::string_view TAB_CLES_1(int index);

/// Kind letter of row `index`: 'F' (Fahrenheit, written in Celsius), 'R'
/// (real), 'I' (integer) or 'T' (date).
char TAB_UNIT_1(int index);

/// First, second and third header label of row `index`; the second and third
/// may be empty.
std::string_view ENT_CLES_1_L1(int index);
std::string_view ENT_CLES_1_L2(int index);
std::string_view ENT_CLES_1_L3(int index);

/// Unit text of row `index`, with "°", "µ" and "³" as their UTF-8 bytes
/// whatever the code page (so "  °C   " is 8 bytes).
std::string_view ENT_CLES_1_L4(int index);

/// Outcome of the lookup by name.
struct FieldLookup {
  bool TROUVE;  ///< true when a row's name equals the key
  int Z;        ///< the matching row; 25 (one past the tables) when none does
};

/// Finds the first row, in ascending order, whose member name equals `CLE`
/// exactly (same length and bytes: case matters, no trimming, no prefix
/// match). Never fails.
FieldLookup FindField(std::string_view CLE);

}  // namespace brumalog::log

#endif  // BRUMALOG_LOG_CATALOGUE_H_
