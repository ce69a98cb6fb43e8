// The systemd units of contrib/systemd/: each passes `systemd-analyze verify`
// with its programs in place, the reading timers fire when they should, and the
// watchdog's, the follower's and the report's command lines run as written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/month_file.h"
#include "support/process.h"
#include "support/simulator.h"
#include "support/temp_dir.h"

namespace brumalog::testing {
namespace {

std::string Unit(const std::string& name) {
  return ReadFile(SourceDir() + "/contrib/systemd/" + name);
}

// The value of the first "NAME=" line of a unit file, and where that value lies.
std::string UnitSetting(const std::string& unit, const std::string& name, size_t* at = nullptr,
                        size_t* length = nullptr) {
  size_t start = unit.find("\n" + name + "=");
  if (start == std::string::npos) return "";
  start += name.size() + 2;
  size_t end = unit.find('\n', start);
  if (end == std::string::npos) end = unit.size();
  if (at) *at = start;
  if (length) *length = end - start;
  return unit.substr(start, end - start);
}

// The unit with its ExecStart= value replaced.
std::string WithExecStart(std::string unit, const std::string& command) {
  size_t at = 0, length = 0;
  EXPECT_NE(UnitSetting(unit, "ExecStart", &at, &length), "");
  return unit.replace(at, length, command);
}

std::string Analyze() { return FindOnPath("systemd-analyze"); }

#define SKIP_WITHOUT_ANALYZE() \
  if (Analyze().empty()) GTEST_SKIP() << "systemd-analyze is not installed"

// verify reports bad settings as warnings only: a clean verify says nothing.
void ExpectVerified(const std::vector<std::string>& units) {
  std::vector<std::string> argv = {Analyze(), "verify"};
  argv.insert(argv.end(), units.begin(), units.end());
  ProcessResult r = RunProcess(argv);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

// The next four times the timer's OnCalendar= elapses, in seconds of the day
// (UTC), from the "hh:mm:ss UTC" of systemd-analyze's listing.
std::vector<int> NextElapses(const std::string& timer) {
  std::vector<int> seconds_of_day;
  std::string calendar = UnitSetting(timer, "OnCalendar");
  EXPECT_NE(calendar, "");
  ProcessOptions utc;
  utc.env = {"TZ=UTC"};
  ProcessResult next = RunProcess({Analyze(), "calendar", "--iterations=4", calendar}, utc);
  EXPECT_EQ(next.exit_code, 0) << next.err;
  for (size_t pos = next.out.find(" UTC"); pos != std::string::npos;
       pos = next.out.find(" UTC", pos + 1)) {
    if (pos < 8) break;
    std::string hms = next.out.substr(pos - 8, 8);
    seconds_of_day.push_back(std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 +
                             std::stoi(hms.substr(6, 2)));
  }
  EXPECT_EQ(seconds_of_day.size(), 4u) << next.out;
  return seconds_of_day;
}

// The timer's OnCalendar= elapses every five minutes, ten seconds past the
// minute.
void ExpectEveryFiveMinutesAtTenSeconds(const std::string& timer) {
  std::vector<int> seconds_of_day = NextElapses(timer);
  for (int s : seconds_of_day) EXPECT_EQ(s % 60, 10) << s;
  for (size_t i = 1; i < seconds_of_day.size(); ++i)
    EXPECT_EQ((seconds_of_day[i] - seconds_of_day[i - 1] + 86400) % 86400, 300);
}

TEST(SystemdUnitsTest, OneSensorUnitsPassVerification) {
  SKIP_WITHOUT_ANALYZE();
  TempDir dir;
  // verify checks that ExecStart names an executable: point it at the built program.
  WriteFile(dir.File("brumalog.service"),
            WithExecStart(Unit("brumalog.service"), BrumalogBinary()));
  WriteFile(dir.File("brumalog.timer"), Unit("brumalog.timer"));
  ExpectVerified({dir.File("brumalog.service"), dir.File("brumalog.timer")});
  ExpectEveryFiveMinutesAtTenSeconds(Unit("brumalog.timer"));
  // Files of the source tree that the units' comments send the reader to exist.
  for (const std::string& unit : {Unit("brumalog.service"), Unit("brumalog.timer")}) {
    for (size_t at = unit.find("contrib/"); at != std::string::npos;
         at = unit.find("contrib/", at + 1)) {
      std::string named = unit.substr(at, unit.find_first_of(" )\n", at) - at);
      if (named.back() == '.') named.pop_back();
      EXPECT_TRUE(Exists(SourceDir() + "/" + named)) << named;
    }
  }
}

// One instance per folder, named by the folder's escaped path: the program must
// be found inside that folder, as each folder holds its own copy or hard link.
TEST(SystemdUnitsTest, PerFolderUnitsFindEachFoldersProgram) {
  SKIP_WITHOUT_ANALYZE();
  std::string escape = FindOnPath("systemd-escape");
  if (escape.empty()) GTEST_SKIP() << "systemd-escape is not installed";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("units").c_str(), 0755), 0);
  for (const char* name : {"brumalog@.service", "brumalog@.timer"})
    WriteFile(dir.File("units/") + name, Unit(name));
  std::vector<std::string> instances;
  for (const char* folder : {"indoor", "outdoor"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0);
    ASSERT_EQ(link(BrumalogBinary().c_str(), dir.File(std::string(folder) + "/brumalog").c_str()),
              0);
    ProcessResult escaped = RunProcess({escape, "--path", dir.File(folder)});
    ASSERT_EQ(escaped.exit_code, 0) << escaped.err;
    std::string instance = escaped.out.substr(0, escaped.out.find('\n'));
    for (const char* type : {".service", ".timer"})
      instances.push_back(dir.File("units/brumalog@") + instance + type);
  }
  ExpectVerified(instances);
  ExpectEveryFiveMinutesAtTenSeconds(Unit("brumalog@.timer"));

  // A folder without its own program is found out.
  ASSERT_EQ(mkdir(dir.File("empty").c_str(), 0755), 0);
  ProcessResult escaped = RunProcess({escape, "--path", dir.File("empty")});
  std::string instance = escaped.out.substr(0, escaped.out.find('\n'));
  ProcessResult r =
      RunProcess({Analyze(), "verify", dir.File("units/brumalog@") + instance + ".service"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find(dir.File("empty/brumalog")), std::string::npos) << r.err;
}

// The tools a home folder's ~/brumalog holds beside the program, linked from
// the source tree.
void InstallTools(const std::string& home, const std::vector<const char*>& tools) {
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/brumalog").c_str(), 0755), 0);
  for (const char* tool : tools)
    ASSERT_EQ(
        symlink((SourceDir() + "/tools/" + tool).c_str(), (home + "/brumalog/" + tool).c_str()), 0);
}

std::string Expanded(std::string command, const std::string& specifier, const std::string& value) {
  for (size_t at = command.find(specifier); at != std::string::npos;
       at = command.find(specifier, at + value.size()))
    command.replace(at, specifier.size(), value);
  return command;
}

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> argv;
  for (size_t start = 0; start < command.size();) {
    size_t end = command.find(' ', start);
    if (end == std::string::npos) end = command.size();
    argv.push_back(command.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

TEST(SystemdUnitsTest, WatchdogUnitsPassVerificationAndTheirCommandRuns) {
  SKIP_WITHOUT_ANALYZE();
  TempDir dir;
  std::string service = Unit("brumalog-check.service");
  // The unit's own command line, with %h the home folder that holds ~/brumalog
  // and the watchdog installed there beside the program.
  const std::string home = dir.File("home");
  std::string expanded = Expanded(UnitSetting(service, "ExecStart"), "%h", home);
  ASSERT_EQ(expanded.find('%'), std::string::npos) << expanded;
  InstallTools(home, {"brumalog-check", "brumalog_tools"});
  std::vector<std::string> argv = Words(expanded);
  ProcessResult ran = RunProcess(argv);
  EXPECT_EQ(ran.exit_code, 66) << "an empty folder has no month file: " << ran.err;
  EXPECT_NE(ran.err.find(home + "/brumalog: no month file AL_"), std::string::npos) << ran.err;

  std::string failure = UnitSetting(service, "OnFailure");
  ASSERT_NE(failure, "");
  // The alert mails the check's own last line: picked by the name the service
  // gives its lines, since systemd's lines about the failed unit come after it.
  std::string identifier = UnitSetting(service, "SyslogIdentifier");
  ASSERT_NE(identifier, "");
  EXPECT_NE(
      UnitSetting(Unit(failure), "ExecStart").find("journalctl --user -t " + identifier + " "),
      std::string::npos);
  WriteFile(dir.File("brumalog-check.service"), WithExecStart(service, argv[0] + " " + argv[1]));
  WriteFile(dir.File("brumalog-check.timer"), Unit("brumalog-check.timer"));
  WriteFile(dir.File(failure), Unit(failure));
  ExpectVerified(
      {dir.File("brumalog-check.service"), dir.File("brumalog-check.timer"), dir.File(failure)});
}

// The alarms run on the watchdog's timer: the check's service wants the
// alarm's, which runs the tool on the folder whose rules its condition names.
TEST(SystemdUnitsTest, AlarmUnitRunsWithTheWatchdog) {
  SKIP_WITHOUT_ANALYZE();
  TempDir dir;
  std::string check = Unit("brumalog-check.service");
  std::string alarm = Unit("brumalog-alarm.service");
  EXPECT_EQ(UnitSetting(check, "Wants"), "brumalog-alarm.service");
  const std::string home = dir.File("home");
  InstallTools(home, {"brumalog-alarm", "brumalog_tools"});
  const std::string rules = Expanded(UnitSetting(alarm, "ConditionPathExists"), "%h", home);
  EXPECT_EQ(rules, home + "/brumalog/brumalog-alarm.rules");
  WriteFile(rules, "alarm smoke pm_2p5_nowcast above 35.4\nnotify command /bin/true\n");
  std::string expanded = Expanded(UnitSetting(alarm, "ExecStart"), "%h", home);
  ASSERT_EQ(expanded.find('%'), std::string::npos) << expanded;
  std::vector<std::string> argv = Words(expanded);
  ProcessResult ran = RunProcess(argv);
  EXPECT_EQ(ran.exit_code, 0) << "no month file yet, nothing to tell: " << ran.err;
  EXPECT_TRUE(Exists(home + "/brumalog/brumalog-alarm.state")) << "the folder the rules are in";
  WriteFile(dir.File("brumalog-alarm.service"), WithExecStart(alarm, argv[0] + " " + argv[1]));
  ExpectVerified({dir.File("brumalog-alarm.service")});
}

// brumalog-find --follow for ~/brumalog, and one instance per folder for
// several sensors: each passes verify, runs the tool on its folder, and fires
// half a minute before each reading of the folder.
TEST(SystemdUnitsTest, FollowUnitsPassVerificationAndTheirCommandsRun) {
  SKIP_WITHOUT_ANALYZE();
  std::string escape = FindOnPath("systemd-escape");
  if (escape.empty()) GTEST_SKIP() << "systemd-escape is not installed";
  TempDir dir;
  const std::string home = dir.File("home");
  InstallTools(home, {"brumalog-find", "brumalog_tools"});
  const std::string indoor = home + "/brumalog/indoor";
  ASSERT_EQ(mkdir(indoor.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("units").c_str(), 0755), 0);

  struct Case {
    const char* service;
    const char* timer;
    const char* reading_timer;
    std::string folder;  // the folder it follows
  };
  const Case cases[] = {
      {"brumalog-follow.service", "brumalog-follow.timer", "brumalog.timer", home + "/brumalog"},
      {"brumalog-follow@.service", "brumalog-follow@.timer", "brumalog@.timer", indoor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    std::string service = Unit(c.service);
    std::string with_home = Expanded(UnitSetting(service, "ExecStart"), "%h", home);
    std::vector<std::string> argv = Words(Expanded(with_home, "%f", c.folder));
    // No AL_Config.txt yet: the tool says so, naming the folder's.
    ProcessResult ran = RunProcess(argv);
    EXPECT_EQ(ran.exit_code, 2) << ran.err;
    EXPECT_NE(ran.err.find("cannot read " + c.folder + "/AL_Config.txt"), std::string::npos)
        << ran.err;
    EXPECT_NE(UnitSetting(service, "SyslogIdentifier"), "");

    WriteFile(dir.File("units/") + c.service, WithExecStart(service, with_home));
    WriteFile(dir.File("units/") + c.timer, Unit(c.timer));
    if (std::string(c.service).find('@') == std::string::npos) {
      ExpectVerified({dir.File("units/") + c.service, dir.File("units/") + c.timer});
    } else {
      ProcessResult escaped = RunProcess({escape, "--path", c.folder});
      ASSERT_EQ(escaped.exit_code, 0) << escaped.err;
      std::string instance = escaped.out.substr(0, escaped.out.find('\n'));
      ExpectVerified({dir.File("units/brumalog-follow@") + instance + ".service",
                      dir.File("units/brumalog-follow@") + instance + ".timer"});
    }

    std::vector<int> follows = NextElapses(Unit(c.timer));
    std::vector<int> readings = NextElapses(Unit(c.reading_timer));
    ASSERT_EQ(follows.size(), readings.size());
    // Every five minutes, each 30 s before a reading (the readings are 300 s apart).
    for (size_t i = 0; i < follows.size(); ++i) {
      EXPECT_EQ(((readings[0] - follows[i]) % 300 + 300) % 300, 30) << follows[i];
      if (i > 0) {
        EXPECT_EQ((follows[i] - follows[i - 1] + 86400) % 86400, 300);
      }
    }
  }
}

// The report's unit runs its command on ~/brumalog, passes verify, and its timer
// fires half a minute after each reading.
TEST(SystemdUnitsTest, ReportUnitsPassVerificationAndTheirCommandRuns) {
  SKIP_WITHOUT_ANALYZE();
  TempDir dir;
  const std::string home = dir.File("home");
  InstallTools(home, {"brumalog-report", "brumalog_tools"});
  WriteFile(home + "/brumalog/AL_2024-05.txt",
            Header({{"pm_2p5", "", "", kMicrograms}, {"pm_2p5", "last", "24_h", kMicrograms}}) +
                Row("01/05/2024 10:00", {"12.0", "9.1"}) +
                Row("01/05/2024 10:05", {"14.0", "9.2"}));
  std::string service = Unit("brumalog-report.service");
  std::string command = Expanded(UnitSetting(service, "ExecStart"), "%h", home);
  ASSERT_EQ(command.find('%'), std::string::npos) << command;
  ProcessResult ran = RunProcess(Words(command));
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_NE(ReadFile(home + "/brumalog-report/2024-05.html").find("<h1>May 2024</h1>"),
            std::string::npos);
  EXPECT_NE(ReadFile(home + "/brumalog-report/index.html").find("href=\"2024-05.html\""),
            std::string::npos);

  WriteFile(dir.File("brumalog-report.service"), WithExecStart(service, command));
  WriteFile(dir.File("brumalog-report.timer"), Unit("brumalog-report.timer"));
  ExpectVerified({dir.File("brumalog-report.service"), dir.File("brumalog-report.timer")});
  std::vector<int> refreshes = NextElapses(Unit("brumalog-report.timer"));
  std::vector<int> readings = NextElapses(Unit("brumalog.timer"));
  ASSERT_FALSE(readings.empty());
  // Every five minutes, each 30 s after a reading (the readings are 300 s apart;
  // the next refresh may come before the next reading).
  for (size_t i = 0; i < refreshes.size(); ++i) {
    EXPECT_EQ(((refreshes[i] - readings[0]) % 300 + 300) % 300, 30) << refreshes[i];
    if (i > 0) {
      EXPECT_EQ((refreshes[i] - refreshes[i - 1] + 86400) % 86400, 300);
    }
  }
}

// The units are quiet when all is well: those that drop what a tool prints
// on success (standard output) keep what it says on standard error, a
// change or a failure, in the journal. Left to its default (inherit),
// StandardError= would follow StandardOutput=null, and the watchdog's
// verdict and the alert that mails it would be lost.
TEST(SystemdUnitsTest, QuietUnitsKeepStandardErrorInTheJournal) {
  size_t quiet = 0;
  for (const std::string folder : {"/contrib/systemd", "/packaging/debian"}) {
    DIR* dir = opendir((SourceDir() + folder).c_str());
    ASSERT_NE(dir, nullptr) << folder;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() < 8 || name.compare(name.size() - 8, 8, ".service") != 0) continue;
      SCOPED_TRACE(folder + "/" + name);
      const std::string unit = ReadFile(SourceDir() + folder + "/" + name);
      if (UnitSetting(unit, "StandardOutput") != "null") continue;
      ++quiet;
      EXPECT_EQ(UnitSetting(unit, "StandardError"), "journal");
      // systemd's own lines about each run are dropped, not those of a failure.
      EXPECT_EQ(UnitSetting(unit, "LogLevelMax"), "notice");
      EXPECT_EQ(UnitSetting(unit, "SyslogLevel"), "warning");
    }
    closedir(dir);
  }
  // The watchdog's, the follower's and the report's units, in both folders.
  EXPECT_GE(quiet, 7u);
}

}  // namespace
}  // namespace brumalog::testing
