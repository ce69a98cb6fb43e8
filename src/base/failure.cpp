#include "base/failure.h"

#include <cstdio>

#include "base/stack_trace.h"

namespace brumalog {

// Kept out of line so that its own frame is always the first one captured and
// can be dropped: the failure address is then the code that constructed the
// failure.
__attribute__((noinline)) Failure::Failure(const char* kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  std::uintptr_t raw[kMaxFrames + 2];
  int n = CaptureReturnAddresses(raw, kMaxFrames + 2);
  // raw[0] lies in this constructor; raw[1] is where the failure was raised.
  if (n > 1) address_ = raw[1];
  for (int i = 2; i < n && frame_count_ < kMaxFrames; ++i) frames_[frame_count_++] = raw[i];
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
