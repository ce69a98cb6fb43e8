#include "base/failure.h"

#include <cstdio>

#include "base/stack_trace.h"

namespace brumalog {

// Kept out of line so that its own frame is always the first one captured and
// can be dropped: the failure address is then the code that constructed the
// failure.
__attribute__((noinline)) Failure::Failure(const char* kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  // Room for a few foreign frames among the program's own.
  std::uintptr_t raw[kMaxFrames + 8];
  int n = CaptureReturnAddresses(raw, kMaxFrames + 8);
  // raw[0] lies in this constructor; raw[1] is where the failure was raised.
  // The callers listed are the program's own: the C library's start-up
  // frames say nothing about where a run failed.
  if (n > 1) address_ = raw[1];
  int callers = n > 2 ? KeepOwnFrames(raw + 2, n - 2) : 0;
  for (int i = 0; i < callers && frame_count_ < kMaxFrames; ++i)
    frames_[frame_count_++] = raw[2 + i];
}

std::string IndexMessage(long long index) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "List index (%lld) out of bounds", index);
  return buf;
}

std::string NumberTextMessage(const std::string& text) {
  return "\"" + text + "\" is an invalid integer";
}

}  // namespace brumalog
