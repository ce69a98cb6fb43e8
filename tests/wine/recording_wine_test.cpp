// brumalog.exe under wine against the same scripted sensor as the Linux
// program, in this private network namespace: the same files byte for byte,
// the same failure reports and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/binary_folder.h"
#include "support/scripted_peer.h"
#include "support/sensor_sample.h"
#include "support/wine.h"

namespace brumalog::testing {
namespace {

// Port 80 of this namespace, with room for many runs connecting at once.
const PeerOptions kPort80{.port = 80, .backlog = 128};

using WineRun = WineTest;

// The full record the sensor sends, with every catalogued member.
std::string FullDocument() { return ReadFile(SourceDir() + "/bench/current_conditions.json"); }

struct Document {
  const char* what;
  std::string response;
};

std::vector<Document> Documents() {
  return {
      {"the sample", OkResponse(kSampleDocument)},
      {"the full record", OkResponse(FullDocument())},
      {"strings narrowed to the code page, negative and large numbers",
       OkResponse("{\"data\":{\"ts\":1720958400,\"conditions\":[{\"lsid\":1,"
                  "\"data_structure_type\":6,\"temp\":-4.3,\"hum\":100,\"name\":\"Caf\xC3\xA9 "
                  "\xE2\x82\xAC \xE4\xB8\xAD\",\"dew_point\":null,\"pm_1\":12345.678,"
                  "\"pm_2p5\":-0.05,\"last_report_time\":1720958399}]}}")},
      {"a chunked answer in an HTTP/1.0 status line",
       "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [] {
             std::string body = kSampleDocument, out;
             for (std::size_t i = 0; i < body.size(); i += 40) {
               std::string piece = body.substr(i, 40);
               char size[16];
               std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
               out += size + piece + "\r\n";
             }
             return out + "0\r\n\r\n";
           }()},
  };
}

TEST_F(WineRun, WritesTheSameFilesAsTheLinuxProgram) {
  for (const Document& doc : Documents()) {
    ScriptedPeer sensor(PeerScript().Send(doc.response), kPort80);
    BinaryFolder linux_folder;
    WineFolder windows_folder(prefix_);
    for (BinaryFolder* folder : {&linux_folder, static_cast<BinaryFolder*>(&windows_folder)}) {
      folder->Configure("127.0.0.1\r\n");
      // The second run appends to the file the first one made.
      for (int run = 0; run < 2; ++run) {
        ProcessResult r = folder->Run();
        EXPECT_EQ(r.exit_code, 0) << doc.what << ": " << folder->Program() << "\n" << r.err;
        EXPECT_EQ(r.out, "") << doc.what;
        EXPECT_EQ(r.err, "") << doc.what;
      }
    }
    std::string log = BinaryFolder::MonthFileName();
    EXPECT_EQ(windows_folder.Contents(), linux_folder.Contents()) << doc.what;
    EXPECT_EQ(linux_folder.Contents().count(log), 1u) << doc.what;
    std::vector<std::string> requests = sensor.requests();
    ASSERT_EQ(requests.size(), 4u) << doc.what;
    for (const std::string& request : requests)
      EXPECT_EQ(request,
                "GET /v1/current_conditions HTTP/1.1\r\nHost: 127.0.0.1:80\r\n"
                "Connection: close\r\n\r\n")
          << doc.what;
  }
  // Not only equal, but right.
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), kPort80);
  WineFolder folder(prefix_);
  folder.Configure("127.0.0.1\r\n");
  EXPECT_EQ(folder.Run().exit_code, 0);
  EXPECT_EQ(ReadFile(folder.File(BinaryFolder::MonthFileName())), kSampleHeader + kSampleRow);
}

// A folder deeper than the 260 characters of a plain Windows path: the
// executable's path is read whole and the files are made in it all the same.
TEST_F(WineRun, RecordsInAFolderWithALongPath) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), kPort80);
  TempDir top;
  std::string dir = top.path();
  while (dir.size() < 400) dir += "/dossier-de-mesures-" + std::to_string(dir.size());
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(WindowsBinary(), dir + "/brumalog.exe");
  WriteFile(dir + "/AL_Config.txt", "127.0.0.1\r\n");
  ProcessOptions options;
  options.env = prefix_.Env();
  ProcessResult r = RunProcess({WinePrefix::Wine(), dir + "/brumalog.exe"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir + "/" + BinaryFolder::MonthFileName()), kSampleHeader + kSampleRow);
}

// The date and time separators come from the user's locale (wine takes it
// from LC_ALL, as the Linux program does).
TEST_F(WineRun, TheRowsDateAndTimeUseTheRegionalSeparators) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), kPort80);
  struct Case {
    const char* locale;
    const char* start;  // of the row
    bool linux_too;     // the Linux locale exists and gives the same
  };
  const Case cases[] = {
      {"fr_FR.UTF-8", "15/01/2024 13:00;", true},
      {"de_DE.UTF-8", "15.01.2024 13:00;", true},
      {"fi_FI.UTF-8", "15.01.2024 13.00;", false},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.locale = c.locale;
    WineFolder windows_folder(prefix_);
    windows_folder.Configure("127.0.0.1\r\n");
    EXPECT_EQ(windows_folder.Run(options).exit_code, 0) << c.locale;
    std::string log = BinaryFolder::MonthFileName();
    std::string windows_file = ReadFile(windows_folder.File(log));
    EXPECT_EQ(windows_file.substr(kSampleHeader.size(), 17), c.start) << c.locale;
    if (c.linux_too &&
        std::system(
            ("locale -a | grep -qix " + std::string(c.locale).replace(6, 5, "utf8")).c_str()) ==
            0) {
      BinaryFolder linux_folder;
      linux_folder.Configure("127.0.0.1\r\n");
      EXPECT_EQ(linux_folder.Run(options).exit_code, 0) << c.locale;
      EXPECT_EQ(windows_file, ReadFile(linux_folder.File(log))) << c.locale;
    }
  }
}

// The report's lines with the addresses, which differ between the builds,
// checked for their form and then left out.
std::string WithoutAddresses(const std::string& report) {
  static const std::regex first("^An unhandled exception occurred at \\$([0-9A-F]{16}):\r\n");
  std::smatch m;
  if (!std::regex_search(report, m, first)) return "malformed first line: " + report;
  std::string address = m[1];
  std::string rest = m.suffix();
  std::size_t end = rest.find("\r\n");
  if (end == std::string::npos) return "no second line: " + report;
  std::string kind_and_message = rest.substr(0, end);
  rest.erase(0, end + 2);
  if (rest.rfind("  $" + address + "\r\n", 0) != 0) return "third line differs: " + report;
  rest.erase(0, address.size() + 5);
  static const std::regex frames("^(  \\$[0-9A-F]{16}\r\n){0,16}\r\n$");
  if (!std::regex_match(rest, frames)) return "malformed frames: " + report;
  return kind_and_message;
}

// Both programs, each in a folder of its own whose AL_Config.txt holds
// `config` (by default the sensor at 127.0.0.1), run once.
struct SideBySide {
  explicit SideBySide(const WinePrefix& prefix, const std::string& config = "127.0.0.1\r\n")
      : windows_folder(prefix) {
    linux_folder.Configure(config);
    windows_folder.Configure(config);
    linux_run = linux_folder.Run();
    windows_run = windows_folder.Run();
  }
  BinaryFolder linux_folder;
  WineFolder windows_folder;
  ProcessResult linux_run;
  ProcessResult windows_run;
};

TEST_F(WineRun, EndsWithTheSameFailureReportsAndExitCodes) {
  const Document cases[] = {
      {"a stamp past 2038",
       OkResponse("{\"data\":{\"ts\":2147480048,\"conditions\":[{\"a\":1}]}}")},
      {"an empty conditions list", OkResponse("{\"data\":{\"ts\":1705320000,\"conditions\":[]}}")},
      {"no ts", OkResponse("{\"data\":{\"conditions\":[{\"temp\":50}]}}")},
      {"an HTML page", OkResponse("<html><body>It works</body></html>")},
      {"a string of 300 bytes",
       OkResponse("{\"data\":{\"ts\":1705320000,\"conditions\":[{\"s\":\"" + std::string(300, 'x') +
                  "\"}]}}")},
      {"27 members", OkResponse([] {
         std::string members;
         for (int i = 0; i < 27; ++i) members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
         return "{\"data\":{\"ts\":1705320000,\"conditions\":[{" + members + "}]}}";
       }())},
  };
  for (const Document& c : cases) {
    ScriptedPeer sensor(PeerScript().Send(c.response), kPort80);
    SideBySide both(prefix_);
    EXPECT_EQ(both.linux_run.exit_code, 217) << c.what << "\n" << both.linux_run.err;
    EXPECT_EQ(both.windows_run.exit_code, 217) << c.what << "\n" << both.windows_run.err;
    EXPECT_EQ(both.windows_run.out, "") << c.what;
    EXPECT_EQ(WithoutAddresses(both.windows_run.err), WithoutAddresses(both.linux_run.err))
        << c.what;
    EXPECT_EQ(WithoutAddresses(both.linux_run.err).find("malformed"), std::string::npos) << c.what;
    EXPECT_EQ(both.windows_folder.Contents(), both.linux_folder.Contents()) << c.what;
  }
}

TEST_F(WineRun, EndsWithoutARowWhereTheLinuxProgramDoes) {
  const Document cases[] = {
      {"nothing listening", ""},
      {"status 404", HttpResponse("404 Not Found", {}, "no")},
      {"no data object", OkResponse("{\"error\":null}")},
      {"an empty body", OkResponse("")},
  };
  for (const Document& c : cases) {
    std::unique_ptr<ScriptedPeer> sensor;
    if (!c.response.empty())
      sensor = std::make_unique<ScriptedPeer>(PeerScript().Send(c.response), kPort80);
    SideBySide both(prefix_);
    EXPECT_EQ(both.windows_run.exit_code, 0) << c.what << "\n" << both.windows_run.err;
    EXPECT_EQ(both.windows_run.exit_code, both.linux_run.exit_code) << c.what;
    EXPECT_EQ(both.windows_run.out, "") << c.what;
    // The trace of the failed reading, word for word.
    EXPECT_EQ(both.windows_run.err, both.linux_run.err) << c.what;
    EXPECT_NE(both.windows_run.err, "") << c.what;
    EXPECT_EQ(both.windows_folder.Contents().size(), 1u)
        << c.what << ": only the configuration file";
  }
}

// Addresses that are no IPv4 literal go to each system's name resolver,
// whose answers differ at the edges: each ends as it does on Linux, with the
// sensor answering at 127.0.0.1:80 for any address that reaches it.
TEST_F(WineRun, AddressesForTheResolverEndAsOnLinux) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), kPort80);
  enum Linux { kRow, kNoRow, kAsIs };  // what the Linux program must give, when it is sure
  struct Case {
    const char* what;
    std::string config;
    Linux linux_outcome;
  };
  const Case cases[] = {
      // Windows' resolver answers the empty name with the machine's own addresses.
      {"an empty file", "", kNoRow},
      {"an empty first line", "\r\n", kNoRow},
      {"a blank", " \r\n", kAsIs},
      {"a name with a trailing dot", "localhost.\r\n", kAsIs},
      {"a literal with a trailing dot", "127.0.0.1.\r\n", kAsIs},
      {"blanks around a literal", " 127.0.0.1 \r\n", kAsIs},
      {"a tab before a literal", "\t127.0.0.1\r\n", kAsIs},
      {"a blank inside a name", "local host\r\n", kAsIs},
      {"a blank after a name", "localhost \r\n", kAsIs},
      // What the resolvers both answer still records.
      {"a name", "localhost\r\n", kRow},
      {"a short literal", "127.1\r\n", kRow},
  };
  const std::string log = BinaryFolder::MonthFileName();
  for (const Case& c : cases) {
    SideBySide both(prefix_, c.config);
    EXPECT_EQ(both.linux_run.exit_code, 0) << c.what << "\n" << both.linux_run.err;
    EXPECT_EQ(both.windows_run.exit_code, 0) << c.what << "\n" << both.windows_run.err;
    EXPECT_EQ(both.windows_run.out, "") << c.what;
    EXPECT_EQ(both.windows_run.err, both.linux_run.err) << c.what;
    EXPECT_EQ(both.windows_folder.Contents(), both.linux_folder.Contents()) << c.what;
    bool recorded = both.linux_folder.Contents().count(log) == 1;
    if (c.linux_outcome == kRow) {
      EXPECT_TRUE(recorded) << c.what << "\n" << both.linux_run.err;
    }
    if (c.linux_outcome == kNoRow) {
      EXPECT_FALSE(recorded) << c.what;
      EXPECT_NE(both.linux_run.err.find("resolution for \"\""), std::string::npos) << c.what;
    }
  }
}

// Started by Task Scheduler, or from a service: no console to ask on.
TEST_F(WineRun, AFirstRunWithoutAConsoleSaysSoAndWritesNothing) {
  BinaryFolder linux_folder;
  WineFolder windows_folder(prefix_);
  ProcessResult linux_run = linux_folder.Run();
  ProcessResult windows_run = windows_folder.Run();
  EXPECT_EQ(windows_run.exit_code, linux_run.exit_code);
  EXPECT_NE(linux_run.exit_code, 0);
  EXPECT_EQ(windows_run.out, "");
  // The same sentence, each with its own path of the configuration file.
  std::string sentence = linux_run.err.substr(0, linux_run.err.find(linux_folder.path()));
  ASSERT_FALSE(sentence.empty());
  EXPECT_EQ(windows_run.err.rfind(sentence, 0), 0u) << windows_run.err;
  EXPECT_NE(windows_run.err.find("\\AL_Config.txt"), std::string::npos) << windows_run.err;
  EXPECT_TRUE(windows_folder.Contents().empty());
}

// Many runs started at the same moment: one header block and every row whole.
TEST_F(WineRun, FiftyRunsAtOnceGiveOneHeaderAndFiftyRows) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), kPort80);
  WineFolder folder(prefix_);
  folder.Configure("127.0.0.1\r\n");
  std::vector<std::thread> runs;
  std::vector<ProcessResult> results(50);
  ProcessOptions options;
  options.timeout_seconds = 240;
  for (auto& result : results)
    runs.emplace_back([&folder, &result, options] { result = folder.Run(options); });
  for (auto& t : runs) t.join();
  for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string expected = kSampleHeader;
  for (int i = 0; i < 50; ++i) expected += kSampleRow;
  EXPECT_EQ(ReadFile(folder.File(BinaryFolder::MonthFileName())), expected);
  EXPECT_EQ(folder.Contents().size(), 2u) << "no file left behind";
}

}  // namespace
}  // namespace brumalog::testing
