// The probe over the real exchange, against scripted peers on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "sensor/probe.h"
#include "support/scripted_peer.h"

namespace brumalog::sensor {
namespace {

using testing::Millis;
using testing::OkResponse;
using testing::PeerScript;
using testing::ScriptedPeer;

// The answer true hangs on data_structure_type being 6; ts and lsid do not decide it.
const char* kSensor =
    "{\"data\":{\"ts\":1705320000,\"conditions\":[{\"lsid\":1,\"data_structure_type\":6}]}}";

TEST(ProbeRequest, ASensorAnswersTrueToTheAddressAsTyped) {
  ScriptedPeer peer(PeerScript().Send(OkResponse(kSensor)));
  EXPECT_TRUE(TEST_IP(peer.address()));
  // Asserted rather than expected: with no request recorded, the index on the next line would read
  // past the end.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], "GET /v1/current_conditions HTTP/1.1\r\nHost: " + peer.address() +
                                    "\r\nConnection: close\r\n\r\n");
}

TEST(ProbeRequest, AnythingElseAnswersFalse) {
  // Valid JSON whose record lacks data_structure_type, so false comes from the content and not
  // from a failed parse.
  ScriptedPeer other(PeerScript().Send(OkResponse("{\"data\":{\"conditions\":[{\"x\":1}]}}")));
  EXPECT_FALSE(TEST_IP(other.address()));
  ScriptedPeer html(PeerScript().Send(OkResponse("<html></html>")));
  EXPECT_FALSE(TEST_IP(html.address()));
  ScriptedPeer reset(PeerScript().Reset());
  EXPECT_FALSE(TEST_IP(reset.address()));
  EXPECT_FALSE(TEST_IP("127.0.0.1:1"));  // refused
}

TEST(ProbeRequest, ASilentPeerAnswersFalseAfterTheProbesTimeOut) {
  // Silent well past the upper bound below, so a probe that waited for the peer to finish would
  // fail here.
  ScriptedPeer silent(PeerScript().StaySilent(Millis(10000)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TEST_IP(silent.address()));
  auto waited = std::chrono::steady_clock::now() - start;
  // The 3000 ms time-out must fall between these bounds, 100 ms above the lower and 1500 ms below
  // the upper.
  EXPECT_GE(waited, Millis(2900));
  EXPECT_LT(waited, Millis(4500));
}

}  // namespace
}  // namespace brumalog::sensor
