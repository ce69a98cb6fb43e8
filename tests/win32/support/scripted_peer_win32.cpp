// The scripted peer's sockets on Windows (Winsock). Socket handles are kept
// in the header's int fields: kernel handle values fit 32 bits.
#include "support/scripted_peer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

#include "support/peer_socket.h"

namespace brumalog::testing {

namespace {

// Going through unsigned avoids sign extension: -2 becomes 0xFFFFFFFE. INVALID_SOCKET does not
// survive the round trip in a 64-bit build, so results are compared with it before Fd().
SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }
int Fd(SOCKET s) { return static_cast<int>(s); }

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("scripted peer: " + what + ": Winsock error " +
                           std::to_string(WSAGetLastError()));
}

// WSAStartup runs once per process, on the first call, and must come before any other socket call;
// later peers reuse its result.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) Fail("WSAStartup");
}

sockaddr_in SocketAddress(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    Fail("not an IPv4 address: " + host);
  return address;
}

// Waits for `events` on `fd` and on the wake socket; the answer for each.
struct Ready {
  bool woken = false;
  bool fd = false;
};
// A negative fd leaves only the wake socket polled, and a negative wait_ms waits without limit.
// Time-out and poll error both give false for the two. Any revents bit counts, so a hang-up or
// error also makes fd ready.
Ready PollBoth(int wake_fd, int fd, short events, int wait_ms) {
  WSAPOLLFD entries[2] = {{S(wake_fd), POLLRDNORM, 0}, {S(fd), events, 0}};
  int ready = WSAPoll(entries, fd >= 0 ? 2 : 1, wait_ms);
  if (ready <= 0) return {};
  return {entries[0].revents != 0, fd >= 0 && entries[1].revents != 0};
}

}  // namespace

int PeerAccept(int listen_fd) {
  SOCKET s = accept(S(listen_fd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return Fd(s);
}

// send() may take only part of the bytes, so the loop drops what was taken and offers the rest.
bool PeerSendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    int sent = send(S(fd), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// 0 means the other side closed its sending direction in order, -1 an error such as a reset.
long PeerReceive(int fd, char* buf, std::size_t n) {
  int got = recv(S(fd), buf, static_cast<int>(n), 0);
  return got < 0 ? -1 : got;
}

// Linger on with zero seconds makes the later closesocket() reset the connection instead of
// closing it in order, so this must precede PeerClose.
void PeerAbortOnClose(int fd) {
  linger abort{1, 0};
  setsockopt(S(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
}

void PeerClose(int fd) { closesocket(S(fd)); }

ScriptedPeer::ScriptedPeer(PeerScript script, PeerOptions options)
    : ScriptedPeer(std::vector<PeerScript>{std::move(script)}, std::move(options)) {}

ScriptedPeer::ScriptedPeer(std::vector<PeerScript> scripts, PeerOptions options)
    : options_(std::move(options)), scripts_(std::move(scripts)) {
  StartWinsock();
  if (scripts_.empty()) scripts_.emplace_back();
  sockaddr_in address = SocketAddress(options_.host, options_.port);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) Fail("socket");
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, options_.backlog) != 0) {
    closesocket(listener);
    Fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  }
  // Reads back the bound address: when options_.port is 0, the system has chosen the port, and
  // port_ must hold the real one.
  int size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  listen_fd_ = Fd(listener);
  // Winsock has no eventfd: a datagram socket on the loopback, which the
  // destructor sends one datagram to.
  SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in loopback = SocketAddress("127.0.0.1", 0);
  if (wake == INVALID_SOCKET ||
      bind(wake, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0) {
    closesocket(listener);
    Fail("wake socket");
  }
  wake_fd_ = Fd(wake);
  // Started last, once both sockets are stored. Without the thread, connections stay in the
  // listener's queue, which FillBacklog relies on.
  if (options_.accept) thread_ = std::thread([this] { Serve(); });
}

// The wake datagram goes first, then the join, and the sockets are closed only after the thread
// has ended, so it never uses a closed handle.
ScriptedPeer::~ScriptedPeer() {
  sockaddr_in self{};
  int size = sizeof self;
  getsockname(S(wake_fd_), reinterpret_cast<sockaddr*>(&self), &size);
  char one = 1;
  sendto(S(wake_fd_), &one, 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
  if (thread_.joinable()) thread_.join();
  for (int fd : fillers_) closesocket(S(fd));
  closesocket(S(listen_fd_));
  closesocket(S(wake_fd_));
}

bool ScriptedPeer::WaitReadable(int fd, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int wait = -1;
  if (timeout.count() >= 0) {
    // Rounded up so that 0.4 ms left waits 1 ms and does not end early. A deadline already past is
    // held at 0, because a negative wait would never end.
    auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
    wait = static_cast<int>(std::max<long long>(left.count(), 0));
  }
  Ready ready = PollBoth(wake_fd_, fd, POLLRDNORM, wait);
  // A wake-up wins over data that arrived at the same time.
  return ready.fd && !ready.woken;
}

bool ScriptedPeer::Stopped(Millis wait) {
  return PollBoth(wake_fd_, -1, 0, static_cast<int>(std::max<long long>(wait.count(), 0))).woken;
}

// Opens up to 64 connections until one stays unanswered for 200 ms, the sign that the queue is
// full. The sockets are kept in fillers_ so that they hold their places until the destructor;
// false means that a call failed or no attempt went unanswered.
bool ScriptedPeer::FillBacklog() {
  sockaddr_in address = SocketAddress(options_.host, port_);
  for (int attempt = 0; attempt < 64; ++attempt) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    fillers_.push_back(Fd(s));
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    // A non-blocking connect normally reports WSAEWOULDBLOCK while it is under way; any other
    // error ends the attempts.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    WSAPOLLFD entry{s, POLLWRNORM, 0};
    if (WSAPoll(&entry, 1, 200) == 0) return true;
  }
  return false;
}

}  // namespace brumalog::testing
