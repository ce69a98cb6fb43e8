/*
 * Checks the table of 24 sensor fields that the log is built from. A key is looked up to get a row
 * number, and that number then selects the row's key, kind letter, three heading lines and unit.
 * Rows count from 1, and a failed lookup reports 25, one past the end, which the accessors refuse
 * with a RangeFailure. The last test passes headings and units through COMPLCHAMP to show the
 * finished header cells.
 */
#include "log/catalogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "base/failure.h"
#include "log/cells.h"

namespace brumalog::log {
namespace {

// Upper-case pairs with a blank before each byte but the first, which is recognised by the output
// still being empty. The buffer holds exactly a blank, two digits and the closing NUL.
std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

// Keys match whole and case counts. A search by prefix would be caught by "pm_2p5": it belongs to
// row 10, but "pm_2p5_last" already stands at row 7.
TEST(FindField, Lookups) {
  const struct {
    const char* key;
    bool found;
    int row;
  } rows[] = {
      {"temp", true, 1},
      {"Temp", false, 25},
      {"temp ", false, 25},
      {" temp", false, 25},
      {"tem", false, 25},
      {"", false, 25},
      {"pm_2p5", true, 10},
      {"pm_2p5_last", true, 7},
      {"pm_2p5_nowcast", true, 14},
      {"last_report_time", true, 20},
      {"pct_pm_data_nowcast", true, 23},
      {"pct_pm_data_last_24_hours", true, 24},
      {"data_structure_type", false, 25},
      {"ts", false, 25},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const FieldLookup found = FindField(row.key);
    EXPECT_EQ(found.TROUVE, row.found);
    EXPECT_EQ(found.Z, row.row);
  }
}

TEST(FindField, EveryRowFindsItself) {
  for (int i = 1; i <= kFieldCount; ++i) {
    SCOPED_TRACE(i);
    const FieldLookup found = FindField(TAB_CLES_1(i));
    EXPECT_TRUE(found.TROUVE);
    EXPECT_EQ(found.Z, i);  // names are pairwise distinct
  }
}

TEST(Catalogue, KindLettersAndUnitBytes) {
  std::string kinds;
  // The letter decides how a cell reads its value, so a changed letter changes what is logged: in
  // the cell tests temp (F) is converted to Celsius while hum (R) is only rounded.
  for (int i = 1; i <= kFieldCount; ++i) kinds += TAB_UNIT_1(i);
  EXPECT_EQ(kinds, "FRFFFRRRRRRRRRRRRRRTIIII");

  // Units are compared as bytes because the signs take two bytes each in UTF-8: C2 B0 is the
  // degree sign, C2 B5 the micro sign, C2 B3 the raised three. That makes the Celsius unit 8 bytes
  // long and the micro one 9.
  const std::string celsius = "20 20 C2 B0 43 20 20 20";
  const std::string micro = "20 C2 B5 67 2F 6D C2 B3 20";
  const std::string percent = "20 20 20 25 20 20";
  for (int i = 1; i <= kFieldCount; ++i) {
    SCOPED_TRACE(i);
    // Row 2 is not named by a condition and falls through to percent, together with rows 21 to 24.
    const std::string expected = (i == 1 || (i >= 3 && i <= 5)) ? celsius
                                 : (i >= 6 && i <= 19)          ? micro
                                 : i == 20                      ? "20 20 20 20 20 20"
                                                                : percent;
    EXPECT_EQ(Hex(ENT_CLES_1_L4(i)), expected);
    EXPECT_LE(ENT_CLES_1_L1(i).size(), 9u);
    EXPECT_LE(ENT_CLES_1_L2(i).size(), 9u);
    EXPECT_LE(ENT_CLES_1_L3(i).size(), 9u);
  }
  EXPECT_EQ(Hex(MUGM3), micro);
}

TEST(Catalogue, LabelsOfSomeRows) {
  const struct {
    int row;
    const char *l1, *l2, *l3;
  } rows[] = {
      {1, "temp", "", ""},
      {13, "pm_2p5", "last", "24_h"},
      {14, "pm_2p5", "nowcast", ""},
      {20, "last", "report", "time"},
      {23, "pct_pm", "data", "nowcast"},
      {24, "pct_pm", "data", "24_h"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(ENT_CLES_1_L1(r.row), r.l1);
    EXPECT_EQ(ENT_CLES_1_L2(r.row), r.l2);
    EXPECT_EQ(ENT_CLES_1_L3(r.row), r.l3);
  }
}

// INT_MIN and INT_MAX are tried as well as the near misses, since index arithmetic done ahead of
// the check could wrap there.
TEST(Catalogue, IndexOutsideOneTo24IsARangeFailure) {
  const std::function<void(int)> accessors[] = {
      [](int i) { TAB_CLES_1(i); },    [](int i) { TAB_UNIT_1(i); },
      [](int i) { ENT_CLES_1_L1(i); }, [](int i) { ENT_CLES_1_L2(i); },
      [](int i) { ENT_CLES_1_L3(i); }, [](int i) { ENT_CLES_1_L4(i); },
  };
  for (const auto& access : accessors) {
    for (int index : {0, 25, -1, INT_MIN, INT_MAX}) {
      SCOPED_TRACE(index);
      try {
        access(index);
        // Reached only when the accessor returned without throwing.
        ADD_FAILURE() << "no failure";
      } catch (const Failure& e) {
        EXPECT_STREQ(e.kind(), "RangeFailure");
        EXPECT_EQ(e.message(), "Range check error");
      }
    }
    EXPECT_NO_THROW(access(1));
    EXPECT_NO_THROW(access(24));
  }
}

// The percent unit is 6 bytes, so its cell gains a single blank, in front.
TEST(Catalogue, HeaderCellsOfRows2_20And21) {
  const struct {
    int row;
    const char *l1, *l2, *l3, *unit;
  } rows[] = {
      {2, "  hum  ", "       ", "       ", "    %  "},
      {20, "  last ", " report", "  time ", "       "},
      {21, " pct_pm", "  last ", "  1_h  ", "    %  "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(COMPLCHAMP(ENT_CLES_1_L1(r.row)), r.l1);
    EXPECT_EQ(COMPLCHAMP(ENT_CLES_1_L2(r.row)), r.l2);
    EXPECT_EQ(COMPLCHAMP(ENT_CLES_1_L3(r.row)), r.l3);
    EXPECT_EQ(COMPLCHAMP(ENT_CLES_1_L4(r.row)), r.unit);
  }
  // 8 and 9 bytes: longer than a cell, kept whole.
  EXPECT_EQ(COMPLCHAMP(ENT_CLES_1_L4(1)), ENT_CLES_1_L4(1));
  EXPECT_EQ(COMPLCHAMP(ENT_CLES_1_L4(6)), MUGM3);
}

}  // namespace
}  // namespace brumalog::log
