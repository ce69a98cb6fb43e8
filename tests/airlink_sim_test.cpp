// Tests of tools/airlink-sim, the stand-in sensor: the program is started on a
// free loopback port and spoken to over a plain socket, so these tests see the
// bytes a client sees.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/seconds_since.h"
#include "support/simulator.h"
#include "support/temp_dir.h"

namespace brumalog::testing {
namespace {

// Used by the tests that run the program directly through RunProcess or look at its file. The
// other tests start it through Simulator.
const std::string kSimulator = SimulatorPath();
// The default path of Fetch, and the path for which the tests expect a sensor document. Tests of
// unknown paths pass their own.
const std::string kPath = "/v1/current_conditions";

// The empty string does not count as digits, so NumberForm turns down "1.", ".5" and a lone "-"
// without checks of its own.
bool IsDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
}

// For a JSON number's text: 0 for an integer, 1 or 2 for digits with that many
// decimals, -1 for any other form.
int NumberForm(const std::string& text) {
  // One leading minus is allowed and dropped. "-12.50" becomes "12.50", the dot is at 2, the
  // decimals are "50" and the result is 2. "1.5e3" leaves the decimals "5e3", which are not all
  // digits, and gives -1, as "1.234" does for its third decimal.
  std::string body = text.rfind('-', 0) == 0 ? text.substr(1) : text;
  size_t dot = body.find('.');
  if (dot == body.npos) return IsDigits(body) ? 0 : -1;
  std::string whole = body.substr(0, dot), decimals = body.substr(dot + 1);
  if (!IsDigits(whole) || !IsDigits(decimals) || decimals.size() > 2) return -1;
  return static_cast<int>(decimals.size());
}

// Failures travel as text rather than as test assertions, so Fetch can run on a client thread
// while Split reports the error later on the test's own thread.
struct Fetched {
  std::string raw;    // every byte received until the server closed
  std::string error;  // empty when the exchange went through
};

// One GET as Brumalog sends it, read until the server closes the connection.
Fetched Fetch(int port, const std::string& path = kPath) {
  Fetched f;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The limit holds for each blocking call, not for the whole exchange. A server that stops
  // answering makes recv fail after ten seconds instead of hanging the test run, so simulated
  // delays have to stay well below that.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The Host line is fixed and does not follow `port`. "Connection: close" matters here, because
  // the read loop below knows the end of the answer only by the server closing.
  std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: close\r\n\r\n";
  // A failed connection sets `error`, which makes both loops below do nothing, so control still
  // reaches the one close() at the end.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    f.error = std::string("connect: ") + strerror(errno);
  }
  // send may take only part of the request, so the loop goes on from the first unsent byte.
  // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it SIGPIPE
  // would end the whole test program.
  for (size_t sent = 0; f.error.empty() && sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      f.error = std::string("send: ") + strerror(errno);
    else
      sent += static_cast<size_t>(n);
  }
  // A return of 0 means the server closed its side, which is the normal end. Content-Length is not
  // looked at, so surplus or missing body bytes stay visible to the framing checks.
  while (f.error.empty()) {
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0)
      f.error = std::string("recv: ") + strerror(errno);
    else
      f.raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return f;
}

// The lines are held without their CR LF, and the headers stay in the order received, duplicates
// included.
struct Response {
  std::string status_line;
  std::vector<std::string> headers;
  std::string body;  // as framed on the wire (chunked bodies not decoded)
};

// Cuts the raw bytes at the first empty line. A failed exchange is recorded here as a test
// failure, and the function still returns whatever can be split, so callers need no check of their
// own. Without an end of the header block the response comes back empty.
Response Split(const Fetched& fetched) {
  EXPECT_EQ(fetched.error, "");
  Response r;
  size_t end = fetched.raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    ADD_FAILURE() << "no end of header block in \"" << fetched.raw << "\"";
    return r;
  }
  // Taking two bytes past `end` keeps the CR LF of the last header line. Every line then ends
  // alike: getline removes the LF and the substr calls remove the CR.
  std::stringstream head(fetched.raw.substr(0, end + 2));
  std::string line;
  std::getline(head, line);
  r.status_line = line.substr(0, line.size() - 1);
  while (std::getline(head, line)) r.headers.push_back(line.substr(0, line.size() - 1));
  r.body = fetched.raw.substr(end + 4);
  return r;
}

// The values of every header named `name` (any letter case).
std::vector<std::string> Headers(const Response& r, const std::string& name) {
  // All matches are returned, so comparing with a one-element vector also catches a repeated
  // header, and comparing with an empty vector proves its absence.
  std::vector<std::string> values;
  for (const auto& h : r.headers) {
    size_t colon = h.find(':');
    // The colon must stand exactly at the length of `name`. This keeps "Content" from matching
    // "Content-Length", which a comparison of the first letters alone would accept.
    if (colon == h.npos || colon != name.size()) continue;
    if (strncasecmp(h.c_str(), name.c_str(), colon) != 0) continue;
    size_t start = h.find_first_not_of(' ', colon + 1);
    values.push_back(start == h.npos ? "" : h.substr(start));
  }
  return values;
}

// Undoes chunked framing; fails the test on any flaw in it.
std::string Unchunk(const std::string& wire, std::vector<size_t>* sizes = nullptr) {
  std::string body;
  // `at` stands at the start of a size line on every pass. For "7\r\n0123456\r\n0\r\n\r\n" the
  // size line ends at 1, the data starts at 3, its CR LF is at 10 and the next size line starts at
  // 12.
  size_t at = 0;
  for (;;) {
    size_t eol = wire.find("\r\n", at);
    if (eol == wire.npos) {
      ADD_FAILURE() << "chunk size line not ended at " << at;
      return body;
    }
    std::string hex = wire.substr(at, eol - at);
    // Nothing but hex digits may stand on the line, so chunk extensions fail the test too. The
    // check also keeps stoul from meeting text it cannot convert.
    if (hex.empty() || hex.find_first_not_of("0123456789abcdefABCDEF") != hex.npos) {
      ADD_FAILURE() << "bad chunk size line \"" << hex << "\"";
      return body;
    }
    size_t size = std::stoul(hex, nullptr, 16);
    at = eol + 2;
    if (size == 0) {
      // After the zero size just one empty line may follow. Trailer fields or stray bytes behind
      // the body fail the test.
      EXPECT_EQ(wire.substr(at), "\r\n") << "after the last chunk";
      return body;
    }
    // Only chunks with data are listed; the closing zero chunk is not. An empty body therefore
    // gives an empty list.
    if (sizes) sizes->push_back(size);
    // The length test has to come first: compare throws when its start lies beyond the end of the
    // string, as it could with a truncated chunk.
    if (at + size + 2 > wire.size() || wire.compare(at + size, 2, "\r\n") != 0) {
      ADD_FAILURE() << "chunk data of " << size << " bytes not followed by CR LF";
      return body;
    }
    body += wire.substr(at, size);
    at += size + 2;
  }
}

// Reads a JSON body with Python's strict parser and lists its members in
// document order, one line each: "path kind [number text]". Numbers keep the
// text they had in the body, so integers and decimals can be told apart.
const char* const kInspector = R"PY(
import json, sys
class Obj(list): pass
class Num:
    def __init__(self, kind, text): self.kind, self.text = kind, text
def show(v):
    if isinstance(v, Num): return v.kind + " " + v.text
    if v is None: return "null"
    if v is True or v is False: return "bool"
    if isinstance(v, str): return "str"
    return "object" if isinstance(v, Obj) else "list"
def dump(prefix, obj):
    for k, v in obj:
        print(prefix + k, show(v))
doc = json.loads(sys.stdin.buffer.read().decode("utf-8"), object_pairs_hook=Obj,
                 parse_int=lambda s: Num("int", s), parse_float=lambda s: Num("float", s),
                 parse_constant=lambda s: Num("constant", s))
if not isinstance(doc, Obj): sys.exit("root is not an object")
dump("", doc)
data = dict(doc).get("data")
if isinstance(data, Obj):
    dump("data.", data)
    conditions = dict(data).get("conditions")
    for i, item in enumerate(conditions if isinstance(conditions, list) else []):
        if isinstance(item, Obj): dump("data.conditions[%d]." % i, item)
)PY";

// One line of the inspector's output. `text` is filled for numbers only and stays empty for
// strings, lists, objects, booleans and null.
struct Field {
  std::string path, kind, text;
  bool operator==(const Field&) const = default;
};

// Runs the inspector with `body` on its standard input. Invalid JSON, bytes that are not UTF-8 or
// a root other than an object make Python exit with an error, which fails the test with its
// message. Repeated members each get a line, because the script keeps objects as lists of pairs.
std::vector<Field> Inspect(const std::string& body) {
  ProcessOptions options;
  options.stdin_data = body;
  ProcessResult r = RunProcess({Python(), "-c", kInspector}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err << "\nbody: " << body;
  std::vector<Field> fields;
  std::stringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream words(line);
    Field f;
    // The line is split at blanks, so a member name must not contain one. For a line without a
    // number the third read finds nothing and `text` stays empty.
    words >> f.path >> f.kind >> f.text;
    fields.push_back(f);
  }
  return fields;
}

// The result points into `fields`, so the vector must outlive it and must not be changed
// meanwhile. Gives the first match, or nullptr when the path is absent.
const Field* Find(const std::vector<Field>& fields, const std::string& path) {
  for (const auto& f : fields)
    if (f.path == path) return &f;
  return nullptr;
}

// The number at `path` of the first record; fails the test when absent.
double Value(const std::vector<Field>& fields, const std::string& name) {
  const Field* f = Find(fields, "data.conditions[0]." + name);
  // A null member does have a Field but no text, so it is reported just like a missing one. The 0
  // returned afterwards lets the caller carry on with its other checks.
  if (!f || f->text.empty()) {
    ADD_FAILURE() << "no number " << name;
    return 0;
  }
  return std::stod(f->text);
}

// Stricter than Value, and takes the full path: a number written with decimals has the kind
// "float" and fails here, even when its value is whole.
long long IntegerAt(const std::vector<Field>& fields, const std::string& path) {
  const Field* f = Find(fields, path);
  if (!f || f->kind != "int") {
    ADD_FAILURE() << "no integer " << path;
    return 0;
  }
  return std::stoll(f->text);
}

// The catalogue's member names, in its order, with the kind letter of each.
const std::vector<std::pair<std::string, char>> kCatalogue = {
    {"temp", 'F'},
    {"hum", 'R'},
    {"dew_point", 'F'},
    {"wet_bulb", 'F'},
    {"heat_index", 'F'},
    {"pm_1_last", 'R'},
    {"pm_2p5_last", 'R'},
    {"pm_10_last", 'R'},
    {"pm_1", 'R'},
    {"pm_2p5", 'R'},
    {"pm_2p5_last_1_hour", 'R'},
    {"pm_2p5_last_3_hours", 'R'},
    {"pm_2p5_last_24_hours", 'R'},
    {"pm_2p5_nowcast", 'R'},
    {"pm_10", 'R'},
    {"pm_10_last_1_hour", 'R'},
    {"pm_10_last_3_hours", 'R'},
    {"pm_10_last_24_hours", 'R'},
    {"pm_10_nowcast", 'R'},
    {"last_report_time", 'T'},
    {"pct_pm_data_last_1_hour", 'I'},
    {"pct_pm_data_last_3_hours", 'I'},
    {"pct_pm_data_nowcast", 'I'},
    {"pct_pm_data_last_24_hours", 'I'},
};

// Checks the whole document shape: member names, order and kinds, number
// forms, and that the readings hang together. Returns the fields.
std::vector<Field> ExpectSensorDocument(const std::string& body) {
  std::vector<Field> fields = Inspect(body);
  // The inspector lists the root's members first, then those of "data", then those of each record,
  // so "error null" comes before "data.did". The lists must match completely: a second record, a
  // repeated member or an extra one fails the comparison.
  std::vector<std::string> got, expected = {
                                    "data object",
                                    "error null",
                                    "data.did str",
                                    "data.name str",
                                    "data.ts int",
                                    "data.conditions list",
                                    "data.conditions[0].lsid int",
                                    "data.conditions[0].data_structure_type int",
                                };
  for (const auto& [name, letter] : kCatalogue)
    expected.push_back("data.conditions[0]." + name +
                       (letter == 'F' || letter == 'R' ? " float" : " int"));
  for (const auto& f : fields) got.push_back(f.path + " " + f.kind);
  EXPECT_EQ(got, expected) << body;
  // With a wrong shape the checks below would mostly repeat the same failure for missing members,
  // so they are skipped.
  if (got != expected) return fields;

  // Fixed at 6, so a test that asks the simulator for another record type has to use Inspect
  // instead of this function.
  EXPECT_EQ(Value(fields, "data_structure_type"), 6);
  for (const auto& f : fields) {
    // Computed for every field, but the result counts only for numbers; fields without text give
    // -1, which is ignored.
    int form = NumberForm(f.text);
    if (f.kind == "float") {
      EXPECT_TRUE(form == 1 || form == 2) << f.path << " " << f.text;
    } else if (f.kind == "int") {
      EXPECT_EQ(form, 0) << f.path << " " << f.text;
    }
  }
  // The record must be 1 to 10 seconds older than the document's stamp. Both values come from the
  // document, so this holds for a fixed --ts as well as for the running clock.
  long long ts = IntegerAt(fields, "data.ts");
  long long lag = ts - IntegerAt(fields, "data.conditions[0].last_report_time");
  EXPECT_GE(lag, 1) << "last_report_time is not before ts";
  EXPECT_LE(lag, 10) << "last_report_time is more than a few seconds before ts";

  double temp = Value(fields, "temp");
  EXPECT_GT(temp, -40);
  EXPECT_LT(temp, 120);
  double hum = Value(fields, "hum");
  EXPECT_GT(hum, 0);
  EXPECT_LE(hum, 100);
  // In moist air the dew point lies at or below the wet-bulb temperature, and that at or below the
  // air temperature. Equality is allowed, since all three meet at saturation and rounding can make
  // close values equal.
  EXPECT_LE(Value(fields, "dew_point"), Value(fields, "wet_bulb"));
  EXPECT_LE(Value(fields, "wet_bulb"), temp);
  EXPECT_GT(Value(fields, "heat_index"), temp - 10);
  EXPECT_LT(Value(fields, "heat_index"), temp + 20);
  // Every particle smaller than 1 um is smaller than 2.5 um, and so on.
  for (const std::string suffix : {"_last", ""}) {
    // The catalogue has pm_1 only as the last and the plain reading, hence the shorter list of
    // suffixes than in the next loop.
    EXPECT_GE(Value(fields, "pm_1" + suffix), 0) << suffix;
    EXPECT_LE(Value(fields, "pm_1" + suffix), Value(fields, "pm_2p5" + suffix)) << suffix;
  }
  for (const std::string suffix :
       {"_last", "", "_last_1_hour", "_last_3_hours", "_last_24_hours", "_nowcast"}) {
    EXPECT_GE(Value(fields, "pm_2p5" + suffix), 0) << suffix;
    EXPECT_LE(Value(fields, "pm_2p5" + suffix), Value(fields, "pm_10" + suffix)) << suffix;
  }
  for (const std::string pct : {"pct_pm_data_last_1_hour", "pct_pm_data_last_3_hours",
                                "pct_pm_data_nowcast", "pct_pm_data_last_24_hours"}) {
    EXPECT_GE(Value(fields, pct), 0) << pct;
    EXPECT_LE(Value(fields, pct), 100) << pct;
  }
  return fields;
}

// Split takes the body up to the closing of the connection, so its size is what was really sent:
// "Not Found\n" must be announced as "10". Whole vectors are compared, so a header sent twice
// fails as well.
void ExpectContentLengthFraming(const Response& r) {
  EXPECT_EQ(Headers(r, "Content-Length"), std::vector<std::string>{std::to_string(r.body.size())});
  EXPECT_EQ(Headers(r, "Transfer-Encoding"), std::vector<std::string>{});
  EXPECT_EQ(Headers(r, "Connection"), std::vector<std::string>{"close"});
}

class AirlinkSimTest : public ::testing::Test {
 protected:
  // Python() names the interpreter that runs both the inspector and the simulator, so without it
  // the tests are skipped rather than failed. A skip in SetUp keeps the test body from running.
  void SetUp() override {
    if (Python().empty()) GTEST_SKIP() << "python3 is not on PATH";
  }
};

TEST_F(AirlinkSimTest, ServesTheSensorDocumentFramedByContentLength) {
  Simulator sim({});
  ASSERT_NE(sim.port(), 0);
  // The two clock readings enclose the request. Without --ts the stamp must fall between them,
  // with one second of slack on either side for whole-second rounding.
  long long before = std::time(nullptr);
  Response r = Split(Fetch(sim.port()));
  long long after = std::time(nullptr);
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  ExpectContentLengthFraming(r);
  EXPECT_EQ(Headers(r, "Content-Type"), std::vector<std::string>{"application/json"});
  std::vector<Field> fields = ExpectSensorDocument(r.body);
  long long ts = IntegerAt(fields, "data.ts");
  EXPECT_GE(ts, before - 1);
  EXPECT_LE(ts, after + 1);
}

TEST_F(AirlinkSimTest, ValuesChangeFromOneRequestToTheNext) {
  Simulator sim({"--seed", "7"});
  ASSERT_NE(sim.port(), 0);
  std::vector<std::vector<Field>> documents;
  for (int i = 0; i < 3; ++i)
    documents.push_back(ExpectSensorDocument(Split(Fetch(sim.port())).body));
  for (int i = 1; i < 3; ++i) {
    // Three of the five watched readings must differ from the previous answer. Two may stay equal,
    // since with at most two decimals a small change can vanish in the rounding.
    int changed = 0;
    for (const std::string name : {"temp", "hum", "pm_2p5_last", "pm_2p5", "pm_10"})
      if (Value(documents[i], name) != Value(documents[i - 1], name)) ++changed;
    EXPECT_GE(changed, 3) << "request " << i;
  }
}

TEST_F(AirlinkSimTest, SeedAndTimeStampMakeTheAnswersReproducible) {
  std::vector<std::string> bodies[3];
  std::vector<std::vector<std::string>> options = {
      {"--seed", "3", "--ts", "1700000000"},
      {"--seed", "3", "--ts", "1700000000"},
      {"--seed", "4", "--ts", "1700000000"},
  };
  // Each option set gets a fresh simulator and two requests. The fixed --ts is needed for the
  // comparison: with the running clock, equal seeds could still give different stamps.
  for (int s = 0; s < 3; ++s) {
    Simulator sim(options[s]);
    ASSERT_NE(sim.port(), 0);
    for (int i = 0; i < 2; ++i) bodies[s].push_back(Split(Fetch(sim.port())).body);
  }
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_NE(bodies[0], bodies[2]);
  // The stamp stands still here because --step is not given, so this difference must come from the
  // readings: the seed fixes the sequence of answers, not one single answer.
  EXPECT_NE(bodies[0][0], bodies[0][1]);
  for (const auto& body : bodies[0]) {
    std::vector<Field> fields = ExpectSensorDocument(body);
    EXPECT_EQ(IntegerAt(fields, "data.ts"), 1700000000);
  }
}

TEST_F(AirlinkSimTest, StepAdvancesTheTimeStampWithGapsAndNulls) {
  // Five-minute steps from 1736899200, 40 minutes more before the fourth answer
  // (7 readings lost), the second answer's temperature and PM2.5 sent as null.
  Simulator sim({"--seed", "1", "--ts", "1736899200", "--step", "300", "--gap", "4:2400", "--null",
                 "2:temp", "--null", "2:pm_2p5"});
  ASSERT_NE(sim.port(), 0);
  // The first stamp is the --ts value itself. A gap is added to the ordinary step: the fourth
  // stamp is 1736899800 + 300 + 2400 = 1736902500. The fifth goes on from there with 300 more, so
  // a gap shifts all later stamps.
  const long long expected_ts[] = {1736899200, 1736899500, 1736899800, 1736902500, 1736902800};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    std::string body = Split(Fetch(sim.port())).body;
    // The whole shape is checked where no member is null.
    std::vector<Field> fields = i == 1 ? Inspect(body) : ExpectSensorDocument(body);
    long long ts = IntegerAt(fields, "data.ts");
    EXPECT_EQ(ts, expected_ts[i]);
    // The record follows the stamp, not the clock.
    long long lag = ts - IntegerAt(fields, "data.conditions[0].last_report_time");
    EXPECT_GE(lag, 1);
    EXPECT_LE(lag, 10);
    for (const char* member : {"temp", "pm_2p5"}) {
      const Field* f = Find(fields, std::string("data.conditions[0].") + member);
      ASSERT_NE(f, nullptr) << member;
      // Checks both directions: the two members are null in the second answer (i == 1) and in no
      // other.
      EXPECT_EQ(f->kind == "null", i == 1) << member << " " << f->kind;
    }
    EXPECT_NE(Find(fields, "data.conditions[0].hum")->kind, "null");
  }
}

TEST_F(AirlinkSimTest, StatusAndDocumentOptions) {
  // A case is judged either by its exact body or, when `body` is empty, by the names of the root's
  // members. --status changes only the status line and still sends the document, whereas an
  // unknown path gets a short text. Code 299 has no reason phrase, yet the blank after the number
  // stays.
  struct Case {
    std::vector<std::string> options;
    std::string path;
    std::string status_line;
    std::string body;                   // expected exactly, when not empty
    std::vector<std::string> document;  // else: the document's top-level members
  };
  const Case cases[] = {
      {{}, "/v1/other", "HTTP/1.1 404 Not Found", "Not Found\n", {}},
      {{}, "/", "HTTP/1.1 404 Not Found", "Not Found\n", {}},
      {{"--status", "404"}, kPath, "HTTP/1.1 404 Not Found", "", {"data", "error"}},
      {{"--status", "503"}, kPath, "HTTP/1.1 503 Service Unavailable", "", {"data", "error"}},
      {{"--status", "301"}, kPath, "HTTP/1.1 301 Moved Permanently", "", {"data", "error"}},
      {{"--status", "299"}, kPath, "HTTP/1.1 299 ", "", {"data", "error"}},
      {{"--no-data"}, kPath, "HTTP/1.1 200 OK", "", {"error"}},
      {{"--no-data", "--status", "500"},
       kPath,
       "HTTP/1.1 500 Internal Server Error",
       "",
       {"error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + " " + c.path);
    Simulator sim(c.options);
    ASSERT_NE(sim.port(), 0);
    Response r = Split(Fetch(sim.port(), c.path));
    EXPECT_EQ(r.status_line, c.status_line);
    ExpectContentLengthFraming(r);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
      continue;
    }
    std::vector<std::string> top;
    // Paths without a dot belong to the root: "data" is kept, "data.did" is not.
    for (const auto& f : Inspect(r.body))
      if (f.path.find('.') == f.path.npos) top.push_back(f.path);
    EXPECT_EQ(top, c.document);
    // Two names mean that "data" was sent, so the full check applies. With --no-data only "error"
    // is left and that check would fail.
    if (c.document.size() == 2) ExpectSensorDocument(r.body);
  }
}

TEST_F(AirlinkSimTest, ChunkedFramingCarriesTheDocumentInSeveralChunks) {
  Simulator sim({"--chunked"});
  ASSERT_NE(sim.port(), 0);
  Response r = Split(Fetch(sim.port()));
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(Headers(r, "Transfer-Encoding"), std::vector<std::string>{"chunked"});
  // HTTP/1.1 does not allow Content-Length beside Transfer-Encoding, so its absence is part of the
  // framing.
  EXPECT_EQ(Headers(r, "Content-Length"), std::vector<std::string>{});
  std::vector<size_t> sizes;
  ExpectSensorDocument(Unchunk(r.body, &sizes));
  // At least two data chunks are required, so a client that read only the first one would miss
  // part of the document.
  EXPECT_GE(sizes.size(), 2u);
}

// Several simulated sensors side by side, each with its own identity, and one
// that sends another kind of record than the one Brumalog records.
TEST_F(AirlinkSimTest, IdentityOptionsMakeAnotherSensor) {
  // The temporary Simulator lives until the end of the full expression, so it still exists while
  // Fetch talks to it. The result is the default shape with which the other sensor is compared.
  std::vector<Field> shape = Inspect(Split(Fetch(Simulator({}).port())).body);
  Simulator sim(
      {"--did", "001D0A100005", "--name", "Salon \"nord\" \xc3\xa9", "--data-structure-type", "5"});
  ASSERT_NE(sim.port(), 0);
  std::string body = Split(Fetch(sim.port())).body;
  std::vector<Field> fields = Inspect(body);
  // Must be an ASSERT: the loop below uses the index of `fields` for `shape` too and would run
  // past its end if the sizes differed.
  ASSERT_EQ(fields.size(), shape.size()) << body;
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].path, shape[i].path);
    EXPECT_EQ(fields[i].kind, shape[i].kind) << fields[i].path;
  }
  EXPECT_EQ(IntegerAt(fields, "data.conditions[0].data_structure_type"), 5);
  EXPECT_NE(body.find("\"did\":\"001D0A100005\","), std::string::npos) << body;
  EXPECT_NE(body.find("\"name\":\"Salon \\\"nord\\\" \\u00e9\","), std::string::npos) << body;

  std::string plain = Split(Fetch(Simulator({}).port())).body;
  EXPECT_NE(plain.find("\"did\":\"001D0A71573C\",\"name\":\"Brumalog simulator\","),
            std::string::npos)
      << plain;
}

TEST_F(AirlinkSimTest, BodyFileIsServedByteForByte) {
  TempDir dir;
  struct Case {
    std::vector<std::string> options;
    std::string content;
    std::vector<size_t> chunks;  // expected chunk sizes with --chunked
  };
  // The first content has the byte ff, a CR LF and a NUL, and is no valid JSON. Its length of 15
  // is given because a plain literal would end at the NUL; it takes in the literal's closing NUL
  // as well. With --chunked, 250 bytes at 100 give 100, 100 and 50, while 14 bytes at 7 give
  // exactly two chunks with no empty one in between.
  const Case cases[] = {
      {{}, std::string("{\"data\":\xff\r\n\0 x", 15), {}},
      {{}, "", {}},
      {{}, "{\"data\":{\"ts\":1,\"conditions\":[{\"temp\":68}]}}", {}},
      {{"--chunked", "--chunk-size", "100"}, std::string(250, 'a'), {100, 100, 50}},
      {{"--chunked", "--chunk-size", "7"}, "0123456789abcd", {7, 7}},
      {{"--chunked"}, "", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::string file = dir.File("body" + std::to_string(n++));
    WriteFile(file, c.content);
    // The case's own list stays without --body-file; the search for "--chunked" below uses that
    // list to choose the framing to expect.
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--body-file", file});
    Simulator sim(options);
    ASSERT_NE(sim.port(), 0);
    Response r = Split(Fetch(sim.port()));
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    if (std::find(c.options.begin(), c.options.end(), "--chunked") == c.options.end()) {
      ExpectContentLengthFraming(r);
      EXPECT_EQ(r.body, c.content);
    } else {
      std::vector<size_t> sizes;
      EXPECT_EQ(Unchunk(r.body, &sizes), c.content);
      EXPECT_EQ(sizes, c.chunks);
    }
  }
}

TEST_F(AirlinkSimTest, DelayHoldsBackTheAnswer) {
  Simulator sim({"--delay", "0.6"});
  ASSERT_NE(sim.port(), 0);
  // Taken only after the port is known, so the start of the program does not count towards the
  // delay. The steady clock is not affected by changes of the system time.
  auto start = std::chrono::steady_clock::now();
  Response r = Split(Fetch(sim.port()));
  EXPECT_GE(SecondsSince(start), 0.6);
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  ExpectSensorDocument(r.body);
}

// Each answer waits a second: served one after the other, fifty clients would
// take fifty seconds.
TEST_F(AirlinkSimTest, FiftyClientsAtOnceAreServedTogether) {
  // --count 50 makes the program end by itself after the last client, so the exit code checked at
  // the end also shows that all fifty requests were counted.
  Simulator sim({"--delay", "1", "--count", "50"});
  ASSERT_NE(sim.port(), 0);
  // Sized before the threads start and not resized afterwards, because each thread writes through
  // a reference to its own element. The elements are read only after all joins, so no lock is
  // needed.
  std::vector<Fetched> results(50);
  std::vector<std::thread> clients;
  auto start = std::chrono::steady_clock::now();
  for (auto& result : results)
    clients.emplace_back([&result, port = sim.port()] { result = Fetch(port); });
  for (auto& t : clients) t.join();
  // Far above the one second that answers served together need, and far below the fifty of serving
  // them in turn, so a slow machine does not fail the test.
  EXPECT_LT(SecondsSince(start), 10);
  for (const auto& f : results) {
    Response r = Split(f);
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    ExpectContentLengthFraming(r);
  }
  EXPECT_EQ(sim.WaitExit(10), 0);
}

TEST_F(AirlinkSimTest, OnceAndCountEndTheProgramQuietly) {
  struct Case {
    std::vector<std::string> options;
    int requests;
  };
  const Case cases[] = {{{"--once"}, 1}, {{"--count", "3"}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests);
    Simulator sim(c.options);
    ASSERT_NE(sim.port(), 0);
    for (int i = 1; i <= c.requests; ++i) {
      // No value means that the program is still running after 0.2 seconds. This is checked before
      // every request, so an exit that comes too early is noticed before the next Fetch fails.
      EXPECT_EQ(sim.WaitExit(0.2), std::nullopt) << "ended before request " << i;
      // Any path counts, not only the document's.
      Response r = Split(Fetch(sim.port(), i == 1 ? "/elsewhere" : kPath));
      EXPECT_EQ(r.status_line, i == 1 ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(sim.WaitExit(10), 0);
    EXPECT_EQ(sim.RestOfStdout(), "");
    EXPECT_EQ(sim.Stderr(), "");
  }
}

TEST_F(AirlinkSimTest, VerboseLogsOneLinePerRequest) {
  Simulator sim({"--verbose", "--count", "2"});
  ASSERT_NE(sim.port(), 0);
  Fetch(sim.port());
  Fetch(sim.port(), "/nothing");
  // The exit is awaited before standard error is read, so both log lines are complete. The
  // requests run one after the other, which fixes the order of the lines.
  ASSERT_EQ(sim.WaitExit(10), 0);
  EXPECT_EQ(sim.Stderr(),
            "127.0.0.1 - \"GET /v1/current_conditions HTTP/1.1\" 200 -\n"
            "127.0.0.1 - \"GET /nothing HTTP/1.1\" 404 -\n");
}

TEST_F(AirlinkSimTest, StartFailuresAreReported) {
  // Stays alive for the whole test, so its port remains taken when the first case tries to listen
  // on it.
  Simulator busy({});
  ASSERT_NE(busy.port(), 0);
  const std::string port = std::to_string(busy.port());
  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::string last_line;  // of standard error
  };
  // Exit code 1 stands for a start that fails on the system, such as a taken port or an unreadable
  // file; 2 stands for options that are refused.
  const Case cases[] = {
      {{"--port", port},
       1,
       "airlink-sim: cannot listen on 127.0.0.1:" + port + ": Address already in use"},
      {{"--body-file", "/nonexistent/body"},
       1,
       "airlink-sim: cannot read /nonexistent/body: No such file or directory"},
      {{"--count", "0"}, 2, "airlink-sim: error: --count must be at least 1"},
      {{"--delay", "-1"}, 2, "airlink-sim: error: --delay must not be negative"},
      {{"--port", "65536"}, 2, "airlink-sim: error: --port must be between 0 and 65535"},
      {{"--chunk-size", "0"}, 2, "airlink-sim: error: --chunk-size must be at least 1"},
      {{"--gap", "3:600"}, 2, "airlink-sim: error: --gap needs --step"},
      {{"--step", "300", "--gap", "0:600"},
       2,
       "airlink-sim: error: --gap expects N:SECONDS with N at least 1, not '0:600'"},
      {{"--null", "temp"},
       2,
       "airlink-sim: error: --null expects N:MEMBER with N at least 1, not 'temp'"},
      {{"--status", "abc"}, 2, "airlink-sim: error: argument --status: invalid int value: 'abc'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    // The case's options come after the default "--port 0", so a --port of its own takes effect:
    // the later one counts.
    std::vector<std::string> argv = {Python(), kSimulator, "--host", "127.0.0.1", "--port", "0"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    ProcessOptions options;
    // A program that accepted the options by mistake would go on listening; the time limit keeps
    // such a run from blocking the tests.
    options.timeout_seconds = 20;
    ProcessResult r = RunProcess(argv, options);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    // Must be an ASSERT, since the lines below take the size minus one and the last character,
    // which an empty text does not have.
    ASSERT_FALSE(r.err.empty());
    std::string err = r.err.substr(0, r.err.size() - 1);
    // Compares only the last line, so usage text may come before it. When there is just one line,
    // rfind gives npos, and npos + 1 wraps to 0, which selects the whole text.
    EXPECT_EQ(err.substr(err.rfind('\n') + 1), c.last_line);
    EXPECT_EQ(r.err.back(), '\n');
  }
}

TEST_F(AirlinkSimTest, HelpDocumentsEveryOption) {
  ASSERT_EQ(access(kSimulator.c_str(), X_OK), 0) << "not executable";
  // rfind with position 0 tests only the start of the file. The "#!" line must be its very first
  // bytes for the system to run the file through python3.
  EXPECT_EQ(ReadFile(kSimulator).rfind("#!/usr/bin/env python3\n", 0), 0u);
  ProcessResult r = RunProcess({Python(), kSimulator, "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // The help is wrapped to the terminal's width: compare with blanks collapsed.
  std::string help;
  // A run of blanks and line ends becomes one space, and leading ones vanish: "on\n    HOST:PORT"
  // turns into "on HOST:PORT". Without this, the search for "listening on HOST:PORT" would depend
  // on where the help is wrapped.
  for (char ch : r.out)
    if (!std::isspace(static_cast<unsigned char>(ch)))
      help += ch;
    else if (!help.empty() && help.back() != ' ')
      help += ' ';
  for (const char* option :
       {"--host",       "--port",    "--status",    "--delay",   "--chunked",
        "--chunk-size", "--no-data", "--body-file", "--ts",      "--step",
        "--gap",        "--null",    "--did",       "--name",    "--data-structure-type",
        "--seed",       "--once",    "--count",     "--verbose", "listening on HOST:PORT"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace brumalog::testing
