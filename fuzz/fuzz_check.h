// A check for fuzz targets: a broken invariant prints what broke and aborts,
// which libFuzzer records as a finding with the input that caused it. With the
// small text tests the targets' checks share.
#ifndef BRUMALOG_FUZZ_FUZZ_CHECK_H_
#define BRUMALOG_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: broken invariant: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is one or more ASCII digits.
inline bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

#endif  // BRUMALOG_FUZZ_FUZZ_CHECK_H_
