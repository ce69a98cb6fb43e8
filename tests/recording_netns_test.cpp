// The real program in a folder of its own, against a scripted sensor on
// port 80 of this private network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "log/recording.h"
#include "support/binary_folder.h"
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

TEST(RecordingRun, EndsWithoutARowAndWithoutAWord) {
  struct Case {
    const char* what;
    std::string config;
    std::string response;  // empty: nothing listens
  };
  const Case cases[] = {
      {"empty configuration: the port alone", "", ""},
      {"nothing listening", "127.0.0.1\r\n", ""},
      {"status 404", "127.0.0.1\r\n", HttpResponse("404 Not Found", {}, "no")},
      {"no data object", "127.0.0.1\r\n", OkResponse("{\"error\":null}")},
      {"empty body", "127.0.0.1\r\n", OkResponse("")},
  };
  for (const auto& c : cases) {
    BinaryFolder folder;
    folder.Configure(c.config);
    std::unique_ptr<ScriptedPeer> sensor;
    if (!c.response.empty())
      sensor = std::make_unique<ScriptedPeer>(PeerScript().Send(c.response), Port80());
    ProcessResult r = folder.Run();
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(folder.Contents().size(), 1u) << c.what << ": only the configuration file";
  }
}

TEST(RecordingRun, AMalformedAnswerEndsWithTheReportAndNoFile) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse("<html><body>It works</body></html>")),
                      Port80());
  BinaryFolder folder;
  folder.Configure("127.0.0.1\r\n");
  ProcessResult r = folder.Run();
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\r\nJsonCharacterFailure: Invalid character at line 1, pos 0: '<'\r\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.rfind("An unhandled exception occurred at $", 0), 0u) << r.err;
  EXPECT_EQ(folder.Contents().size(), 1u);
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
  std::string command =
      "import fcntl,os,sys,time\nf=open(sys.argv[1],'r+')\n"
      "fcntl.lockf(f,fcntl.LOCK_EX)\nprint('locked',flush=True)\n"
      "time.sleep(30)\n";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t holder = fork();
  if (holder == 0) {
    dup2(out[1], 1);
    execlp("python3", "python3", "-c", command.c_str(), log.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  // A pipe may hand the line over in pieces.
  std::string said;
  char c;
  while (said.size() < 7 && read(out[0], &c, 1) == 1) said += c;
  if (said != "locked\n") kill(holder, SIGKILL);
  ASSERT_EQ(said, "locked\n");
  ProcessResult r = folder.Run(options);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(out[0]);
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_NE(r.err.find("\r\nInputOutputFailure: Access denied\r\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(log), kSampleHeader);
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
