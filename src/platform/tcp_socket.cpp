#include "platform/tcp_socket.h"

// getaddrinfo() and its list are the same on both systems; only the headers
// that declare them differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <utility>

#include "platform/socket_steps.h"

namespace brumalog::platform {

std::optional<std::uint32_t> ResolveIpv4(const std::string& name) {
  // glibc's resolver knows no empty name, where Windows' answers with the
  // machine's own addresses: an empty address (an empty configuration file,
  // Enter alone in the first-run dialogue) would record whatever listens on
  // the local port 80. It is refused here, before either is asked.
  if (name.empty() || name.find('\0') != std::string::npos || !SocketsReady())
    return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
    return std::nullopt;
  std::optional<std::uint32_t> address;
  for (addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr) {
      address = ntohl(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
      break;
    }
  }
  freeaddrinfo(list);
  return address;
}

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ConnectResult TcpSocket::Connect(std::uint32_t address, std::uint16_t port, int connect_timeout_ms,
                                 int io_timeout_ms) {
  Close();
  fd_ = socket_steps::OpenStreamSocket();
  if (fd_ < 0) return ConnectResult::kFailed;
  if (io_timeout_ms < 0 || !socket_steps::SetIoTimeouts(fd_, io_timeout_ms)) {
    Close();
    return ConnectResult::kTimeoutRefused;
  }
  ConnectResult result = ConnectResult::kFailed;
  if (socket_steps::SetBlocking(fd_, false)) {
    switch (socket_steps::StartConnect(fd_, address, port)) {
      case socket_steps::ConnectStart::kMade:
        result = ConnectResult::kConnected;
        break;
      case socket_steps::ConnectStart::kUnderWay:
        result = socket_steps::WaitConnected(
            fd_, connect_timeout_ms < 0 ? 0 : connect_timeout_ms / 1000);
        break;
      case socket_steps::ConnectStart::kFailed:
        break;
    }
  }
  if (result == ConnectResult::kConnected && !socket_steps::SetBlocking(fd_, true))
    result = ConnectResult::kFailed;
  if (result != ConnectResult::kConnected) Close();
  return result;
}

}  // namespace brumalog::platform
