// The few socket calls of the scripted peer's script player, one set per
// system (scripted_peer_posix.cpp, tests/win32/support/scripted_peer_win32.cpp).
#ifndef BRUMALOG_TESTS_SUPPORT_PEER_SOCKET_H_
#define BRUMALOG_TESTS_SUPPORT_PEER_SOCKET_H_

#include <cstddef>
#include <string_view>

namespace brumalog::testing {

/// Accepts one connection on `listen_fd`, Nagle off; -1 on failure.
int PeerAccept(int listen_fd);
/// Sends all of `bytes`; false when the connection has gone.
bool PeerSendAll(int fd, std::string_view bytes);
/// One receive: the count, 0 when the client closed, -1 on an error.
long PeerReceive(int fd, char* buf, std::size_t n);
/// Makes the close that follows abort the connection (the client sees a reset).
void PeerAbortOnClose(int fd);
void PeerClose(int fd);

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_PEER_SOCKET_H_
