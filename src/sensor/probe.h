// The sensor probe: does an address answer like an AirLink sensor?
#ifndef BRUMALOG_SENSOR_PROBE_H_
#define BRUMALOG_SENSOR_PROBE_H_

#include <functional>
#include <string>
#include <string_view>

namespace brumalog::sensor {

/// Fetches the current-conditions body from `address` with the given connect
/// and I/O time-outs, as RequestCurrentConditions does; may throw anything.
using BodyFetcher =
    std::function<std::string(std::string_view address, int connect_timeout_ms, int io_timeout_ms)>;

/// True when the body holds an object root whose "data" object has a
/// "conditions" list (or object) whose first element is an object with a
/// member "data_structure_type" reading as the integer 6 (6.4 and 6.5 do,
/// so does the string "6"). Reads nothing else.
/// Any failure of any kind (request, parse, missing member, empty list, a
/// conversion) gives false; nothing escapes and nothing is drawn.
bool AnswersLikeSensor(std::string_view body) noexcept;

/// TEST_IP: fetches with `fetch(address, 3000, 3000)`, the address exactly as
/// typed, and answers AnswersLikeSensor of the body; false when the fetch
/// throws anything.
bool TEST_IP(std::string_view address, const BodyFetcher& fetch) noexcept;

/// TEST_IP over the real request, RequestCurrentConditions
/// (kProbeConnectTimeoutMs, kProbeIoTimeoutMs).
bool TEST_IP(std::string_view address) noexcept;

}  // namespace brumalog::sensor

#endif  // BRUMALOG_SENSOR_PROBE_H_
