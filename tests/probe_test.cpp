/*
 * Checks the probe without a network, by handing TEST_IP a fetcher that returns a made-up body,
 * records its arguments or throws. A table of bodies goes both straight through AnswersLikeSensor
 * and through TEST_IP, so the two must agree on every row. The other tests pin what surrounds that
 * verdict: the address and time-outs handed to the fetcher, the answer false when fetching fails,
 * and silence on both output streams.
 */
#include "sensor/probe.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "base/failure.h"

namespace brumalog::sensor {
namespace {

// The record is pasted in unchecked: an empty string gives an empty conditions list, and broken
// text breaks the whole document, which the syntax rows rely on.
std::string Sensor(const std::string& record) {
  return R"({"data":{"did":"001D0A100214","ts":1705320000,"conditions":[)" + record +
         R"(]},"error":null})";
}

struct ProbeCase {
  const char* what;
  std::string body;
  bool answer;
};

TEST(Probe, AnswersFromTheBody) {
  // The type is rounded to the nearest integer, ties to even, before it is compared with 6: 6.5
  // becomes 6 and passes, 7.5 becomes 8 and fails. Malformed bodies must answer false rather than
  // throw, even where a type of 6 stands before the fault.
  const ProbeCase rows[] = {
      {"sensor-like", Sensor(R"({"lsid":1,"data_structure_type":6,"temp":68.9})"), true},
      {"6.4 rounds to 6", Sensor(R"({"data_structure_type":6.4})"), true},
      {"6.5 ties to even 6", Sensor(R"({"data_structure_type":6.5})"), true},
      {"the text 6", Sensor(R"({"data_structure_type":"6"})"), true},
      {"conditions as an object", R"({"data":{"conditions":{"r":{"data_structure_type":6}}}})",
       true},
      {"no ts needed", R"({"data":{"conditions":[{"data_structure_type":6}]}})", true},
      {"other kind of sensor", Sensor(R"({"data_structure_type":7})"), false},
      {"7.5 rounds to 8", Sensor(R"({"data_structure_type":7.5})"), false},
      {"true reads as 1", Sensor(R"({"data_structure_type":true})"), false},
      {"null does not convert", Sensor(R"({"data_structure_type":null})"), false},
      {"text not a number", Sensor(R"({"data_structure_type":"six"})"), false},
      {"double beyond 64 bits", Sensor(R"({"data_structure_type":1e300})"), false},
      {"list does not convert", Sensor(R"({"data_structure_type":[6]})"), false},
      {"member missing", Sensor(R"({"temp":68.9})"), false},
      {"name in another case", Sensor(R"({"Data_Structure_Type":6})"), false},
      {"record a list", Sensor(R"([6])"), false},
      {"record a number", Sensor("6"), false},
      {"empty conditions", Sensor(""), false},
      {"empty conditions object", R"({"data":{"conditions":{}}})", false},
      {"conditions missing", R"({"data":{"ts":1}})", false},
      {"conditions a number", R"({"data":{"conditions":6}})", false},
      {"data missing", R"({"conditions":[{"data_structure_type":6}]})", false},
      {"data not an object", R"({"data":[{"conditions":[{"data_structure_type":6}]}]})", false},
      {"root a list", "[" + Sensor(R"({"data_structure_type":6})") + "]", false},
      {"empty body", "", false},
      {"blank body", "\r\n", false},
      {"syntax failure", Sensor(R"({"data_structure_type":6,})"), false},
      {"character failure", "<!DOCTYPE html><html></html>", false},
      {"unclosed string", Sensor(R"({"data_structure_type":6,"name":"x)"), false},
      {"duplicate member", Sensor(R"({"data_structure_type":6,"data_structure_type":6})"), false},
      {"a million brackets", std::string(1000000, '['), false},
  };
  for (const ProbeCase& row : rows) {
    EXPECT_EQ(AnswersLikeSensor(row.body), row.answer) << row.what;
    EXPECT_EQ(TEST_IP("10.0.0.9", [&](std::string_view, int, int) { return row.body; }), row.answer)
        << row.what;
  }
}

TEST(Probe, FetchesTheAddressAsTypedWithThreeSecondTimeOuts) {
  std::string seen;
  // Starting at 0 makes the checks for 3000 fail if the fetcher is never called.
  int connect = 0, io = 0;
  bool answer = TEST_IP(" 192.168.1.20 ", [&](std::string_view address, int c, int i) {
    // Copied into a string because the view need not outlive the call.
    seen = address;
    connect = c;
    io = i;
    return Sensor(R"({"data_structure_type":6})");
  });
  EXPECT_TRUE(answer);
  EXPECT_EQ(seen, " 192.168.1.20 ");
  EXPECT_EQ(connect, 3000);
  EXPECT_EQ(io, 3000);
}

TEST(Probe, EveryFailureOfTheFetchGivesFalse) {
  // Each lambda names its return type because a body that only throws would deduce void. The 42 is
  // not derived from std::exception, so only a catch-all handler can turn it into false.
  const BodyFetcher fetchers[] = {
      [](std::string_view, int, int) -> std::string { throw HttpFailure("Connection refused"); },
      [](std::string_view, int, int) -> std::string { throw IndexFailure(0); },
      [](std::string_view, int, int) -> std::string { throw std::runtime_error("other"); },
      [](std::string_view, int, int) -> std::string { throw std::bad_alloc(); },
      [](std::string_view, int, int) -> std::string { throw 42; },
  };
  for (const BodyFetcher& fetch : fetchers) EXPECT_FALSE(TEST_IP("10.0.0.9", fetch));
  EXPECT_FALSE(TEST_IP("10.0.0.9", BodyFetcher()));  // even an empty function
}

TEST(Probe, DrawsNothing) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bool good = TEST_IP(
      "a", [](std::string_view, int, int) { return Sensor("{\"data_structure_type\":6}"); });
  bool bad = TEST_IP("a", [](std::string_view, int, int) { return std::string("{\"data\":"); });
  // Both captures end before the checks, so that a failed expectation prints to the real output
  // instead of into the captured text.
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(good);
  EXPECT_FALSE(bad);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace brumalog::sensor
