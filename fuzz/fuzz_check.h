// A check for fuzz targets: a broken invariant prints what broke and aborts,
// which libFuzzer records as a finding with the input that caused it.
#ifndef BRUMALOG_FUZZ_FUZZ_CHECK_H_
#define BRUMALOG_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: broken invariant: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

#endif  // BRUMALOG_FUZZ_FUZZ_CHECK_H_
