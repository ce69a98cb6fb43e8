/*
 * Swaps the file layer's call table for lambdas that consult the one live FileFaults before
 * handing each call to the system's own function. The constructor installs that table and the
 * destructor restores the system's. Every intercepted call is appended to a log whose length is
 * its number, and that number decides both whether the call fails and when a Before action runs.
 * Arm restarts the numbering and drops a pending action, so Before has to follow Arm.
 */
#include "support/file_faults.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_calls_posix.h"

namespace brumalog::testing {
namespace {

using platform::FileCalls;
using platform::SystemFileCalls;

// Function pointers carry no state: the calls find the injector here.
FileFaults* active = nullptr;

// Goes to the system's table, not platform::file_calls, which holds these very lambdas while an
// injector lives and would recurse.
const FileCalls& Real() { return SystemFileCalls(); }

// Fails the call when it is the one chosen; otherwise lets it through.
#define BRUMALOG_FAULT_POINT(name) \
  int err_ = 0;                    \
  if (active->Tick(name, err_)) {  \
    errno = err_;                  \
    return -1;                     \
  }

const FileCalls kInjected = {
    [](const char* path, int flags, mode_t mode) {
      BRUMALOG_FAULT_POINT("open");
      // Compared with the whole mask because O_TMPFILE contains the O_DIRECTORY bit on Linux, so a
      // plain bit test would also refuse opening a folder. Coming after the fault point, a refused
      // open still takes a call number.
      if (active->no_tmpfile() && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
      }
      return Real().open(path, flags, mode);
    },
    [](char* pattern, int flags) {
      BRUMALOG_FAULT_POINT("mkostemp");
      return Real().mkostemp(pattern, flags);
    },
    [](int fd, void* buf, std::size_t count) -> ssize_t {
      BRUMALOG_FAULT_POINT("read");
      return Real().read(fd, buf, count);
    },
    [](int fd, void* buf, std::size_t count, off_t offset) -> ssize_t {
      BRUMALOG_FAULT_POINT("pread");
      return Real().pread(fd, buf, count, offset);
    },
    [](int fd, const void* buf, std::size_t count) -> ssize_t {
      // TearsWrite numbers the call itself, so this returns before the fault point would number it
      // again. Under two bytes half would be nothing, so such a write fails outright.
      if (count >= 2 && active->TearsWrite()) return Real().write(fd, buf, count / 2);
      BRUMALOG_FAULT_POINT("write");
      return Real().write(fd, buf, count);
    },
    [](int fd, struct stat* st) {
      BRUMALOG_FAULT_POINT("fstat");
      return Real().fstat(fd, st);
    },
    [](int fd, mode_t mode) {
      BRUMALOG_FAULT_POINT("fchmod");
      return Real().fchmod(fd, mode);
    },
    [](int fd, struct flock* lock) {
      BRUMALOG_FAULT_POINT("lock");
      return Real().lock(fd, lock);
    },
    [](int fd, int flags) {
      BRUMALOG_FAULT_POINT("set_flags");
      return Real().set_flags(fd, flags);
    },
    [](int fd, off_t length) {
      BRUMALOG_FAULT_POINT("ftruncate");
      return Real().ftruncate(fd, length);
    },
    [](int fd) {
      BRUMALOG_FAULT_POINT("fdatasync");
      return Real().fdatasync(fd);
    },
    [](int fd) {
      BRUMALOG_FAULT_POINT("fsync");
      return Real().fsync(fd);
    },
    [](int fd) {
      int err = 0;
      // Linux releases the descriptor even when close reports a failure.
      if (active->Tick("close", err)) {
        Real().close(fd);
        // Set after the real close, which may change errno itself.
        errno = err;
        return -1;
      }
      return Real().close(fd);
    },
    [](int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
      BRUMALOG_FAULT_POINT("linkat");
      return Real().linkat(old_dir, old_path, new_dir, new_path, flags);
    },
    [](const char* old_path, const char* new_path) {
      BRUMALOG_FAULT_POINT("link");
      return Real().link(old_path, new_path);
    },
    [](const char* old_path, const char* new_path) {
      BRUMALOG_FAULT_POINT("rename_no_replace");
      if (active->no_rename_no_replace()) {
        errno = EINVAL;
        return -1;
      }
      return Real().rename_no_replace(old_path, new_path);
    },
    [](const char* old_path, const char* new_path) {
      BRUMALOG_FAULT_POINT("rename");
      return Real().rename(old_path, new_path);
    },
    [](const char* path) {
      BRUMALOG_FAULT_POINT("unlink");
      return Real().unlink(path);
    },
    [](const char* path, char* buf, std::size_t size) -> ssize_t {
      BRUMALOG_FAULT_POINT("readlink");
      return Real().readlink(path, buf, size);
    },
};

}  // namespace

FileFaults::FileFaults() {
  if (active) std::abort();
  // Set before the table is installed, since the lambdas dereference it; the destructor undoes the
  // two in reverse.
  active = this;
  platform::file_calls = kInjected;
}

FileFaults::~FileFaults() {
  platform::file_calls = SystemFileCalls();
  active = nullptr;
}

void FileFaults::Arm(int n, int err, bool torn, Lasting lasting) {
  fail_at_ = n;
  err_ = err;
  torn_ = torn;
  lasting_ = lasting;
  failed_calls_ = 0;
  before_at_ = 0;
  before_ = nullptr;
  log_.clear();
  failed_call_.clear();
}

void FileFaults::Before(int n, std::function<void()> action) {
  before_at_ = n;
  before_ = std::move(action);
}

int FileFaults::Count(const char* name) {
  log_.emplace_back(name);
  // Read after the name is logged, so the first call is 1. Calls the action makes get later
  // numbers: two made before call 3 become 4 and 5, while this one stays 3.
  int n = calls();
  if (n == before_at_ && before_) {
    // Taken out first: the action may itself use the file layer.
    auto action = std::move(before_);
    before_ = nullptr;
    action();
  }
  return n;
}

bool FileFaults::Tick(const char* name, int& err) {
  int n = Count(name);
  // With fail_at_ 3, kOneCall fails call 3 alone and kEveryCallOn fails 3, 4, 5 and on. The test
  // for 0 keeps an unarmed injector from failing everything under kEveryCallOn.
  bool fails =
      fail_at_ > 0 && (n == fail_at_ || (lasting_ == Lasting::kEveryCallOn && n > fail_at_));
  if (!fails) return false;
  if (failed_call_.empty()) failed_call_ = name;
  failed_calls_++;
  err = err_;
  return true;
}

bool FileFaults::TearsWrite() {
  // Looks at the number this write would get without taking it; when it declines, the fault point
  // does the counting.
  if (!torn_ || calls() + 1 != fail_at_) return false;
  Count("write");
  torn_ = false;
  // Moves the fault on by one: armed at 3, a 10-byte write as call 3 returns 5 and call 4 fails.
  fail_at_++;
  return true;
}

int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) std::abort();
  // The scan's own descriptor is listed too, the same one extra in each result, so it cancels when
  // two counts are compared.
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') count++;
  closedir(dir);
  return count;
}

}  // namespace brumalog::testing
