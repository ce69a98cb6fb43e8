// Processor faults and other system exceptions that no C++ handler takes,
// turned into the failure report.
#include <windows.h>

#include <cstdint>

namespace brumalog::platform {

namespace {

using FaultReporter = void (*)(const char* kind, const char* message, std::uintptr_t address,
                               const std::uintptr_t* frames, int count) noexcept;
FaultReporter g_report = nullptr;
void (*g_cleanup)() noexcept = nullptr;

constexpr int kMaxFrames = 16;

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

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  if (g_cleanup) g_cleanup();
  DWORD code = info->ExceptionRecord->ExceptionCode;
  const char* kind = "SystemFault";
  char message[40] = "External exception ";
  if (code == EXCEPTION_ACCESS_VIOLATION) {
    kind = "AccessViolation";
    lstrcpyA(message, "Access violation");
  } else {
    char hex[9];
    int len = 0;
    for (DWORD v = code; len == 0 || v; v >>= 4) hex[len++] = "0123456789ABCDEF"[v & 15];
    int at = lstrlenA(message);
    while (len > 0) message[at++] = hex[--len];
    message[at] = '\0';
  }
  std::uintptr_t frames[kMaxFrames];
  int count = CallersOf(*info->ContextRecord, frames, kMaxFrames);
  if (g_report)
    g_report(kind, message,
             reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress), frames,
             count);
  // Nothing of the failed run is worth running on the way out.
  TerminateProcess(GetCurrentProcess(), 217);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallFaultHandlers(FaultReporter report, void (*cleanup)() noexcept) {
  g_report = report;
  g_cleanup = cleanup;
  // Room on the stack for the handler of a stack overflow.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  // No system dialogue box for a fault: the report is the whole answer.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandledException);
}

}  // namespace brumalog::platform
