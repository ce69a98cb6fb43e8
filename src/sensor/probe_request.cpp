// TEST_IP over the real request. Alone in its file: it is the only part of the
// probe that needs the network request linked in.
#include "sensor/http_request.h"
#include "sensor/probe.h"

namespace brumalog::sensor {

bool TEST_IP(std::string_view address) noexcept {
  try {
    // Even wrapping the request could in principle allocate, and nothing may
    // leave the probe.
    return TEST_IP(address, BodyFetcher([](std::string_view a, int connect_ms, int io_ms) {
                     return RequestCurrentConditions(a, connect_ms, io_ms);
                   }));
  } catch (...) {
    return false;
  }
}

}  // namespace brumalog::sensor
