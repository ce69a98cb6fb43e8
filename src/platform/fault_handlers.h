// The handlers of processor faults: a fault the program cannot catch still
// ends the run with a report.
#ifndef BRUMALOG_PLATFORM_FAULT_HANDLERS_H_
#define BRUMALOG_PLATFORM_FAULT_HANDLERS_H_

#include <cstdint>

namespace brumalog::platform {

/// Called before a fault's report ends the process, to put back what the
/// program changed (the terminal). Must be async-signal-safe and idempotent.
using EmergencyCleanup = void (*)() noexcept;

/// What a processor fault reports. Valid only during the reporter's call.
struct FaultReport {
  const char* kind;              ///< "AccessViolation" or "SystemFault"
  const char* message;           ///< "Access violation" or "External exception %x"
  std::uintptr_t address;        ///< the faulting instruction
  const std::uintptr_t* frames;  ///< return addresses of the callers, innermost first
  int frame_count;               ///< at most Failure::kMaxFrames
};

/// Writes the report of a fault. Must be async-signal-safe: it runs in the
/// fault handler, on the alternate stack, and may neither allocate nor throw.
using FaultReporter = void (*)(const FaultReport& fault) noexcept;

/// Installs, once at start, the handlers of processor faults (SIGSEGV,
/// SIGBUS, SIGILL, SIGFPE, SIGTRAP) on an alternate stack, so that they run even when
/// the fault is a stack overflow. A fault runs `cleanup` (when not null), then
/// `report` with AccessViolation "Access violation" (SIGSEGV) or SystemFault
/// "External exception %x" (the signal number, in hexadecimal), the faulting
/// instruction as address and the calling frames, then ends the process at
/// once with `exit_code`.
void InstallFaultHandlers(EmergencyCleanup cleanup, FaultReporter report, int exit_code);

/// The kind of a fault, returned, and its message, written to `message`:
/// AccessViolation "Access violation" when `access_violation`, otherwise
/// SystemFault "External exception " followed by `code` in upper-case
/// hexadecimal. Async-signal-safe: it calls nothing.
const char* DescribeFault(bool access_violation, std::uint32_t code, char (&message)[40]);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_FAULT_HANDLERS_H_
