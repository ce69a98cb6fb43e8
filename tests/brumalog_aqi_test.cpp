// The air-quality index tables of tools/brumalog_tools/aqi.py, at every breakpoint edge
// of every scale, with the expected indexes worked out by hand from the
// published tables.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/simulator.h"

namespace brumalog::testing {
namespace {

// Reads "scale pollutant value" lines on standard input and prints, for each,
// the level's text and rank ("-" when there is no level).
const char kDriver[] = R"(
import sys
sys.path.insert(0, sys.argv[1])
from brumalog_tools import aqi
for line in sys.stdin:
    scale, pollutant, value = line.split()
    value = None if value == "None" else float(value) if value != "text" else "n/a"
    level = aqi.classify(scale, pollutant, value)
    print("-" if level is None else f"{level.text()}|{level.rank}")
)";

// One line of the driver's input and the line it must print back. The members point to string
// literals, which live for the whole run, so a Case can be copied freely.
struct Case {
  // The driver splits each line on white space into exactly three parts, so a scale, pollutant or
  // value that is empty or holds a blank makes it raise and stop.
  const char* scale;
  const char* pollutant;
  // Kept as text so that Python does the conversion: "None" becomes None, "text" becomes the
  // string "n/a", and the rest goes through float(), which also takes "nan" and "inf".
  const char* value;
  // Compared character for character. "51 Moderate|1" is the text "51 Moderate" with rank 1; ranks
  // start at 0, so UK index 10 has rank 9.
  const char* expected;  // level text | rank, or "-"
};

// Sends the whole table through a single Python process and returns its output lines in the order
// of `cases`, so that line i answers case i.
std::vector<std::string> Classify(const std::vector<Case>& cases) {
  std::string input;
  for (const auto& c : cases)
    input += std::string(c.scale) + " " + c.pollutant + " " + c.value + "\n";
  ProcessOptions options;
  options.stdin_data = input;
  // After "-c" and its program, the next argument is sys.argv[1]: the tools folder, which the
  // driver puts first on the import path so that brumalog_tools is found there.
  ProcessResult r = RunProcess({Python(), "-c", kDriver, SourceDir() + "/tools"}, options);
  // ASSERT_EQ needs a function returning void, so a failed driver is reported here with its error
  // output and the lines it did print are still returned.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::stringstream out(r.out);
  // getline drops the newline and yields no extra empty entry after the last one, so the line
  // count can be compared with the case count.
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

void ExpectLevels(const std::vector<Case>& cases) {
  std::vector<std::string> got = Classify(cases);
  // Protects got[i] below: a driver that stopped midway gives fewer lines than cases. The
  // assertion leaves this function only, not the test that called it.
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(got[i], cases[i].expected)
        << cases[i].scale << " " << cases[i].pollutant << " " << cases[i].value;
}

// US: index = round((Ihi - Ilo) / (Chi - Clo) * (C - Clo) + Ilo), after truncating
// PM2.5 to 0.1 and PM10 to 1 µg/m³. Each band's edges give its own Ilo and Ihi.
TEST(BrumalogAqiTest, UsIndexAtEveryBreakpoint) {
  // At 35.4 the formula gives 49 / 26.3 * 26.3 + 51 = 100, and 35.5 opens the next band at 101.
  // Above the last band there is no index number, only a text with rank 6.
  ExpectLevels({
      {"us", "pm_2p5", "0.0", "0 Good|0"},
      {"us", "pm_2p5", "9.0", "50 Good|0"},
      {"us", "pm_2p5", "9.1", "51 Moderate|1"},
      {"us", "pm_2p5", "35.4", "100 Moderate|1"},
      {"us", "pm_2p5", "35.5", "101 Unhealthy for Sensitive Groups|2"},
      {"us", "pm_2p5", "55.4", "150 Unhealthy for Sensitive Groups|2"},
      {"us", "pm_2p5", "55.5", "151 Unhealthy|3"},
      {"us", "pm_2p5", "125.4", "200 Unhealthy|3"},
      {"us", "pm_2p5", "125.5", "201 Very Unhealthy|4"},
      {"us", "pm_2p5", "225.4", "300 Very Unhealthy|4"},
      {"us", "pm_2p5", "225.5", "301 Hazardous|5"},
      {"us", "pm_2p5", "325.4", "500 Hazardous|5"},
      {"us", "pm_2p5", "325.5", "Beyond the index|6"},
      {"us", "pm_10", "0", "0 Good|0"},
      {"us", "pm_10", "54", "50 Good|0"},
      {"us", "pm_10", "55", "51 Moderate|1"},
      {"us", "pm_10", "154", "100 Moderate|1"},
      {"us", "pm_10", "155", "101 Unhealthy for Sensitive Groups|2"},
      {"us", "pm_10", "254", "150 Unhealthy for Sensitive Groups|2"},
      {"us", "pm_10", "255", "151 Unhealthy|3"},
      {"us", "pm_10", "354", "200 Unhealthy|3"},
      {"us", "pm_10", "355", "201 Very Unhealthy|4"},
      {"us", "pm_10", "424", "300 Very Unhealthy|4"},
      {"us", "pm_10", "425", "301 Hazardous|5"},
      {"us", "pm_10", "604", "500 Hazardous|5"},
      {"us", "pm_10", "605", "Beyond the index|6"},
  });
}

TEST(BrumalogAqiTest, UsIndexInsideBandsAndTruncation) {
  // Values inside a band show a wrong slope that the edges could hide. Truncation comes before the
  // band is chosen: rounding would turn 35.49 into 35.5 and give 101 with rank 2, and 604.9 into
  // 605, beyond the index.
  ExpectLevels({
      // 49 / 26.3 * 10.9 + 51 = 71.31
      {"us", "pm_2p5", "20.0", "71 Moderate|1"},
      // 50 / 9 * 4.5 = 25 exactly
      {"us", "pm_2p5", "4.5", "25 Good|0"},
      // 49 / 99 * 45 + 51 = 73.27
      {"us", "pm_10", "100", "73 Moderate|1"},
      // 199 / 99.9 * 50 + 301 = 400.60: rounded up
      {"us", "pm_2p5", "275.5", "401 Hazardous|5"},
      // Truncated, not rounded: 9.19 is 9.1, 35.49 is 35.4, 54.9 is 54, 604.9 is 604.
      {"us", "pm_2p5", "9.19", "51 Moderate|1"},
      {"us", "pm_2p5", "35.49", "100 Moderate|1"},
      {"us", "pm_10", "54.9", "50 Good|0"},
      {"us", "pm_10", "604.9", "500 Hazardous|5"},
      // 0.3 is 0.29999... in binary: truncated as 0.3 (50 / 9 * 0.3 = 1.67), not 0.2 (1.11).
      {"us", "pm_2p5", "0.3", "2 Good|0"},
  });
}

// UK: bands printed in whole µg/m³; a band reaches up to the next band's lower
// bound, and index 10 has no top.
TEST(BrumalogAqiTest, UkDaqiAtEveryBandEdge) {
  // The number is the band's own, without interpolation: 24 and 35 both give 3. The rank is that
  // number less one, so indexes sharing a word, such as 1 to 3 for Low, still differ in rank.
  ExpectLevels({
      {"uk", "pm_2p5", "0", "1 Low|0"},           {"uk", "pm_2p5", "11", "1 Low|0"},
      {"uk", "pm_2p5", "11.9", "1 Low|0"},        {"uk", "pm_2p5", "12", "2 Low|1"},
      {"uk", "pm_2p5", "23", "2 Low|1"},          {"uk", "pm_2p5", "24", "3 Low|2"},
      {"uk", "pm_2p5", "35", "3 Low|2"},          {"uk", "pm_2p5", "36", "4 Moderate|3"},
      {"uk", "pm_2p5", "41", "4 Moderate|3"},     {"uk", "pm_2p5", "42", "5 Moderate|4"},
      {"uk", "pm_2p5", "47", "5 Moderate|4"},     {"uk", "pm_2p5", "48", "6 Moderate|5"},
      {"uk", "pm_2p5", "53", "6 Moderate|5"},     {"uk", "pm_2p5", "54", "7 High|6"},
      {"uk", "pm_2p5", "58", "7 High|6"},         {"uk", "pm_2p5", "59", "8 High|7"},
      {"uk", "pm_2p5", "64", "8 High|7"},         {"uk", "pm_2p5", "65", "9 High|8"},
      {"uk", "pm_2p5", "70.9", "9 High|8"},       {"uk", "pm_2p5", "71", "10 Very High|9"},
      {"uk", "pm_2p5", "5000", "10 Very High|9"}, {"uk", "pm_10", "16", "1 Low|0"},
      {"uk", "pm_10", "17", "2 Low|1"},           {"uk", "pm_10", "33", "2 Low|1"},
      {"uk", "pm_10", "34", "3 Low|2"},           {"uk", "pm_10", "50", "3 Low|2"},
      {"uk", "pm_10", "51", "4 Moderate|3"},      {"uk", "pm_10", "58", "4 Moderate|3"},
      {"uk", "pm_10", "59", "5 Moderate|4"},      {"uk", "pm_10", "66", "5 Moderate|4"},
      {"uk", "pm_10", "67", "6 Moderate|5"},      {"uk", "pm_10", "75", "6 Moderate|5"},
      {"uk", "pm_10", "76", "7 High|6"},          {"uk", "pm_10", "83", "7 High|6"},
      {"uk", "pm_10", "84", "8 High|7"},          {"uk", "pm_10", "91", "8 High|7"},
      {"uk", "pm_10", "92", "9 High|8"},          {"uk", "pm_10", "100", "9 High|8"},
      {"uk", "pm_10", "101", "10 Very High|9"},
  });
}

// Europe: each band's upper bound belongs to the band.
TEST(BrumalogAqiTest, EuropeanBandsAtEveryEdge) {
  // The edge rule is the reverse of the UK one: 10 is still Good and 10.1 is already Fair. The
  // text carries no number, and unlike the UK scale this one has a top, beyond which the rank is 6
  // as in the US scale.
  ExpectLevels({
      {"eu", "pm_2p5", "0", "Good|0"},
      {"eu", "pm_2p5", "10", "Good|0"},
      {"eu", "pm_2p5", "10.1", "Fair|1"},
      {"eu", "pm_2p5", "20", "Fair|1"},
      {"eu", "pm_2p5", "20.1", "Moderate|2"},
      {"eu", "pm_2p5", "25", "Moderate|2"},
      {"eu", "pm_2p5", "25.1", "Poor|3"},
      {"eu", "pm_2p5", "50", "Poor|3"},
      {"eu", "pm_2p5", "50.1", "Very poor|4"},
      {"eu", "pm_2p5", "75", "Very poor|4"},
      {"eu", "pm_2p5", "75.1", "Extremely poor|5"},
      {"eu", "pm_2p5", "800", "Extremely poor|5"},
      {"eu", "pm_2p5", "800.1", "Beyond the index|6"},
      {"eu", "pm_10", "20", "Good|0"},
      {"eu", "pm_10", "20.1", "Fair|1"},
      {"eu", "pm_10", "40", "Fair|1"},
      {"eu", "pm_10", "40.1", "Moderate|2"},
      {"eu", "pm_10", "50", "Moderate|2"},
      {"eu", "pm_10", "50.1", "Poor|3"},
      {"eu", "pm_10", "100", "Poor|3"},
      {"eu", "pm_10", "100.1", "Very poor|4"},
      {"eu", "pm_10", "150", "Very poor|4"},
      {"eu", "pm_10", "150.1", "Extremely poor|5"},
      {"eu", "pm_10", "1200", "Extremely poor|5"},
      {"eu", "pm_10", "1200.1", "Beyond the index|6"},
  });
}

// A value just below zero must not pass as Good, nor infinity as "Beyond the index" or the open UK
// index 10. Each scale is tried because their top bands end differently.
TEST(BrumalogAqiTest, NothingToClassifyGivesNoLevel) {
  std::vector<Case> cases;
  for (const char* scale : {"us", "uk", "eu"})
    for (const char* value : {"None", "-0.1", "nan", "inf", "text"})
      cases.push_back({scale, "pm_2p5", value, "-"});
  ExpectLevels(cases);
}

}  // namespace
}  // namespace brumalog::testing
