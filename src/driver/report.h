// The failure report written on standard error when a failure ends the run,
// and the process's exit codes.
#ifndef BRUMALOG_DRIVER_REPORT_H_
#define BRUMALOG_DRIVER_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure.h"
#include "platform/fault_handlers.h"

namespace brumalog::driver {

/// Exit code of every normal end of a run.
inline constexpr int kExitNormal = 0;
/// Exit code of a run ended by a failure report.
inline constexpr int kExitFailure = 217;

/// Formats the failure report into `out` (capacity `cap`) and returns its
/// length, or 0 when it does not fit. Lines end with CR LF:
///   "An unhandled exception occurred at $ADDR:"
///   KIND + ": " + MESSAGE
///   "  $ADDR"
///   "  $FRAME" for each frame, innermost first
///   ""
/// Addresses are upper-case hexadecimal, two digits per byte of a code address
/// (16 digits on 64-bit processors, 8 on 32-bit ones). MESSAGE is written as
/// ShownByte shows each byte (see driver/error_line.h): a message quoting
/// the sensor's answer can neither break the report's lines nor drive the
/// terminal. Async-signal-safe: it neither allocates nor calls anything that
/// might.
std::size_t FormatReport(char* out, std::size_t cap, const char* kind, const char* message,
                         std::size_t message_length, std::uintptr_t address,
                         const std::uintptr_t* frames, int frame_count);

/// The report of `failure` as a string.
std::string ReportOf(const Failure& failure);

/// Writes the report of `failure` on file descriptor `fd` (normally 2),
/// retrying short writes. Write errors are ignored: there is nowhere left to
/// report them.
void WriteReport(int fd, const Failure& failure);

/// Called before a report ends the process, to put back what the program
/// changed (the terminal). Must be async-signal-safe and idempotent.
using EmergencyCleanup = platform::EmergencyCleanup;

/// Installs, once at start: the new-handler that turns exhausted memory into
/// OutOfMemory, and the handlers of processor faults (SIGSEGV, SIGBUS, SIGILL,
/// SIGFPE, SIGTRAP; see platform/fault_handlers.h) on an alternate stack. A fault runs `cleanup`,
/// writes the report of AccessViolation "Access violation" (SIGSEGV) or SystemFault "External
/// exception %x" (the signal number, in hexadecimal) with the faulting instruction as failure
/// address, and exits with kExitFailure.
void InstallFailureHandlers(EmergencyCleanup cleanup);

/// Runs `run` under the top-level handler: a Failure that escapes is reported
/// on standard error and gives kExitFailure; so does any other escaping object
/// (kind "Exception"). A normal return gives the code `run` returned. Standard output and
/// standard error are flushed in both cases.
int RunReportingFailures(int (*run)());

}  // namespace brumalog::driver

#endif  // BRUMALOG_DRIVER_REPORT_H_
