#include "base/stack_trace.h"

#include <unwind.h>

namespace brumalog {

namespace {

struct Capture {
  std::uintptr_t* out;
  int max;
  int count;
  bool skipped;  // the first frame is CaptureReturnAddresses itself
};

_Unwind_Reason_Code OnFrame(_Unwind_Context* context, void* arg) {
  auto* capture = static_cast<Capture*>(arg);
  if (!capture->skipped) {
    capture->skipped = true;
    return _URC_NO_REASON;
  }
  if (capture->count >= capture->max) return _URC_END_OF_STACK;
  std::uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  capture->out[capture->count++] = ip;
  return _URC_NO_REASON;
}

// The linker's marks around the executable's code: its first byte (the start
// of its mapping; on Windows the image base, which the PE linker names
// differently) and the end of its text.
#ifdef _WIN32
extern "C" const char __ImageBase[];
#define BRUMALOG_EXECUTABLE_START __ImageBase
#else
extern "C" const char __executable_start[];
#define BRUMALOG_EXECUTABLE_START __executable_start
#endif
extern "C" const char etext[];

bool InOwnExecutable(std::uintptr_t address) {
  return address >= reinterpret_cast<std::uintptr_t>(BRUMALOG_EXECUTABLE_START) &&
         address < reinterpret_cast<std::uintptr_t>(etext);
}

}  // namespace

int KeepOwnFrames(std::uintptr_t* frames, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (InOwnExecutable(frames[i])) frames[kept++] = frames[i];
  }
  return kept;
}

// The unwinder of the C++ runtime is called directly rather than through the
// C library's backtrace(), which loads a second copy of it as a shared
// library on first use: that load was a good share of the start-up time of
// every run.
__attribute__((noinline)) int CaptureReturnAddresses(std::uintptr_t* out, int max) {
  if (max <= 0) return 0;
  Capture capture{out, max, 0, false};
  _Unwind_Backtrace(OnFrame, &capture);
  return capture.count;
}

void WarmUpStackTrace() {
  std::uintptr_t frames[2];
  CaptureReturnAddresses(frames, 2);
}

}  // namespace brumalog
