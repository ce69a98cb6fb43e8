#include <windows.h>

#include "platform/stack_trace.h"

namespace brumalog::platform {

// RtlCaptureStackBackTrace walks the frames through the unwind tables that
// every x64 Windows program carries; it allocates nothing.
__attribute__((noinline)) int CaptureReturnAddresses(std::uintptr_t* out, int max) {
  if (max <= 0) return 0;
  void* frames[64];
  int want = max < 64 ? max : 64;
  // Frame 0 is this routine itself.
  int n = RtlCaptureStackBackTrace(1, static_cast<DWORD>(want), frames, nullptr);
  for (int i = 0; i < n; ++i) out[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
  return n;
}

void WarmUpStackTrace() {
  std::uintptr_t frames[2];
  CaptureReturnAddresses(frames, 2);
}

}  // namespace brumalog::platform
