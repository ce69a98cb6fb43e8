/*
 * Runs one GET over one socket: the URL is built and split, the host becomes an IPv4 address, and
 * the socket connects and sends. The response reader then pulls the body through an adapter that
 * presents the socket as a ByteSource. Each step that fails throws at once, so a later step can
 * rely on the earlier ones.
 */
#include "sensor/http_request.h"

#include "platform/tcp_socket.h"
#include "sensor/http_failures.h"
#include "sensor/http_response.h"
#include "sensor/url.h"

namespace brumalog::sensor {

namespace {

class SocketSource : public ByteSource {
 public:
  explicit SocketSource(platform::TcpSocket& socket) : socket_(socket) {}
  std::size_t Read(char* buf, std::size_t n) override {
    std::ptrdiff_t got = socket_.Receive(buf, n);
    // Tested before the cast, which would turn a negative result into a huge count; 0 passes
    // through as the end of the stream.
    if (got < 0) throw SocketReadError();
    return static_cast<std::size_t>(got);
  }

 private:
  platform::TcpSocket& socket_;
};

}  // namespace

std::string RequestCurrentConditions(std::string_view address, int connect_timeout_ms,
                                     int io_timeout_ms,
                                     const std::function<void()>& while_answered) {
  UrlParts url = SplitUrl(CurrentConditionsUrl(address));
  const std::uint16_t port = ConnectPort(url);

  // A literal address needs no resolver call.
  std::optional<std::uint32_t> ip = ParseIpv4Literal(url.host);
  if (!ip) ip = platform::ResolveIpv4(url.host);
  if (!ip) throw HostResolutionFailed(url.host);

  std::string host_port = url.host + ":" + std::to_string(port);
  platform::TcpSocket socket;
  switch (socket.Connect(*ip, port, connect_timeout_ms, io_timeout_ms)) {
    case platform::ConnectResult::kConnected:
      break;
    case platform::ConnectResult::kTimeoutRefused:
      throw IoTimeoutRefused(io_timeout_ms);
    case platform::ConnectResult::kTimedOut:
      throw ConnectTimedOut(host_port);
    case platform::ConnectResult::kFailed:
      throw ConnectFailed(host_port);
  }

  if (!socket.SendAll(BuildGetRequest(url))) throw StreamWriteError();
  if (while_answered) while_answered();
  SocketSource source(socket);
  return ReadResponseBody(source);
}

}  // namespace brumalog::sensor
