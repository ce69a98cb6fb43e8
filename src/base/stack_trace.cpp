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

}  // namespace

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
