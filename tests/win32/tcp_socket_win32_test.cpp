// The Winsock connection under the sensor request, against a scripted peer
// on this namespace's loopback: the request's bytes, the body, and each way
// an exchange fails with its message and within its time-outs.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/failure.h"
#include "platform/tcp_socket.h"
#include "sensor/http_request.h"

namespace brumalog {
namespace {

using Clock = std::chrono::steady_clock;

// What the peer does with the one connection it accepts, after reading the
// request up to its empty line.
enum class Then { kAnswer, kStaySilent, kReset };

// A listening socket on 127.0.0.1 and a free port, serving one connection
// in a thread of its own.
class Peer {
 public:
  Peer(Then then, std::string answer = "") : then_(then), answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 4);
    int size = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Peer() {
    stop_ = true;
    closesocket(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& request() const { return request_; }

 private:
  void Serve() {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    char buf[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
    }
    if (then_ == Then::kAnswer) {
      send(s, answer_.data(), static_cast<int>(answer_.size()), 0);
      shutdown(s, SD_SEND);
      while (recv(s, buf, sizeof buf, 0) > 0) {
      }
    } else if (then_ == Then::kStaySilent) {
      // Until the client gives up, or the test ends.
      while (!stop_ && recv(s, buf, sizeof buf, 0) > 0) {
      }
    } else {
      linger abort{1, 0};
      setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    }
    closesocket(s);
  }

  Then then_;
  std::string answer_;
  SOCKET listener_;
  std::uint16_t port_ = 0;
  std::string request_;
  volatile bool stop_ = false;
  std::thread thread_;
};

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
  Peer peer(Then::kAnswer, "HTTP/1.0 200 OK\r\nX: y\r\n\r\n{\"data\":1}");
  EXPECT_EQ(Exchange(peer.address(), 3000, 3000), "body: {\"data\":1}");
  EXPECT_EQ(peer.request(), "GET /v1/current_conditions HTTP/1.1\r\nHost: " + peer.address() +
                                "\r\nConnection: close\r\n\r\n");
}

TEST(TcpSocketWin32, AnAnswerLongerThanOneReceive) {
  std::string body(100000, 'x');
  Peer peer(Then::kAnswer, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body);
  EXPECT_EQ(Exchange(peer.address(), 3000, 3000), "body: " + body);
}

TEST(TcpSocketWin32, FailuresAndTheirMessages) {
  {
    Peer peer(Then::kAnswer, "HTTP/1.1 301 Moved\r\nLocation: http://x/\r\n\r\n");
    EXPECT_EQ(Exchange(peer.address(), 3000, 3000), "Unexpected response status code: 301");
  }
  {
    Peer peer(Then::kReset);
    EXPECT_EQ(Exchange(peer.address(), 3000, 3000), "Error reading data from socket");
  }
  {
    // A port nobody listens on any more: refused.
    std::uint16_t port;
    {
      Peer gone(Then::kAnswer);
      port = gone.port();
      platform::TcpSocket poke;  // lets the peer's thread end
      poke.Connect(0x7F000001, port, 1000, 1000);
    }
    auto start = Clock::now();
    EXPECT_EQ(Exchange("127.0.0.1:" + std::to_string(port), 3000, 3000),
              "Connect to 127.0.0.1:" + std::to_string(port) + " failed.");
    EXPECT_LT(SecondsSince(start), 3.5);
  }
}

TEST(TcpSocketWin32, ASilentPeerFailsAfterTheReceiveTimeOut) {
  Peer peer(Then::kStaySilent);
  auto start = Clock::now();
  EXPECT_EQ(Exchange(peer.address(), 1000, 1000), "Error reading data from socket");
  double waited = SecondsSince(start);
  EXPECT_GT(waited, 0.9);
  EXPECT_LT(waited, 3.0);
}

TEST(TcpSocketWin32, TheConnectWaitIsInWholeSeconds) {
  // A listener that never accepts, its queue filled: further attempts go
  // unanswered, and the connect waits its whole seconds.
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
  listen(listener, 0);
  int size = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
  std::uint16_t port = ntohs(at.sin_port);
  std::vector<platform::TcpSocket> fillers(2);
  for (auto& filler : fillers) filler.Connect(0x7F000001, port, 1000, 1000);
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
  closesocket(listener);
}

TEST(TcpSocketWin32, TheResolverAnswersForLocalNamesOnly) {
  EXPECT_EQ(platform::ResolveIpv4("localhost"), std::optional<std::uint32_t>(0x7F000001));
  EXPECT_EQ(platform::ResolveIpv4("no-such-sensor.invalid"), std::nullopt);
  EXPECT_EQ(platform::ResolveIpv4(std::string("local\0host", 10)), std::nullopt);
}

}  // namespace
}  // namespace brumalog
