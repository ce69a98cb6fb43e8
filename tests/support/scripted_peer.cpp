/*
 * Plays scripts to TCP clients and records what they asked. The PeerScript calls only store what
 * to do; the serving thread runs Serve, which takes one connection at a time and hands it to Play
 * to read the request, record it and carry out the steps. The mutex guards the request list and
 * connection count shared with the test's thread, and changed_ wakes WaitForRequests. Pauses and
 * waits for input go through WaitReadable and Stopped, so stopping the peer cuts them short.
 */
#include "support/scripted_peer.h"

#include <algorithm>

#include "support/peer_socket.h"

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

void ScriptedPeer::Serve() {
  for (std::size_t index = 0;; ++index) {
    if (!WaitReadable(listen_fd_, Millis(-1))) return;
    int fd = PeerAccept(listen_fd_);
    if (fd < 0) continue;
    {
      // Counted before the request is read, so connections() can run ahead of the number of
      // recorded requests.
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    // With two scripts, indexes 0, 1 and 2 play scripts 0, 1 and 1.
    Play(fd, scripts_[std::min(index, scripts_.size() - 1)]);
  }
}

void ScriptedPeer::Play(int fd, const PeerScript& script) {
  std::string request;
  if (script.reads_request()) {
    char buf[4096];
    // The whole text is searched each time because the empty line may be split between two
    // receives.
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable(fd, Millis(-1))) break;
      long got = PeerReceive(fd, buf, sizeof buf);
      if (got <= 0) break;
      request.append(buf, static_cast<std::size_t>(got));
    }
  }
  {
    // Recorded before the first step, even when reading ended early, so a test can look at the
    // request while the script still plays.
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
          open = PeerSendAll(fd, rest.substr(0, n));
          rest.remove_prefix(n);
          // Five bytes in pieces of two go out as 2, 2 and 1 with two pauses; none follows the
          // last piece.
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
          // Bytes arriving during the silence are read and dropped, or they would keep the
          // descriptor readable and hide the client's close.
          if (PeerReceive(fd, buf, sizeof buf) <= 0) open = false;
        }
        // WaitReadable returns false both at the deadline and on a stop; of these two, only the
        // stop ends the script.
        if (Stopped(Millis(0))) open = false;
        break;
      }
      case PeerScript::Kind::kClose:
        open = false;
        break;
      case PeerScript::Kind::kReset:
        // This only sets an option; the reset happens at the PeerClose below.
        PeerAbortOnClose(fd);
        open = false;
        break;
    }
    if (!open) break;
  }
  PeerClose(fd);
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
