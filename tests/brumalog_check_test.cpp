// The watchdog tools/brumalog-check on folders made by hand, judged at a fixed
// time (--at) by a computer on French time; and its node_exporter textfile.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/month_file.h"
#include "support/process.h"
#include "support/simulator.h"
#include "support/temp_dir.h"

namespace brumalog::testing {
namespace {

// The order here fixes the order of the cells in the rows built below: temperature, PM2.5, then
// the two completeness shares. Those last two decide the restart verdict, which needs both at 0.
const std::vector<HeaderColumn> kColumns = {
    {"temp", "", "", kCelsius},
    {"pm_2p5", "", "", kMicrograms},
    {"pct_pm", "last", "1_h", kPercent},
    {"pct_pm", "data", "24_h", kPercent},
};

// Rows of one day at the given local times ("hh:nn"), all with full completeness
// unless `shares` gives the last row's two percentages.
std::string Month(const std::string& day, const std::vector<std::string>& times,
                  const std::vector<std::string>& last_shares = {"100", "100"}) {
  // The header always comes first, so an empty `times` gives a file with no rows. `last_shares`
  // must hold two entries, since both are read for the last row.
  std::string text = Header(kColumns);
  for (size_t i = 0; i < times.size(); ++i) {
    // Written as i + 1 rather than size() - 1, which would wrap round for an empty list of this
    // unsigned type.
    bool last = i + 1 == times.size();
    text += Row(day + " " + times[i],
                {"12.5", "8.0", last ? last_shares[0] : "100", last ? last_shares[1] : "98"});
  }
  return text;
}

// Runs the script with `args` after its own path, as a shell would pass them. `zone` sets only the
// time zone of the computer; the times in the files stay French whatever it is.
ProcessResult Check(const std::vector<std::string>& args,
                    const std::string& zone = "Europe/Paris") {
  std::vector<std::string> argv = {Python(), SourceDir() + "/tools/brumalog-check"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = {"TZ=" + zone};
  return RunProcess(argv, options);
}

struct MonthFile {
  std::string name, content;
};

// 12:00 UTC on 15 January 2025 is 13:00 in France; 23:02 UTC on 31 January is
// 00:02 on 1 February there, when the February file does not exist yet.
const char kMidMonth[] = "2025-01-15 12:00";
// The month turns on French time, not UTC, so February's file is the one expected at this moment
// although it is still January in UTC. Ages run across midnight: from 23:55 to 00:02 is 7 minutes,
// and from 22:40 it is 1 h 22 min.
const char kNewMonth[] = "2025-01-31 23:02";

// Rows with one cell more than the header names: what a sensor that sends a new
// member writes, and what the reader cannot make out.
std::string WiderRows(const std::string& day, const std::vector<std::string>& times) {
  // Five cells stand against the four columns of the header. No header is written here, so the
  // result is meant to be appended to a text that already has one.
  std::string text;
  for (const auto& time : times) text += Row(day + " " + time, {"12.5", "8.0", "100", "98", "7"});
  return text;
}

// The check of `dir` at `at`: its exit code, and its one line, on standard
// output for 0 and on standard error otherwise.
void ExpectVerdict(const TempDir& dir, std::vector<std::string> args, const std::string& at,
                   int exit_code, const std::string& verdict) {
  args.insert(args.end(), {"--at", at, dir.path()});
  ProcessResult r = Check(args);
  EXPECT_EQ(r.exit_code, exit_code) << r.err;
  std::string line = "brumalog-check: " + dir.path() + ": " + verdict + "\n";
  EXPECT_EQ(exit_code == 0 ? r.out : r.err, line);
  EXPECT_EQ(exit_code == 0 ? r.err : r.out, "");
}

TEST(BrumalogCheckTest, VerdictAndExitCodeOnHandMadeFolders) {
  const std::string jan = "AL_2025-01.txt";
  const std::vector<std::string> every5 = {"12:35", "12:40", "12:45", "12:50", "12:55"};
  const struct {
    const char* name;
    std::vector<MonthFile> files;
    std::vector<std::string> options;
    const char* at;
    int exit_code;
    std::string line;  // after "brumalog-check: FOLDER: "
  } cases[] = {
      {"fresh",
       {{jan, Month("15/01/2025", every5)}},
       {},
       kMidMonth,
       0,
       "last reading 2025-01-15 12:55 French time (UTC+1) in AL_2025-01.txt, 5 min ago"},
      {"stale",
       {{jan, Month("15/01/2025", {"12:05", "12:10", "12:15"})}},
       {},
       kMidMonth,
       1,
       "no reading for 45 min (last 2025-01-15 12:15 French time (UTC+1) in AL_2025-01.txt; limit "
       "15 min)"},
      {"stale but within the given limit",
       {{jan, Month("15/01/2025", {"12:05", "12:10", "12:15"})}},
       {"--max-age", "60"},
       kMidMonth,
       0,
       "last reading 2025-01-15 12:15 French time (UTC+1) in AL_2025-01.txt, 45 min ago"},
      // Rows every 10 minutes: the default limit is 30 minutes.
      {"limit follows the usual interval",
       {{jan, Month("15/01/2025", {"12:05", "12:15", "12:25"})}},
       {},
       kMidMonth,
       1,
       "no reading for 35 min (last 2025-01-15 12:25 French time (UTC+1) in AL_2025-01.txt; limit "
       "30 min)"},
      {"same with a longer usual interval, fresh",
       {{jan, Month("15/01/2025", {"12:15", "12:25", "12:35"})}},
       {},
       kMidMonth,
       0,
       "last reading 2025-01-15 12:35 French time (UTC+1) in AL_2025-01.txt, 25 min ago"},
      {"empty folder", {}, {}, kMidMonth, 66, "no month file AL_2025-01.txt"},
      {"only an old month",
       {{"AL_2024-12.txt", Month("31/12/2024", every5)}},
       {},
       kMidMonth,
       1,
       "no reading for 15 d 0 h 05 min (last 2024-12-31 12:55 French time (UTC+1) in "
       "AL_2024-12.txt; limit 15 min); "
       "no row yet in AL_2025-01.txt"},
      {"header alone",
       {{jan, Header(kColumns)}},
       {},
       kMidMonth,
       66,
       "no readable row in AL_2025-01.txt"},
      {"empty month file",
       {{jan, ""}},
       {},
       kMidMonth,
       66,
       "AL_2025-01.txt: no header block (the six lines that name the columns)"},
      {"new month, last reading of the old one recent",
       {{jan, Month("31/01/2025", {"23:45", "23:50", "23:55"})}},
       {},
       kNewMonth,
       0,
       "last reading 2025-01-31 23:55 French time (UTC+1) in AL_2025-01.txt, 7 min ago"},
      {"new month, new file still empty",
       {{jan, Month("31/01/2025", {"23:45", "23:50", "23:55"})}, {"AL_2025-02.txt", ""}},
       {},
       kNewMonth,
       0,
       "last reading 2025-01-31 23:55 French time (UTC+1) in AL_2025-01.txt, 7 min ago"},
      {"new month, old one stale",
       {{jan, Month("31/01/2025", {"22:30", "22:35", "22:40"})}},
       {},
       kNewMonth,
       1,
       "no reading for 1 h 22 min (last 2025-01-31 22:40 French time (UTC+1) in AL_2025-01.txt; "
       "limit 15 min); "
       "no row yet in AL_2025-02.txt"},
      // A row of 31 December in the January file is the 00:00:30 run of the 1st: no fault.
      {"row of the day before the month",
       {{jan, Month("31/12/2024", {"23:50", "23:55"})}},
       {},
       "2024-12-31 23:00",
       0,
       "last reading 2024-12-31 23:55 French time (UTC+1) in AL_2025-01.txt, 5 min ago"},
      {"clock unset",
       {{jan, Month("01/01/1970", {"01:00", "01:05", "01:10"})}},
       {},
       kMidMonth,
       65,
       "the sensor's clock seems unset: the last reading is dated 1970-01-01 01:10 French time "
       "(UTC+1), far from "
       "the month of AL_2025-01.txt"},
      {"clock ahead",
       {{jan, Month("15/01/2025", {"18:00", "18:05"})}},
       {},
       kMidMonth,
       65,
       "the sensor's clock seems wrong: the last reading (2025-01-15 18:05 French time (UTC+1) in "
       "AL_2025-01.txt) is "
       "5 h 05 min ahead of this computer's clock"},
      {"restart",
       {{jan, Month("15/01/2025", every5, {"0", "0"})}},
       {},
       kMidMonth,
       75,
       "the sensor seems to have just restarted: its data completeness is 0 % in the last "
       "reading (2025-01-15 12:55 French time (UTC+1) in AL_2025-01.txt)"},
      {"one share at 0 is no restart",
       {{jan, Month("15/01/2025", every5, {"0", "45"})}},
       {},
       kMidMonth,
       0,
       "last reading 2025-01-15 12:55 French time (UTC+1) in AL_2025-01.txt, 5 min ago"},
      {"shares not sent are no restart",
       {{jan, Month("15/01/2025", every5, {"null", "null"})}},
       {},
       kMidMonth,
       0,
       "last reading 2025-01-15 12:55 French time (UTC+1) in AL_2025-01.txt, 5 min ago"},
      {"unreadable rows after the last reading, still recent",
       {{jan,
         Month("15/01/2025", {"12:40", "12:45", "12:50"}) + WiderRows("15/01/2025", {"12:55"})}},
       {},
       kMidMonth,
       0,
       "last reading 2025-01-15 12:50 French time (UTC+1) in AL_2025-01.txt, 10 min ago; 1 "
       "unreadable row after it"},
      {"readings go on but cannot be read",
       {{jan, Month("15/01/2025", {"12:25", "12:30", "12:35"}) +
                  WiderRows("15/01/2025", {"12:40", "12:45", "12:50", "12:55"})}},
       {},
       kMidMonth,
       1,
       "no reading for 25 min (last 2025-01-15 12:35 French time (UTC+1) in AL_2025-01.txt; limit "
       "15 min); 4 "
       "unreadable rows after it"},
      {"an unreadable row before the last reading is not news",
       {{jan, Month("15/01/2025", {"12:45"}) + WiderRows("15/01/2025", {"12:50"}) +
                  Row("15/01/2025 12:55", {"12.5", "8.0", "100", "98"})}},
       {},
       kMidMonth,
       0,
       "last reading 2025-01-15 12:55 French time (UTC+1) in AL_2025-01.txt, 5 min ago"},
      {"header and unreadable rows only",
       {{jan, Header(kColumns) + WiderRows("15/01/2025", {"12:50", "12:55"})}},
       {},
       kMidMonth,
       66,
       "no readable row in AL_2025-01.txt: 2 unreadable rows skipped (lines 7, 8)"},
      // A run that failed while creating the file leaves it without its header;
      // the next runs append their rows to it all the same.
      {"new month, new file without its header",
       {{jan, Month("31/01/2025", {"23:45", "23:50", "23:55"})},
        {"AL_2025-02.txt",
         Month("01/02/2025", {"00:00", "00:05", "00:10", "00:15", "00:20", "00:25", "00:30"})
             .substr(Header(kColumns).size())}},
       {},
       "2025-01-31 23:32",
       1,
       "no reading for 37 min (last 2025-01-31 23:55 French time (UTC+1) in AL_2025-01.txt; limit "
       "15 min); "
       "AL_2025-02.txt: no header block (the six lines that name the columns)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& f : c.files) WriteFile(dir.File(f.name), f.content);
    ExpectVerdict(dir, c.options, c.at, c.exit_code, c.line);
  }
}

// A folder without a month file is a new one while less than the limit has
// passed since it was set up (its AL_Config.txt written): its first reading
// is awaited, and the check fails only after that.
TEST(BrumalogCheckTest, NewFolderAwaitsItsFirstReadingForTheLimit) {
  const struct {
    const char* name;
    int set_up_minutes_ago;  // the time of AL_Config.txt before --at; -1: none
    std::vector<MonthFile> files;
    std::vector<std::string> options;
    int exit_code;
    std::string line;  // after "brumalog-check: FOLDER: "
  } cases[] = {
      {"just set up",
       0,
       {},
       {},
       0,
       "no reading yet: set up 0 min ago (AL_Config.txt); the check fails if none comes within "
       "15 min"},
      {"set up within the limit",
       14,
       {},
       {},
       0,
       "no reading yet: set up 14 min ago (AL_Config.txt); the check fails if none comes within "
       "15 min"},
      {"set up longer ago than the limit", 16, {}, {}, 66, "no month file AL_2025-01.txt"},
      {"within a longer given limit",
       45,
       {},
       {"--max-age", "60"},
       0,
       "no reading yet: set up 45 min ago (AL_Config.txt); the check fails if none comes within "
       "1 h 00 min"},
      {"judged before it was set up",
       -30,
       {},
       {},
       0,
       "no reading yet: set up 0 min ago (AL_Config.txt); the check fails if none comes within "
       "15 min"},
      {"never set up", -1, {}, {}, 66, "no month file AL_2025-01.txt"},
      // A month file without a readable row is a fault, however new the folder.
      {"header alone in a new folder",
       0,
       {{"AL_2025-01.txt", Header(kColumns)}},
       {},
       66,
       "no readable row in AL_2025-01.txt"},
      // The previous month's readings stopped: not a new folder.
      {"readings stopped last month",
       0,
       {{"AL_2024-12.txt", Month("31/12/2024", {"23:50", "23:55"})}},
       {},
       1,
       "no reading for 14 d 13 h 05 min (last 2024-12-31 23:55 French time (UTC+1) in "
       "AL_2024-12.txt; limit 15 min); no row yet in AL_2025-01.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& f : c.files) WriteFile(dir.File(f.name), f.content);
    if (c.set_up_minutes_ago != -1) {
      const std::string config = dir.File("AL_Config.txt");
      WriteFile(config, "192.0.2.1\r\n");
      // 2025-01-15 12:00 UTC (kMidMonth), less the minutes ago.
      const time_t at = 1736942400 - 60 * c.set_up_minutes_ago;
      const struct timespec times[2] = {{at, 0}, {at, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, config.c_str(), times, 0), 0);
    }
    ExpectVerdict(dir, c.options, kMidMonth, c.exit_code, c.line);
  }
}

// These runs give no --at, apart from the one with a bad time, so they are judged at the present
// moment. That is why the last case looks for "no month file AL_" without a year and month.
TEST(BrumalogCheckTest, WrongUseIsExitCodeTwo) {
  TempDir dir;
  WriteFile(dir.File("file"), "");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err_part;
  } cases[] = {
      {"no folder", {}, "the following arguments are required: FOLDER"},
      {"folder missing",
       {dir.File("none")},
       dir.File("none") + ": not a folder: there is no such folder\n"},
      {"a file for a folder",
       {dir.File("file")},
       dir.File("file") + ": not a folder: give the folder that holds the month files, not one "
                          "of its files\n"},
      {"limit not positive", {"--max-age", "0", dir.path()}, "expected a number of minutes"},
      {"limit negative", {"--max-age", "-5", dir.path()}, "expected a number of minutes"},
      // No duration holds these: a crash would exit 1, the code of a stale folder.
      {"limit infinite", {"--max-age", "inf", dir.path()}, "expected a number of minutes"},
      {"limit beyond any duration",
       {"--max-age", "1e300", dir.path()},
       "expected a number of minutes"},
      {"textfile without a name", {"--textfile", "", dir.path()}, "expected a file name"},
      {"bad time", {"--at", "15/01/2025", dir.path()}, "expected 'yyyy-mm-dd hh:mm'"},
      {"textfile in a missing folder",
       {"--textfile", dir.File("none/x.prom"), dir.path()},
       "cannot write " + dir.File("none/x.prom")},
      {"textfile in a missing folder, the verdict still told",
       {"--textfile", dir.File("none/x.prom"), dir.path()},
       dir.path() + ": no month file AL_"},
  };
  // Only a part of the error text is looked for, since a usage message may surround it. The last
  // two cases run the same command to find two parts of one output: the textfile error and the
  // verdict, with 2 as the exit code in place of the verdict's own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Check(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

TEST(BrumalogCheckTest, TimesAreFrenchTimeWhateverTheComputersZone) {
  // 12:00 UTC on 15 July is 14:00 in France (UTC+2), 08:00 in New York and 21:00
  // in Tokyo: still the 15th of July everywhere, so the same month file.
  TempDir dir;
  WriteFile(dir.File("AL_2025-07.txt"), Month("15/07/2025", {"13:45", "13:50", "13:55"}));
  // Taking 13:55 as local time would make the reading hours old in Tokyo and put it in the future
  // in New York. The same line is expected in every zone: 14:00 less 13:55 is 5 minutes, marked
  // UTC+2 for summer.
  for (const char* zone : {"Europe/Paris", "UTC", "America/New_York", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    ProcessResult r = Check({"--at", "2025-07-15 12:00", dir.path()}, zone);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "brumalog-check: " + dir.path() +
                         ": last reading 2025-07-15 13:55 French time (UTC+2) in AL_2025-07.txt, "
                         "5 min ago\n");
  }
}

// Lists a folder in the order readdir gives, unsorted, which is enough to compare with a list of
// one name. A folder that cannot be opened gives an empty list, so such a comparison fails instead
// of crashing.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  // Only the two standard entries are dropped. Other names that start with a dot are kept, so a
  // hidden temporary file left behind would show up in the comparison.
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  return names;
}

// The textfile is written several times to the same path: first for a fresh verdict, then for a
// stale one, then for each promtool run. Each stage must therefore read it before the next check
// replaces it.
TEST(BrumalogCheckTest, TextfileHoldsTheFiguresAndPassesPromtool) {
  TempDir dir;
  // A folder name that needs escaping in a label value.
  std::string folder = dir.File("air \"in\" \\ here");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // Every five minutes with one gap of 20 minutes (12:25 -> 12:45).
  WriteFile(folder + "/AL_2025-01.txt",
            Month("15/01/2025", {"12:15", "12:20", "12:25", "12:45", "12:50", "12:55"}));
  std::string prom = dir.File("metrics/brumalog.prom");
  ASSERT_EQ(mkdir(dir.File("metrics").c_str(), 0755), 0);
  // The target exists beforehand, so the first check has to replace a file and not just create
  // one, as on every later run.
  WriteFile(prom, "old content\n");
  ProcessResult r = Check({"--textfile", prom, "--at", kMidMonth, folder});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string text = ReadFile(prom);
  // Once the C++ escapes are undone, each quote in the folder name has one backslash before it and
  // the backslash itself is doubled, as the Prometheus text format requires. The closing brace and
  // space are included so that the value follows directly.
  const std::string label = "{folder=\"" + dir.path() + "/air \\\"in\\\" \\\\ here\"} ";
  // 2025-01-15 00:00 UTC is 1736899200; 12:55 French time is 11:55 UTC (+42900 s).
  for (const std::string& sample : {
           "brumalog_check_timestamp_seconds" + label + "1736942400\n",
           "brumalog_last_reading_timestamp_seconds" + label + "1736942100\n",
           "brumalog_check_status" + label + "0\n",
           "brumalog_month_rows" + label + "6\n",
           "brumalog_month_gaps" + label + "1\n",
           "brumalog_month_gap_seconds" + label + "1200\n",
       }) {
    // The leading newline ties the sample to the start of a line, so text inside a comment line
    // cannot match. The newline after the value stops 1 from matching 10. The gap counts in full,
    // from 12:25 to 12:45: 1200 seconds.
    EXPECT_NE(text.find("\n" + sample), std::string::npos) << sample << "in\n" << text;
  }
  EXPECT_EQ(Names(dir.File("metrics")), std::vector<std::string>{"brumalog.prom"})
      << "no temporary file left beside it";

  // A failed check still writes its figures: that is when they matter.
  ProcessResult stale = Check({"--textfile", prom, "--at", "2025-01-15 14:00", folder});
  // At 14:00 UTC it is 15:00 in France, so the 12:55 reading is 2 h 05 min old against a limit of
  // 15 minutes. The status figure repeats the exit code, 0 before and 1 now.
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_NE(ReadFile(prom).find("\nbrumalog_check_status" + label + "1\n"), std::string::npos);

  std::string promtool = FindOnPath("promtool");
  // The skip leaves the test at this point, so it comes after all the checks that do not need the
  // tool.
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
  // The second time falls in March, when the folder still holds January alone, so the figures are
  // also linted when the current month has no file.
  for (const char* at : {kMidMonth, "2025-03-01 12:00"}) {
    SCOPED_TRACE(at);
    // Any verdict will do here, stale included, but 2 would mean that the textfile may not have
    // been written, and promtool would then be reading the one from the run before.
    ASSERT_NE(Check({"--textfile", prom, "--at", at, folder}).exit_code, 2);
    ProcessOptions options;
    options.stdin_data = ReadFile(prom);
    ProcessResult lint = RunProcess({promtool, "check", "metrics"}, options);
    EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
    // Silence is required as well as exit code 0, so that a remark from promtool fails the test
    // even if it does not change the code.
    EXPECT_EQ(lint.out + lint.err, "");
  }
}

}  // namespace
}  // namespace brumalog::testing
