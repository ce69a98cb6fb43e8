#include "platform/fault_handlers.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include "base/failure.h"
#include "base/stack_trace.h"

namespace brumalog::platform {
namespace {

EmergencyCleanup g_cleanup = nullptr;
FaultReporter g_report = nullptr;
int g_exit_code = 1;

void OnFault(int sig, siginfo_t*, void* context) {
  if (g_cleanup) g_cleanup();
  std::uintptr_t pc = 0;
  const auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#elif defined(__arm__)
  pc = static_cast<std::uintptr_t>(uc->uc_mcontext.arm_pc);
#else
  (void)uc;
#endif
  // The frames of this handler and of the signal trampoline come first; the
  // callers of the faulting routine follow the entry of the faulting pc.
  std::uintptr_t raw[Failure::kMaxFrames + 16];
  int n = CaptureReturnAddresses(raw, Failure::kMaxFrames + 16);
  int first = n;
  for (int i = 0; i < n; ++i) {
    if (raw[i] == pc) {
      first = i + 1;
      break;
    }
  }
  // Of those, the program's own: not the C library's start-up frames.
  int own = first < n ? KeepOwnFrames(raw + first, n - first) : 0;
  std::uintptr_t frames[Failure::kMaxFrames];
  int count = 0;
  for (int i = 0; i < own && count < Failure::kMaxFrames; ++i) frames[count++] = raw[first + i];

  char message[40];
  const char* kind = DescribeFault(sig == SIGSEGV, static_cast<std::uint32_t>(sig), message);
  if (g_report) g_report(FaultReport{kind, message, pc, frames, count});
  _exit(g_exit_code);
}

}  // namespace

void InstallFaultHandlers(EmergencyCleanup cleanup, FaultReporter report, int exit_code) {
  g_cleanup = cleanup;
  g_report = report;
  g_exit_code = exit_code;

#ifdef BRUMALOG_STATIC_C_LIBRARY
  // Linked statically, the start files register the program's unwind tables
  // with the unwinder, which sorts them into memory it allocates on its first
  // search: done now, the fault handler does not allocate. With the shared C
  // library the unwinder asks the loader for the tables at each search and
  // has nothing to set up, so a run spares this (16 us: three pages of
  // code and tables read in).
  WarmUpStackTrace();
#endif

  // The handler must run even when the fault is a stack overflow.
  static char alt_stack[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa = {};
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  // SIGTRAP: a trap instruction on ARM (where the compiler's own traps are
  // breakpoints); x86 raises SIGILL for them.
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) sigaction(sig, &sa, nullptr);
}

}  // namespace brumalog::platform
