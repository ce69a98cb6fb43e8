#include "log/recording.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/failure.h"
#include "platform/regional.h"
#include "support/temp_dir.h"

namespace brumalog::log {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class RecordingConsole : public platform::Console {
 public:
  void Clear() override { lines.push_back("<clear>"); }
  void WriteLine(std::string_view text) override { lines.emplace_back(text); }
  bool HasKeyboard() const override { return terminal; }
  std::vector<std::string> lines;
  bool terminal = false;
};

// The 24 catalogued members in catalogue order, with plain values.
const char* kCatalogued =
    "\"temp\":68.9,\"hum\":52.25,\"dew_point\":50.5,\"wet_bulb\":58.1,\"heat_index\":68.0,"
    "\"pm_1_last\":3,\"pm_2p5_last\":5,\"pm_10_last\":7,\"pm_1\":2.84,\"pm_2p5\":4.98,"
    "\"pm_2p5_last_1_hour\":5.12,\"pm_2p5_last_3_hours\":5.5,\"pm_2p5_last_24_hours\":6.01,"
    "\"pm_2p5_nowcast\":5.3,\"pm_10\":7.46,\"pm_10_last_1_hour\":7.9,\"pm_10_last_3_hours\":8.2,"
    "\"pm_10_last_24_hours\":9.35,\"pm_10_nowcast\":8.0,\"last_report_time\":1705319995,"
    "\"pct_pm_data_last_1_hour\":100,\"pct_pm_data_last_3_hours\":98,"
    "\"pct_pm_data_nowcast\":100,\"pct_pm_data_last_24_hours\":87";

std::string Document(const std::string& record, const std::string& ts = "1705320000") {
  return "{\"data\":{\"did\":\"001D0A100214\",\"ts\":" + ts + ",\"conditions\":[{" + record +
         "}]},\"error\":null}";
}

const std::string kHeader26 =
    "----------------;-------;-------;-------;-------;-------;-------;-------;-------;-------;-----"
    "--;-------;-------;-------;-------;-------;-------;-------;-------;-------;-------;-------;---"
    "----;-------;-------;\r\n"
    "   Date/Heure   ;  temp ;  hum  ;  dew  ;  wet  ;  heat ;  pm_1 ; pm_2p5; pm_10 ;  pm_1 ; "
    "pm_2p5; pm_2p5; pm_2p5; pm_2p5; pm_2p5; pm_10 ; pm_10 ; pm_10 ; pm_10 ; pm_10 ;  last ; "
    "pct_pm; pct_pm; pct_pm; pct_pm;\r\n"
    "                ;       ;       ; point ;  bulb ; index ;  last ;  last ;  last ;       ;     "
    "  ;  last ;  last ;  last ;nowcast;       ;  last ;  last ;  last ;nowcast; report;  last ;  "
    "last ;  data ;  data ;\r\n"
    "                ;       ;       ;       ;       ;       ;       ;       ;       ;       ;     "
    "  ;  1_h  ;  3_h  ;  24_h ;       ;       ;  1_h  ;  3_h  ;  24_h ;       ;  time ;  1_h  ;  "
    "3_h  ;nowcast;  24_h ;\r\n"
    "                ;  \xC2"
    "\xB0"
    "C   ;    %  ;  \xC2"
    "\xB0"
    "C   ;  \xC2"
    "\xB0"
    "C   ;  \xC2"
    "\xB0"
    "C   ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ; \xC2"
    "\xB5"
    "g/m\xC2"
    "\xB3"
    " ;       ;    %  ;    %  ;    %  ;    %  ;\r\n"
    "----------------;-------;-------;-------;-------;-------;-------;-------;-------;-------;-----"
    "--;-------;-------;-------;-------;-------;-------;-------;-------;-------;-------;-------;---"
    "----;-------;-------;\r\n";

const std::string kExampleRecord =
    "\"data_structure_type\":6,\"temp\":68.9,\"hum\":52.25,\"dew_point\":null,\"pm_2p5\":7,"
    "\"pct_pm_data_last_1_hour\":100";
const std::string kExampleRow = "15/01/2024 13:00;  20.5 ;  52.3 ; ---- ;  7.0  ;  100  ;\r\n";

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegionalSeparators('/', ':');
    services.fetch = [this](std::string_view address) {
      addresses.emplace_back(address);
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

  std::string Month() const { return dir.File(MonthFileName(today)); }
  std::string Record() { return LIREDATA("127.0.0.1:80", services); }
  // Every file in the folder with its content.
  std::map<std::string, std::string> Folder() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      out[e.path().filename()] = e.is_regular_file() ? ReadFile(e.path()) : "<dir>";
    return out;
  }

  TempDir dir;
  platform::RealFileSystem files{200};
  RecordingConsole console;
  RecordingServices services;
  std::string body;
  std::function<void()> fetch_failure;
  std::vector<std::string> addresses;
  std::vector<std::string> complaints;
  platform::YearMonth today{2024, 1};
  int clock_reads = 0;
};

TEST_F(RecordingTest, FirstCallOfTheMonthMakesTheHeaderThenEachCallAddsOneRow) {
  body = Document("\"lsid\":48308,\"data_structure_type\":6," + std::string(kCatalogued));
  EXPECT_EQ(Record(), "");
  const std::string row =
      "15/01/2024 13:00;  20.5 ;  52.3 ;  10.3 ;  14.5 ;  20.0 ;  3.0  ;  5.0  ;  7.0  ;  2.8  ;"
      "  5.0  ;  5.1  ;  5.5  ;  6.0  ;  5.3  ;  7.5  ;  7.9  ;  8.2  ;  9.3  ;  8.0  ; 150124;"
      "  100  ;   98  ;  100  ;   87  ;\r\n";
  EXPECT_EQ(ReadFile(Month()), kHeader26 + row);
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(ReadFile(Month()), kHeader26 + row + row);
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1:80", "127.0.0.1:80"}));
  EXPECT_TRUE(console.lines.empty());
  EXPECT_TRUE(complaints.empty());
}

TEST_F(RecordingTest, TheExampleRow) {
  body = Document(kExampleRecord);
  EXPECT_EQ(Record(), "");
  std::string content = ReadFile(Month());
  ASSERT_GE(content.size(), 58u);
  EXPECT_EQ(content.substr(content.size() - 58), kExampleRow);
}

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
  int month = 1;
  for (const auto& c : cases) {
    today = {2024, month++};
    body = Document(c.record);
    EXPECT_EQ(Record(), "");
    std::string content = ReadFile(Month());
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
    std::filesystem::remove(Month());
    body = Document(c.record);
    EXPECT_EQ(Record(), "");
    std::string content = ReadFile(Month());
    std::string last = content.substr(content.rfind("\r\n", content.size() - 3) + 2);
    EXPECT_EQ(last, c.row + "\r\n") << c.record;
  }
}

TEST_F(RecordingTest, TheFileFollowsTheClockAndTheRowFollowsTheStamp) {
  today = {2024, 6};
  body = Document(kExampleRecord, "1717192770");  // 2024-05-31 21:59:30 UTC
  EXPECT_EQ(Record(), "");
  std::string content = ReadFile(dir.File("AL_2024-06.txt"));
  EXPECT_NE(content.find("\r\n31/05/2024 23:59;"), std::string::npos) << content;
  EXPECT_EQ(clock_reads, 1);
}

TEST_F(RecordingTest, AnExistingFileGetsTheRowAfterItsLastByte) {
  WriteFile(Month(), "whatever was there");
  body = Document(kExampleRecord);
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(ReadFile(Month()), "whatever was there" + kExampleRow);
}

TEST_F(RecordingTest, ANetworkFailureBecomesTheStatusTextAndTouchesNothing) {
  fetch_failure = [] { throw HttpFailure("Unexpected response status code: 404"); };
  EXPECT_EQ(Record(), "Erreur reseau : Unexpected response status code: 404");
  fetch_failure = [] { throw 42; };
  EXPECT_EQ(Record(), "Erreur inconnue");
  EXPECT_EQ(clock_reads, 0);
  EXPECT_TRUE(Folder().empty());
  EXPECT_TRUE(console.lines.empty());
  // Whether or not a terminal is there: nothing else would show the reason.
  console.terminal = true;
  EXPECT_EQ(Record(), "Erreur inconnue");
  EXPECT_EQ(complaints,
            (std::vector<std::string>{"Erreur reseau : Unexpected response status code: 404",
                                      "Erreur inconnue", "Erreur inconnue"}));
}

TEST_F(RecordingTest, ADocumentWithoutDataIsAReadError) {
  for (bool terminal : {false, true}) {
    console.terminal = terminal;
    for (std::string b : {"{\"error\":null}", "{\"data\":[1]}", "", "  \r\n", "[1,2]",
                          "{\"data\":{\"conditions\":3}}", "{\"data\":{\"conditions\":[[1]]}}"}) {
      console.lines.clear();
      complaints.clear();
      body = b;
      EXPECT_EQ(Record(), "") << b;
      EXPECT_EQ(console.lines, std::vector<std::string>{"ERREUR LECTURE"}) << b;
      // Said on standard error only when no terminal shows the console line.
      EXPECT_EQ(complaints,
                terminal ? std::vector<std::string>{} : std::vector<std::string>{"ERREUR LECTURE"})
          << b;
    }
  }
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
    if (existing) {
      EXPECT_EQ(Record(), "");
      EXPECT_EQ(Folder().size(), 1u);
    } else {
      EXPECT_THROW(Record(), RangeFailure);
      EXPECT_EQ(Folder(), before);
    }
  }
}

TEST_F(RecordingTest, ALockedLogIsAccessDeniedAndUnchanged) {
  WriteFile(Month(), "old\r\n");
  body = Document(kExampleRecord);
  // A second descriptor of our own holding the exclusive lock stands in for
  // another program.
  int fd = open(Month().c_str(), O_RDWR);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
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

TEST(HeaderBlock, BeyondTheCatalogueIsARangeFailure) {
  EXPECT_NO_THROW(HeaderBlock(26));
  EXPECT_THROW(HeaderBlock(27), RangeFailure);
}

}  // namespace
}  // namespace brumalog::log
