#include "driver/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "driver/error_line.h"
#include "platform/fault_handlers.h"
#include "platform/fd_write.h"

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
  // Text that may come from outside (a message quoting the sensor's answer),
  // put as standard error shows it.
  void PutShown(const char* s, std::size_t n) {
    const std::size_t from = len_;
    Put(s, n);
    for (std::size_t i = from; i < len_; ++i) out_[i] = ShownByte(out_[i]);
  }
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

[[noreturn]] void ThrowOutOfMemory() { throw OutOfMemory(); }

// Runs in the fault handler: the report is formatted on the stack.
void WriteFaultReport(const platform::FaultReport& fault) noexcept {
  char report[kReportOverhead + 64];
  std::size_t size =
      FormatReport(report, sizeof report, fault.kind, fault.message, std::strlen(fault.message),
                   fault.address, fault.frames, fault.frame_count);
  platform::WriteFully(2, std::string_view(report, size));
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
  w.PutShown(message, message_length);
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
  std::set_new_handler(ThrowOutOfMemory);
  platform::InstallFaultHandlers(cleanup, WriteFaultReport, kExitFailure);
}

namespace {

// Out of line, so that the report of a foreign object always names a frame
// of the program: this routine's caller, the handler that caught it. The
// handler's own caller is not enough where main calls it as a tail call
// (as GCC does on ARM), leaving only frames of the C library.
__attribute__((noinline)) void WriteForeignReport() {
  struct Foreign : Failure {
    Foreign() : Failure("Exception", "Unexpected exception") {}
  };
  WriteReport(2, Foreign());
}

}  // namespace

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
    std::fflush(stdout);
    WriteForeignReport();
    code = kExitFailure;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}

}  // namespace brumalog::driver
