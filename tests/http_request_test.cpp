// The exchange over real loopback sockets, against the scripted peer.
#include "sensor/http_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "base/failure.h"
#include "support/exchange_outcome.h"
#include "support/scripted_peer.h"
#include "support/seconds_since.h"

namespace brumalog::sensor {
namespace {

using testing::ExchangeOutcome;
using testing::HttpResponse;
using testing::Millis;
using testing::OkResponse;
using testing::PeerScript;
using testing::ScriptedPeer;
using testing::SecondsSince;
using Clock = std::chrono::steady_clock;

// Short time-outs: the exchange takes them as parameters.
constexpr int kConnectMs = 1000;

// Pins the two pairs of time-outs in milliseconds. The exchanges below pass shorter values of
// their own, so only these lines notice a changed constant.
TEST(RequestCurrentConditionsTest, CallersTimeOuts) {
  EXPECT_EQ(kProbeConnectTimeoutMs, 3000);
  EXPECT_EQ(kProbeIoTimeoutMs, 3000);
  EXPECT_EQ(kRecordingConnectTimeoutMs, 5000);
  EXPECT_EQ(kRecordingIoTimeoutMs, 5000);
}

TEST(RequestCurrentConditionsTest, SendsExactRequestOnce) {
  ScriptedPeer peer(PeerScript().Send(OkResponse("{}")));
  std::string host = "127.0.0.1:" + std::to_string(peer.port());
  EXPECT_EQ(ExchangeOutcome(host), "{}");
  // The part before the @ leaves the address and comes back as the Authorization line: "me:pw" in
  // Base64 is "bWU6cHc=". The Host line expected below carries host and port without it.
  EXPECT_EQ(ExchangeOutcome("me:pw@" + host), "{}");
  std::vector<std::string> requests = peer.requests();
  // Stops the test here on a wrong count, since the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  // The whole request is compared as one string, so header order, spacing and the closing empty
  // line all count.
  EXPECT_EQ(requests[0], "GET /v1/current_conditions HTTP/1.1\r\nHost: " + host +
                             "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[1],
            "GET /v1/current_conditions HTTP/1.1\r\nAuthorization: Basic bWU6cHc=\r\nHost: " +
                host + "\r\nConnection: close\r\n\r\n");
}

// One scripted answer and what the exchange must make of it: the body as it stands, or "failure: "
// followed by the message.
struct BodyCase {
  const char* name;
  PeerScript script;
  std::string outcome;
};

TEST(RequestCurrentConditionsTest, BodiesAndFailures) {
  std::string big(20000, 'x');
  // Puts a varying letter at every 97th place among the x's, such as 'a' at 0, 't' at 97 (97 % 26
  // = 19) and 'm' at 194. A run of identical bytes would hide blocks that arrive swapped.
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  const std::string chunked = HttpResponse("200 OK", {"Transfer-Encoding: chunked"},
                                           "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n");
  // How the peer ends decides the outcome. An orderly close before the announced length or chunk
  // is complete yields the bytes received so far, while a reset is a read failure even after part
  // of the body. The invalid protocol is reported in upper case, though the peer sends it in mixed
  // case.
  BodyCase cases[] = {
      {"http10_until_close",
       PeerScript().SendInPieces("HTTP/1.0 200 OK\r\n\r\n{\"a\":1}", 3, Millis(1)), "{\"a\":1}"},
      {"length_longer_than_sent",
       PeerScript().Send(HttpResponse("200 OK", {"Content-Length: 10"}, "123456")), "123456"},
      {"chunked_with_extension_byte_by_byte", PeerScript().SendInPieces(chunked, 1, Millis(0)),
       "Wikipedia"},
      {"chunked_cut_short",
       PeerScript().Send(HttpResponse("200 OK", {"Transfer-Encoding: chunked"}, "9\r\nabc")),
       "abc"},
      {"closes_at_once", PeerScript(), ""},
      {"many_blocks", PeerScript().SendInPieces(OkResponse(big), 3000, Millis(1)), big},
      {"status_301",
       PeerScript().Send(HttpResponse("301 Moved", {"Location: http://127.0.0.1/"}, "")),
       "failure: Unexpected response status code: 301"},
      {"status_404", PeerScript().Send(HttpResponse("404 Not Found", {"Content-Length: 0"}, "")),
       "failure: Unexpected response status code: 404"},
      {"invalid_protocol", PeerScript().Send("SSH-2.0-OpenSSH\r\n"),
       "failure: Invalid protocol version in response: \"SSH-2.0-OPENSSH\""},
      {"reset_after_headers",
       PeerScript()
           .Send(HttpResponse("200 OK", {"Content-Length: 100"}, "abc"))
           .Pause(Millis(50))
           .Reset(),
       "failure: Error reading data from socket"},
      {"reset_at_once", PeerScript().Reset(), "failure: Error reading data from socket"},
  };
  for (BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case, so the connection count below starts from zero.
    ScriptedPeer peer(c.script);
    EXPECT_EQ(ExchangeOutcome(peer.address()), c.outcome);
    // No second request, not even after a redirect.
    EXPECT_EQ(peer.connections(), 1u);
  }
}

// A peer that accepts and never answers, before or inside the response:
// each single receive gives up after the I/O time-out, not later.
TEST(RequestCurrentConditionsTest, SilentPeerFailsAfterIoTimeOut) {
  // Ten seconds of silence far outlast the 500 ms time-out used below, so the exchange must end by
  // its own time-out and not by the peer's close.
  const PeerScript scripts[] = {
      PeerScript().StaySilent(Millis(10000)),
      PeerScript()
          .Send(HttpResponse("200 OK", {"Content-Length: 100"}, "abc"))
          .StaySilent(Millis(10000)),
  };
  for (const PeerScript& script : scripts) {
    ScriptedPeer peer(script);
    Clock::time_point start = Clock::now();
    // A reset gives this same message, so only the elapsed time shows that the time-out ended the
    // receive.
    EXPECT_EQ(ExchangeOutcome(peer.address(), kConnectMs, 500),
              "failure: Error reading data from socket");
    double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.45);
    EXPECT_LT(seconds, 1.5);
  }
}

// A peer sending slowly but steadily is not cut off: the time-out bounds
// each receive, not the exchange.
TEST(RequestCurrentConditionsTest, SlowPeerWithinIoTimeOutIsRead) {
  // Each 150 ms gap fits within the 400 ms time-out, while three gaps together already exceed it.
  ScriptedPeer peer(PeerScript().SendInPieces(OkResponse("0123456789"), 20, Millis(150)));
  EXPECT_EQ(ExchangeOutcome(peer.address(), kConnectMs, 400), "0123456789");
}

// The caller's work for the wait runs once the request is on its way (the
// peer can read it while the work holds the client) and before the answer is
// read; its failure ends the exchange.
TEST(RequestCurrentConditionsTest, WorkWhileAnsweredRunsAfterTheRequestIsSent) {
  ScriptedPeer peer(PeerScript().Send(OkResponse("{\"a\":1}")));
  int runs = 0;
  bool request_seen = false;
  const std::string body = RequestCurrentConditions(peer.address(), kConnectMs, 1000, [&] {
    ++runs;
    const Clock::time_point start = Clock::now();
    while (peer.requests().empty() && SecondsSince(start) < 2) usleep(1000);
    request_seen = !peer.requests().empty();
  });
  EXPECT_EQ(body, "{\"a\":1}");
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(request_seen);

  ScriptedPeer other(PeerScript().Send(OkResponse("{}")));
  EXPECT_THROW(RequestCurrentConditions(other.address(), kConnectMs, 1000,
                                        [] { throw std::runtime_error("work failed"); }),
               std::runtime_error);
}

// Gets a loopback port from the kernel and releases it again, so that a connection to it is
// refused.
std::uint16_t UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, which makes the kernel choose a free one. getsockname
  // must then read it back, because bind does not write it into the structure.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);  // nothing listens there now
  return ntohs(address.sin_port);
}

TEST(RequestCurrentConditionsTest, RefusedConnection) {
  std::string address = "127.0.0.1:" + std::to_string(UnusedPort());
  EXPECT_EQ(ExchangeOutcome(address), "failure: Connect to " + address + " failed.");
  // No connection, no request: the work for the wait does not run.
  bool ran = false;
  EXPECT_THROW(RequestCurrentConditions(address, kConnectMs, 1000, [&] { ran = true; }),
               HttpFailure);
  EXPECT_FALSE(ran);
}

// Attempts at a listener whose backlog is full go unanswered. The wait is
// counted in whole seconds: 1999 ms waits one second, 999 ms not at all.
TEST(RequestCurrentConditionsTest, ConnectTimeOutInWholeSeconds) {
  ScriptedPeer peer(PeerScript(), {.accept = false, .backlog = 0});
  // Must come before the exchanges: while the queue has room, the kernel completes connections
  // even though the peer never accepts, and no time-out would occur.
  ASSERT_TRUE(peer.FillBacklog());
  struct Case {
    int connect_ms;
    // The upper limits prove the rounding down: 1999 ms must end before 1.6 s, so it is not taken
    // as two seconds, and 999 ms becomes zero and must fail within 0.3 s.
    double min_seconds, max_seconds;
  } cases[] = {{1000, 0.95, 1.6}, {1999, 0.95, 1.6}, {999, 0, 0.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect_ms);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ExchangeOutcome(peer.address(), c.connect_ms),
              "failure: Connection to " + peer.address() + " timed out.");
    double seconds = SecondsSince(start);
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LT(seconds, c.max_seconds);
  }
}

TEST(RequestCurrentConditionsTest, RefusedIoTimeOut) {
  ScriptedPeer peer(PeerScript().Send(OkResponse("{}")));
  EXPECT_EQ(ExchangeOutcome(peer.address(), kConnectMs, -1),
            "failure: Failed to set IO Timeout to -1");
  // The bad time-out has to be refused before the peer sees any connection.
  EXPECT_EQ(peer.connections(), 0u);
}

}  // namespace
}  // namespace brumalog::sensor
