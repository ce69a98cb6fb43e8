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

namespace brumalog::testing {

PeerScript& PeerScript::Send(std::string bytes) {
  steps_.push_back({Kind::kSend, std::move(bytes), 0, Millis(0)});
  return *this;
}

PeerScript& PeerScript::SendInPieces(std::string bytes, std::size_t piece_size, Millis pause) {
  steps_.push_back({Kind::kSend, std::move(bytes), piece_size, pause});
  return *this;
}

PeerScript& PeerScript::Pause(Millis duration) {
  steps_.push_back({Kind::kPause, {}, 0, duration});
  return *this;
}

PeerScript& PeerScript::StaySilent(Millis duration) {
  steps_.push_back({Kind::kSilent, {}, 0, duration});
  return *this;
}

PeerScript& PeerScript::Close() {
  steps_.push_back({Kind::kClose, {}, 0, Millis(0)});
  return *this;
}

PeerScript& PeerScript::Reset() {
  steps_.push_back({Kind::kReset, {}, 0, Millis(0)});
  return *this;
}

PeerScript& PeerScript::WithoutReadingRequest() {
  reads_request_ = false;
  return *this;
}

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("scripted peer: " + what + ": " + std::strerror(errno));
}

sockaddr_in SocketAddress(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    errno = EINVAL;
    Fail("not an IPv4 address: " + host);
  }
  return address;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

ScriptedPeer::ScriptedPeer(PeerScript script, PeerOptions options)
    : ScriptedPeer(std::vector<PeerScript>{std::move(script)}, std::move(options)) {}

ScriptedPeer::ScriptedPeer(std::vector<PeerScript> scripts, PeerOptions options)
    : options_(std::move(options)), scripts_(std::move(scripts)) {
  if (scripts_.empty()) scripts_.emplace_back();
  sockaddr_in address = SocketAddress(options_.host, options_.port);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) Fail("socket");
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, options_.backlog) != 0) {
    int saved = errno;
    ::close(listen_fd_);
    errno = saved;
    Fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  }
  socklen_t size = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    ::close(listen_fd_);
    Fail("eventfd");
  }
  if (options_.accept) thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string ScriptedPeer::address() const { return options_.host + ":" + std::to_string(port_); }

std::vector<std::string> ScriptedPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedPeer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool ScriptedPeer::WaitForRequests(std::size_t count, Millis timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool ScriptedPeer::WaitReadable(int fd, Millis timeout) {
  pollfd entries[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int wait = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    int ready = poll(entries, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || entries[0].revents) return false;
    return true;
  }
}

bool ScriptedPeer::Stopped(Millis wait) {
  pollfd wake{wake_fd_, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
    int ready = poll(&wake, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

void ScriptedPeer::Serve() {
  for (std::size_t index = 0;; ++index) {
    if (!WaitReadable(listen_fd_, Millis(-1))) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    Play(fd, scripts_[std::min(index, scripts_.size() - 1)]);
  }
}

void ScriptedPeer::Play(int fd, const PeerScript& script) {
  std::string request;
  if (script.reads_request()) {
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable(fd, Millis(-1))) break;
      ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      request.append(buf, static_cast<std::size_t>(got));
    }
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  changed_.notify_all();

  bool open = true;
  for (const PeerScript::Step& step : script.steps()) {
    switch (step.kind) {
      case PeerScript::Kind::kSend: {
        std::size_t piece = step.piece == 0 ? step.bytes.size() : step.piece;
        std::string_view rest = step.bytes;
        while (open && !rest.empty()) {
          std::size_t n = std::min(piece, rest.size());
          open = SendAll(fd, rest.substr(0, n));
          rest.remove_prefix(n);
          if (open && !rest.empty() && Stopped(step.duration)) open = false;
        }
        break;
      }
      case PeerScript::Kind::kPause:
        open = !Stopped(step.duration);
        break;
      case PeerScript::Kind::kSilent: {
        auto deadline = std::chrono::steady_clock::now() + step.duration;
        char buf[4096];
        while (open) {
          auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0 || !WaitReadable(fd, left)) break;
          ssize_t got = recv(fd, buf, sizeof buf, 0);
          if (got == 0 || (got < 0 && errno != EINTR)) open = false;
        }
        if (Stopped(Millis(0))) open = false;
        break;
      }
      case PeerScript::Kind::kClose:
        open = false;
        break;
      case PeerScript::Kind::kReset: {
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        open = false;
        break;
      }
    }
    if (!open) break;
  }
  ::close(fd);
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
    if (poll(&entry, 1, 200) == 0) return true;
  }
  return false;
}

std::string HttpResponse(std::string_view status, const std::vector<std::string>& headers,
                         std::string_view body) {
  std::string response = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (const std::string& header : headers) response += header + "\r\n";
  response += "\r\n";
  response += body;
  return response;
}

std::string OkResponse(std::string_view body) {
  return HttpResponse(
      "200 OK", {"Content-Length: " + std::to_string(body.size()), "Connection: close"}, body);
}

}  // namespace brumalog::testing
