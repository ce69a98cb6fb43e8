/*
 * Runs a TcpSocket against a scripted peer on loopback to pin down how connection endings are
 * reported: a reset gives -1 from Receive, an orderly close gives 0, and a Connect that fails
 * leaves the socket closed.
 */
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include "support/scripted_peer.h"

namespace brumalog::platform {
namespace {

using testing::Millis;
using testing::PeerScript;
using testing::ScriptedPeer;

constexpr std::uint32_t kLoopback = 0x7f000001;

// A peer that has reset the connection: the receive reports an error and a
// later send fails with a result instead of killing the process by SIGPIPE.
TEST(TcpSocketTest, SendToResetPeerFailsWithoutSignal) {
  ScriptedPeer peer(PeerScript().Reset());
  TcpSocket socket;
  ASSERT_EQ(socket.Connect(kLoopback, peer.port(), 1000, 1000), ConnectResult::kConnected);
  ASSERT_TRUE(socket.SendAll("GET / HTTP/1.1\r\n\r\n"));
  char buf[16];
  EXPECT_EQ(socket.Receive(buf, sizeof buf), -1);
  EXPECT_FALSE(socket.SendAll("more"));
  EXPECT_FALSE(socket.SendAll("and more"));
}

TEST(TcpSocketTest, ReceivesThenSeesClose) {
  ScriptedPeer peer(PeerScript().Send("hello"));
  TcpSocket socket;
  ASSERT_EQ(socket.Connect(kLoopback, peer.port(), 1000, 1000), ConnectResult::kConnected);
  ASSERT_TRUE(socket.SendAll("\r\n\r\n"));
  std::string got;
  char buf[2];
  // The 2-byte buffer spreads the five bytes of "hello" over at least three receives. The loop
  // stops on 0 and on -1 alike, so the Receive after it checks that the end was a close and that
  // asking again still gives 0.
  for (std::ptrdiff_t n; (n = socket.Receive(buf, sizeof buf)) > 0;) got.append(buf, n);
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(socket.Receive(buf, sizeof buf), 0);
}

TEST(TcpSocketTest, FailedConnectLeavesSocketClosed) {
  // With the backlog full and nothing accepted, a further connect stays pending, so the zero
  // timeout below expires instead of racing a fast loopback handshake.
  ScriptedPeer full(PeerScript(), {.accept = false, .backlog = 0});
  ASSERT_TRUE(full.FillBacklog());
  TcpSocket socket;
  EXPECT_EQ(socket.Connect(kLoopback, full.port(), 0, 1000), ConnectResult::kTimedOut);
  EXPECT_FALSE(socket.is_open());
  // One negative timeout is enough for refusal, even beside a valid 1000.
  EXPECT_EQ(socket.Connect(kLoopback, full.port(), 1000, -5), ConnectResult::kTimeoutRefused);
  EXPECT_FALSE(socket.is_open());
}

}  // namespace
}  // namespace brumalog::platform
