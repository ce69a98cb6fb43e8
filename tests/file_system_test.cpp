#include "platform/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "driver/failure.h"
#include "support/temp_dir.h"

namespace brumalog::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;

struct FirstLineCase {
  std::string content;
  std::string address;
};

TEST(ReadFirstLine, TakesTheBytesBeforeTheFirstLineEnd) {
  const FirstLineCase cases[] = {
      {"192.168.1.50\r\n", "192.168.1.50"},
      {"192.168.1.50\r\n10.0.0.1\r\n", "192.168.1.50"},
      {"192.168.1.50 \r\n", "192.168.1.50 "},
      {"  10.0.0.7\t\r\n", "  10.0.0.7\t"},
      {"10.0.0.7", "10.0.0.7"},
      {"10.0.0.7\n", "10.0.0.7"},
      {"10.0.0.7\rrest", "10.0.0.7"},
      {"10.0.0.7\x1a\r\n", "10.0.0.7"},
      {"\xEF\xBB\xBF"
       "10.0.0.7\r\n",
       "\xEF\xBB\xBF"
       "10.0.0.7"},
      {std::string("a\0b\r\n", 5), std::string("a\0b", 3)},
      {"", ""},
      {"\r\n10.0.0.1\r\n", ""},
      {"\n10.0.0.1", ""},
      {"\x1a"
       "10.0.0.1",
       ""},
      // No length limit, also across read blocks.
      {std::string(10000, 'x') + "\r\n", std::string(10000, 'x')},
      {std::string(4096, 'y'), std::string(4096, 'y')},
  };
  TempDir dir;
  RealFileSystem fs;
  for (const auto& c : cases) {
    WriteFile(dir.File("AL_Config.txt"), c.content);
    EXPECT_EQ(fs.TestOpenForReading(dir.File("AL_Config.txt")), 0);
    EXPECT_EQ(fs.ReadFirstLine(dir.File("AL_Config.txt")), c.address)
        << "content of " << c.content.size() << " bytes";
  }
}

TEST(FirstLineLength, StopsAtCrLfOr26) {
  EXPECT_EQ(FirstLineLength("ab\ncd"), 2u);
  EXPECT_EQ(FirstLineLength("abcd"), 4u);
  EXPECT_EQ(FirstLineLength(std::string_view("\x1a", 1)), 0u);
}

// Holds a POSIX write lock on `path` (as lockf does) in a child process until
// destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) || pipe(release)) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR);
      if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) _exit(1);
      if (write(ready[1], "!", 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c;
    locked_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_;
  int release_;
  bool locked_ = false;
};

TEST(TestOpenForReading, EveryFailureOfTheOpenIsReported) {
  TempDir dir;
  RealFileSystem fs;
  EXPECT_EQ(fs.TestOpenForReading(dir.File("AL_Config.txt")), ENOENT);
  EXPECT_EQ(fs.TestOpenForReading(dir.File("missing/AL_Config.txt")), ENOENT);
  ASSERT_EQ(mkdir(dir.File("AL_Config.txt").c_str(), 0755), 0);
  EXPECT_EQ(fs.TestOpenForReading(dir.File("AL_Config.txt")), EISDIR);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  EXPECT_EQ(fs.TestOpenForReading(dir.File("fifo")), EISDIR)
      << "a FIFO must neither block nor pass";
}

TEST(TestOpenForReading, AFileLockedByAWriterIsASharingViolation) {
  TempDir dir;
  RealFileSystem fs;
  std::string path = dir.File("AL_Config.txt");
  WriteFile(path, "10.0.0.1\r\n");
  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(fs.TestOpenForReading(path), EAGAIN);
    try {
      fs.ReadFirstLine(path);
      ADD_FAILURE() << "read through a write lock";
    } catch (const InputOutputFailure& f) {
      EXPECT_EQ(f.message(), "Access denied");
    }
  }
  EXPECT_EQ(fs.TestOpenForReading(path), 0);
  EXPECT_EQ(fs.ReadFirstLine(path), "10.0.0.1");
}

TEST(TestOpenForReading, AFileTheUserMayNotReadFails) {
  TempDir dir;
  std::string path = dir.File("AL_Config.txt");
  WriteFile(path, "10.0.0.1\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  // Root reads everything: check as an ordinary user.
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) || setgid(65534) || setuid(65534))) _exit(3);
    RealFileSystem fs;
    int err = fs.TestOpenForReading(path);
    bool read_refused = false;
    try {
      fs.ReadFirstLine(path);
    } catch (const InputOutputFailure& f) {
      read_refused = f.message() == "Access denied";
    }
    _exit(err == EACCES && read_refused ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "could not become an ordinary user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReadFirstLine, MissingFileIsFileNotFound) {
  TempDir dir;
  RealFileSystem fs;
  try {
    fs.ReadFirstLine(dir.File("AL_Config.txt"));
    FAIL() << "no failure";
  } catch (const InputOutputFailure& f) {
    EXPECT_EQ(f.number, 2);
    EXPECT_EQ(f.message(), "File not found");
  }
}

}  // namespace
}  // namespace brumalog::platform
