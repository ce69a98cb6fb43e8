// The system steps of a TCP connection, one set per system; TcpSocket puts
// them in order. A socket is the int TcpSocket keeps: a descriptor on Linux,
// a socket handle on Windows.
#ifndef BRUMALOG_PLATFORM_SOCKET_STEPS_H_
#define BRUMALOG_PLATFORM_SOCKET_STEPS_H_

#include <cstdint>

#include "platform/tcp_socket.h"

namespace brumalog::platform::socket_steps {

/// A new IPv4 stream socket that child processes do not inherit; -1 when
/// none can be made.
int OpenStreamSocket();

/// Sets the receive and the send time-out of `fd` to `ms` (at least 0;
/// 0 means no limit). False when the socket refuses either.
bool SetIoTimeouts(int fd, int ms);

/// Makes `fd` blocking or non-blocking. False when it refuses.
bool SetBlocking(int fd, bool blocking);

enum class ConnectStart { kMade, kUnderWay, kFailed };

/// Starts connecting the non-blocking `fd` to `address`:`port` (host
/// byte order).
ConnectStart StartConnect(int fd, std::uint32_t address, std::uint16_t port);

/// Waits up to `seconds` for the connection under way on `fd`; it counts
/// as made only when the socket reports no pending error.
ConnectResult WaitConnected(int fd, int seconds);

}  // namespace brumalog::platform::socket_steps

#endif  // BRUMALOG_PLATFORM_SOCKET_STEPS_H_
