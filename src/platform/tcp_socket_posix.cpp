/*
 * Carries out the steps of a TCP connection with POSIX calls on one descriptor. TcpSocket::Connect
 * opens it, sets the time-outs, makes it non-blocking, starts the connection, waits if it is under
 * way, and makes it blocking again. SendAll and Receive need that last step: only on a blocking
 * socket do the time-outs bound a wait.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/socket_steps.h"

namespace brumalog::platform {

// The kernel's sockets need no start-up.
bool SocketsReady() { return true; }

void TcpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace socket_steps {

bool SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Waits for writability up to `seconds`, resuming after signals with the time
// that is left.
ConnectResult WaitConnected(int fd, int seconds) {
  using Clock = std::chrono::steady_clock;
  // A fixed deadline keeps repeated signals from stretching the wait.
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (true) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning at 0; a passed deadline is
    // clamped to 0, as a negative time-out would wait forever.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, POLLOUT, 0};
    int ready = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) break;
    if (ready == 0) return ConnectResult::kTimedOut;
    if (errno != EINTR) return ConnectResult::kFailed;
  }
  // A refused connection also wakes poll, so SO_ERROR decides.
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
    return ConnectResult::kFailed;
  return ConnectResult::kConnected;
}

int OpenStreamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool SetIoTimeouts(int fd, int ms) {
  timeval timeout{};
  timeout.tv_sec = ms / 1000;
  // 2500 ms becomes 2 s and 500000 microseconds.
  timeout.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

ConnectStart StartConnect(int fd, std::uint32_t address, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return ConnectStart::kMade;
  return errno == EINPROGRESS ? ConnectStart::kUnderWay : ConnectStart::kFailed;
}

}  // namespace socket_steps

bool TcpSocket::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // An expired send time-out ends here too, as -1 with EAGAIN.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::ptrdiff_t TcpSocket::Receive(char* buf, std::size_t n) {
  while (true) {
    ssize_t got = recv(fd_, buf, n, 0);
    // Only a signal is retried; a time-out returns -1.
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : got;
  }
}

}  // namespace brumalog::platform
