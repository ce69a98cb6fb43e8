// The sensor's one HTTP exchange: GET /v1/current_conditions.
#ifndef BRUMALOG_SENSOR_HTTP_REQUEST_H_
#define BRUMALOG_SENSOR_HTTP_REQUEST_H_

#include <functional>
#include <string>
#include <string_view>

namespace brumalog::sensor {

/// Time-outs of the probe made during the first-run dialogue.
inline constexpr int kProbeConnectTimeoutMs = 3000;
inline constexpr int kProbeIoTimeoutMs = 3000;
/// Time-outs of the recording run.
inline constexpr int kRecordingConnectTimeoutMs = 5000;
inline constexpr int kRecordingIoTimeoutMs = 5000;

/// Fetches "http://" + `address` + "/v1/current_conditions" with one GET on
/// one TCP connection and returns the response body as it arrived (possibly
/// empty). `address` is placed in the URL verbatim. The connect wait is
/// `connect_timeout_ms` rounded down to whole seconds; every single send and
/// receive waits at most `io_timeout_ms`.
/// `while_answered`, when given, runs once the whole request is sent and
/// before the answer is read: work of the caller's that then overlaps the
/// sensor's making of its answer instead of delaying the request. It does not
/// run when the connection or the send fails; what it throws passes through,
/// the connection closed.
/// Throws HttpFailure with one of the exchange's messages on failure.
std::string RequestCurrentConditions(std::string_view address, int connect_timeout_ms,
                                     int io_timeout_ms,
                                     const std::function<void()>& while_answered = {});

}  // namespace brumalog::sensor

#endif  // BRUMALOG_SENSOR_HTTP_REQUEST_H_
