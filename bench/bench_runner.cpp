// Runs a set of commands many times against bench_responder and prints, per
// command, the median and quartiles of what each run cost.
//
//   bench_runner RUNS WARMUP CASES -- RESPONDER ARGS...
//
// Starts the responder (RESPONDER ARGS..., see bench_responder.cpp) and waits
// for its "ready". CASES holds one case a line, fields separated by tabs:
//   NAME  DOCUMENT  DIRECTORY  PROGRAM  ARGS...
// DOCUMENT is the index of the responder's answer the case gets, or "-" for a
// command that makes no exchange (its exchange figures are then 0); the
// command runs in DIRECTORY. The cases take turns (WARMUP unmeasured rounds, then
// RUNS measured ones), so that drift of the machine spreads over all alike, in
// an order shuffled anew each round (from a fixed seed, the same each time):
// a case that always followed the same one would always find the caches as
// that one left them, warm after its twin, cold after an emulated program.
//
// Each command is started by bench_spawn (beside this program), a small static
// process, so that its peak memory is its own and not this program's (see
// bench_spawn.c). Per run: the wall time from just before fork() to the return
// of wait4(), the child's user+sys time and peak resident set from wait4()'s
// rusage (which include the children it waited for, as a script's curl and
// jq), and
// from the responder's CLOCK_MONOTONIC stamps of the same exchange: the time
// from fork() to the request's end reaching the responder, the exchange on
// the responder's side (request end to response written), and the time from
// the response written to the child's exit.
//
// A command that exits other than 0, or makes no exchange, stops everything.
// Output, tab-separated: a header line, then per case its name followed by
// median, first quartile and third quartile of each figure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_runner: %s\n", what.c_str());
  std::exit(1);
}

long long Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct Case {
  std::string name;
  int document = 0;  // -1: no exchange
  std::string directory;
  std::vector<std::string> argv;
  // One value per measured run, per figure.
  std::vector<double> wall_ms, cpu_ms, rss_kib, to_request_ms, exchange_ms, after_ms;
};

std::vector<Case> ReadCases(const char* path) {
  std::ifstream in(path);
  if (!in) Die(std::string("cannot read ") + path);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    if (fields.size() < 4) Die("case line needs NAME DOCUMENT DIRECTORY PROGRAM: " + line);
    Case c;
    c.name = fields[0];
    c.document = fields[1] == "-" ? -1 : std::atoi(fields[1].c_str());
    c.directory = fields[2];
    c.argv.assign(fields.begin() + 3, fields.end());
    cases.push_back(std::move(c));
  }
  if (cases.empty()) Die("no cases");
  return cases;
}

struct Helper {
  pid_t pid = -1;
  FILE* control = nullptr;  // its standard input
  int out = -1;             // its standard output
  std::string pending;

  // The next line it prints, waiting at most `ms`.
  bool Line(std::string& line, int ms) {
    long long deadline = Now() + ms * 1000000LL;
    for (;;) {
      size_t end = pending.find('\n');
      if (end != std::string::npos) {
        line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return true;
      }
      long long left = (deadline - Now()) / 1000000;
      if (left <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[256];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
  }
};

// A helper process on a pair of pipes, its standard input and output.
Helper Start(char** argv) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Die("pipe");
  Helper r;
  r.pid = fork();
  if (r.pid < 0) Die("fork");
  if (r.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  r.control = fdopen(in[1], "w");
  r.out = out[0];
  return r;
}

Helper StartResponder(char** argv) {
  Helper r = Start(argv);
  std::string line;
  if (!r.Line(line, 10000) || line != "ready") Die("the responder did not start");
  return r;
}

// bench_spawn, from the folder of this program.
Helper StartSpawner() {
  std::string self(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<size_t>(n) >= self.size()) Die("cannot find bench_runner's folder");
  self.resize(static_cast<size_t>(n));
  std::string path = self.substr(0, self.rfind('/') + 1) + "bench_spawn";
  char* argv[] = {path.data(), nullptr};
  return Start(argv);
}

struct Outcome {
  long long forked, exited;
  long long user_us, system_us, maxrss_kib;
};

Outcome RunOnce(Helper& spawner, const Case& c) {
  std::string err_path = c.directory + "/bench_runner.stderr";
  std::string request = c.directory + "\t" + err_path;
  for (const std::string& a : c.argv) request += "\t" + a;
  std::fprintf(spawner.control, "%s\n", request.c_str());
  std::fflush(spawner.control);
  std::string line;
  // A run waits at most 5 s for the responder; a minute is far beyond any.
  if (!spawner.Line(line, 60000)) Die(c.name + ": bench_spawn did not answer");
  Outcome o{};
  int status = 0;
  if (std::sscanf(line.c_str(), "%lld %lld %d %lld %lld %lld", &o.forked, &o.exited, &status,
                  &o.user_us, &o.system_us, &o.maxrss_kib) != 6)
    Die("bad bench_spawn line: " + line);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream err(err_path);
    std::stringstream text;
    text << err.rdbuf();
    Die(c.name + ": the command failed (status " + std::to_string(status) + "): " + text.str());
  }
  return o;
}

double Ms(long long ns) { return static_cast<double>(ns) / 1e6; }

// Quantile by linear interpolation between the closest ranks.
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  double at = q * static_cast<double>(v.size() - 1);
  size_t low = static_cast<size_t>(at);
  size_t high = std::min(low + 1, v.size() - 1);
  return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: bench_runner RUNS WARMUP CASES -- RESPONDER ARGS...\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  int warmup = std::atoi(argv[2]);
  if (runs < 1 || warmup < 0) Die("bad RUNS or WARMUP");
  std::vector<Case> cases = ReadCases(argv[3]);
  signal(SIGPIPE, SIG_IGN);
  Helper responder = StartResponder(argv + 5);
  Helper spawner = StartSpawner();

  std::vector<Case*> order;
  for (Case& c : cases) order.push_back(&c);
  std::mt19937 shuffle(20270103);
  for (int round = 0; round < warmup + runs; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (Case* turn : order) {
      Case& c = *turn;
      long long requested = 0, answered = 0;
      std::string line;
      if (c.document >= 0) {
        std::fprintf(responder.control, "%d\n", c.document);
        std::fflush(responder.control);
        if (!responder.Line(line, 5000) || line != "document " + std::to_string(c.document))
          Die("the responder did not take document " + std::to_string(c.document));
      }
      Outcome o = RunOnce(spawner, c);
      if (c.document >= 0) {
        long long accepted = 0;
        if (!responder.Line(line, 5000)) Die(c.name + ": no exchange with the responder");
        if (std::sscanf(line.c_str(), "%lld %lld %lld", &accepted, &requested, &answered) != 3)
          Die("bad responder line: " + line);
      } else {
        requested = answered = o.forked;  // shown as 0 below
      }
      if (round < warmup) continue;
      bool exchange = c.document >= 0;
      c.wall_ms.push_back(Ms(o.exited - o.forked));
      c.cpu_ms.push_back(static_cast<double>(o.user_us + o.system_us) / 1e3);
      c.rss_kib.push_back(static_cast<double>(o.maxrss_kib));
      c.to_request_ms.push_back(Ms(requested - o.forked));
      c.exchange_ms.push_back(Ms(answered - requested));
      c.after_ms.push_back(exchange ? Ms(o.exited - answered) : 0);
    }
  }
  fclose(responder.control);
  waitpid(responder.pid, nullptr, 0);
  fclose(spawner.control);
  waitpid(spawner.pid, nullptr, 0);

  std::printf("case\truns");
  for (const char* f : {"wall_ms", "cpu_ms", "rss_kib", "to_request_ms", "exchange_ms", "after_ms"})
    std::printf("\t%s\t%s_q1\t%s_q3", f, f, f);
  std::printf("\n");
  for (const Case& c : cases) {
    std::printf("%s\t%d", c.name.c_str(), runs);
    for (const std::vector<double>* v :
         {&c.wall_ms, &c.cpu_ms, &c.rss_kib, &c.to_request_ms, &c.exchange_ms, &c.after_ms})
      std::printf("\t%.4f\t%.4f\t%.4f", Quantile(*v, 0.5), Quantile(*v, 0.25), Quantile(*v, 0.75));
    std::printf("\n");
  }
  return 0;
}
