// The exchange against hostile and broken peers: resets, trickling, huge
// bodies, endless headers, unfinished lines, and thousands of random
// responses. Each ends with a body or one of the exchange's messages, never
// another exception, within its time-outs, in memory proportional to what
// arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/failure.h"
#include "sensor/http_failures.h"
#include "sensor/http_request.h"
#include "sensor/http_response.h"
#include "support/exchange_outcome.h"
#include "support/response_failures.h"
#include "support/scripted_peer.h"
#include "support/seconds_since.h"

namespace brumalog::sensor {
namespace {

using testing::ExchangeOutcome;
using testing::FailureOutcome;
using testing::HttpResponse;
using testing::Millis;
using testing::OkResponse;
using testing::PeerScript;
using testing::ScriptedPeer;
using testing::SecondsSince;
using Clock = std::chrono::steady_clock;

constexpr int kConnectMs = 1000;

TEST(HttpFaultsTest, ResetInTheMiddleOfTheBody) {
  const std::string big(1 << 20, 'b');
  struct Case {
    const char* name;
    PeerScript script;
    std::string outcome;
  } cases[] = {
      {"length",
       PeerScript()
           .Send(HttpResponse("200 OK", {"Content-Length: 20"}, "0123456789"))
           .Pause(Millis(50))
           .Reset(),
       FailureOutcome(SocketReadError())},
      {"until_close",
       PeerScript().Send("HTTP/1.0 200 OK\r\n\r\n0123456789").Pause(Millis(50)).Reset(),
       FailureOutcome(SocketReadError())},
      {"inside_a_chunk",
       PeerScript()
           .Send(HttpResponse("200 OK", {"Transfer-Encoding: chunked"}, "a\r\n01234"))
           .Pause(Millis(50))
           .Reset(),
       FailureOutcome(SocketReadError())},
      {"between_chunks",
       PeerScript()
           .Send(HttpResponse("200 OK", {"Transfer-Encoding: chunked"}, "2\r\nab\r\n"))
           .Pause(Millis(50))
           .Reset(),
       FailureOutcome(SocketReadError())},
      // Aborted after a megabyte of the two announced: the rest never comes.
      {"large_body_cut",
       PeerScript()
           .Send(HttpResponse("200 OK", {"Content-Length: " + std::to_string(2 * big.size())}, big))
           .Reset(),
       FailureOutcome(SocketReadError())},
      // Once the announced length is in, nothing more is read: a reset
      // after it is never seen.
      {"after_the_whole_length",
       PeerScript()
           .Send(HttpResponse("200 OK", {"Content-Length: 4"}, "abcd"))
           .Pause(Millis(100))
           .Reset(),
       "abcd"},
      {"after_the_last_chunk",
       PeerScript()
           .Send(HttpResponse("200 OK", {"Transfer-Encoding: chunked"}, "2\r\nab\r\n0\r\n"))
           .Pause(Millis(100))
           .Reset(),
       "ab"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    EXPECT_EQ(ExchangeOutcome(peer.address()), c.outcome);
  }
}

// One byte a second, each receive inside the 1.5 s time-out: the exchange
// takes as long as the peer does and gets everything.
TEST(HttpFaultsTest, TrickledBytesEachWithinTheTimeOut) {
  ScriptedPeer peer(PeerScript()
                        .Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r")
                        .Pause(Millis(1000))
                        .SendInPieces("\nabc", 1, Millis(1000)));
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ExchangeOutcome(peer.address(), kConnectMs, 1500), "abc");
  EXPECT_GE(SecondsSince(start), 3.9);
}

// Peak resident memory of this process, in bytes; the peak is first brought
// down to the current size.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    reset_ = static_cast<bool>(clear);
    start_ = Peak();
  }
  bool reset() const { return reset_; }
  long long Growth() const { return Peak() - start_; }

 private:
  static long long Peak() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
    return -1;
  }
  bool reset_ = false;
  long long start_ = 0;
};

TEST(HttpFaultsTest, FiftyMegabyteBodyArrivesWholeInProportionateMemory) {
  const std::size_t size = 50u << 20;
  std::string body(size, '\0');
  // No two nearby blocks alike, so a lost, doubled or misplaced block shows.
  std::uint32_t x = 12345;
  for (char& c : body) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"},
      {"until_close", "HTTP/1.0 200 OK\r\n\r\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got;
    long long growth = 0;
    {
      ScriptedPeer peer(PeerScript().Send(c.head + body));
      PeakMemory memory;
      ASSERT_TRUE(memory.reset()) << "cannot reset the peak of resident memory";
      got = RequestCurrentConditions(peer.address(), kConnectMs, 5000);
      growth = memory.Growth();
    }
    std::printf("%s: %zu bytes received, peak resident memory grew by %lld bytes\n", c.name, size,
                growth);
    ASSERT_EQ(got->size(), size);
    EXPECT_TRUE(*got == body);
    // The body itself is resident; no more than two further copies of it are.
    EXPECT_GE(growth, static_cast<long long>(size) * 9 / 10);
    EXPECT_LE(growth, static_cast<long long>(size) * 3);
  }
}

TEST(HttpFaultsTest, TenThousandHeaderLines) {
  std::vector<std::string> filler;
  for (int i = 0; i < 10000; ++i) filler.push_back("X-Filler-" + std::to_string(i) + ": value");
  auto with = [&](std::string last) {
    std::vector<std::string> headers = filler;
    headers.push_back(std::move(last));
    return headers;
  };
  const std::string long_line = "X-Long: " + std::string(1 << 20, 'L');
  struct Case {
    const char* name;
    std::string response;
    std::string body;
  } cases[] = {
      {"length_last", HttpResponse("200 OK", with("Content-Length: 3"), "abc"), "abc"},
      {"chunked_last",
       HttpResponse("200 OK", with("Transfer-Encoding: chunked"), "3\r\nabc\r\n0\r\n\r\n"), "abc"},
      {"until_close", HttpResponse("200 OK", filler, "body"), "body"},
      {"one_line_of_a_megabyte", HttpResponse("200 OK", {long_line, "Content-Length: 2"}, "ok"),
       "ok"},
      {"unfinished_after_them", HttpResponse("200 OK", filler, "").substr(0, 150000), ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In whole blocks over a socket, then in small pieces from text.
    ScriptedPeer peer(PeerScript().Send(c.response));
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ExchangeOutcome(peer.address()), c.body);
    EXPECT_LT(SecondsSince(start), 5);
    TextSource source(c.response, 13);
    EXPECT_EQ(ReadResponseBody(source), c.body);
  }
}

// A status line not ended by CR LF before the peer closes is no status line:
// an empty body and no failure, whatever it says. Cut by a reset instead, the
// receive fails.
TEST(HttpFaultsTest, StatusLineWithoutCrLfBeforeClose) {
  struct Case {
    const char* response;
    bool reset;
    std::string outcome;
  } cases[] = {
      {"HTTP/1.1 200 OK", false, ""},
      {"HTTP/1.1 200 OK\r", false, ""},
      {"HTTP/1.1 200 OK\n\nbody", false, ""},
      {"HTTP/1.1 404 Not Found", false, ""},
      {"SSH-2.0-OpenSSH", false, ""},
      {"HTTP/1.1 200 OK", true, FailureOutcome(SocketReadError())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    PeerScript script = PeerScript().SendInPieces(c.response, 4, Millis(1));
    if (c.reset) script.Pause(Millis(50)).Reset();
    ScriptedPeer peer(script);
    EXPECT_EQ(ExchangeOutcome(peer.address()), c.outcome);
  }
}

// ---- Random responses ----

// What a random response should give: an exact body or failure, or only a
// body that begins the intended one (a response cut short), or anything the
// reader may give (garbage inside).
struct Expectation {
  enum Kind { kExact, kBodyPrefix, kAny } kind = kExact;
  std::string outcome;  // body, or "failure: " + message
};

struct RandomResponse {
  std::string bytes;
  Expectation expect;
  const char* mutation = "none";
};

std::string RandomBytes(std::mt19937& rng, std::size_t n, bool printable) {
  std::string text(n, '\0');
  for (char& c : text) c = static_cast<char>(printable ? 32 + rng() % 95 : rng() % 256);
  return text;
}

std::size_t Uniform(std::mt19937& rng, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(rng);
}

std::string Hex(std::size_t n, bool upper, int zeros) {
  char buf[32];
  std::snprintf(buf, sizeof buf, upper ? "%zX" : "%zx", n);
  return std::string(zeros, '0') + buf;
}

// A valid response made at random (status, filler headers, framing, body of
// any bytes, chunk sizes), then most often broken at random: cut short,
// garbage inserted or written over, a long line inserted, a chunk size line
// replaced, a framing header added.
RandomResponse Generate(std::uint32_t seed) {
  std::mt19937 rng(seed);
  RandomResponse r;
  static const int kCodes[] = {200, 200, 200, 200, 200, 200, 301, 404, 500, 100, 0, -7};
  int code = kCodes[rng() % std::size(kCodes)];
  std::string status = (rng() % 4 == 0 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(code) +
                       (rng() % 3 == 0 ? "" : " Reason");
  std::size_t body_size = rng() % 10 == 0 ? Uniform(rng, 4096, 30000) : Uniform(rng, 0, 3000);
  std::string body = RandomBytes(rng, body_size, rng() % 2 == 0);

  std::vector<std::string> headers;
  for (std::size_t i = Uniform(rng, 0, 12); i > 0; --i)
    headers.push_back("X-R" + std::to_string(i) + ": " +
                      RandomBytes(rng, rng() % 20 == 0 ? 6000 : rng() % 60, true));
  enum { kLength, kChunked, kUntilClose } framing = static_cast<decltype(framing)>(rng() % 3);
  std::string encoded = body;
  if (framing == kLength) {
    headers.insert(headers.begin() + rng() % (headers.size() + 1),
                   "Content-Length: " + std::to_string(body.size()));
  } else if (framing == kChunked) {
    headers.insert(headers.begin() + rng() % (headers.size() + 1),
                   rng() % 2 ? "Transfer-Encoding: chunked" : "transfer-encoding:  CHUNKED ");
    encoded.clear();
    for (std::size_t at = 0; at < body.size();) {
      std::size_t n = std::min(body.size() - at, Uniform(rng, 1, rng() % 4 ? 300 : 5000));
      encoded += Hex(n, rng() % 2, rng() % 5 == 0 ? 2 : 0);
      if (rng() % 4 == 0) encoded += ";ext=" + RandomBytes(rng, rng() % 10, true);
      encoded += "\r\n" + body.substr(at, n) + "\r\n";
      at += n;
    }
    encoded += "0\r\n\r\n";
  }
  std::string head = status + "\r\n";
  std::size_t status_end = head.size();
  for (const std::string& h : headers) head += h + "\r\n";
  head += "\r\n";
  r.bytes = head + encoded;

  if (code == 200) {
    r.expect = {Expectation::kExact, body};
  } else if (code <= 0) {
    r.expect = {Expectation::kExact, ""};
  } else {
    r.expect = {Expectation::kExact, FailureOutcome(UnexpectedStatusCode(code))};
  }

  switch (rng() % 8) {
    case 0:
    case 1:
      break;
    case 2: {
      r.mutation = "cut";
      std::size_t at = Uniform(rng, 0, r.bytes.size());
      r.bytes.resize(at);
      if (at < status_end || (code <= 0 && at >= status_end)) {
        r.expect = {Expectation::kExact, ""};
      } else if (code != 200) {
        // The status line is whole: the status fails at once.
      } else if (at < head.size()) {
        r.expect = {Expectation::kExact, ""};
      } else if (framing == kChunked) {
        r.expect = {Expectation::kBodyPrefix, body};
      } else {
        r.expect = {Expectation::kExact, r.bytes.substr(head.size())};
      }
      break;
    }
    case 3:
      r.mutation = "garbage_inserted";
      r.bytes.insert(Uniform(rng, 0, r.bytes.size()), RandomBytes(rng, Uniform(rng, 1, 64), false));
      r.expect = {Expectation::kAny, {}};
      break;
    case 4: {
      r.mutation = "garbage_written_over";
      for (std::size_t i = Uniform(rng, 1, 8); i > 0 && !r.bytes.empty(); --i)
        r.bytes[rng() % r.bytes.size()] = static_cast<char>(rng() % 256);
      r.expect = {Expectation::kAny, {}};
      break;
    }
    case 5: {
      r.mutation = "long_line";
      std::size_t at = r.bytes.find("\r\n", rng() % (r.bytes.size() + 1));
      if (at == std::string::npos) at = r.bytes.size();
      r.bytes.insert(at, RandomBytes(rng, Uniform(rng, 5000, 70000), true));
      r.expect = {Expectation::kAny, {}};
      break;
    }
    case 6: {
      r.mutation = "chunk_size_line";
      static const char* kSizes[] = {"FFFFFFFF", "0FFFFFFF",         "10000000", "g",           "",
                                     "-1",       "7fffffffffffffff", "1;",       "000000000001"};
      std::size_t at = r.bytes.find("\r\n\r\n");
      at = at == std::string::npos ? r.bytes.size() : at + 4;
      r.bytes.insert(at, std::string(kSizes[rng() % std::size(kSizes)]) + "\r\n");
      r.expect = {Expectation::kAny, {}};
      break;
    }
    case 7: {
      r.mutation = "framing_header";
      static const char* kHeaders[] = {"Content-Length: -5",
                                       "Content-Length: 99999999999999999999",
                                       "Content-Length: 9223372036854775807",
                                       "Content-Length: 1",
                                       "Transfer-Encoding: chunked",
                                       "Transfer-Encoding: identity"};
      r.bytes.insert(status_end, std::string(kHeaders[rng() % std::size(kHeaders)]) + "\r\n");
      r.expect = {Expectation::kAny, {}};
      break;
    }
  }
  return r;
}

const std::string_view kFailure = "failure: ";  // as FailureOutcome begins

bool IsFailure(std::string_view outcome) { return outcome.starts_with(kFailure); }

// One of the messages a response can give (the others need a socket or the
// resolver).
bool IsResponseFailure(std::string_view outcome) {
  return IsFailure(outcome) && testing::IsResponseFailureMessage(outcome.substr(kFailure.size()));
}

// The oracle below takes the messages' forms from their makers: it must know
// each message a response can end with, and nothing else.
TEST(HttpFaultsTest, TheOracleKnowsTheResponseMessagesOnly) {
  const struct {
    std::string message;
    bool from_a_response;
  } cases[] = {
      {ChunkLineEndMissing().message(), true},
      {InvalidProtocolVersion("ICY").message(), true},
      {InvalidProtocolVersion("").message(), true},
      {InvalidStatusCode("2OO").message(), true},
      {InvalidStatusCode("").message(), true},
      {UnexpectedStatusCode(404).message(), true},
      {UnexpectedStatusCode(-7).message(), true},
      {ChunkTooBig(kMaxChunkSize + 1).message(), true},
      {ChunkTooBig(4294967295).message(), true},
      {UnexpectedStatusCode(200).message(), false},
      {ChunkTooBig(kMaxChunkSize).message(), false},
      {ChunkTooBig(999999999999).message(), false},
      {InvalidProtocolVersion("A B").message(), false},
      {InvalidProtocolVersion("http/1.1").message(), false},
      {InvalidStatusCode("2 OO").message(), false},
      {ChunkLineEndMissing().message() + ".", false},
      {"x" + InvalidStatusCode("200").message(), false},
      {SocketReadError().message(), false},
      {ConnectFailed("127.0.0.1:80").message(), false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing::IsResponseFailureMessage(c.message), c.from_a_response) << c.message;
}

// Checks one outcome against what the response should give.
::testing::AssertionResult Meets(const std::string& outcome, const RandomResponse& r) {
  if (IsFailure(outcome) && !IsResponseFailure(outcome))
    return ::testing::AssertionFailure() << "not one of the messages: " << outcome;
  if (!IsFailure(outcome) && outcome.size() > r.bytes.size())
    return ::testing::AssertionFailure() << "body longer than the response";
  switch (r.expect.kind) {
    case Expectation::kExact:
      if (outcome != r.expect.outcome)
        return ::testing::AssertionFailure() << "got " << outcome.substr(0, 200) << "\nwanted "
                                             << r.expect.outcome.substr(0, 200);
      break;
    case Expectation::kBodyPrefix:
      if (IsFailure(outcome) || !r.expect.outcome.starts_with(outcome))
        return ::testing::AssertionFailure()
               << "not a beginning of the body: " << outcome.substr(0, 200);
      break;
    case Expectation::kAny:
      break;
  }
  return ::testing::AssertionSuccess();
}

// Two readings of the same bytes agree: the same failure, or bodies of which
// one begins the other (bytes beyond a length count as far as they came with
// the block that held its end).
::testing::AssertionResult Agree(const std::string& a, const std::string& b) {
  bool same = a == b;
  if (!same && !IsFailure(a) && !IsFailure(b))
    same = a.size() < b.size() ? b.starts_with(a) : a.starts_with(b);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.substr(0, 200) << "\nversus\n" << b.substr(0, 200);
}

// Hands out a text in pieces of random sizes.
class RandomPieces : public ByteSource {
 public:
  RandomPieces(std::string_view text, std::uint32_t seed) : text_(text), rng_(seed) {}
  std::size_t Read(char* buf, std::size_t n) override {
    std::size_t count = std::min({n, text_.size(), Uniform(rng_, 1, rng_() % 4 ? 16 : 4096)});
    text_.copy(buf, count);
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
  std::mt19937 rng_;
};

std::string ReadOutcome(ByteSource& source) {
  try {
    return ReadResponseBody(source);
  } catch (const HttpFailure& failure) {
    return FailureOutcome(failure);
  }
}

constexpr std::uint32_t kSeed = 20240611;

TEST(HttpFaultsTest, RandomResponsesFromText) {
  const std::uint32_t count = 5000;
  std::map<std::string, int> mutations;
  int failures = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    RandomResponse r = Generate(kSeed + i);
    SCOPED_TRACE("case " + std::to_string(i) + " (" + r.mutation + ")");
    ++mutations[r.mutation];
    TextSource whole(r.bytes);
    std::string outcome = ReadOutcome(whole);
    failures += IsFailure(outcome);
    ASSERT_TRUE(Meets(outcome, r));
    RandomPieces pieces(r.bytes, i);
    ASSERT_TRUE(Agree(ReadOutcome(pieces), outcome));
  }
  std::printf("%u random responses from text, %d ended in a failure; mutations:", count, failures);
  for (const auto& [name, n] : mutations) std::printf(" %s %d", name.c_str(), n);
  std::printf("\n");
}

TEST(HttpFaultsTest, RandomResponsesOverSockets) {
  const std::uint32_t count = 300;
  const std::uint32_t first = kSeed + 1000000;
  std::vector<PeerScript> scripts;
  std::mt19937 rng(kSeed);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string bytes = Generate(first + i).bytes;
    // Tiny pieces only for small responses, to keep each exchange short.
    std::size_t piece =
        rng() % 3 == 0 && bytes.size() < 8000 ? Uniform(rng, 1, 16) : Uniform(rng, 100, 5000);
    scripts.push_back(PeerScript().SendInPieces(std::move(bytes), piece, Millis(0)));
  }
  ScriptedPeer peer(std::move(scripts));
  double slowest = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    RandomResponse r = Generate(first + i);
    SCOPED_TRACE("case " + std::to_string(i) + " (" + r.mutation + ")");
    Clock::time_point start = Clock::now();
    std::string outcome = ExchangeOutcome(peer.address(), kConnectMs, 2000);
    double seconds = SecondsSince(start);
    slowest = std::max(slowest, seconds);
    // The peer always closes at the end: no receive may wait for its time-out.
    ASSERT_LT(seconds, 1.5);
    ASSERT_TRUE(Meets(outcome, r));
    TextSource whole(r.bytes);
    ASSERT_TRUE(Agree(outcome, ReadOutcome(whole)));
  }
  EXPECT_EQ(peer.connections(), count);
  std::printf("%u random responses over sockets, slowest %.3f s\n", count, slowest);
}

}  // namespace
}  // namespace brumalog::sensor
