// The outcome of one exchange with a peer, as a text a test can compare.
#ifndef BRUMALOG_TESTS_SUPPORT_EXCHANGE_OUTCOME_H_
#define BRUMALOG_TESTS_SUPPORT_EXCHANGE_OUTCOME_H_

#include <string>
#include <string_view>

#include "base/failure.h"
#include "sensor/http_request.h"

namespace brumalog::testing {

/// The outcome that ends in `failure`: "failure: " + its whole message.
inline std::string FailureOutcome(const HttpFailure& failure) {
  return "failure: " + failure.message();
}

/// The body fetched from `address`, or the FailureOutcome of the exchange's
/// failure. Short time-outs by default: tests need not wait long.
inline std::string ExchangeOutcome(std::string_view address, int connect_ms = 1000,
                                   int io_ms = 1000) {
  try {
    return sensor::RequestCurrentConditions(address, connect_ms, io_ms);
  } catch (const HttpFailure& failure) {
    return FailureOutcome(failure);
  }
}

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_EXCHANGE_OUTCOME_H_
