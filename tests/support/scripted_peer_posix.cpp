// The scripted peer's sockets on Linux.
#include "support/scripted_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/peer_socket.h"

namespace brumalog::testing {

namespace {

// Takes the reason from errno, which must still hold the failed call's value on entry.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("scripted peer: " + what + ": " + std::strerror(errno));
}

sockaddr_in SocketAddress(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    // inet_pton returns 0 for malformed text without setting errno, so a reason is supplied for
    // Fail.
    errno = EINVAL;
    Fail("not an IPv4 address: " + host);
  }
  return address;
}

}  // namespace

bool PeerSendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send on a closed connection into an error return instead of a SIGPIPE.
    // One call may take only part of the bytes, hence the loop.
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

long PeerReceive(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<long>(got);
  }
}

int PeerAccept(int listen_fd) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void PeerAbortOnClose(int fd) {
  // Linger switched on with a time of zero makes close send a reset and discard unsent data.
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void PeerClose(int fd) { ::close(fd); }

ScriptedPeer::ScriptedPeer(PeerScript script, PeerOptions options)
    : ScriptedPeer(std::vector<PeerScript>{std::move(script)}, std::move(options)) {}

ScriptedPeer::ScriptedPeer(std::vector<PeerScript> scripts, PeerOptions options)
    : options_(std::move(options)), scripts_(std::move(scripts)) {
  // An empty list becomes one default script, which reads the request and closes; Serve relies on
  // having a last script to repeat.
  if (scripts_.empty()) scripts_.emplace_back();
  sockaddr_in address = SocketAddress(options_.host, options_.port);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) Fail("socket");
  int on = 1;
  // Allows binding a fixed port again while old connections on it are still in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, options_.backlog) != 0) {
    // close may overwrite errno, and Fail needs the reason from bind or listen.
    int saved = errno;
    ::close(listen_fd_);
    errno = saved;
    Fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  }
  socklen_t size = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  // The destructor does not run when construction throws, so the listening socket is closed here.
  if (wake_fd_ < 0) {
    ::close(listen_fd_);
    Fail("eventfd");
  }
  // Started last, since Serve uses the sockets and scripts set up above.
  if (options_.accept) thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  std::uint64_t one = 1;
  // The eventfd is never read, so it stays readable and each later wait in the thread ends at once
  // too. The join must come before the closes, as the thread still uses these descriptors.
  [[maybe_unused]] ssize_t ignored = write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_fd_);
}

bool ScriptedPeer::WaitReadable(int fd, Millis timeout) {
  pollfd entries[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int wait = -1;
    if (timeout.count() >= 0) {
      // Rounding up keeps a remaining 0.4 ms from becoming a zero wait that times out early.
      auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    int ready = poll(entries, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    // A stop wins even when `fd` is readable as well.
    if (ready <= 0 || entries[0].revents) return false;
    return true;
  }
}

bool ScriptedPeer::Stopped(Millis wait) {
  pollfd wake{wake_fd_, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
    // A zero wait still polls once, which makes Stopped(Millis(0)) a check that does not block.
    int ready = poll(&wake, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool ScriptedPeer::FillBacklog() {
  sockaddr_in address = SocketAddress(options_.host, port_);
  for (int attempt = 0; attempt < 64; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    fillers_.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    if (errno != EINPROGRESS) return false;
    pollfd entry{fd, POLLOUT, 0};
    // Zero means the connection was still unfinished after 200 ms, the state wanted here. Any
    // other result leads to another attempt, up to 64 in all.
    if (poll(&entry, 1, 200) == 0) return true;
  }
  return false;
}

}  // namespace brumalog::testing
