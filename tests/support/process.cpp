/*
 * Runs a child program with its standard streams on pipes and returns its output and how it ended.
 * RunProcess prepares the environment and arguments, forks, then serves all three pipes from one
 * poll loop, so that neither side blocks on a full pipe while the other waits. The loop ends when
 * both output pipes are closed or time runs out, and the child is reaped after it. FindOnPath,
 * BrumalogBinary and OwnProgram help callers to put the command line together.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace brumalog::testing {

std::string BrumalogBinary() {
  const char* chosen = std::getenv("BRUMALOG_TEST_PROGRAM");
  return chosen != nullptr && *chosen != 0 ? chosen : BRUMALOG_BINARY;
}

std::vector<std::string> OwnProgram(std::vector<std::string> argv) {
  const char* runner = std::getenv("BRUMALOG_TEST_RUNNER");
  if (runner == nullptr) return argv;
  std::vector<std::string> words;
  std::string word;
  for (const char* p = runner;; ++p) {
    // The terminating zero also ends a word, so the last one is stored before the loop breaks;
    // empty words from repeated blanks are dropped.
    if (*p == ' ' || *p == 0) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == 0) break;
    } else {
      word.push_back(*p);
    }
  }
  argv.insert(argv.begin(), words.begin(), words.end());
  return argv;
}

std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
  std::vector<std::string> env_store;
  // An entry of options.env replaces the inherited one of the same name.
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> set = options.env;
  bool sets_locale = false;
  for (const auto& o : set) sets_locale = sets_locale || name_of(o) == "LC_ALL";
  // An LC_ALL in options.env wins over options.locale. Adding the locale to `set` makes the loop
  // below drop the inherited LC_ALL instead of leaving it beside the new one.
  if (!options.locale.empty() && !sets_locale) set.push_back("LC_ALL=" + options.locale);
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& o : set) replaced = replaced || name_of(o) == name_of(entry);
    if (!replaced) env_store.push_back(entry);
  }
  for (const auto& e : set) env_store.push_back(e);
  return env_store;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the spare pipe ends out of the program being run; a leftover write end of
  // in_pipe would hide the end of its input.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    std::abort();

  std::vector<std::string> env_store = ChildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 lack the close-on-exec flag, so these three streams survive execve.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (options.new_session) setsid();
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.run_as_uid >= 0 && geteuid() == 0) {
      // The user is changed last, because after setuid the process could no longer change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setgid(options.run_as_uid) != 0 ||
          setuid(options.run_as_uid) != 0)
        _exit(125);
    }
    // execve does not search PATH, so argv[0] must be a path. It returns only on failure, which
    // the caller sees as exit code 127.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write ends of the output pipes, or the reads below would never reach
  // end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Feed standard input without blocking, then close it.
  size_t fed = 0;
  int in_fd = in_pipe[1];
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  // Writing to a child that has closed its input then fails with an error instead of killing the
  // test program.
  signal(SIGPIPE, SIG_IGN);
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  }

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // Leaving the loop without waiting for end of file matters when descendants of the killed
    // child still hold the pipes open.
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, n, static_cast<int>(left)) < 0) continue;
    for (int i = 0; i < n; ++i) {
      // A hang-up counts as an event too; once the pipe is drained, read returns 0 and it is
      // closed.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.stdin_data.data() + fed, options.stdin_data.size() - fed);
        if (w > 0) fed += w;
        if (w < 0 || fed == options.stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, r);
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace brumalog::testing
