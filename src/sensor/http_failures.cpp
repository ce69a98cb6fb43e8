/*
 * Builds the failure objects of the HTTP exchange and returns them without throwing, so each
 * caller writes its own throw. Arguments go into the message unchanged, with no escaping or
 * shortening.
 */
#include "sensor/http_failures.h"

#include <string>

namespace brumalog::sensor {

HttpFailure HostResolutionFailed(std::string_view host) {
  return HttpFailure("Host name resolution for \"" + std::string(host) + "\" failed.");
}

HttpFailure IoTimeoutRefused(int io_timeout_ms) {
  return HttpFailure("Failed to set IO Timeout to " + std::to_string(io_timeout_ms));
}

HttpFailure ConnectTimedOut(std::string_view host_port) {
  return HttpFailure("Connection to " + std::string(host_port) + " timed out.");
}

HttpFailure ConnectFailed(std::string_view host_port) {
  return HttpFailure("Connect to " + std::string(host_port) + " failed.");
}

HttpFailure StreamWriteError() { return HttpFailure("Stream write error"); }

HttpFailure SocketReadError() { return HttpFailure("Error reading data from socket"); }

// Upper-casing is the caller's work. An empty status line gives an empty word, shown as a pair of
// quotes with nothing between.
HttpFailure InvalidProtocolVersion(std::string_view upper_word) {
  return HttpFailure("Invalid protocol version in response: \"" + std::string(upper_word) + "\"");
}

// The word is empty when the status line has just one word; the message then ends after the colon
// and blank.
HttpFailure InvalidStatusCode(std::string_view word) {
  return HttpFailure("Invalid response status code: " + std::string(word));
}

HttpFailure UnexpectedStatusCode(int code) {
  return HttpFailure("Unexpected response status code: " + std::to_string(code));
}

// The size is kept in 64 bits: eight digits can reach FFFFFFFF, which a
// 32-bit signed number would print as a negative size.
HttpFailure ChunkTooBig(std::int64_t size) {
  return HttpFailure("Chunk too big: Got " + std::to_string(size) +
                     ", maximum allowed size: " + std::to_string(kMaxChunkSize));
}

HttpFailure ChunkLineEndMissing() { return HttpFailure("Chunk line end missing"); }

}  // namespace brumalog::sensor
