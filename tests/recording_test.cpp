#include "log/recording.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "base/failure.h"
#include "platform/regional.h"
#include "sensor/http_failures.h"
#include "support/fake_console.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "time/local_time.h"

namespace brumalog::log {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The 24 catalogued members in catalogue order, with plain values.
const char* kCatalogued =
    "\"temp\":68.9,\"hum\":52.25,\"dew_point\":50.5,\"wet_bulb\":58.1,\"heat_index\":68.0,"
    "\"pm_1_last\":3,\"pm_2p5_last\":5,\"pm_10_last\":7,\"pm_1\":2.84,\"pm_2p5\":4.98,"
    "\"pm_2p5_last_1_hour\":5.12,\"pm_2p5_last_3_hours\":5.5,\"pm_2p5_last_24_hours\":6.01,"
    "\"pm_2p5_nowcast\":5.3,\"pm_10\":7.46,\"pm_10_last_1_hour\":7.9,\"pm_10_last_3_hours\":8.2,"
    "\"pm_10_last_24_hours\":9.35,\"pm_10_nowcast\":8.0,\"last_report_time\":1705319995,"
    "\"pct_pm_data_last_1_hour\":100,\"pct_pm_data_last_3_hours\":98,"
    "\"pct_pm_data_nowcast\":100,\"pct_pm_data_last_24_hours\":87";

// Wraps one record, given as bare members without braces, in the sensor's document. The stamp is
// pasted in as raw JSON, so a caller can pass a quoted text where a number belongs.
std::string Document(const std::string& record, const std::string& ts = "1705320000") {
  return "{\"data\":{\"did\":\"001D0A100214\",\"ts\":" + ts + ",\"conditions\":[{" + record +
         "}]},\"error\":null}";
}

// The header block a new month's file starts with for a 26-member record
// ("lsid", "data_structure_type" and the 24 catalogued members).
const std::string kHeader26 =
    testing::ReadFile(testing::SourceDir() + "/tests/fixtures/header_block_26_members.txt");

// Six members give five cells: data_structure_type yields none, and the null dew_point becomes
// dashes. Temperatures are converted to Celsius: (68.9 - 32) * 5 / 9 = 20.5.
const std::string kExampleRecord =
    "\"data_structure_type\":6,\"temp\":68.9,\"hum\":52.25,\"dew_point\":null,\"pm_2p5\":7,"
    "\"pct_pm_data_last_1_hour\":100";
// With semicolons counted, 17 bytes of date and time, four cells of 8, the null cell of 7 and the
// line end of 2 make 58 bytes, the length TheExampleRow cuts from the file's end.
const std::string kExampleRow = "15/01/2024 13:00;  20.5 ;  52.3 ; ---- ;  7.0  ;  100  ;\r\n";

class RecordingTest : public ::testing::Test {
 protected:
  // The callbacks read the fixture's members when they are called, so a test may change the body,
  // the month or the failure between recordings. The separators are set here because they outlive
  // a test and the expected rows contain '/' and ':'.
  void SetUp() override {
    platform::SetRegionalSeparators('/', ':');
    services.fetch = [this](std::string_view address) {
      addresses.emplace_back(address);
      // Throws instead of returning the body; the address has been noted by then.
      if (fetch_failure) fetch_failure();
      return body;
    };
    services.today = [this] {
      clock_reads++;
      return today;
    };
    services.base_path = dir.path() + "/";
    services.console = &console;
    services.files = &files;
    services.complain = [this](std::string_view reason) { complaints.emplace_back(reason); };
  }

  // Follows the month set at the time of the call, so a test that moves the clock looks at the new
  // month's file.
  std::string Month() const { return dir.File(MonthFileName(today)); }
  std::string Record() { return LIREDATA("127.0.0.1:80", services); }
  std::map<std::string, std::string> Folder() const { return testing::FolderContents(dir.path()); }

  TempDir dir;
  platform::RealFileSystem files{200};
  testing::FakeConsole console{false};  // as from cron: no terminal
  // Holds plain pointers to the members above and callbacks that capture the fixture, so it is of
  // use only while the fixture lives.
  RecordingServices services;
  std::string body;
  std::function<void()> fetch_failure;
  std::vector<std::string> addresses;
  std::vector<std::string> complaints;
  platform::YearMonth today{2024, 1};
  // Shows whether a recording got as far as asking for the date: a failed request leaves it at 0.
  int clock_reads = 0;
};

TEST_F(RecordingTest, FirstCallOfTheMonthMakesTheHeaderThenEachCallAddsOneRow) {
  // The first two members give no cell but count towards the 26 that determine the header.
  body = Document("\"lsid\":48308,\"data_structure_type\":6," + std::string(kCatalogued));
  EXPECT_EQ(Record(), "");
  // Values are rounded to one decimal: 52.25 is exact in binary and gives 52.3, while 9.35 is
  // stored slightly below its decimal value and gives 9.3. The stamp 1705319995 in
  // last_report_time appears as day, month and year, 150124.
  const std::string row =
      "15/01/2024 13:00;  20.5 ;  52.3 ;  10.3 ;  14.5 ;  20.0 ;  3.0  ;  5.0  ;  7.0  ;  2.8  ;"
      "  5.0  ;  5.1  ;  5.5  ;  6.0  ;  5.3  ;  7.5  ;  7.9  ;  8.2  ;  9.3  ;  8.0  ; 150124;"
      "  100  ;   98  ;  100  ;   87  ;\r\n";
  EXPECT_EQ(ReadFile(Month()), kHeader26 + row);
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(ReadFile(Month()), kHeader26 + row + row);
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1:80", "127.0.0.1:80"}));
  EXPECT_TRUE(console.events().empty());
  EXPECT_TRUE(complaints.empty());
}

TEST_F(RecordingTest, TheExampleRow) {
  body = Document(kExampleRecord);
  EXPECT_EQ(Record(), "");
  std::string content = ReadFile(Month());
  // Guards the subtraction below, which would wrap around for a shorter file and make substr
  // throw.
  ASSERT_GE(content.size(), 58u);
  EXPECT_EQ(content.substr(content.size() - 58), kExampleRow);
}

// The header depends on the number of members, not on their names. Up to two members leave the
// date column alone; each further one takes the next catalogue title, so a, b and c give 3 - 2 = 1
// column, titled temp.
TEST_F(RecordingTest, HeadersOfSmallRecords) {
  struct Case {
    std::string record;
    std::string header;
  };
  const std::string start =
      "----------------;\r\n   Date/Heure   ;\r\n                ;\r\n"
      "                ;\r\n                ;\r\n----------------;\r\n";
  const Case cases[] = {
      {"", start},
      {"\"a\":true", start},
      {"\"a\":true,\"b\":false", start},
      {"\"a\":true,\"b\":false,\"c\":null",
       "----------------;-------;\r\n   Date/Heure   ;  temp ;\r\n                ;       ;\r\n"
       "                ;       ;\r\n                ;  \xC2\xB0"
       "C   ;\r\n"
       "----------------;-------;\r\n"},
  };
  // Each case gets a month of its own, because a header is written only when the file is new.
  int month = 1;
  for (const auto& c : cases) {
    today = {2024, month++};
    body = Document(c.record);
    EXPECT_EQ(Record(), "");
    std::string content = ReadFile(Month());
    // The row follows the header, so only the start is compared. A surplus column would still
    // show, as it would push back the first line end.
    EXPECT_EQ(content.substr(0, c.header.size()), c.header) << c.record;
  }
}

TEST_F(RecordingTest, RowsOfUnusualRecords) {
  struct Case {
    std::string record;
    std::string row;
  };
  const Case cases[] = {
      // No member gives a cell: the date and time alone.
      {"\"data_structure_type\":6,\"flag\":true,\"list\":[1],\"obj\":{}", "15/01/2024 13:00;"},
      // Members out of catalogue order keep the record's order.
      {"\"hum\":40,\"temp\":32,\"name\":\"ok\"", "15/01/2024 13:00;  40.0 ;  0.0  ;   ok  ;"},
      // A null cell is one byte narrower than a centred one.
      {"\"pm_1\":null", "15/01/2024 13:00; ---- ;"},
      // A number member outside the catalogue gives no cell.
      {"\"lsid\":48308,\"pm_1\":1.25", "15/01/2024 13:00;  1.3  ;"},
  };
  for (const auto& c : cases) {
    // Without this the later cases would append to the first case's file instead of starting
    // behind a fresh header.
    std::filesystem::remove(Month());
    body = Document(c.record);
    EXPECT_EQ(Record(), "");
    std::string content = ReadFile(Month());
    // The final CR LF starts at size - 2, so searching back from size - 3 finds the line end
    // before the last row, and + 2 steps over it.
    std::string last = content.substr(content.rfind("\r\n", content.size() - 3) + 2);
    EXPECT_EQ(last, c.row + "\r\n") << c.record;
  }
}

TEST_F(RecordingTest, TheFileFollowsTheClockAndTheRowFollowsTheStamp) {
  today = {2024, 6};
  // Local time is two hours ahead of UTC on this date, which gives 23:59 on 31 May; the seconds
  // are dropped, not rounded. The clock already says June, so the May row belongs in June's file.
  body = Document(kExampleRecord, "1717192770");  // 2024-05-31 21:59:30 UTC
  EXPECT_EQ(Record(), "");
  std::string content = ReadFile(dir.File("AL_2024-06.txt"));
  EXPECT_NE(content.find("\r\n31/05/2024 23:59;"), std::string::npos) << content;
  EXPECT_EQ(clock_reads, 1);
}

TEST_F(RecordingTest, AnExistingFileGetsTheRowOnALineOfItsOwn) {
  WriteFile(Month(), "whatever was there");
  body = Document(kExampleRecord);
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(ReadFile(Month()), "whatever was there\r\n" + kExampleRow);
}

TEST_F(RecordingTest, ANetworkFailureBecomesTheStatusTextAndTouchesNothing) {
  fetch_failure = [] { throw sensor::UnexpectedStatusCode(404); };
  EXPECT_EQ(Record(), "Erreur reseau : Unexpected response status code: 404");
  // An int is not a std::exception, so this reaches the branch for failures that carry no message.
  fetch_failure = [] { throw 42; };
  EXPECT_EQ(Record(), "Erreur inconnue");
  // The date is asked for only after the request has succeeded, so no month file can have been
  // chosen yet.
  EXPECT_EQ(clock_reads, 0);
  EXPECT_TRUE(Folder().empty());
  EXPECT_TRUE(console.events().empty());
  // Whether or not a terminal is there: nothing else would show the reason.
  testing::FakeConsole terminal(true);
  services.console = &terminal;
  EXPECT_EQ(Record(), "Erreur inconnue");
  // The terminal is local to this test; the services must not keep pointing to it.
  services.console = &console;
  EXPECT_TRUE(terminal.events().empty());
  EXPECT_EQ(complaints,
            (std::vector<std::string>{"Erreur reseau : Unexpected response status code: 404",
                                      "Erreur inconnue", "Erreur inconnue"}));
}

TEST_F(RecordingTest, ADocumentWithoutDataIsAReadError) {
  for (bool terminal : {false, true}) {
    // In the last two bodies ts is missing as well, yet the result is a read error and not a
    // failure about ts: the shape of conditions is examined first. A missing or empty conditions
    // list is a thrown failure instead, as FailuresLeaveTheLogAsItWas shows.
    for (std::string b : {"{\"error\":null}", "{\"data\":[1]}", "", "  \r\n", "[1,2]",
                          "{\"data\":{\"conditions\":3}}", "{\"data\":{\"conditions\":[[1]]}}"}) {
      // A new console for each body, so that its events must be exactly one line.
      testing::FakeConsole fresh(terminal);
      services.console = &fresh;
      complaints.clear();
      body = b;
      // The text is empty just as after a success, so a caller cannot recognise a read error by
      // it.
      EXPECT_EQ(Record(), "") << b;
      EXPECT_EQ(fresh.events(), std::vector<std::string>{"line:ERREUR LECTURE"}) << b;
      // Said on standard error only when no terminal shows the console line.
      EXPECT_EQ(complaints,
                terminal ? std::vector<std::string>{} : std::vector<std::string>{"ERREUR LECTURE"})
          << b;
    }
  }
  services.console = &console;
  EXPECT_TRUE(Folder().empty());
}

// Whatever fails after the request leaves the folder exactly as it was, for a
// new month file and for an existing one.
TEST_F(RecordingTest, FailuresLeaveTheLogAsItWas) {
  struct Case {
    std::string body;
    std::string kind;
    std::string message;
  };
  std::string many =
      "\"lsid\":1,\"data_structure_type\":6," + std::string(kCatalogued) + ",\"extra\":1";
  // The stray brace is character 38 counted from 1, while the invalid character is counted from 0.
  // The stamp 2147480048 plus the 3600 seconds of winter time is 2147483648, one more than a
  // signed 32-bit number holds.
  const Case cases[] = {
      {"{\"data\":{\"ts\":1,\"conditions\":[{\"a\":1,}]}}", "JsonSyntaxFailure",
       "Error at line 1, Pos 38: Unexpected token (}) encountered."},
      {"<html>", "JsonCharacterFailure", "Invalid character at line 1, pos 0: '<'"},
      {"{\"data\":{\"ts\":1}}", "JsonTreeFailure", "Unknown object member: \"conditions\""},
      {"{\"data\":{\"ts\":1,\"conditions\":[]}}", "IndexFailure", "List index (0) out of bounds"},
      {Document("\"temp\":50", "\"x\""), "NumberTextFailure", "\"x\" is an invalid integer"},
      {"{\"data\":{\"conditions\":[{\"temp\":50}]}}", "JsonTreeFailure",
       "Unknown object member: \"ts\""},
      {Document("\"temp\":50", "2147480048"), "IntegerOverflow", "Arithmetic overflow"},
      {Document("\"name\":\"" + std::string(256, 'x') + "\""), "RangeFailure", "Range check error"},
  };
  for (bool existing : {false, true}) {
    std::filesystem::remove(Month());
    if (existing) WriteFile(Month(), "old\r\n");
    // Taken once for all cases, so anything a case leaves behind also shows in those after it.
    auto before = Folder();
    for (const auto& c : cases) {
      body = c.body;
      try {
        Record();
        ADD_FAILURE() << "no failure for " << c.body;
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), c.kind) << c.body;
        EXPECT_EQ(f.message(), c.message) << c.body;
      }
      EXPECT_EQ(Folder(), before) << c.body;
    }
    // More than 26 members fails only when the file is to be made.
    body = Document(many);
    // An existing file needs no header, so 27 members are accepted and the row is written. This
    // has to stay after the loop, because the folder no longer matches the snapshot.
    if (existing) {
      EXPECT_EQ(Record(), "");
      EXPECT_EQ(Folder().size(), 1u);
    } else {
      EXPECT_THROW(Record(), RangeFailure);
      EXPECT_EQ(Folder(), before);
    }
  }
}

// A stamp inside the signed 32-bit range is recorded with its own local time
// (or, in the last hour or two before 2^31, is an overflow of that local
// time); one outside it ends the run as an overflow too, instead of being
// recorded with the date of its low 32 bits. Neither makes a file.
TEST_F(RecordingTest, StampsOutsideTheSigned32BitRangeAreAnOverflow) {
  struct Case {
    const char* ts;
    std::optional<int32_t> recorded;  // none: IntegerOverflow
  };
  const Case cases[] = {
      {"-2147483649", std::nullopt},           // below the range
      {"-2147483648", INT32_MIN},              // its lower end
      {"-2147483648.4", INT32_MIN},            // rounds to it
      {"-2147483648.6", std::nullopt},         // rounds below it
      {"1705320000", 1705320000},              // a plain reading
      {"2147480047", 2147480047},              // the last stamp whose local time fits
      {"2147480048", std::nullopt},            // the last hour of the range
      {"2147483647", std::nullopt},            // its upper end
      {"2147483648", std::nullopt},            // just above it
      {"2147490848", std::nullopt},            // 2038-01-19 05:14 UTC
      {"9999999999", std::nullopt},            // a broken clock
      {"5994967296", std::nullopt},            // low 32 bits: 14/11/2023
      {"6000287296", std::nullopt},            // 2^32 + a plain reading
      {"-2589647296", std::nullopt},           // -2^32 + a plain reading
      {"18446744073709551615", std::nullopt},  // held unsigned
      {"1e300", std::nullopt},                 // beyond every integer
  };
  for (bool existing : {false, true}) {
    std::filesystem::remove(Month());
    if (existing) WriteFile(Month(), "old\r\n");
    for (const Case& c : cases) {
      auto before = Folder();
      body = Document(kExampleRecord, c.ts);
      if (!c.recorded) {
        try {
          Record();
          ADD_FAILURE() << c.ts << ": recorded";
        } catch (const Failure& f) {
          EXPECT_EQ(std::string(f.kind()) + ": " + f.message(),
                    "IntegerOverflow: Arithmetic overflow")
              << c.ts;
        }
        EXPECT_EQ(Folder(), before) << c.ts << ": no row, no file";
        continue;
      }
      EXPECT_EQ(Record(), "") << c.ts;
      std::string local = time::TS_TO_DATEHEURE(*c.recorded);
      std::string row = local.substr(0, 10) + " " + local.substr(11, 5) + kExampleRow.substr(16);
      EXPECT_TRUE(ReadFile(Month()).ends_with(row)) << c.ts << ": " << row;
      std::filesystem::remove(Month());
      if (existing) WriteFile(Month(), "old\r\n");
    }
  }
}

TEST_F(RecordingTest, ALockedLogIsAccessDeniedAndUnchanged) {
  WriteFile(Month(), "old\r\n");
  body = Document(kExampleRecord);
  // A second descriptor of our own holding the exclusive lock stands in for
  // another program.
  int fd = open(Month().c_str(), O_RDWR);
  // The zeroed fields lock the whole file, since start 0 with length 0 reaches to its end, and
  // leave l_pid at 0, which F_OFD_SETLK requires.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  // This lock belongs to the open file and not to the process, so it also conflicts with a lock
  // taken through another descriptor here. Two ordinary F_SETLK locks of one process would not
  // conflict.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  try {
    Record();
    ADD_FAILURE() << "no failure";
  } catch (const InputOutputFailure& f) {
    EXPECT_EQ(f.message(), "Access denied");
  }
  close(fd);
  EXPECT_EQ(ReadFile(Month()), "old\r\n");
}

TEST(MonthFileName, YearAndMonthWithLeadingZero) {
  EXPECT_EQ(MonthFileName({2024, 5}), "AL_2024-05.txt");
  EXPECT_EQ(MonthFileName({2031, 12}), "AL_2031-12.txt");
}

// Two members without a column and the 24 catalogued ones make 26; a 27th would need a title the
// catalogue does not have.
TEST(HeaderBlock, BeyondTheCatalogueIsARangeFailure) {
  EXPECT_NO_THROW(HeaderBlock(26));
  EXPECT_THROW(HeaderBlock(27), RangeFailure);
}

}  // namespace
}  // namespace brumalog::log
