// A scripted TCP server for tests: it listens on a loopback (or namespace)
// address in its own thread, records the exact request bytes of every
// connection, and answers each one by a script.
//
//   ScriptedPeer peer(PeerScript().Send(OkResponse("{}")));
//   std::string body = RequestCurrentConditions(peer.address(), 1000, 1000);
//   EXPECT_EQ(peer.requests().at(0), "GET /v1/current_conditions HTTP/1.1\r\n...");
#ifndef BRUMALOG_TESTS_SUPPORT_SCRIPTED_PEER_H_
#define BRUMALOG_TESTS_SUPPORT_SCRIPTED_PEER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brumalog::testing {

using Millis = std::chrono::milliseconds;

/// What the peer does on one accepted connection. Unless told otherwise it
/// first reads the request, up to its empty line (or until the client closes
/// or shuts down its side), then plays the steps in order, then closes the
/// connection gracefully. Steps are chained:
///   PeerScript().SendInPieces(response, 1, Millis(2)).Reset()
class PeerScript {
 public:
  /// Sends `bytes` in one write.
  PeerScript& Send(std::string bytes);
  /// Sends `bytes` in writes of `piece_size` bytes (Nagle off, so each piece
  /// travels alone), pausing `pause` between pieces.
  PeerScript& SendInPieces(std::string bytes, std::size_t piece_size, Millis pause);
  /// Waits `duration` without reading or sending.
  PeerScript& Pause(Millis duration);
  /// Keeps the connection open without sending for `duration`, ending early
  /// when the client closes its side (so a client's time-out is not held up).
  PeerScript& StaySilent(Millis duration);
  /// Closes the connection gracefully (FIN); later steps are not played.
  PeerScript& Close();
  /// Aborts the connection (SO_LINGER 0, so the client sees a reset); later
  /// steps are not played.
  PeerScript& Reset();
  /// Plays the steps at once, without reading the request first; the
  /// connection's recorded request is then empty.
  PeerScript& WithoutReadingRequest();

  enum class Kind { kSend, kPause, kSilent, kClose, kReset };
  struct Step {
    Kind kind;
    std::string bytes;      // kSend
    std::size_t piece = 0;  // kSend: 0 sends in one write
    Millis duration{0};     // kSend: pause between pieces; kPause, kSilent
  };
  const std::vector<Step>& steps() const { return steps_; }
  bool reads_request() const { return reads_request_; }

 private:
  std::vector<Step> steps_;
  bool reads_request_ = true;
};

struct PeerOptions {
  /// IPv4 address to bind; must be one of this machine's (or namespace's).
  std::string host = "127.0.0.1";
  /// 0 picks a free port; 80 works inside a private network namespace.
  std::uint16_t port = 0;
  /// false: listen but never accept, e.g. {.accept = false, .backlog = 0}
  /// with FillBacklog() for a peer at which connection attempts go unanswered.
  bool accept = true;
  /// listen() backlog.
  int backlog = 16;
};

/// The listening peer. It binds and listens in the constructor (throwing
/// std::runtime_error with the reason when it cannot), so a client may
/// connect as soon as it is constructed. Connections are served one after
/// the other; connection i plays script i, and the last script again once
/// they run out. The destructor stops the thread at once (cutting pauses and
/// silences short) and closes every socket.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(PeerScript script, PeerOptions options = {});
  explicit ScriptedPeer(std::vector<PeerScript> scripts, PeerOptions options = {});
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& host() const { return options_.host; }
  /// The bound port (the one chosen when 0 was asked).
  std::uint16_t port() const { return port_; }
  /// host() + ":" + port(), the form a sensor address takes.
  std::string address() const;

  /// The request bytes of each connection whose request has been read (or
  /// which skipped reading it), in connection order.
  std::vector<std::string> requests() const;
  /// Connections accepted so far.
  std::size_t connections() const;
  /// Waits until at least `count` requests are recorded; false on time-out.
  bool WaitForRequests(std::size_t count, Millis timeout) const;

  /// For a peer that does not accept: opens client connections to it until
  /// one does not complete within 200 ms, and keeps them all open, so that
  /// further connection attempts go unanswered (their SYNs are dropped).
  /// Returns true when that state was reached.
  bool FillBacklog();

 private:
  void Serve();
  void Play(int fd, const PeerScript& script);
  // True when `fd` is readable within `timeout` (negative: no limit); false
  // on time-out or when the peer is being stopped.
  bool WaitReadable(int fd, Millis timeout);
  // Waits up to `wait`; true as soon as the peer is being stopped.
  bool Stopped(Millis wait);

  PeerOptions options_;
  std::vector<PeerScript> scripts_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd, signalled to stop the thread
  std::vector<int> fillers_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
  std::thread thread_;
};

/// "HTTP/1.1 200 OK" with a Content-Length header, "Connection: close", then
/// `body`.
std::string OkResponse(std::string_view body);
/// "HTTP/1.1 " + status line rest (e.g. "404 Not Found"), the given header
/// lines (without CR LF), an empty line, then `body`. Adds no header itself.
std::string HttpResponse(std::string_view status, const std::vector<std::string>& headers,
                         std::string_view body);

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_SCRIPTED_PEER_H_
