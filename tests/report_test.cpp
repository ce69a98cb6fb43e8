#include "driver/report.h"

#include <gtest/gtest.h>

#include <regex>

#include "driver/failure.h"
#include "support/process.h"

namespace brumalog {
namespace {

TEST(FormatReport, WritesTheReportLayoutByteForByte) {
  const std::uintptr_t frames[] = {0x1234, 0xABCDEF0123456789};
  char out[512];
  std::size_t n = driver::FormatReport(out, sizeof out, "RangeFailure", "Range check error", 17,
                                       0x55d4c3a1b2c4, frames, 2);
  EXPECT_EQ(std::string(out, n),
            "An unhandled exception occurred at $000055D4C3A1B2C4:\r\n"
            "RangeFailure: Range check error\r\n"
            "  $000055D4C3A1B2C4\r\n"
            "  $0000000000001234\r\n"
            "  $ABCDEF0123456789\r\n"
            "\r\n");
}

TEST(FormatReport, RefusesWhatDoesNotFit) {
  char out[40];
  EXPECT_EQ(
      driver::FormatReport(out, sizeof out, "RangeFailure", "Range check error", 17, 1, nullptr, 0),
      0u);
}

__attribute__((noinline)) void RaiseRange() { throw RangeFailure(); }

TEST(Failure, CapturesTheRaisingCodeAndItsCallers) {
  try {
    RaiseRange();
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.kind(), "RangeFailure");
    EXPECT_EQ(f.message(), "Range check error");
    // The failure address lies in the raising routine, a little after its start.
    auto start = reinterpret_cast<std::uintptr_t>(&RaiseRange);
    EXPECT_GT(f.address(), start);
    EXPECT_LT(f.address(), start + 256);
    EXPECT_GT(f.frame_count(), 0);
    EXPECT_LE(f.frame_count(), Failure::kMaxFrames);
  }
}

TEST(Failure, MessagesWithArguments) {
  EXPECT_EQ(IndexFailure(0).message(), "List index (0) out of bounds");
  EXPECT_EQ(IndexFailure(-3).message(), "List index (-3) out of bounds");
  EXPECT_EQ(NumberTextFailure("6x").message(), "\"6x\" is an invalid integer");
  EXPECT_EQ(InputOutputFailure(101).message(), "Disk Full");
  EXPECT_STREQ(InputOutputFailure(101).kind(), "InputOutputFailure");
}

// The report of a real process: its layout, the repeated failure address, at
// least one and at most 16 frames, nothing on standard output, exit code 217.
void ExpectReport(const std::string& how, const std::string& kind_and_message,
                  std::vector<std::string> env = {}) {
  testing::ProcessOptions options;
  options.env = std::move(env);
  auto r = testing::RunProcess({BRUMALOG_PROGRAM_failing_run, how}, options);
  EXPECT_EQ(r.exit_code, 217) << how << "\n" << r.err;
  EXPECT_EQ(r.out, "");
  std::smatch m;
  std::regex layout("An unhandled exception occurred at \\$([0-9A-F]{16}):\r\n" + kind_and_message +
                    "\r\n  \\$([0-9A-F]{16})\r\n(  \\$[0-9A-F]{16}\r\n){1,16}\r\n");
  ASSERT_TRUE(std::regex_match(r.err, m, layout)) << how << ":\n" << r.err;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_NE(m[1], "0000000000000000");
}

TEST(FailureReport, RaisedFailure) { ExpectReport("range", "RangeFailure: Range check error"); }

TEST(FailureReport, InputOutputNumberOutsideTheTable) {
  ExpectReport("io", "InputOutputFailure: Unknown Run-Time error : 150");
}

TEST(FailureReport, AccessViolation) {
  ExpectReport("segv", "AccessViolation: Access violation", {"ASAN_OPTIONS=handle_segv=0"});
}

TEST(FailureReport, OtherProcessorFault) {
  ExpectReport("ill", "SystemFault: External exception 4", {"ASAN_OPTIONS=handle_sigill=0"});
}

TEST(FailureReport, ExhaustedMemory) {
  ExpectReport("oom", "OutOfMemory: Out of memory", {"ASAN_OPTIONS=allocator_may_return_null=1"});
}

TEST(FailureReport, ForeignObject) { ExpectReport("foreign", "Exception: Unexpected exception"); }

TEST(FailureReport, NormalEndHasNoReport) {
  auto r = testing::RunProcess({BRUMALOG_PROGRAM_failing_run, "none"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace brumalog
