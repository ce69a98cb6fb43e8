#include "driver/report.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/fd_write.h"
#include "platform/stack_trace.h"

namespace brumalog::driver {
namespace {

class Writer {
 public:
  Writer(char* out, std::size_t cap) : out_(out), cap_(cap) {}
  void Put(const char* s, std::size_t n) {
    if (len_ + n > cap_) {
      overflow_ = true;
      return;
    }
    std::memcpy(out_ + len_, s, n);
    len_ += n;
  }
  void Put(const char* s) { Put(s, std::strlen(s)); }
  void Address(std::uintptr_t a) {
    char hex[2 * sizeof a];
    for (int i = sizeof hex - 1; i >= 0; --i, a >>= 4) hex[i] = "0123456789ABCDEF"[a & 15];
    Put(hex, sizeof hex);
  }
  std::size_t Length() const { return overflow_ ? 0 : len_; }

 private:
  char* out_;
  std::size_t cap_;
  std::size_t len_ = 0;
  bool overflow_ = false;
};

// Report size beyond the kind and message: fixed texts and 18 addresses.
constexpr std::size_t kReportOverhead = 64 + (Failure::kMaxFrames + 2) * 24;

EmergencyCleanup g_cleanup = nullptr;

[[noreturn]] void ThrowOutOfMemory() { throw OutOfMemory(); }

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
  int n = platform::CaptureReturnAddresses(raw, Failure::kMaxFrames + 16);
  int first = n;
  for (int i = 0; i < n; ++i) {
    if (raw[i] == pc) {
      first = i + 1;
      break;
    }
  }
  std::uintptr_t frames[Failure::kMaxFrames];
  int count = 0;
  for (int i = first; i < n && count < Failure::kMaxFrames; ++i) frames[count++] = raw[i];

  const char* kind = "SystemFault";
  char message[40] = "External exception ";
  if (sig == SIGSEGV) {
    kind = "AccessViolation";
    std::strcpy(message, "Access violation");
  } else {
    char hex[16];
    int len = 0;
    for (unsigned v = static_cast<unsigned>(sig); len == 0 || v; v >>= 4)
      hex[len++] = "0123456789ABCDEF"[v & 15];
    std::size_t at = std::strlen(message);
    while (len > 0) message[at++] = hex[--len];
    message[at] = '\0';
  }
  char report[kReportOverhead + 64];
  std::size_t size =
      FormatReport(report, sizeof report, kind, message, std::strlen(message), pc, frames, count);
  platform::WriteFully(2, std::string_view(report, size));
  _exit(kExitFailure);
}

}  // namespace

std::size_t FormatReport(char* out, std::size_t cap, const char* kind, const char* message,
                         std::size_t message_length, std::uintptr_t address,
                         const std::uintptr_t* frames, int frame_count) {
  Writer w(out, cap);
  w.Put("An unhandled exception occurred at $");
  w.Address(address);
  w.Put(":\r\n");
  w.Put(kind);
  w.Put(": ");
  w.Put(message, message_length);
  w.Put("\r\n  $");
  w.Address(address);
  w.Put("\r\n");
  for (int i = 0; i < frame_count; ++i) {
    w.Put("  $");
    w.Address(frames[i]);
    w.Put("\r\n");
  }
  w.Put("\r\n");
  return w.Length();
}

std::string ReportOf(const Failure& failure) {
  std::string out(kReportOverhead + std::strlen(failure.kind()) + failure.message().size(), '\0');
  out.resize(FormatReport(out.data(), out.size(), failure.kind(), failure.message().data(),
                          failure.message().size(), failure.address(), failure.frames(),
                          failure.frame_count()));
  return out;
}

void WriteReport(int fd, const Failure& failure) {
  std::string report = ReportOf(failure);
  platform::WriteFully(fd, report);
}

void InstallFailureHandlers(EmergencyCleanup cleanup) {
  g_cleanup = cleanup;
  std::set_new_handler(ThrowOutOfMemory);

  // The unwinder sets itself up on first use; doing that now keeps the fault
  // handler from doing it.
  platform::WarmUpStackTrace();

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

int RunReportingFailures(int (*run)()) {
  int code = kExitNormal;
  try {
    code = run();
  } catch (const Failure& failure) {
    std::fflush(stdout);
    WriteReport(2, failure);
    code = kExitFailure;
  } catch (...) {
    // Nothing the program raises lands here; a foreign exception still gets a
    // report rather than std::terminate's abort.
    struct Foreign : Failure {
      Foreign() : Failure("Exception", "Unexpected exception") {}
    };
    std::fflush(stdout);
    WriteReport(2, Foreign());
    code = kExitFailure;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}

}  // namespace brumalog::driver
