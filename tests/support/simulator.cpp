/*
 * Runs the Python simulator as a child with its output on two pipes and learns its port from the
 * first line it prints. The constructor forks and blocks until that line arrives, so port() can be
 * used as soon as the object exists. Later reads append to out_ and err_, which keep what earlier
 * calls gathered. Once WaitExit has reaped the child, pid_ becomes -1 and the destructor has
 * nothing to kill.
 */
#include "support/simulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/process.h"
#include "support/seconds_since.h"

namespace brumalog::testing {
namespace {

bool IsDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
}

// Reads what is available on `fd` within `seconds`, until `until` returns true
// or the writer closes.
template <typename Done>
void ReadPipe(int fd, std::string& into, double seconds, Done until) {
  auto start = std::chrono::steady_clock::now();
  while (!until(into)) {
    // Milliseconds left of the whole wait, not of one poll: 19.5 s into 20 s leaves about 500.
    // Less than 1 ms truncates to 0 and ends the read.
    int left = static_cast<int>((seconds - SecondsSince(start)) * 1000);
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

const std::string& Python() {
  static const std::string python = FindOnPath("python3");
  return python;
}

std::string SimulatorPath() { return SourceDir() + "/tools/airlink-sim"; }

Simulator::Simulator(const std::vector<std::string>& options, int port) {
  std::vector<std::string> argv = {Python(),    SimulatorPath(), "--host",
                                   "127.0.0.1", "--port",        std::to_string(port)};
  argv.insert(argv.end(), options.begin(), options.end());
  // execv needs mutable pointers ending in a null; they point into argv's strings, so argv must
  // not change from here on.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of other programs the test starts; dup2 below clears the
  // flag on the child's 1 and 2.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  ReadPipe(out_fd_, out_, 20, [](const std::string& s) { return s.find('\n') != s.npos; });
  const std::string prefix = "listening on 127.0.0.1:";
  // With no newline, npos + 1 wraps to 0, so first is empty and the prefix test below fails.
  std::string first = out_.substr(0, out_.find('\n') + 1);
  std::string digits = first.substr(0, first.size() - 1);
  if (digits.rfind(prefix, 0) == 0 && IsDigits(digits.erase(0, prefix.size())) &&
      digits.size() <= 5) {
    port_ = std::stoi(digits);
    out_.erase(0, first.size());
  } else {
    ADD_FAILURE() << "no 'listening on' line, got \"" << out_ << "\"";
  }
}

Simulator::~Simulator() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_fd_);
  close(err_fd_);
}

std::optional<int> Simulator::WaitExit(double seconds) {
  auto start = std::chrono::steady_clock::now();
  do {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Death by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (SecondsSince(start) < seconds);
  return std::nullopt;
}

std::string Simulator::RestOfStdout() {
  ReadPipe(out_fd_, out_, 5, [](const std::string&) { return false; });
  return out_;
}

std::string Simulator::Stderr() {
  ReadPipe(err_fd_, err_, 5, [](const std::string&) { return false; });
  return err_;
}

}  // namespace brumalog::testing
