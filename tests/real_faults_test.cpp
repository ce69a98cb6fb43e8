// The real program whose configuration file another program holds locked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/binary_folder.h"

namespace brumalog::testing {
namespace {

// Holds a lockf write lock on `path` in a python3 process until destroyed.
class PythonLock {
 public:
  explicit PythonLock(const std::string& path) {
    const char* script =
        "import fcntl,sys,time\nf=open(sys.argv[1],'r+')\n"
        "fcntl.lockf(f,fcntl.LOCK_EX)\nprint('locked',flush=True)\ntime.sleep(60)\n";
    int out[2];
    if (pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      execlp("python3", "python3", "-c", script, path.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    char c;
    while (said_.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) said_ += c;
    close(out[0]);
  }
  ~PythonLock() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return said_ == "locked\n"; }

 private:
  pid_t pid_;
  std::string said_;
};

// The configuration test cannot open a file a writer holds locked, so the run
// is a first run; with no terminal to ask on it says so and writes nothing.
TEST(RealFaults, ALockedConfigurationFileMakesAFirstRunThatNeedsATerminal) {
  BinaryFolder folder;
  folder.Configure("127.0.0.1\r\n");
  auto before = folder.Contents();
  ProcessResult r;
  {
    PythonLock lock(folder.File("AL_Config.txt"));
    ASSERT_TRUE(lock.locked());
    r = folder.Run();
  }
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Brumalog : adresse du capteur inconnue. Lancez le programme une fois depuis un "
            "terminal pour la donner, ou ecrivez-la seule sur la premiere ligne de " +
                folder.File("AL_Config.txt") + "\n");
  EXPECT_EQ(folder.Contents(), before);
}

}  // namespace
}  // namespace brumalog::testing
