/*
 * Holds the logged fields in one constant table, read either by row number or by member name. A
 * number cell calls FindField with its key and passes the resulting Z to TAB_UNIT_1, while the
 * header block walks the label accessors from row 1 upwards. Row order therefore sets the order of
 * the header columns, whereas data cells follow the order of the sensor's document.
 */
#include "log/catalogue.h"

#include "base/failure.h"

namespace brumalog::log {

namespace {

struct Row {
  std::string_view name;
  char kind;
  std::string_view label1, label2, label3, unit;
};

// Unit texts spelt as bytes, so that the source's own encoding cannot change
// what reaches the files.
constexpr std::string_view kCelsius =
    "\x20\x20\xC2\xB0"
    "C\x20\x20\x20";
// Six bytes, which COMPLCHAMP widens to seven with one blank on the left; the eight bytes of
// kCelsius pass through it unchanged.
constexpr std::string_view kPercent = "   %  ";
constexpr std::string_view kNoUnit = "      ";

// Index 0 is unused: rows are numbered from 1 as everywhere else.
constexpr Row kRows[kFieldCount + 1] = {
    {},
    {"temp", 'F', "temp", "", "", kCelsius},
    {"hum", 'R', "hum", "", "", kPercent},
    {"dew_point", 'F', "dew", "point", "", kCelsius},
    {"wet_bulb", 'F', "wet", "bulb", "", kCelsius},
    {"heat_index", 'F', "heat", "index", "", kCelsius},
    {"pm_1_last", 'R', "pm_1", "last", "", MUGM3},
    {"pm_2p5_last", 'R', "pm_2p5", "last", "", MUGM3},
    {"pm_10_last", 'R', "pm_10", "last", "", MUGM3},
    {"pm_1", 'R', "pm_1", "", "", MUGM3},
    {"pm_2p5", 'R', "pm_2p5", "", "", MUGM3},
    {"pm_2p5_last_1_hour", 'R', "pm_2p5", "last", "1_h", MUGM3},
    {"pm_2p5_last_3_hours", 'R', "pm_2p5", "last", "3_h", MUGM3},
    {"pm_2p5_last_24_hours", 'R', "pm_2p5", "last", "24_h", MUGM3},
    {"pm_2p5_nowcast", 'R', "pm_2p5", "nowcast", "", MUGM3},
    {"pm_10", 'R', "pm_10", "", "", MUGM3},
    {"pm_10_last_1_hour", 'R', "pm_10", "last", "1_h", MUGM3},
    {"pm_10_last_3_hours", 'R', "pm_10", "last", "3_h", MUGM3},
    {"pm_10_last_24_hours", 'R', "pm_10", "last", "24_h", MUGM3},
    {"pm_10_nowcast", 'R', "pm_10", "nowcast", "", MUGM3},
    {"last_report_time", 'T', "last", "report", "time", kNoUnit},
    {"pct_pm_data_last_1_hour", 'I', "pct_pm", "last", "1_h", kPercent},
    {"pct_pm_data_last_3_hours", 'I', "pct_pm", "last", "3_h", kPercent},
    // The nowcast share stands before the 24-hour share here, unlike the
    // particulate rows: existing files have their columns in this order.
    {"pct_pm_data_nowcast", 'I', "pct_pm", "data", "nowcast", kPercent},
    {"pct_pm_data_last_24_hours", 'I', "pct_pm", "data", "24_h", kPercent},
};

// Index 0 must be refused as well, since its empty row would otherwise pass for a real one.
// HeaderBlock asks for two rows fewer than the document has members, so 27 members reach index 25
// and throw.
const Row& At(int index) {
  if (index < 1 || index > kFieldCount) throw RangeFailure();
  return kRows[index];
}

}  // namespace

std::string_view TAB_CLES_1(int index) { return At(index).name; }
char TAB_UNIT_1(int index) { return At(index).kind; }
std::string_view ENT_CLES_1_L1(int index) { return At(index).label1; }
std::string_view ENT_CLES_1_L2(int index) { return At(index).label2; }
std::string_view ENT_CLES_1_L3(int index) { return At(index).label3; }
std::string_view ENT_CLES_1_L4(int index) { return At(index).unit; }

// Starts at 1 so that an empty key cannot match the unused row 0. Z advances only on a mismatch:
// "hum" fails on row 1 and stops with Z = 2, while an unknown key ends at 25, which the accessors
// reject, so TROUVE has to be tested first.
FieldLookup FindField(std::string_view CLE) {
  FieldLookup found{false, 1};
  while (!found.TROUVE && found.Z <= kFieldCount) {
    if (kRows[found.Z].name == CLE)
      found.TROUVE = true;
    else
      ++found.Z;
  }
  return found;
}

}  // namespace brumalog::log
