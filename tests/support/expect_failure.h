// Checks that code raises one failure, of a kind and with a message.
#ifndef BRUMALOG_TESTS_SUPPORT_EXPECT_FAILURE_H_
#define BRUMALOG_TESTS_SUPPORT_EXPECT_FAILURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/failure.h"

namespace brumalog::testing {

/// Runs `f`, which must raise a Failure of kind `kind` with message `message`.
inline void ExpectFailure(const std::function<void()>& f, const std::string& kind,
                          const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no failure raised, expected " << kind;
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_EQ(e.message(), message);
  }
}

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_EXPECT_FAILURE_H_
