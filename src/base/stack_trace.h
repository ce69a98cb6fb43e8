// The return addresses of the calling routines, read with the C++ runtime's
// own unwinder.
#ifndef BRUMALOG_BASE_STACK_TRACE_H_
#define BRUMALOG_BASE_STACK_TRACE_H_

#include <cstdint>

namespace brumalog {

/// Stores the return addresses of up to `max` calling frames in `out`,
/// innermost first: out[0] lies in the routine that called this one, out[1]
/// in its caller, and so on. Returns how many were stored (0 when the stack
/// cannot be read). Works from a signal handler, through the signal's frame:
/// it neither allocates nor loads anything where the C library is shared, and
/// once WarmUpStackTrace() has run where it is linked in statically.
int CaptureReturnAddresses(std::uintptr_t* out, int max);

/// Keeps, in order, only the first `count` addresses of `frames` that lie in
/// the code of the program's own executable (not in the C library or another
/// shared object), moving them to the front. Returns how many it kept.
/// Async-signal-safe.
int KeepOwnFrames(std::uintptr_t* frames, int count);

/// Makes the unwinder set up whatever it sets up on first use (in a program
/// linked statically, the sorting of the unwind tables its start files
/// registered), so that a later capture from a fault handler finds it done.
void WarmUpStackTrace();

}  // namespace brumalog

#endif  // BRUMALOG_BASE_STACK_TRACE_H_
