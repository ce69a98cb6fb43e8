// The sensor simulator, tools/airlink-sim, as a child process of a test.
#ifndef BRUMALOG_TESTS_SUPPORT_SIMULATOR_H_
#define BRUMALOG_TESTS_SUPPORT_SIMULATOR_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brumalog::testing {

/// python3 on PATH, or empty when there is none.
const std::string& Python();
/// The simulator's path in the source tree.
std::string SimulatorPath();

/// The simulator running on 127.0.0.1:`port` (0: a free port) with the given
/// options. The constructor returns once it listens (a test failure is added
/// when it does not within 20 s). It is killed when the object goes, and also
/// if the test process dies first.
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& options, int port = 0);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  /// The port it listens on; 0 when it did not start.
  int port() const { return port_; }

  /// Waits up to `seconds` for the program to end by itself. Returns its exit
  /// code (128 + signal when killed), or nullopt while it still runs.
  std::optional<int> WaitExit(double seconds);

  /// Everything written on standard output after the "listening on" line and
  /// on standard error; call once the program has ended.
  std::string RestOfStdout();
  std::string Stderr();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  int port_ = 0;
  std::string out_, err_;
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_SIMULATOR_H_
