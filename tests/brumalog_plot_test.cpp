// The month tool tools/brumalog-plot, run as a user runs it, on small month files
// written here; plus the install rule that puts it beside the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/month_file.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brumalog::testing {
namespace {

std::string Tool() { return SourceDir() + "/tools/brumalog-plot"; }

ProcessResult RunTool(const std::vector<std::string>& args) {
  std::string python = FindOnPath("python3");
  EXPECT_NE(python, "") << "python3 is not on PATH";
  std::vector<std::string> argv = {python, Tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

#define SKIP_WITHOUT_GNUPLOT()                                          \
  do {                                                                  \
    if (FindOnPath("gnuplot").empty())                                  \
      GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)"; \
  } while (0)

const std::vector<HeaderColumn> kHandMadeColumns = {
    {"temp", "", "", kCelsius},           {"hum", "", "", kPercent},
    {"pm_1", "", "", kMicrograms},        {"pm_2p5", "", "", kMicrograms},
    {"pm_10", "", "", kMicrograms},       {"pm_2p5", "nowcast", "", kMicrograms},
    {"last", "report", "time", "      "},
};

// A morning of 1 May 2024 read every five minutes, with a null temperature at
// 10:10, a nowcast sent as a Latin-1 string at 10:15, two unreadable rows (lines
// 10 and 12: cut short, and a 32nd of May), and gaps of 45 and 25 minutes.
std::string HandMadeMonth(char date_sep = '/', char time_sep = ':') {
  auto at = [&](const std::string& day, const std::string& hh, const std::string& mm) {
    return day.substr(0, 2) + date_sep + day.substr(3, 2) + date_sep + day.substr(6, 4) + " " + hh +
           time_sep + mm;
  };
  const std::string may1 = "01/05/2024";
  return Header(kHandMadeColumns) +
         Row(at(may1, "10", "00"), {"20.0", "50.0", "1.0", "2.0", "3.0", "2.5", "300424"}) +
         Row(at(may1, "10", "05"), {"21.0", "52.0", "1.5", "2.5", "4.0", "2.6", "010524"}) +
         Row(at(may1, "10", "10"), {"null", "54.0", "2.0", "3.0", "5.0", "2.7", "010524"}) +
         at(may1, "10", "1") + "\r\n" +
         Row(at(may1, "10", "15"), {"23.0", "56.0", "2.5", "3.5", "6.0", "\xE9t\xE9", "010524"}) +
         Row(at("32/05/2024", "10", "20"), {"23.0", "56.0", "2.5", "3.5", "6.0", "3.0", "010524"}) +
         Row(at(may1, "11", "00"), {"19.5", "60.0", "3.0", "12.0", "20.0", "8.0", "010524"}) +
         Row(at(may1, "11", "05"), {"18.0", "58.0", "3.5", "11.0", "18.5", "9.1", "010524"}) +
         Row(at(may1, "11", "30"), {"22.5", "55.0", "4.0", "4.0", "7.0", "4.2", "010524"}) +
         Row(at(may1, "11", "35"), {"24.5", "49.0", "4.5", "4.0", "6.5", "4.1", "010524"});
}

// One drawn series of gnuplot's SVG: the key title and the number of points of
// each run of its line. gnuplot writes each plot as <g id="gnuplot_plot_...">
// holding its key title as <text> and one or more <path> elements whose d
// attribute is "M x,y L x,y ..." (a new M where the line breaks; a long line may
// also be cut into several <path> elements, each opening with M). The first run
// is the key's sample line; the test checks it holds two points and leaves it out.
struct SvgSeries {
  std::string title;
  std::vector<int> runs;
  int key_sample_points = 0;
};

std::vector<SvgSeries> ReadSvgSeries(const std::string& svg) {
  std::vector<SvgSeries> found;
  const std::string marker = "<g id=\"gnuplot_plot_";
  for (size_t start = svg.find(marker); start != std::string::npos;
       start = svg.find(marker, start + 1)) {
    SvgSeries series;
    std::vector<int> runs;
    int depth = 0;
    for (size_t pos = start; pos < svg.size(); ++pos) {
      pos = svg.find('<', pos);
      if (pos == std::string::npos) break;
      if (svg.compare(pos, 3, "<g ") == 0 || svg.compare(pos, 3, "<g>") == 0) {
        ++depth;
      } else if (svg.compare(pos, 4, "</g>") == 0) {
        if (--depth == 0) break;
      } else if (svg.compare(pos, 6, "<text>") == 0 && series.title.empty()) {
        series.title = svg.substr(pos + 6, svg.find("</text>", pos) - pos - 6);
      } else if (svg.compare(pos, 6, "<path ") == 0) {
        size_t d = svg.find(" d='", pos);
        size_t end = svg.find('\'', d + 4);
        std::string path = svg.substr(d + 4, end - d - 4);
        for (char c : path) {
          if (c == 'M') runs.push_back(0);
          if (c == ',' && !runs.empty()) ++runs.back();
        }
      }
    }
    if (!runs.empty()) {
      series.key_sample_points = runs.front();
      series.runs.assign(runs.begin() + 1, runs.end());
    }
    found.push_back(series);
  }
  return found;
}

int Sum(const std::vector<int>& v) {
  int total = 0;
  for (int x : v) total += x;
  return total;
}

void ExpectWellFormedXml(const std::string& path) {
  ProcessResult r =
      RunProcess({FindOnPath("python3"), "-c",
                  "import xml.dom.minidom,sys; xml.dom.minidom.parse(sys.argv[1])", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(BrumalogPlotTest, HandMadeMonthGivesOneLinePerSeriesWithAPointPerReading) {
  SKIP_WITHOUT_GNUPLOT();
  TempDir dir;
  WriteFile(dir.File("AL_2024-05.txt"), HandMadeMonth());
  ProcessResult r = RunTool({dir.File("AL_2024-05.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "brumalog-plot: " + dir.File("AL_2024-05.txt") +
                       ": 2 unreadable rows skipped (lines 10, 12)\n");
  std::string svg_path = dir.File("AL_2024-05.svg");  // the default OUT
  EXPECT_EQ(r.out, "Wrote " + svg_path + "\n");
  ASSERT_TRUE(Exists(svg_path));
  ExpectWellFormedXml(svg_path);
  std::string svg = ReadFile(svg_path);
  EXPECT_NE(svg.find("May 2024"), std::string::npos);
  // The rows' times are French local time, whatever the computer's zone.
  EXPECT_NE(svg.find("Date (French local time: UTC+1 in winter, UTC+2 in summer)"),
            std::string::npos);
  EXPECT_NE(svg.find("(\xC2\xB5g/m\xC2\xB3)"), std::string::npos) << "unit of the PM panel";
  EXPECT_NE(svg.find("(\xC2\xB0"
                     "C)"),
            std::string::npos)
      << "unit of the temperature";

  // Lines break where readings are more than twice the usual 5 minutes apart:
  // 10:15-11:00 and 11:05-11:30; the null temperature and the text nowcast are
  // missing points, 10 minutes from their neighbours, which is no break.
  struct Expected {
    std::string title;
    std::vector<int> runs;
  };
  const std::vector<Expected> expected = {
      {"PM1", {4, 2, 2}},           {"PM2.5", {4, 2, 2}},       {"PM10", {4, 2, 2}},
      {"PM2.5 nowcast", {3, 2, 2}}, {"Temperature", {3, 2, 2}}, {"Humidity", {4, 2, 2}},
  };
  std::vector<SvgSeries> series = ReadSvgSeries(svg);
  ASSERT_EQ(series.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(series[i].title, expected[i].title);
    EXPECT_EQ(series[i].key_sample_points, 2);
    EXPECT_EQ(series[i].runs, expected[i].runs);
  }
  EXPECT_EQ(Sum(series[0].runs), 8) << "one point per readable row";
}

TEST(BrumalogPlotTest, FileWithOtherColumnsDrawsWhatItHas) {
  SKIP_WITHOUT_GNUPLOT();
  TempDir dir;
  // A file made from a record of four members: two label columns, temp and hum.
  std::string month = Header({{"temp", "", "", kCelsius}, {"hum", "", "", kPercent}});
  for (int m = 0; m < 6; ++m)
    month += Row("02/06/2024 08:0" + std::to_string(m), {std::to_string(15 + m) + ".0", "61.0"});
  WriteFile(dir.File("AL_2024-06.txt"), month);
  ProcessResult r = RunTool({dir.File("AL_2024-06.txt"), dir.File("june.svg")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectWellFormedXml(dir.File("june.svg"));
  std::vector<SvgSeries> series = ReadSvgSeries(ReadFile(dir.File("june.svg")));
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].title, "Temperature");
  EXPECT_EQ(series[0].runs, std::vector<int>{6});
  EXPECT_EQ(series[1].title, "Humidity");
  EXPECT_EQ(series[1].runs, std::vector<int>{6});
}

TEST(BrumalogPlotTest, PngOnRequest) {
  SKIP_WITHOUT_GNUPLOT();
  TempDir dir;
  WriteFile(dir.File("AL_2024-05.txt"), HandMadeMonth());
  ProcessResult r = RunTool({dir.File("AL_2024-05.txt"), dir.File("may.png")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string png = ReadFile(dir.File("may.png"));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: width and height, big-endian, at bytes 16 and 20.
  auto be32 = [&](size_t at) {
    return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
           (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 1400u);
  EXPECT_EQ(be32(20), 900u);
  EXPECT_FALSE(Exists(dir.File("AL_2024-05.svg")));
}

const std::string kIndexTableTitle =
    "Air quality per day, from the day's highest 24-hour averages and nowcasts (worse of PM2.5 "
    "and PM10):\n";
const std::string kIndexSources =
    "  US EPA AQI: US EPA, 40 CFR Part 58 Appendix G; PM2.5 breakpoints as revised by the final "
    "rule of 7 February 2024 (in force 6 May 2024)\n"
    "  UK DAQI: UK Department for Environment, Food and Rural Affairs (Defra), COMEAP "
    "recommendations, 2011; 24-hour running means\n"
    "  European AQI: European Environment Agency, the index's bands as published 2017-2023\n";

// Figures worked out by hand from HandMadeMonth's rows:
//   temp  20.0 21.0 null 23.0 19.5 18.0 22.5 24.5: 7 readings, sum 148.5, mean 21.214
//   hum   50 52 54 56 60 58 55 49: sum 434, mean 54.25
//   pm_1  1.0 .. 4.5 by 0.5: sum 22, mean 2.75
//   pm_2p5 2.0 2.5 3.0 3.5 12.0 11.0 4.0 4.0: sum 42, mean 5.25
//   pm_10 3 4 5 6 20 18.5 7 6.5: sum 70, mean 8.75
//   nowcast 2.5 2.6 2.7 (text) 8.0 9.1 4.2 4.1: 7 readings, sum 33.2, mean 4.743
//   gaps: 10:15 -> 11:00 (45 min, 10:20 .. 10:55 lost: 8 readings),
//         11:05 -> 11:30 (25 min, 11:10 .. 11:25 lost: 4 readings)
std::string HandMadeSummary(const std::string& path) {
  return "Month file: " + path +
         " (May 2024)\n"
         "Rows: 8 read, 2 unreadable skipped\n"
         "From 2024-05-01 10:00 to 2024-05-01 11:35, French time (UTC+2)\n"
         "Usual interval: 5 min\n"
         "\n"
         "column            readings         min        mean         max  unit\n"
         "temp                     7        18.0       21.21        24.5  \xC2\xB0"
         "C\n"
         "hum                      8        49.0       54.25        60.0  %\n"
         "pm_1                     8         1.0        2.75         4.5  \xC2\xB5g/m\xC2\xB3\n"
         "pm_2p5                   8         2.0        5.25        12.0  \xC2\xB5g/m\xC2\xB3\n"
         "pm_10                    8         3.0        8.75        20.0  \xC2\xB5g/m\xC2\xB3\n"
         "pm_2p5 nowcast           7         2.5        4.74         9.1  \xC2\xB5g/m\xC2\xB3\n"
         "last report time         8  2024-04-30           -  2024-05-01\n"
         "pm_2p5 nowcast: 1 cell that is not a number (line 11)\n"
         "\n"
         "Gaps longer than 10 min, French time: 2, 1 h 10 min in all\n"
         "  2024-05-01 10:15 to 2024-05-01 11:00: 45 min, about 8 readings missing\n"
         "  2024-05-01 11:05 to 2024-05-01 11:30: 25 min, about 4 readings missing\n"
         "\n" +
         // Only the PM2.5 nowcast is there: its highest, 9.1, is the first step of
         // Moderate, index 51.
         kIndexTableTitle +
         "day         US AQI 24 h  US AQI nowcast       UK DAQI  European AQI\n"
         "2024-05-01  -            51 Moderate (PM2.5)  -        -\n" +
         kIndexSources;
}

TEST(BrumalogPlotTest, SummaryOfHandMadeMonthWhateverTheSeparators) {
  // The rows' separators follow the recording user's locale.
  const struct {
    char date_sep, time_sep;
  } cases[] = {{'/', ':'}, {'.', ':'}, {'-', '.'}, {'.', 'h'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("separators ") + c.date_sep + " " + c.time_sep);
    TempDir dir;
    std::string path = dir.File("AL_2024-05.txt");
    WriteFile(path, HandMadeMonth(c.date_sep, c.time_sep));
    ProcessResult r = RunTool({"--summary", path});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, HandMadeSummary(path));
    EXPECT_EQ(r.err, "brumalog-plot: " + path + ": 2 unreadable rows skipped (lines 10, 12)\n");
  }
}

TEST(BrumalogPlotTest, SummaryCountsNoGapAtTheChangesOfTime) {
  // The recorder writes French local time, one hour ahead of UTC in winter and two
  // in summer, switching at 00:00 UTC of the last Sunday of March and of October.
  const struct {
    const char* name;
    std::vector<std::string> stamps;
    const char* from_to;
  } cases[] = {
      // 23:50, 23:55 UTC on 30 March, then 00:00, 00:05 UTC on the 31st.
      {"March",
       {"31/03/2024 00:50", "31/03/2024 00:55", "31/03/2024 02:00", "31/03/2024 02:05"},
       "From 2024-03-31 00:50 to 2024-03-31 02:05, French time (UTC+1 to UTC+2)\n"},
      // 23:50, 23:55 UTC on 26 October, then 00:00, 00:05 UTC on the 27th.
      {"October",
       {"27/10/2024 01:50", "27/10/2024 01:55", "27/10/2024 01:00", "27/10/2024 01:05"},
       "From 2024-10-27 01:50 to 2024-10-27 01:05, French time (UTC+2 to UTC+1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string month = Header({{"temp", "", "", kCelsius}});
    for (const auto& stamp : c.stamps) month += Row(stamp, {"12.0"});
    WriteFile(dir.File("AL.txt"), month);
    ProcessResult r = RunTool({"--summary", dir.File("AL.txt")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.from_to), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Usual interval: 5 min\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nGaps longer than 10 min, French time: 0\n"), std::string::npos)
        << r.out;
  }
}

TEST(BrumalogPlotTest, FilesWithNothingToShowAreClearErrors) {
  std::string header = Header(kHandMadeColumns);
  const struct {
    const char* name;
    std::string content;  // "<none>": no file at all
    std::string message;  // after "brumalog-plot: PATH: "
    bool plot_only;
  } cases[] = {
      {"missing file", "<none>", "No such file or directory", false},
      {"empty file", "", "no header block (the six lines that name the columns)", false},
      {"rows without header", Row("01/05/2024 10:00", {"20.0"}),
       "no header block (the six lines that name the columns)", false},
      {"header alone", header, "no readable row", false},
      {"no readable row", header + "01/05/2024 10:0\r\n" + Row("01/05/2024 10:05", {"20.0"}),
       "no readable row; 2 unreadable rows skipped (lines 7, 8)", false},
      {"no column to draw",
       Header({{"pct_pm", "last", "1_h", kPercent}}) + Row("01/05/2024 10:00", {"100"}),
       "nothing to draw: no reading in the columns pm_1, pm_2p5, pm_10, pm_2p5 nowcast, temp, hum",
       true},
      {"rows dated outside the month",
       header + Row("01/01/1970 01:00", {"20.0", "50.0", "1.0", "2.0", "3.0", "2.5", "010170"}),
       "nothing to draw: no reading dated within May 2024", true},
  };
  bool have_gnuplot = !FindOnPath("gnuplot").empty();
  for (const auto& c : cases) {
    for (bool summary : {true, false}) {
      if (summary && c.plot_only) continue;
      if (!summary && !have_gnuplot && c.plot_only) continue;
      SCOPED_TRACE(std::string(c.name) + (summary ? " (summary)" : " (plot)"));
      TempDir dir;
      std::string path = dir.File("AL_2024-05.txt");
      if (c.content != "<none>") WriteFile(path, c.content);
      ProcessResult r =
          RunTool(summary ? std::vector<std::string>{"--summary", path} : std::vector{path});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "brumalog-plot: " + path + ": " + c.message + "\n");
      EXPECT_FALSE(Exists(dir.File("AL_2024-05.svg")));
    }
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// gnuplot's SVG draws each point as a <use> of its symbol, pt 7 being gpPt6.
const char kSvgDot[] = "<use xlink:href='#gpPt6' transform=";

TEST(BrumalogPlotTest, PictureKindFollowsTheExtension) {
  SKIP_WITHOUT_GNUPLOT();
  TempDir dir;
  std::string month = dir.File("AL_2024-05.txt");
  WriteFile(month, HandMadeMonth());
  const struct {
    const char* out;
    std::string start;  // of the picture, or "" for an error
    std::string error;
  } cases[] = {
      {"may.SVG", "<?xml", ""},
      {"may.Png", "\x89PNG", ""},
      {"may.pdf", "", "cannot draw a .pdf picture: the name must end in .svg or .png"},
      {"may", "", "cannot draw a picture without extension: the name must end in .svg or .png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out = dir.File(c.out);
    ProcessResult r = RunTool({month, out});
    if (c.start.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "brumalog-plot: " + out + ": " + c.error + "\n");
      EXPECT_FALSE(Exists(out));
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "Wrote " + out + "\n");
      EXPECT_EQ(ReadFile(out).substr(0, c.start.size()), c.start);
    }
  }
  // An SVG is opaque: a white rectangle covers the whole picture first, so that
  // a dark viewer does not show black axes on black.
  std::string svg = ReadFile(dir.File("may.SVG"));
  size_t rect = svg.find("<rect x=\"0\" y=\"0\" width=\"1400\" height=\"900\" fill=\"#ffffff\"/>");
  ASSERT_NE(rect, std::string::npos);
  EXPECT_LT(rect, svg.find("<g id=\"gnuplot_plot_"));
}

// The labelled tics of the time axis, in order: gnuplot's SVG writes each as a
// <text> inside a <g> whose transform names its place; the other <text>s (the
// y axis's numbers, the titles) are told apart by holding a ':' or a '/'.
std::vector<std::string> TimeTics(const std::string& svg, const std::string& until) {
  std::vector<std::string> tics;
  size_t stop = svg.find(until);
  for (size_t at = svg.find("<text>"); at < stop; at = svg.find("<text>", at + 1)) {
    std::string text = svg.substr(at + 6, svg.find("</text>", at) - at - 6);
    if (text.size() == 5 && (text[2] == ':' || text[2] == '/')) tics.push_back(text);
  }
  return tics;
}

TEST(BrumalogPlotTest, TimeAxisSpansTheReadingsOrTheRangeAsked) {
  SKIP_WITHOUT_GNUPLOT();
  TempDir dir;
  // 10:40 is 30 minutes from both neighbours: a run of its own, which no line
  // can show. The row of 30 April is a run of 1 May at 00:00:30 (the file's
  // name follows the computer's clock): a reading of the month, a dot too.
  std::string month = Header({{"temp", "", "", kCelsius}, {"pm_2p5", "", "", kMicrograms}});
  for (const char* at :
       {"30/04/2024 23:55", "01/05/2024 10:00", "01/05/2024 10:05", "01/05/2024 10:10",
        "01/05/2024 10:40", "01/05/2024 11:10", "01/05/2024 11:15"})
    month += Row(at, {"15.0", "4.0"});
  WriteFile(dir.File("AL_2024-05.txt"), month);
  // A clock far from the month (a sensor not set yet) is out of the default span.
  ASSERT_EQ(mkdir(dir.File("unset").c_str(), 0755), 0);
  WriteFile(dir.File("unset/AL_2024-05.txt"), month + Row("01/01/1970 01:00", {"15.0", "4.0"}));
  const std::vector<std::string> every_other_day = {
      "01/05", "03/05", "05/05", "07/05", "09/05", "11/05", "13/05", "15/05",
      "17/05", "19/05", "21/05", "23/05", "25/05", "27/05", "29/05", "31/05"};
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string title;
    std::vector<std::string> tics;  // of the first panel
    std::vector<std::vector<int>> runs;
    size_t dots;
  } cases[] = {
      // The readings' span in whole hours.
      {"by default, the readings of the file",
       {},
       "April 2024, May 2024 (AL_2024-05.txt)",
       {"23:00", "01/05", "01:00", "02:00", "03:00", "04:00", "05:00", "06:00", "07:00", "08:00",
        "09:00", "10:00", "11:00", "12:00"},
       {{3, 2}, {3, 2}},
       4},
      // A date alone for --to: the end of that day.
      {"the whole month",
       {"--from", "2024-05-01", "--to", "2024-05-31"},
       "May 2024 (AL_2024-05.txt)",
       every_other_day,
       {{3, 2}, {3, 2}},
       2},
      {"the last hour before the last reading, in whole hours",
       {"--last", "1h"},
       "1 May 2024 (AL_2024-05.txt)",
       {"11:00", "11:05", "11:10", "11:15", "11:20", "11:25", "11:30", "11:35", "11:40", "11:45",
        "11:50", "11:55", "12:00"},
       {{2}, {2}},
       0},
      {"a range that leaves 10:40 alone",
       {"--from", "2024-05-01 10:05", "--to", "2024-05-01 10:45"},
       "1 May 2024 (AL_2024-05.txt)",
       {"10:05", "10:10", "10:15", "10:20", "10:25", "10:30", "10:35", "10:40", "10:45"},
       {{2}, {2}},
       2},
      // Across midnight the date stands for 00:00.
      {"up to a time of the next day, from the first reading",
       {"--to", "2024-05-02 06:00"},
       "April 2024, May 2024 (AL_2024-05.txt)",
       {"01/05", "02:00", "04:00", "06:00", "08:00", "10:00", "12:00", "14:00", "16:00", "18:00",
        "20:00", "22:00", "02/05", "02:00", "04:00", "06:00"},
       {{3, 2}, {3, 2}},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {dir.File("AL_2024-05.txt"), dir.File("may.svg")});
    ProcessResult r = RunTool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string svg = ReadFile(dir.File("may.svg"));
    EXPECT_EQ(Count(svg, "<text>" + c.title + "</text>"), 1u) << c.title;
    EXPECT_EQ(TimeTics(svg, "<g id=\"gnuplot_plot_"), c.tics);
    EXPECT_EQ(Count(svg, kSvgDot), c.dots) << "the lone reading of each series";
    std::vector<std::vector<int>> runs;
    for (const auto& s : ReadSvgSeries(svg))
      if (!s.runs.empty()) runs.push_back(s.runs);
    EXPECT_EQ(runs, c.runs);
    if (c.options.empty()) {
      ProcessResult unset = RunTool({dir.File("unset/AL_2024-05.txt"), dir.File("unset.svg")});
      ASSERT_EQ(unset.exit_code, 0) << unset.err;
      EXPECT_EQ(TimeTics(ReadFile(dir.File("unset.svg")), "<g id=\"gnuplot_plot_"), c.tics);
    }
  }
  // Two readings of one minute, the first ones a folder may hold, are dots too.
  ASSERT_EQ(mkdir(dir.File("first").c_str(), 0755), 0);
  WriteFile(dir.File("first/AL_2024-05.txt"), Header({{"temp", "", "", kCelsius}}) +
                                                  Row("01/05/2024 10:00", {"15.0"}) +
                                                  Row("01/05/2024 10:00", {"15.5"}));
  ProcessResult first = RunTool({dir.File("first"), dir.File("first.svg")});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::string svg = ReadFile(dir.File("first.svg"));
  EXPECT_EQ(Count(svg, kSvgDot), 3u) << "the two readings, and the sample in the key";
  EXPECT_EQ(TimeTics(svg, "<g id=\"gnuplot_plot_"),
            (std::vector<std::string>{"10:00", "10:05", "10:10", "10:15", "10:20", "10:25", "10:30",
                                      "10:35", "10:40", "10:45", "10:50", "10:55", "11:00"}));
}

TEST(BrumalogPlotTest, AFolderIsOneSensorsMonthFilesInOrder) {
  TempDir dir;
  std::string home = dir.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  // April's last rows, May's morning; beside them what a folder also holds.
  WriteFile(home + "/AL_2024-04.txt",
            Header(kHandMadeColumns) +
                Row("30/04/2024 23:50", {"14.0", "70.0", "1.0", "2.0", "3.0", "2.0", "300424"}) +
                Row("30/04/2024 23:55", {"14.5", "71.0", "1.0", "2.0", "3.0", "2.0", "300424"}));
  WriteFile(home + "/AL_2024-05.txt", HandMadeMonth());
  WriteFile(home + "/AL_2024-03.txt", "");  // a run that failed as it made the file
  WriteFile(home + "/AL_Config.txt", "192.168.1.50\r\n");
  WriteFile(home + "/notes.txt", "not a month\r\n");
  const std::string left_out = "brumalog-plot: " + home +
                               "/AL_2024-03.txt: no header block (the six lines that name the "
                               "columns); left out\n";
  const std::string may_skipped =
      "brumalog-plot: " + home + "/AL_2024-05.txt: 2 unreadable rows skipped (lines 10, 12)\n";

  // The folder, and its two files named one after the other, are one series.
  for (const auto& args : {std::vector<std::string>{"--summary", home},
                           std::vector<std::string>{"--summary", home + "/AL_2024-04.txt",
                                                    home + "/AL_2024-05.txt"}}) {
    SCOPED_TRACE(args[1]);
    ProcessResult r = RunTool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, (args.size() == 2 ? left_out : "") + may_skipped);
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\ncolumn")),
              "Month files: " + home +
                  "/AL_2024-04.txt to AL_2024-05.txt (2 files, April 2024, May 2024)\n"
                  "Rows: 10 read, 2 unreadable skipped\n"
                  "From 2024-04-30 23:50 to 2024-05-01 11:35, French time (UTC+2)\n"
                  "Usual interval: 5 min");
    EXPECT_NE(r.out.find("\ntemp                     9        14.0       19.67        24.5  "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("pm_2p5 nowcast: 1 cell that is not a number (AL_2024-05.txt line 11)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Gaps longer than 10 min, French time: 3, 11 h 15 min in all\n"
                         "  2024-04-30 23:55 to 2024-05-01 10:00: 10 h 05 min"),
              std::string::npos)
        << r.out;
  }

  if (!FindOnPath("gnuplot").empty()) {
    // Drawn beside the newest month file, April's rows on the same line as May's.
    ProcessResult r = RunTool({home});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote " + home + "/AL_2024-05.svg\n");
    EXPECT_EQ(r.err, left_out + may_skipped);
    std::string svg = ReadFile(home + "/AL_2024-05.svg");
    EXPECT_EQ(Count(svg, "<text>April 2024, May 2024 (home)</text>"), 1u);
    std::vector<SvgSeries> series = ReadSvgSeries(svg);
    ASSERT_FALSE(series.empty());
    EXPECT_EQ(series[0].title, "PM1");
    EXPECT_EQ(series[0].runs, (std::vector<int>{2, 4, 2, 2}));
  }

  // A file that is no month file, named alone, is refused with its reason.
  const struct {
    std::string path, message;
  } refused[] = {
      {home + "/AL_Config.txt", "no header block (the six lines that name the columns)"},
      {home + "/AL_2024-03.txt", "no header block (the six lines that name the columns)"},
      {home + "/none", "No such file or directory"},
      {dir.File("empty"), "no month file (AL_yyyy-mm.txt) in this folder"},
  };
  ASSERT_EQ(mkdir(dir.File("empty").c_str(), 0755), 0);
  for (const auto& c : refused) {
    for (bool summary : {true, false}) {
      SCOPED_TRACE(c.path + (summary ? " (summary)" : " (plot)"));
      ProcessResult r = RunTool(summary ? std::vector<std::string>{"--summary", c.path}
                                        : std::vector<std::string>{c.path, dir.File("x.svg")});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "brumalog-plot: " + c.path + ": " + c.message + "\n");
    }
  }
}

TEST(BrumalogPlotTest, WrongRangesAreRefused) {
  TempDir dir;
  WriteFile(dir.File("AL_2024-05.txt"), HandMadeMonth());
  const struct {
    std::vector<std::string> options;
    int exit_code;
    std::string err_part;
  } cases[] = {
      {{"--last", "7"}, 2, "'7' is not a duration such as 90m, 12h, 7d or 2w"},
      {{"--last", "0d"}, 2, "'0d' is not a duration"},
      {{"--from", "2024-13-01"},
       2,
       "'2024-13-01' is not a time: 'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm'"},
      {{"--to", "01/05/2024"}, 2, "'01/05/2024' is not a time"},
      {{"--last", "7d", "--from", "2024-05-01"}, 2, "--last and --from say the same"},
      {{"--from", "2024-05-02", "--to", "2024-05-01 12:00"}, 2, "--from must come before --to"},
      {{"--from", "2024-06-01"}, 1, "nothing to draw: no reading from 2024-06-01 00:00 to "},
      {{"--summary", "--from", "2024-06-01"},
       1,
       "brumalog-plot: " + dir.File("AL_2024-05.txt") +
           ": no reading from 2024-06-01 00:00 to "
           "2024-06-02 00:00 (French time)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(dir.File("AL_2024-05.txt"));
    SCOPED_TRACE(args[0] + " " + args[1]);
    ProcessResult r = RunTool(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(dir.File("AL_2024-05.svg")));
  }
}

TEST(BrumalogPlotTest, SummaryOfARange) {
  TempDir dir;
  std::string path = dir.File("AL_2024-05.txt");
  WriteFile(path, HandMadeMonth());
  ProcessResult r =
      RunTool({"--summary", "--from", "2024-05-01 10:05", "--to", "2024-05-01 11:05", path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 10:05, 10:10, 10:15 and 11:00 (the row of 11:05 is the end, outside).
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\ncolumn")),
            "Month file: " + path +
                " (May 2024)\n"
                "Range: from 2024-05-01 10:05 to 2024-05-01 11:05 (French time)\n"
                "Rows: 4 in the range, of 8 read; 2 unreadable skipped\n"
                "From 2024-05-01 10:05 to 2024-05-01 11:00, French time (UTC+2)\n"
                "Usual interval: 5 min");
  EXPECT_NE(r.out.find("\npm_2p5                   4         2.5        5.25        12.0  "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nGaps longer than 10 min, French time: 1, 45 min in all\n"),
            std::string::npos)
      << r.out;
}

TEST(BrumalogPlotTest, SeveralSensorsOverlaidWithTheirFoldersNames) {
  TempDir dir;
  std::vector<std::string> paths;
  for (const char* sensor : {"indoor", "outdoor"}) {
    ASSERT_EQ(mkdir(dir.File(sensor).c_str(), 0755), 0);
    paths.push_back(dir.File(sensor) + "/AL_2024-05.txt");
    WriteFile(paths.back(), HandMadeMonth());
  }
  ProcessResult summary = RunTool({"--summary", paths[0], paths[1]});
  EXPECT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_EQ(summary.out, "== indoor\n" + HandMadeSummary(paths[0]) + "\n== outdoor\n" +
                             HandMadeSummary(paths[1]));
  // Their folders say the same; the last one is a source, not the picture to write.
  ProcessResult folders = RunTool({"--summary", dir.File("indoor"), dir.File("outdoor")});
  EXPECT_EQ(folders.exit_code, 0) << folders.err;
  EXPECT_EQ(folders.out, summary.out);

  if (FindOnPath("gnuplot").empty()) GTEST_SKIP() << "gnuplot is not installed";
  std::string out = dir.File("both.svg");
  ProcessResult r = RunTool({paths[0], paths[1], out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote " + out + "\n");
  std::string svg = ReadFile(out);
  EXPECT_NE(svg.find("May 2024: indoor, outdoor"), std::string::npos);
  std::vector<std::string> titles;
  for (const auto& s : ReadSvgSeries(svg)) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"indoor PM2.5", "indoor PM2.5 nowcast",
                                              "outdoor PM2.5", "outdoor PM2.5 nowcast", "indoor",
                                              "outdoor", "indoor", "outdoor"}));

  // Files of several months: the title names them in calendar order, whatever
  // the order of the names (not "June 2024, May 2024").
  ASSERT_EQ(mkdir(dir.File("june").c_str(), 0755), 0);
  std::string june = HandMadeMonth();
  for (size_t at = june.find("/05/2024"); at != std::string::npos; at = june.find("/05/2024", at))
    june.replace(at, 8, "/06/2024");
  WriteFile(dir.File("june/AL_2024-06.txt"), june);
  ProcessResult months = RunTool({dir.File("june/AL_2024-06.txt"), paths[0], out});
  ASSERT_EQ(months.exit_code, 0) << months.err;
  EXPECT_NE(ReadFile(out).find("May 2024, June 2024: june, indoor"), std::string::npos);

  // Two folders of the same name are told apart by their whole path.
  for (const char* parent : {"a", "b"}) {
    ASSERT_EQ(mkdir(dir.File(parent).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir.File(parent) + "/pi").c_str(), 0755), 0);
    WriteFile(dir.File(parent) + "/pi/AL_2024-05.txt", HandMadeMonth());
  }
  ProcessResult same =
      RunTool({"--summary", dir.File("a/pi/AL_2024-05.txt"), dir.File("b/pi/AL_2024-05.txt")});
  EXPECT_EQ(same.out.rfind("== " + dir.File("a/pi") + "\n", 0), 0u) << same.out;
  EXPECT_NE(same.out.find("\n== " + dir.File("b/pi") + "\n"), std::string::npos);
}

// The part of gnuplot's SVG that draws one panel: from its y label to the next
// panel's (the tics, the axis labels, the curves, then the band names in front).
std::string PanelOf(const std::string& svg, const std::string& ylabel,
                    const std::vector<std::string>& ylabels) {
  size_t start = svg.find("<text>" + ylabel + "</text>");
  if (start == std::string::npos) return "";
  size_t end = std::string::npos;
  for (const auto& other : ylabels) {
    size_t at = svg.find("<text>" + other + "</text>");
    if (at != std::string::npos && at > start) end = std::min(end, at);
  }
  return svg.substr(start, end == std::string::npos ? end : end - start);
}

std::vector<std::string> TitlesIn(const std::string& part) {
  std::vector<std::string> titles;
  for (const auto& s : ReadSvgSeries(part)) titles.push_back(s.title);
  return titles;
}

TEST(BrumalogPlotTest, AqiShadesEachPollutantWithItsOwnBands) {
  SKIP_WITHOUT_GNUPLOT();
  TempDir dir;
  WriteFile(dir.File("AL_2024-05.txt"), HandMadeMonth());
  // PM2.5's panel reaches 1.2 times its highest reading, 12.0: 14.4; PM10's, 1.2
  // times 20.0: 24. PM1 has no index: it is not drawn then.
  const std::string pm25 = "PM2.5 (\xC2\xB5g/m\xC2\xB3)", pm10 = "PM10 (\xC2\xB5g/m\xC2\xB3)",
                    temp =
                        "Temperature (\xC2\xB0"
                        "C)";
  const std::string note = "Date (French local time: UTC+1 in winter, UTC+2 in summer), shaded: ";
  const struct {
    const char* scale;
    std::vector<std::string> pm25_bands, pm10_bands, absent;
  } cases[] = {
      // US PM2.5: Good to 9.0, Moderate from 9.1; PM10: Good to 54.
      {"us", {"Good", "Moderate"}, {"Good"}, {"Unhealthy for Sensitive Groups"}},
      // European PM2.5: Good to 10, Fair to 20; PM10: Good to 20, Fair to 40.
      {"eu", {"Good", "Fair"}, {"Good", "Fair"}, {"Moderate"}},
      // UK PM2.5: 1 below 12, 2 from 12; PM10: 1 below 17, 2 from 17.
      {"uk", {"1 Low", "2 Low"}, {"1 Low", "2 Low"}, {"3 Low"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    std::string out = dir.File(std::string(c.scale) + ".svg");
    ProcessResult r = RunTool({"--aqi", c.scale, dir.File("AL_2024-05.txt"), out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string svg = ReadFile(out);
    std::string scale = std::string(c.scale) == "us"   ? "US EPA AQI"
                        : std::string(c.scale) == "eu" ? "European AQI"
                                                       : "UK DAQI";
    const struct {
      std::string ylabel;
      std::vector<std::string> titles, bands;
      std::string note;
    } panels[] = {
        {pm25, {"PM2.5", "PM2.5 nowcast"}, c.pm25_bands, note + scale + " bands for PM2.5"},
        {pm10, {"PM10"}, c.pm10_bands, note + scale + " bands for PM10"},
        {temp, {"Temperature", "Humidity"}, {}, ""},
    };
    std::vector<std::string> all_bands = c.pm25_bands;
    all_bands.insert(all_bands.end(), c.absent.begin(), c.absent.end());
    all_bands.insert(all_bands.end(), c.pm10_bands.begin(), c.pm10_bands.end());
    for (const auto& p : panels) {
      SCOPED_TRACE(p.ylabel);
      std::string part = PanelOf(svg, p.ylabel, {pm25, pm10, temp});
      ASSERT_NE(part, "");
      EXPECT_EQ(TitlesIn(part), p.titles);
      for (const auto& band : all_bands) {
        bool shown = std::find(p.bands.begin(), p.bands.end(), band) != p.bands.end();
        EXPECT_EQ(Count(part, "<text>" + band + "</text>"), shown ? 1u : 0u) << band;
      }
      if (!p.note.empty()) {
        EXPECT_EQ(Count(part, "<text>" + p.note + "</text>"), 1u);
      }
    }
  }
  // Without --aqi, one panel of all the particulate series and no band.
  ProcessResult r = RunTool({dir.File("AL_2024-05.txt"), dir.File("none.svg")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string svg = ReadFile(dir.File("none.svg"));
  const std::string particles = "Particulate matter (\xC2\xB5g/m\xC2\xB3)";
  EXPECT_EQ(TitlesIn(PanelOf(svg, particles, {temp})),
            (std::vector<std::string>{"PM1", "PM2.5", "PM10", "PM2.5 nowcast"}));
  EXPECT_EQ(Count(svg, "shaded"), 0u);
  EXPECT_EQ(Count(svg, "<text>Good</text>"), 0u);
  ProcessResult bad = RunTool({"--aqi", "fr", dir.File("AL_2024-05.txt")});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("invalid choice: 'fr'"), std::string::npos) << bad.err;
}

// Each day's indexes come from its highest 24-hour averages and nowcasts, the
// worse of PM2.5 and PM10 naming the scale's level; worked out by hand:
//   1 May: 24 h PM2.5 35.4 (US 100, UK 3, EU Poor), PM10 155 (US 101, UK 10,
//          EU Extremely poor); nowcasts 9.0 and 54, both US 50
//   2 May: no 24-hour average (null); PM2.5 nowcast 400.0, beyond the US index
//   3 May: 24 h PM2.5 9.1 (US 51, UK 1, EU Good), PM10 54 (US 50, UK 4, EU Poor);
//          nowcasts sent as text: none
TEST(BrumalogPlotTest, SummaryGivesEachDaysIndexes) {
  TempDir dir;
  std::string month = Header({{"pm_2p5", "last", "24_h", kMicrograms},
                              {"pm_2p5", "nowcast", "", kMicrograms},
                              {"pm_10", "last", "24_h", kMicrograms},
                              {"pm_10", "nowcast", "", kMicrograms}}) +
                      Row("01/05/2024 10:00", {"12.0", "3.0", "40.0", "20.0"}) +
                      Row("01/05/2024 18:00", {"35.4", "9.0", "155.0", "54.0"}) +
                      Row("02/05/2024 10:00", {"null", "400.0", "null", "null"}) +
                      Row("03/05/2024 10:00", {"9.1", "n/a", "54.0", "n/a"});
  WriteFile(dir.File("AL_2024-05.txt"), month);
  ProcessResult r = RunTool({"--summary", dir.File("AL_2024-05.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string table = kIndexTableTitle +
                      "day         US AQI 24 h                                US AQI nowcast       "
                      "     UK DAQI              European AQI\n"
                      "2024-05-01  101 Unhealthy for Sensitive Groups (PM10)  50 Good (PM2.5, "
                      "PM10)     10 Very High (PM10)  Extremely poor (PM10)\n"
                      "2024-05-02  -                                          Beyond the index "
                      "(PM2.5)  -                    -\n"
                      "2024-05-03  51 Moderate (PM2.5)                        -                    "
                      "     4 Moderate (PM10)    Poor (PM10)\n" +
                      kIndexSources;
  ASSERT_GE(r.out.size(), table.size());
  EXPECT_EQ(r.out.substr(r.out.size() - table.size()), table);
}

TEST(BrumalogPlotTest, InstallPutsTheProgramAndTheToolInTheChosenFolder) {
  std::string cmake = FindOnPath("cmake");
  if (cmake.empty()) GTEST_SKIP() << "cmake is not on PATH";
  std::string binary = BrumalogBinary();
  std::string build_dir = binary.substr(0, binary.rfind('/'));
  TempDir dir;
  std::string prefix = dir.File("air log");
  ProcessResult r = RunProcess({cmake, "--install", build_dir, "--prefix", prefix});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* name : {"brumalog", "brumalog-plot", "brumalog-check"}) {
    SCOPED_TRACE(name);
    std::string installed = prefix + "/" + name;
    struct stat st;
    ASSERT_EQ(stat(installed.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(access(installed.c_str(), X_OK), 0);
  }
  EXPECT_EQ(ReadFile(prefix + "/brumalog"), ReadFile(binary));
  // The installed tool runs from there.
  WriteFile(dir.File("AL_2024-05.txt"), HandMadeMonth());
  ProcessResult summary =
      RunProcess({prefix + "/brumalog-plot", "--summary", dir.File("AL_2024-05.txt")});
  EXPECT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_EQ(summary.out, HandMadeSummary(dir.File("AL_2024-05.txt")));
}

}  // namespace
}  // namespace brumalog::testing
