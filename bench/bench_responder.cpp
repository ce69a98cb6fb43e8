// A fast static HTTP responder for the benchmark: answers every connection
// with one of a few documents held in memory (200 OK, Content-Length, then
// close), and reports when each exchange happened.
//
//   bench_responder HOST PORT FILE...
//
// Prints "ready" once it listens. A line "K" on standard input makes FILE
// number K (from 0) the answer from then on, which it acknowledges with the
// line "document K"; the end of standard input ends
// the responder. After each exchange it prints one line of three
// CLOCK_MONOTONIC times in nanoseconds: the accept, the end of the request
// (its blank line read) and the end of the response (the last write done).
//
// One thread, blocking sockets, no parsing beyond finding the request's end:
// the client being measured is the only thing that waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_responder: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

long long Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string Answer(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die(std::string("cannot read ") + path);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to the blank line that ends the request; false when the client
// goes away first.
bool ReadRequest(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    request.append(buf, static_cast<size_t>(n));
    if (request.size() > (1 << 20)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_responder HOST PORT FILE...\n");
    return 2;
  }
  std::vector<std::string> answers;
  for (int i = 3; i < argc; ++i) answers.push_back(Answer(argv[i]));

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) Die("socket");
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1) Die("bad address");
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (listen(listener, 64) != 0) Die("listen");
  std::printf("ready\n");
  std::fflush(stdout);

  size_t current = 0;
  std::string control;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {listener, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Die("poll");
    }
    if (fds[0].revents) {
      char buf[64];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      control.append(buf, static_cast<size_t>(n));
      size_t end;
      while ((end = control.find('\n')) != std::string::npos) {
        size_t k = std::strtoul(control.substr(0, end).c_str(), nullptr, 10);
        if (k >= answers.size()) {
          errno = EINVAL;
          Die("no such document");
        }
        current = k;
        control.erase(0, end + 1);
        std::printf("document %zu\n", k);
        std::fflush(stdout);
      }
    }
    if (fds[1].revents) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      long long accepted = Now();
      if (fd < 0) continue;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (ReadRequest(fd)) {
        long long requested = Now();
        bool sent = WriteAll(fd, answers[current]);
        long long answered = Now();
        if (sent) std::printf("%lld %lld %lld\n", accepted, requested, answered);
        std::fflush(stdout);
      }
      close(fd);
    }
  }
}
