#include "platform/fault_handlers.h"

#include <windows.h>

#include "base/failure.h"
#include "base/stack_trace.h"

namespace brumalog::platform {

namespace {

EmergencyCleanup g_cleanup = nullptr;
FaultReporter g_report = nullptr;
UINT g_exit_code = 1;

constexpr int kMaxFrames = Failure::kMaxFrames;

// The return addresses of the faulting routine's callers, unwound from the
// fault's own register state through the program's unwind tables: the frames
// of the system's dispatcher and of this handler are not among them.
int CallersOf(const CONTEXT& fault, std::uintptr_t* out, int max) {
  CONTEXT ctx = fault;
  int n = 0;
  while (n < max) {
    DWORD64 image = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(ctx.Rip, &image, nullptr);
    if (function == nullptr) {
      // A leaf routine has no unwind entry: its return address is on top.
      ctx.Rip = *reinterpret_cast<DWORD64*>(ctx.Rsp);
      ctx.Rsp += 8;
    } else {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, ctx.Rip, function, &ctx, &handler_data,
                       &establisher, nullptr);
    }
    if (ctx.Rip == 0) break;
    out[n++] = static_cast<std::uintptr_t>(ctx.Rip);
  }
  return n;
}

// Runs for a processor fault or any other system exception that no handler
// took (C++ exceptions never get this far: the top of the run catches them).
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  if (g_cleanup) g_cleanup();
  DWORD code = info->ExceptionRecord->ExceptionCode;
  char message[40];
  const char* kind = DescribeFault(code == EXCEPTION_ACCESS_VIOLATION, code, message);
  // Of the callers, the program's own: not the system's start-up frames.
  std::uintptr_t frames[kMaxFrames + 16];
  int count = KeepOwnFrames(frames, CallersOf(*info->ContextRecord, frames, kMaxFrames + 16));
  if (count > kMaxFrames) count = kMaxFrames;
  auto address = reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  if (g_report) g_report(FaultReport{kind, message, address, frames, count});
  // Nothing of the failed run is worth running on the way out.
  TerminateProcess(GetCurrentProcess(), g_exit_code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallFaultHandlers(EmergencyCleanup cleanup, FaultReporter report, int exit_code) {
  g_cleanup = cleanup;
  g_report = report;
  g_exit_code = static_cast<UINT>(exit_code);
  // Room on the stack for the handler of a stack overflow.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  // No system dialogue box for a fault: the report is the whole answer.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandledException);
}

}  // namespace brumalog::platform
