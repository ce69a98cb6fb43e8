// The Winsock connection under the sensor request, against a scripted peer
// on this namespace's loopback: the request's bytes, the body, and each way
// an exchange fails with its message and within its time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/failure.h"
#include "platform/tcp_socket.h"
#include "sensor/http_request.h"
#include "support/scripted_peer.h"

namespace brumalog {
namespace {

using testing::Millis;
using testing::PeerOptions;
using testing::PeerScript;
using testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// The message of the request's failure, or "body: " + the body.
std::string Exchange(const std::string& address, int connect_ms, int io_ms) {
  try {
    return "body: " + sensor::RequestCurrentConditions(address, connect_ms, io_ms);
  } catch (const HttpFailure& f) {
    return f.message();
  }
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(TcpSocketWin32, SendsTheRequestAndReadsTheBody) {
  ScriptedPeer peer(PeerScript().Send("HTTP/1.0 200 OK\r\nX: y\r\n\r\n{\"data\":1}"));
  EXPECT_EQ(Exchange(peer.address(), 3000, 3000), "body: {\"data\":1}");
  EXPECT_EQ(peer.requests().at(0), "GET /v1/current_conditions HTTP/1.1\r\nHost: " +
                                       peer.address() + "\r\nConnection: close\r\n\r\n");
}

TEST(TcpSocketWin32, AnAnswerLongerThanOneReceive) {
  std::string body(100000, 'x');
  ScriptedPeer peer(PeerScript().Send(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(Exchange(peer.address(), 3000, 3000), "body: " + body);
}

TEST(TcpSocketWin32, FailuresAndTheirMessages) {
  {
    ScriptedPeer peer(PeerScript().Send("HTTP/1.1 301 Moved\r\nLocation: http://x/\r\n\r\n"));
    EXPECT_EQ(Exchange(peer.address(), 3000, 3000), "Unexpected response status code: 301");
  }
  {
    ScriptedPeer peer(PeerScript().Reset());
    EXPECT_EQ(Exchange(peer.address(), 3000, 3000), "Error reading data from socket");
  }
  {
    // A port nobody listens on any more: refused.
    std::uint16_t port = ScriptedPeer(PeerScript()).port();
    auto start = Clock::now();
    EXPECT_EQ(Exchange("127.0.0.1:" + std::to_string(port), 3000, 3000),
              "Connect to 127.0.0.1:" + std::to_string(port) + " failed.");
    EXPECT_LT(SecondsSince(start), 3.5);
  }
}

TEST(TcpSocketWin32, ASilentPeerFailsAfterTheReceiveTimeOut) {
  ScriptedPeer peer(PeerScript().StaySilent(Millis(10000)));
  auto start = Clock::now();
  EXPECT_EQ(Exchange(peer.address(), 1000, 1000), "Error reading data from socket");
  double waited = SecondsSince(start);
  EXPECT_GT(waited, 0.9);
  EXPECT_LT(waited, 3.0);
}

TEST(TcpSocketWin32, TheConnectWaitIsInWholeSeconds) {
  // A listener that never accepts, its queue filled: further attempts go
  // unanswered, and the connect waits its whole seconds.
  PeerOptions options;
  options.accept = false;
  options.backlog = 0;
  ScriptedPeer peer(PeerScript(), options);
  ASSERT_TRUE(peer.FillBacklog());
  std::uint16_t port = peer.port();
  struct Case {
    int connect_ms;
    double least, most;
  };
  for (const Case& c : {Case{1999, 0.9, 1.9}, Case{999, 0.0, 0.5}}) {
    platform::TcpSocket socket;
    auto start = Clock::now();
    EXPECT_EQ(socket.Connect(0x7F000001, port, c.connect_ms, 1000),
              platform::ConnectResult::kTimedOut)
        << c.connect_ms;
    double waited = SecondsSince(start);
    EXPECT_GE(waited, c.least) << c.connect_ms;
    EXPECT_LE(waited, c.most) << c.connect_ms;
    EXPECT_FALSE(socket.is_open());
  }
}

TEST(TcpSocketWin32, TheResolverAnswersForLocalNamesOnly) {
  EXPECT_EQ(platform::ResolveIpv4("localhost"), std::optional<std::uint32_t>(0x7F000001));
  EXPECT_EQ(platform::ResolveIpv4("no-such-sensor.invalid"), std::nullopt);
  EXPECT_EQ(platform::ResolveIpv4(std::string("local\0host", 10)), std::nullopt);
  // Windows' own getaddrinfo() gives the machine's addresses for it.
  EXPECT_EQ(platform::ResolveIpv4(""), std::nullopt);
}

}  // namespace
}  // namespace brumalog
