// A TCP connection over IPv4 with bounded waits, and the IPv4 name resolver.
// Results are plain values; the caller gives them their messages.
#ifndef BRUMALOG_PLATFORM_TCP_SOCKET_H_
#define BRUMALOG_PLATFORM_TCP_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brumalog::platform {

/// The first IPv4 address the system's resolver gives for `name`, in host
/// byte order; nullopt when it gives none. A name holding a NUL byte gives
/// nullopt (it could only be asked for cut short), and so does the empty
/// name, on every system.
std::optional<std::uint32_t> ResolveIpv4(const std::string& name);

/// Readies the system's sockets for this process, the first time it is
/// called; false when they cannot be used (then every connect fails and no
/// name resolves).
bool SocketsReady();

enum class ConnectResult {
  kConnected,
  /// The socket refused the receive or send time-out.
  kTimeoutRefused,
  /// Not connected within the connect wait.
  kTimedOut,
  /// Refused, unreachable, or the socket or the wait failed.
  kFailed,
};

/// One TCP connection, closed when the object is destroyed (on every path).
class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  /// Opens a socket and connects it to `address` (host byte order):`port`.
  /// Every later single receive and send waits at most `io_timeout_ms` (set
  /// before connecting; 0 means no limit). The connect itself waits at most
  /// `connect_timeout_ms` / 1000 whole seconds (999 ms gives no wait at all)
  /// for the socket to become writable, then counts as made only when the
  /// socket reports no pending error. Afterwards the socket blocks again.
  /// On any result but kConnected the socket is closed again.
  ConnectResult Connect(std::uint32_t address, std::uint16_t port, int connect_timeout_ms,
                        int io_timeout_ms);

  /// Sends all of `bytes`, looping over short sends. A peer that has gone
  /// gives false, never SIGPIPE. False on a send error or send time-out.
  bool SendAll(std::string_view bytes);

  /// One receive of at most `n` bytes: the count, 0 when the peer closed,
  /// -1 on an error (a reset, or no byte within the I/O time-out).
  std::ptrdiff_t Receive(char* buf, std::size_t n);

  bool is_open() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_TCP_SOCKET_H_
