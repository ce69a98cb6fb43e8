/*
 * Checks the text written when a failure ends the program, from the formatter up to a real
 * process. FormatReport is first called directly with fixed addresses, and Failure objects are
 * examined for the message and addresses they capture when thrown. The last group starts a helper
 * program that fails in a requested way, then checks its exit code, its output, the layout of the
 * report and whether the addresses lie in the program's own code. Those addresses differ between
 * runs, so only their form and range are compared there.
 */
#include "driver/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "base/failure.h"
#include "support/code_mapping.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brumalog {
namespace {

// Two hexadecimal digits per byte of a code address: 16 on 64-bit
// processors, 8 on 32-bit ones.
constexpr std::size_t kAddressDigits = 2 * sizeof(std::uintptr_t);

TEST(FormatReport, WritesTheReportLayoutByteForByte) {
#if UINTPTR_MAX > 0xffffffffu
  // The short values show the padding with zeros to full width, and the digits A to F must be
  // capitals.
  const std::uintptr_t frames[] = {0x1234, 0xABCDEF0123456789}, address = 0x55d4c3a1b2c4;
  const char* expected =
      "An unhandled exception occurred at $000055D4C3A1B2C4:\r\n"
      "RangeFailure: Range check error\r\n"
      "  $000055D4C3A1B2C4\r\n"
      "  $0000000000001234\r\n"
      "  $ABCDEF0123456789\r\n"
      "\r\n";
#else
  const std::uintptr_t frames[] = {0x1234, 0xABCDEF01}, address = 0x55d4c3;
  const char* expected =
      "An unhandled exception occurred at $0055D4C3:\r\n"
      "RangeFailure: Range check error\r\n"
      "  $0055D4C3\r\n"
      "  $00001234\r\n"
      "  $ABCDEF01\r\n"
      "\r\n";
#endif
  char out[512];
  // 17 is the length of the message, passed separately from its text. The failure address is not
  // among the frames, yet it is printed twice: in the first line and ahead of the frames.
  std::size_t n = driver::FormatReport(out, sizeof out, "RangeFailure", "Range check error", 17,
                                       address, frames, 2);
  EXPECT_EQ(std::string(out, n), expected);
}

TEST(FormatReport, ControlBytesOfTheMessageAreNotSentRaw) {
  // A duplicate member name the sensor escaped as \u001b[2J, with a line end.
  const std::string message = "Duplicate object member: \"\x1b[2J\r\nx\x7f\"";
  char out[512];
  std::size_t n = driver::FormatReport(out, sizeof out, "JsonTreeFailure", message.data(),
                                       message.size(), 1, nullptr, 0);
  const std::string report(out, n);
  EXPECT_NE(report.find("\r\nJsonTreeFailure: Duplicate object member: \"?[2J??x?\"\r\n  $"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
  EXPECT_EQ(report.find('\x7f'), std::string::npos) << report;
}

TEST(FormatReport, RefusesWhatDoesNotFit) {
  // The first line alone needs 36 characters, the address digits, a colon and CR LF: 55 bytes with
  // 16 digits, 47 with 8. The result is then 0 and not the length of a shortened report.
  char out[40];
  EXPECT_EQ(
      driver::FormatReport(out, sizeof out, "RangeFailure", "Range check error", 17, 1, nullptr, 0),
      0u);
}

// Kept out of line so that the throw has a frame of its own, distinct from the test that calls it.
__attribute__((noinline)) void RaiseRange() { throw RangeFailure(); }

TEST(Failure, CapturesTheRaisingCodeAndItsCallers) {
  try {
    RaiseRange();
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.kind(), "RangeFailure");
    EXPECT_EQ(f.message(), "Range check error");
    EXPECT_NE(f.address(), 0u);
    ASSERT_GT(f.frame_count(), 0);
    // The frames start with a caller; the raising address is kept apart and must not be repeated
    // here.
    EXPECT_NE(f.frames()[0], f.address());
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

// Accepts the full width only, in capitals, so a missing leading zero or a lower-case digit fails.
bool IsAddress(const std::string& s) {
  return s.size() == kAddressDigits && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Checks the report's layout line by line: the repeated failure address, at
// least one and at most 16 frames, the empty last line.
void ExpectReportLayout(const std::string& report, const std::string& kind_and_message) {
  std::vector<std::string> lines;
  // Splits at CR LF and steps over both bytes. A report ending in an empty line thus gives an
  // empty last entry, and text without a line end stops the check.
  for (size_t at = 0; at < report.size();) {
    size_t end = report.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "line without CR LF in:\n" << report;
    lines.push_back(report.substr(at, end - at));
    at = end + 2;
  }
  // Three fixed lines, 1 to 16 frames and the empty line make 5 to 20 lines.
  ASSERT_GE(lines.size(), 5u) << report;
  ASSERT_LE(lines.size(), 20u) << report;
  const std::string head = "An unhandled exception occurred at $";
  ASSERT_EQ(lines[0].substr(0, head.size()), head) << report;
  std::string address = lines[0].substr(head.size(), kAddressDigits);
  EXPECT_TRUE(IsAddress(address)) << report;
  EXPECT_NE(address, std::string(kAddressDigits, '0'));
  EXPECT_EQ(lines[0], head + address + ":");
  EXPECT_EQ(lines[1], kind_and_message);
  EXPECT_EQ(lines[2], "  $" + address);
  // Stops one short of the end, because the last line must be empty and is checked separately.
  for (size_t i = 3; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 3), "  $") << report;
    EXPECT_TRUE(IsAddress(lines[i].substr(3))) << report;
  }
  EXPECT_EQ(lines.back(), "");
}

// The report of a real process: its layout, the repeated failure address, at
// least one and at most 16 frames, all in the program's own code, nothing on
// standard output, exit code 217.
void ExpectReport(const std::string& how, const std::string& kind_and_message,
                  std::vector<std::string> env = {}) {
  testing::TempDir dir;
  testing::ProcessOptions options;
  options.env = std::move(env);
  // Tells the helper where to leave its memory map. The map must come from that very run, since
  // the load address can change with each start, and the folder must last until it has been read.
  options.env.push_back("FAILING_RUN_MAPS=" + dir.File("maps"));
  auto r = testing::RunProcess(testing::OwnProgram({BRUMALOG_PROGRAM_failing_run, how}), options);
  EXPECT_EQ(r.exit_code, 217) << how << "\n" << r.err;
  EXPECT_EQ(r.out, "");
  ExpectReportLayout(r.err, kind_and_message);
  // The map lists resolved paths, so the program's path is made canonical before the two are
  // matched.
  auto code = testing::CodeRanges(testing::ReadFile(dir.File("maps")),
                                  std::filesystem::canonical(BRUMALOG_PROGRAM_failing_run));
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(testing::AddressesOutside(r.err, code), "") << r.err;
}

TEST(FailureReport, RaisedFailure) { ExpectReport("range", "RangeFailure: Range check error"); }

TEST(FailureReport, InputOutputNumberOutsideTheTable) {
  ExpectReport("io", "InputOutputFailure: Unknown Run-Time error : 150");
}

TEST(FailureReport, AccessViolation) {
  // AddressSanitizer normally handles this signal itself; the option leaves it to the program's
  // own handler. Builds without the sanitizer ignore the variable.
  ExpectReport("segv", "AccessViolation: Access violation", {"ASAN_OPTIONS=handle_segv=0"});
}

TEST(FailureReport, OtherProcessorFault) {
  // The number in the message is the signal's: 4 is SIGILL, and the 5 expected on ARM below is
  // SIGTRAP.
  ExpectReport("ill", "SystemFault: External exception 4", {"ASAN_OPTIONS=handle_sigill=0"});
}

// The compiler's trap instruction: an undefined instruction on x86, a
// breakpoint on ARM.
TEST(FailureReport, CompilerTrap) {
#if defined(__aarch64__)
  ExpectReport("trap", "SystemFault: External exception 5");
#else
  ExpectReport("trap", "SystemFault: External exception 4", {"ASAN_OPTIONS=handle_sigill=0"});
#endif
}

TEST(FailureReport, ExhaustedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's operator new reports exhausted memory itself";
#endif
  // Lets a sanitizer's allocator return null on exhaustion instead of ending the process with a
  // report of its own.
  ExpectReport("oom", "OutOfMemory: Out of memory", {"ASAN_OPTIONS=allocator_may_return_null=1"});
}

// A thrown object that is not a Failure has no kind or message to print, so fixed words take their
// place.
TEST(FailureReport, ForeignObject) { ExpectReport("foreign", "Exception: Unexpected exception"); }

// The counterpart to the cases above: without a failure the same helper must exit with 0 and write
// nothing.
TEST(FailureReport, NormalEndHasNoReport) {
  auto r = testing::RunProcess(testing::OwnProgram({BRUMALOG_PROGRAM_failing_run, "none"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace brumalog
