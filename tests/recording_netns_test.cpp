// The real program in a folder of its own, against a scripted sensor on
// port 80 of this private network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "log/recording.h"
#include "support/binary_folder.h"
#include "support/lock_holder.h"
#include "support/made_locale.h"
#include "support/scripted_peer.h"
#include "support/sensor_sample.h"
#include "support/simulator.h"

namespace brumalog::testing {
namespace {

PeerOptions Port80(std::string host = "127.0.0.1") {
  PeerOptions options;
  options.host = std::move(host);
  options.port = 80;
  options.backlog = 128;
  return options;
}

TEST(RecordingRun, TheStoredAddressGetsThePortAndTheRowIsWritten) {
  ASSERT_EQ(std::getenv("BRUMALOG_IN_NETNS") ? 0 : 1, 0) << "must run in its own namespace";
  ASSERT_EQ(std::system("ip addr replace 192.168.1.20/32 dev lo"), 0);
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), Port80("192.168.1.20"));
  BinaryFolder folder;
  folder.Configure("192.168.1.20\r\n10.0.0.1\r\n");

  ProcessResult r = folder.Run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sensor.requests(), std::vector<std::string>{"GET /v1/current_conditions HTTP/1.1\r\n"
                                                        "Host: 192.168.1.20:80\r\n"
                                                        "Connection: close\r\n\r\n"});
  EXPECT_EQ(ReadFile(folder.File(BinaryFolder::MonthFileName())), kSampleHeader + kSampleRow);

  // The second run of the month appends one row.
  r = folder.Run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(folder.File(BinaryFolder::MonthFileName())),
            kSampleHeader + kSampleRow + kSampleRow);
}

// The row's date and time take the separators of the user's locale; the
// header does not change.
TEST(RecordingRun, TheRowTakesTheSeparatorsOfTheLocale) {
  const struct {
    const char* locale;
    std::string date_time;
  } cases[] = {
      {"de_DE", "15.01.2024 13:00"},
      {"fi_FI", "15.01.2024 13.00"},
  };
  MadeLocales locales;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const std::string why = locales.Make(c.locale);
    if (!why.empty()) GTEST_SKIP() << why;
    ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), Port80());
    BinaryFolder folder;
    folder.Configure("127.0.0.1\r\n");
    ProcessOptions options;
    options.locale = std::string(c.locale) + ".UTF-8";
    options.env = {"LOCPATH=" + locales.path()};
    ProcessResult r = folder.Run(options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(folder.File(BinaryFolder::MonthFileName())),
              kSampleHeader + c.date_time + kSampleRow.substr(c.date_time.size()));
  }
}

// A run that writes no row still ends normally, and says why on standard
// error in one line, which is all a timer or cron keeps of it.
TEST(RecordingRun, EndsWithoutARowAndWithOneLineSayingWhy) {
  const std::string unknown = "brumalog-sensor.invalid";
  ASSERT_EQ(ReadFile("/etc/hosts").find(unknown), std::string::npos);
  struct Case {
    const char* what;
    std::string config;
    std::string response;  // empty: nothing listens
    std::string line;
    bool silent_peer = false;  // listens, never accepts
  };
  const Case cases[] = {
      {"refused", "127.0.0.1\r\n", "", "Erreur reseau : Connect to 127.0.0.1:80 failed.\n"},
      {"time-out", "127.0.0.1\r\n", "", "Erreur reseau : Connection to 127.0.0.1:80 timed out.\n",
       true},
      {"status 404", "127.0.0.1\r\n", HttpResponse("404 Not Found", {}, "no"),
       "Erreur reseau : Unexpected response status code: 404\n"},
      {"unknown host", unknown + "\r\n", "",
       "Erreur reseau : Host name resolution for \"" + unknown + "\" failed.\n"},
      {"empty configuration: the port alone", "", "",
       "Erreur reseau : Host name resolution for \"\" failed.\n"},
      // Bytes of the file that would drive a terminal showing standard error.
      {"control bytes in the address", "\x1b[2J" + unknown + "\r\n", "",
       "Erreur reseau : Host name resolution for \"?[2J" + unknown + "\" failed.\n"},
      {"no data object", "127.0.0.1\r\n", OkResponse("{\"error\":null}"), "ERREUR LECTURE\n"},
      {"empty body", "127.0.0.1\r\n", OkResponse(""), "ERREUR LECTURE\n"},
  };
  for (const auto& c : cases) {
    BinaryFolder folder;
    folder.Configure(c.config);
    auto before = folder.Contents();
    std::unique_ptr<ScriptedPeer> sensor;
    if (!c.response.empty())
      sensor = std::make_unique<ScriptedPeer>(PeerScript().Send(c.response), Port80());
    if (c.silent_peer) {
      PeerOptions options = Port80();
      options.accept = false;
      options.backlog = 0;
      sensor = std::make_unique<ScriptedPeer>(PeerScript(), options);
      ASSERT_TRUE(sensor->FillBacklog()) << c.what;
    }
    ProcessResult r = folder.Run();
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.line) << c.what;
    EXPECT_EQ(folder.Contents(), before) << c.what;
  }
}

// The report quotes the body in the code page's bytes, as the body came.
TEST(RecordingRun, AMalformedAnswerEndsWithTheReportAndNoFile) {
  struct Case {
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {"<html><body>It works</body></html>",
       "JsonCharacterFailure: Invalid character at line 1, pos 0: '<'"},
      {"\xE9", "JsonCharacterFailure: Invalid character at line 1, pos 0: '\xE9'"},
      {"{\"data\" \"\xE9t\xE9\"}",
       "JsonSyntaxFailure: Error at line 1, Pos 15: Expected colon (:), got token \"\xE9t\xE9\"."},
  };
  for (const Case& c : cases) {
    ScriptedPeer sensor(PeerScript().Send(OkResponse(c.body)), Port80());
    BinaryFolder folder;
    folder.Configure("127.0.0.1\r\n");
    ProcessResult r = folder.Run();
    EXPECT_EQ(r.exit_code, 217) << c.body;
    EXPECT_EQ(r.out, "") << c.body;
    EXPECT_NE(r.err.find("\r\n" + c.failure + "\r\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("An unhandled exception occurred at $", 0), 0u) << r.err;
    EXPECT_EQ(folder.Contents().size(), 1u) << c.body;
  }
}

TEST(RecordingRun, ALogLockedByAnotherProgramIsAccessDeniedAndUnchanged) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), Port80());
  BinaryFolder folder;
  folder.Configure("127.0.0.1\r\n");
  std::string log = folder.File(BinaryFolder::MonthFileName());
  WriteFile(log, kSampleHeader);
  ProcessOptions options;
  options.timeout_seconds = 20;
  // Another program holds a write lock taken with lockf.
  ProcessResult r;
  {
    LockHolder holder(log);
    ASSERT_TRUE(holder.locked());
    r = folder.Run(options);
  }
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_NE(r.err.find("\r\nInputOutputFailure: Access denied\r\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(log), kSampleHeader);
}

// A month file that is a symbolic link to a file not made yet: the target is
// made with the header and the row, and the link stays.
TEST(RecordingRun, ADanglingLinkHasItsTargetMade) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), Port80());
  BinaryFolder folder;
  folder.Configure("127.0.0.1\r\n");
  ASSERT_EQ(mkdir(folder.File("logs").c_str(), 0755), 0);
  const std::string link = folder.File(BinaryFolder::MonthFileName());
  ASSERT_EQ(symlink("logs/this-month.txt", link.c_str()), 0);
  ProcessResult r = folder.Run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(folder.File("logs/this-month.txt")), kSampleHeader + kSampleRow);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.File("logs")), {}), 1);
}

// Two faults in one run: the one met first in the order of the steps (open or
// make the file, its header, the row) is reported, and the folder is left as
// it was.
TEST(RecordingRun, OfTwoFaultsTheFirstMetIsReported) {
  std::string members = "\"data_structure_type\":6";
  for (int i = 1; i <= 26; ++i) members += ",\"m" + std::to_string(i) + "\":1";  // 27 in all
  auto document = [](const std::string& data) {
    return "{\"data\":{" + data + "},\"error\":null}";
  };
  const std::string many_without_ts = document("\"conditions\":[{" + members + "}]");
  const std::string late_ts =
      document("\"ts\":2147480048,\"conditions\":[{\"temp\":50}]");  // past 2038 locally
  const std::string long_string =
      document("\"ts\":1705320000,\"conditions\":[{\"name\":\"" + std::string(256, 'x') + "\"}]");
  enum class Log { kNone, kExisting, kDirectory };
  struct Case {
    const char* what;
    Log log;
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {"new file, 27 members and no ts: the header", Log::kNone, many_without_ts,
       "RangeFailure: Range check error"},
      {"existing file, 27 members and no ts: no header, the row", Log::kExisting, many_without_ts,
       "JsonTreeFailure: Unknown object member: \"ts\""},
      {"a directory and a late ts: the open", Log::kDirectory, late_ts,
       "InputOutputFailure: Access denied"},
      {"a directory and a 256-byte string: the open", Log::kDirectory, long_string,
       "InputOutputFailure: Access denied"},
  };
  for (const Case& c : cases) {
    ScriptedPeer sensor(PeerScript().Send(OkResponse(c.body)), Port80());
    BinaryFolder folder;
    folder.Configure("127.0.0.1\r\n");
    const std::string log = folder.File(BinaryFolder::MonthFileName());
    if (c.log == Log::kExisting) WriteFile(log, kSampleHeader);
    if (c.log == Log::kDirectory) {
      ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    }
    auto before = folder.Contents();
    ProcessResult r = folder.Run();
    EXPECT_EQ(r.exit_code, 217) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find("\r\n" + c.failure + "\r\n"), std::string::npos) << c.what << "\n"
                                                                          << r.err;
    EXPECT_EQ(folder.Contents(), before) << c.what;
  }
}

// Readings whose Celsius value lies within a few units of the 19th digit of a
// half tenth: the cell follows the extended format's digits, where 53-bit
// arithmetic would give the other neighbour (28.5, -26.6, 48.5, -14.0, 50.8).
TEST(RecordingRun, CelsiusCellsNearAHalfTenth) {
  struct Reading {
    const char* fahrenheit;
    const char* cell;
  };
  const Reading readings[] = {
      {"83.39", "  28.6 "}, {"-15.97", " -26.7 "}, {"119.39", "  48.6 "},
      {"6.71", " -14.1 "},  {"123.35", "  50.7 "},
  };
  const std::string sample_temp = "\"temp\":68.9,", sample_cell = "  20.5 ";
  ASSERT_NE(kSampleDocument.find(sample_temp), std::string::npos);
  ASSERT_EQ(kSampleRow.find(sample_cell), 17u);
  for (const Reading& reading : readings) {
    SCOPED_TRACE(reading.fahrenheit);
    std::string document = kSampleDocument;
    document.replace(document.find(sample_temp), sample_temp.size(),
                     std::string("\"temp\":") + reading.fahrenheit + ",");
    std::string row = kSampleRow;
    row.replace(17, sample_cell.size(), reading.cell);
    ScriptedPeer sensor(PeerScript().Send(OkResponse(document)), Port80());
    BinaryFolder folder;
    folder.Configure("127.0.0.1\r\n");
    ProcessResult r = folder.Run();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFile(folder.File(BinaryFolder::MonthFileName())), kSampleHeader + row);
  }
}

// Against the simulated sensor, as a user tries the program: the 26-member
// record gives the full header block and one row of 24 cells per run.
TEST(RecordingRun, AgainstTheSimulatedSensor) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not on PATH";
  Simulator sensor({"--ts", "1705320000", "--seed", "1"}, 80);
  ASSERT_EQ(sensor.port(), 80);
  BinaryFolder folder;
  folder.Configure("127.0.0.1\r\n");
  for (int run = 0; run < 2; ++run) {
    ProcessResult r = folder.Run();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  std::string content = ReadFile(folder.File(BinaryFolder::MonthFileName()));
  const std::string header = log::HeaderBlock(26);
  ASSERT_EQ(content.substr(0, header.size()), header);
  std::string rows = content.substr(header.size());
  for (int run = 0; run < 2; ++run) {
    std::size_t end = rows.find("\r\n");
    ASSERT_NE(end, std::string::npos) << rows;
    std::string row = rows.substr(0, end);
    rows.erase(0, end + 2);
    EXPECT_EQ(row.substr(0, 17), "15/01/2024 13:00;") << row;
    EXPECT_EQ(std::count(row.begin(), row.end(), ';'), 25) << row;
    // "last_report_time", a few seconds before "ts", is dated the same day.
    EXPECT_NE(row.find("; 150124;"), std::string::npos) << row;
  }
  EXPECT_EQ(rows, "");
}

// Many runs started at the same moment: one header block and every row whole.
TEST(RecordingRun, FiftyRunsAtOnceLoseNothing) {
  for (bool existing : {false, true}) {
    ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), Port80());
    BinaryFolder folder;
    folder.Configure("127.0.0.1\r\n");
    std::string log = folder.File(BinaryFolder::MonthFileName());
    if (existing) WriteFile(log, kSampleHeader);
    std::vector<std::thread> runs;
    std::vector<ProcessResult> results(50);
    for (auto& result : results) runs.emplace_back([&folder, &result] { result = folder.Run(); });
    for (auto& t : runs) t.join();
    for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string expected = kSampleHeader;
    for (int i = 0; i < 50; ++i) expected += kSampleRow;
    EXPECT_EQ(ReadFile(log), expected) << (existing ? "existing file" : "new file");
  }
}

}  // namespace
}  // namespace brumalog::testing
