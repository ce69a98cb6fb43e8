// Every way the sensor's HTTP exchange can fail, each with its one message.
// The only place these texts are written.
#ifndef BRUMALOG_SENSOR_HTTP_FAILURES_H_
#define BRUMALOG_SENSOR_HTTP_FAILURES_H_

#include <cstdint>
#include <string_view>

#include "base/failure.h"

namespace brumalog::sensor {

/// Largest chunk size accepted in a chunked body (hexadecimal 0FFFFFFF).
inline constexpr std::int64_t kMaxChunkSize = 268435455;

/// The host is no IPv4 literal and the resolver gave no address:
/// "Host name resolution for \"<host>\" failed."
HttpFailure HostResolutionFailed(std::string_view host);

/// The socket refused the receive or send time-out:
/// "Failed to set IO Timeout to <ms>"
HttpFailure IoTimeoutRefused(int io_timeout_ms);

/// No connection within the connect wait: "Connection to <host:port> timed out."
HttpFailure ConnectTimedOut(std::string_view host_port);

/// The connection attempt failed otherwise: "Connect to <host:port> failed."
HttpFailure ConnectFailed(std::string_view host_port);

/// The request could not be sent completely: "Stream write error"
HttpFailure StreamWriteError();

/// A receive failed, timed out or met a reset: "Error reading data from socket"
HttpFailure SocketReadError();

/// The status line's first word, upper-cased, does not begin with "HTTP/":
/// "Invalid protocol version in response: \"<word>\""
HttpFailure InvalidProtocolVersion(std::string_view upper_word);

/// The status line's second word is no decimal integer:
/// "Invalid response status code: <word>"
HttpFailure InvalidStatusCode(std::string_view word);

/// A status other than 200: "Unexpected response status code: <code>"
HttpFailure UnexpectedStatusCode(int code);

/// A chunk size line went above kMaxChunkSize:
/// "Chunk too big: Got <size>, maximum allowed size: 268435455"
HttpFailure ChunkTooBig(std::int64_t size);

/// Chunk data not followed by CR LF: "Chunk line end missing"
HttpFailure ChunkLineEndMissing();

}  // namespace brumalog::sensor

#endif  // BRUMALOG_SENSOR_HTTP_FAILURES_H_
