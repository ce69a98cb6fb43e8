#include "platform/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_steps.h"

namespace brumalog::platform {

// Winsock is started once, the first time a socket or the resolver is needed,
// and stays up until the process ends.
bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

namespace {

// Socket handles are kernel handle values, which fit 32 bits, kept in the
// same field as the Linux descriptor.
SOCKET AsSocket(int handle) { return static_cast<SOCKET>(static_cast<unsigned>(handle)); }

}  // namespace

void TcpSocket::Close() {
  if (fd_ >= 0) closesocket(AsSocket(fd_));
  fd_ = -1;
}

namespace socket_steps {

int OpenStreamSocket() {
  if (!SocketsReady()) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
}

// Windows takes the receive and send time-outs as a DWORD of milliseconds.
bool SetIoTimeouts(int fd, int ms) {
  DWORD timeout = static_cast<DWORD>(ms);
  return setsockopt(AsSocket(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                    sizeof timeout) == 0 &&
         setsockopt(AsSocket(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                    sizeof timeout) == 0;
}

bool SetBlocking(int fd, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ioctlsocket(AsSocket(fd), FIONBIO, &non_blocking) == 0;
}

ConnectStart StartConnect(int fd, std::uint32_t address, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  if (connect(AsSocket(fd), reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
    return ConnectStart::kMade;
  return WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::kUnderWay : ConnectStart::kFailed;
}

// Waits up to `seconds` for the connection. Windows reports a failed
// non-blocking connect in the exception set, a made one in the write set.
ConnectResult WaitConnected(int fd, int seconds) {
  SOCKET s = AsSocket(fd);
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval wait{};
  wait.tv_sec = seconds;
  int ready = select(0, nullptr, &writable, &failed, &wait);
  if (ready == 0) return ConnectResult::kTimedOut;
  if (ready < 0 || FD_ISSET(s, &failed)) return ConnectResult::kFailed;
  int error = 0;
  int size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
      error != 0)
    return ConnectResult::kFailed;
  return ConnectResult::kConnected;
}

}  // namespace socket_steps

bool TcpSocket::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    int chunk = bytes.size() > 0x10000 ? 0x10000 : static_cast<int>(bytes.size());
    int sent = send(AsSocket(fd_), bytes.data(), chunk, 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::ptrdiff_t TcpSocket::Receive(char* buf, std::size_t n) {
  int want = n > 0x10000 ? 0x10000 : static_cast<int>(n);
  int got = recv(AsSocket(fd_), buf, want, 0);
  return got < 0 ? -1 : got;
}

}  // namespace brumalog::platform
