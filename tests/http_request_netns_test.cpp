// The exchange on port 80 and through the name resolver. Runs only inside the
// private network namespace of tests/netns: there lo is the only interface,
// so a name the hosts file does not know fails without a packet leaving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "base/failure.h"
#include "sensor/http_request.h"
#include "support/exchange_outcome.h"
#include "support/process.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

namespace brumalog::sensor {
namespace {

using testing::ExchangeOutcome;
using testing::Millis;
using testing::OkResponse;
using testing::PeerScript;
using testing::ScriptedPeer;

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* inside = std::getenv("BRUMALOG_IN_NETNS");
    ASSERT_TRUE(inside && std::string_view(inside) == "1")
        << "run through tests/netns: this test asks the resolver";
  }
};

// The probe's address names no port and goes to port 80 with a bare Host
// line; the recording run's address + ":80" names it in the Host line.
TEST_F(NetnsTest, PortEightyWithAndWithoutPortInAddress) {
  ScriptedPeer peer(PeerScript().Send(OkResponse("{\"data\":{}}")), {.port = 80});
  EXPECT_EQ(ExchangeOutcome("127.0.0.1"), "{\"data\":{}}");
  EXPECT_EQ(ExchangeOutcome("127.0.0.1:80"), "{\"data\":{}}");
  std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            "GET /v1/current_conditions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(
      requests[1],
      "GET /v1/current_conditions HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: close\r\n\r\n");
}

// A sensor at a LAN address, as the later end-to-end tests place it.
TEST_F(NetnsTest, PeerOnAddedAddress) {
  testing::ProcessResult added = testing::RunProcess(
      {"/bin/sh", "-c", "PATH=$PATH:/usr/sbin:/sbin ip addr replace 192.168.1.20/32 dev lo"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  ScriptedPeer peer(PeerScript().Send(OkResponse("ok")), {.host = "192.168.1.20", .port = 80});
  EXPECT_EQ(ExchangeOutcome("192.168.1.20"), "ok");
  EXPECT_EQ(ExchangeOutcome("192.168.1.20:80"), "ok");
  EXPECT_EQ(
      peer.requests().at(0),
      "GET /v1/current_conditions HTTP/1.1\r\nHost: 192.168.1.20\r\nConnection: close\r\n\r\n");
}

TEST_F(NetnsTest, ConnectTimeOutNamesPortEighty) {
  ScriptedPeer peer(PeerScript(), {.port = 80, .accept = false, .backlog = 0});
  ASSERT_TRUE(peer.FillBacklog());
  EXPECT_EQ(ExchangeOutcome("127.0.0.1"), "failure: Connection to 127.0.0.1:80 timed out.");
  EXPECT_EQ(ExchangeOutcome("127.0.0.1:80"), "failure: Connection to 127.0.0.1:80 timed out.");
}

TEST_F(NetnsTest, RefusedOnPortEighty) {
  EXPECT_EQ(ExchangeOutcome("127.0.0.1"), "failure: Connect to 127.0.0.1:80 failed.");
}

// Hosts that are no IPv4 literal go to the resolver, which knows none of
// them here. In the recording run an address with its own port becomes the
// host "A:81", itself a name.
TEST_F(NetnsTest, ResolverFailures) {
  const std::string name = "brumalog-sensor.invalid";
  ASSERT_EQ(testing::ReadFile("/etc/hosts").find(name), std::string::npos);
  struct Case {
    const char* address;
    const char* outcome;
  } cases[] = {
      {"brumalog-sensor.invalid",
       "failure: Host name resolution for \"brumalog-sensor.invalid\" failed."},
      {"brumalog-sensor.invalid:80",
       "failure: Host name resolution for \"brumalog-sensor.invalid\" failed."},
      {"127.0.0.1:81:80", "failure: Host name resolution for \"127.0.0.1:81\" failed."},
      {"", "failure: Host name resolution for \"\" failed."},
      {":80", "failure: Host name resolution for \"\" failed."},
  };
  for (const Case& c : cases) EXPECT_EQ(ExchangeOutcome(c.address), c.outcome) << c.address;
}

// The probe's form of "A:81" connects to port 81 of A.
TEST_F(NetnsTest, AddressWithOwnPortInProbe) {
  ScriptedPeer peer(PeerScript().Send(OkResponse("81")), {.port = 81});
  EXPECT_EQ(ExchangeOutcome("127.0.0.1:81"), "81");
  EXPECT_EQ(
      peer.requests().at(0),
      "GET /v1/current_conditions HTTP/1.1\r\nHost: 127.0.0.1:81\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace brumalog::sensor
