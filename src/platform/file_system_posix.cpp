#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/exe_path.h"
#include "platform/file_calls_posix.h"
#include "platform/io_error.h"

namespace brumalog::platform {

namespace {

// An open file descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) file_calls.close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the close's errno (0 when it succeeded).
  int Close() {
    int err = file_calls.close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

// Emulates "reading shared, writing not shared" with an open-file-description
// lock: it conflicts with write locks that other programs take with lockf or
// fcntl, and with our own writers' exclusive locks. A file system without lock
// support cannot share-protect its files; that is not a reason to refuse them.
int LockWholeFile(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (file_calls.lock(fd, &fl) == 0) return 0;
  int err = errno;
  if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL) return 0;
  return err == EACCES ? EAGAIN : err;
}

// Opens an existing regular file for reading with a shared lock. Returns the
// descriptor, or -1 with the cause in `err`.
int OpenForReading(const std::string& path, int& err) {
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; such a thing
  // is refused just below anyway.
  int fd = file_calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  Fd file(fd);
  struct stat st;
  if (file_calls.fstat(fd, &st) != 0) {
    err = errno;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = EISDIR;
    return -1;
  }
  if ((err = LockWholeFile(fd, F_RDLCK)) != 0) return -1;
  file_calls.set_flags(fd, 0);
  return file.Release();
}

}  // namespace

int RealFileSystem::TestOpenForReading(const std::string& path) {
  int err = 0;
  int fd = OpenForReading(path, err);
  if (fd >= 0) file_calls.close(fd);
  return fd >= 0 ? 0 : err;
}

std::string RealFileSystem::ReadFirstLine(const std::string& path) {
  int err = 0;
  Fd file(OpenForReading(path, err));
  if (file.get() < 0) ThrowIoError(err);
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = file_calls.read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowIoError(errno);
    if (n == 0) break;
    std::string_view block(buf, static_cast<std::size_t>(n));
    std::size_t len = FirstLineLength(block);
    line.append(block.substr(0, len));
    if (len < block.size()) break;
  }
  if (int close_err = file.Close()) ThrowIoError(close_err);
  return line;
}

namespace {

// Writes all of `data` at the descriptor's position. Returns 0 or the errno.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = file_calls.write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes all of `data`, then flushes it to the disk. Returns 0 or the errno.
int WriteAndFlush(int fd, std::string_view data) {
  if (int err = WriteAll(fd, data)) return err;
  return file_calls.fdatasync(fd) == 0 ? 0 : errno;
}

// Flushes a directory so that a name just linked into it survives a power cut.
int SyncDirectory(const std::string& dir) {
  int fd = file_calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  int err = file_calls.fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  file_calls.close(fd);
  return err;
}

// Takes the exclusive lock, waiting up to `wait_ms` for other holders.
int LockExclusively(int fd, int wait_ms) {
  for (int waited = 0;; waited += 20) {
    int err = LockWholeFile(fd, F_WRLCK);
    if (err != EAGAIN || waited >= wait_ms) return err;
    usleep(20 * 1000);
  }
}

// The last byte of a file `size` bytes long; none when it is empty. A file
// opened without read access is taken to end with a line feed. Sets `err`
// when the read fails.
std::optional<char> LastByte(int fd, off_t size, int& err) {
  if (size == 0) return std::nullopt;
  char last = '\n';
  for (;;) {
    ssize_t n = file_calls.pread(fd, &last, 1, size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EBADF) err = errno;
    // Nothing read (shorter than it was a moment ago): as if it ended well.
    return n == 1 ? last : '\n';
  }
}

enum class Made { kYes, kExists };

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

constexpr std::string_view kHiddenPrefix = ".brumalog-";

// Makes a hidden file in `dir` (which ends with '/') with the permissions a
// new file gets, and puts its name in `temp`. Returns the descriptor, or -1
// with errno set. The file is locked while it is written, so that the
// clearing of working files left by crashed runs never takes it.
int MakeHiddenFile(const std::string& dir, std::string& temp) {
  temp = dir + std::string(kHiddenPrefix) + "XXXXXX";
  int fd = file_calls.mkostemp(temp.data(), O_CLOEXEC);
  if (fd >= 0 && file_calls.fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
    int err = errno;
    file_calls.close(fd);
    file_calls.unlink(temp.c_str());
    errno = err;
    return -1;
  }
  // Without the lock the file's age alone protects it (see below).
  if (fd >= 0) LockWholeFile(fd, F_WRLCK);
  return fd;
}

// A name MakeHiddenFile gives: the prefix and the six letters and digits of
// mkostemp.
bool IsHiddenFileName(std::string_view name) {
  if (!name.starts_with(kHiddenPrefix) || name.size() != kHiddenPrefix.size() + 6) return false;
  for (char c : name.substr(kHiddenPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Removes from `dir` the hidden files that runs which ended before naming
// them (a crash, a power cut) left behind: regular files of such a name last
// written at least kStaleWorkingFileSeconds before `now`, the time the file
// system gave the file this run has just made there. Its own clock, not the
// computer's, so that a clock set back or forth, or a file server's clock
// apart from ours, cannot make a file in flight look old; a file written
// "after" now stays. One still being written is locked by its run, and stays
// whatever its age. Nothing else is touched, and nothing fails: what cannot
// be removed now is removed by a later run.
void RemoveStaleHiddenFiles(const std::string& dir, const struct timespec& now) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(dir.c_str())) {
    while (dirent* entry = readdir(folder))
      if (IsHiddenFileName(entry->d_name)) names.emplace_back(entry->d_name);
    closedir(folder);
  }
  for (const std::string& name : names) {
    std::string path = dir + name;
    int fd =
        file_calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0) continue;
    Fd file(fd);
    struct stat st;
    if (file_calls.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now.tv_sec - st.st_mtim.tv_sec < kStaleWorkingFileSeconds) continue;
    if (LockWholeFile(fd, F_RDLCK) != 0) continue;  // in flight
    file_calls.unlink(path.c_str());
  }
}

// The time the file system gave the file open at `fd` when it was written;
// none when it cannot tell.
std::optional<struct timespec> WrittenAt(int fd) {
  struct stat st;
  if (file_calls.fstat(fd, &st) != 0) return std::nullopt;
  return st.st_mtim;
}

// Makes `path` holding make_content(), complete or not at all: the content
// goes into an unnamed (or hidden) file that is flushed first and then linked
// or renamed to its name; neither replaces a file that appeared meanwhile.
// The file is made before make_content() is called, so a folder where it
// cannot be made fails before anything make_content() would throw.
Made MakeWhole(const std::string& path, const std::function<std::string()>& make_content) {
  std::string dir = DirectoryOf(path);
  std::string temp;
  int fd = file_calls.open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files on this file system: a hidden name beside the target.
    fd = MakeHiddenFile(dir, temp);
  }
  if (fd < 0) ThrowIoError(errno);
  Fd file(fd);
  // The hidden name goes when make_content() or the write throws.
  struct HiddenName {
    const std::string& name;
    ~HiddenName() {
      if (!name.empty()) file_calls.unlink(name.c_str());
    }
  } hidden{temp};
  if (int err = WriteAndFlush(fd, make_content())) ThrowIoError(err);
  std::optional<struct timespec> written = WrittenAt(fd);
  int link_err = 0;
  if (temp.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (file_calls.linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
      link_err = errno;
  } else if (file_calls.rename_no_replace(temp.c_str(), path.c_str()) != 0) {
    // Where the file system cannot rename without replacing, a link then the
    // unlink of the hidden name does the same work in two steps.
    link_err = errno;
    if (link_err == EINVAL || link_err == ENOSYS || link_err == EOPNOTSUPP)
      link_err = file_calls.link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  } else {
    // The hidden name went away in the same step as the new one appeared.
    temp.clear();
  }
  if (!temp.empty()) {
    file_calls.unlink(temp.c_str());
    temp.clear();
  }
  if (link_err == EEXIST) return Made::kExists;
  if (link_err) ThrowIoError(link_err);
  if (int err = file.Close()) ThrowIoError(err);
  if (int err = SyncDirectory(dir)) ThrowIoError(err);
  if (written) RemoveStaleHiddenFiles(dir, *written);
  return Made::kYes;
}

// Where a file made at `path` would be: `path` itself, or the last target of
// the chain of symbolic links it starts (a link counts by its target, also
// when that target does not exist yet). Throws InputOutputFailure for a chain
// that loops or is too long.
std::string MadeAt(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    char target[4096];
    ssize_t n = file_calls.readlink(at.c_str(), target, sizeof target);
    // Not a link, or nothing there: the file goes here.
    if (n < 0) return at;
    if (static_cast<std::size_t>(n) == sizeof target) ThrowIoError(ENAMETOOLONG);
    std::string_view link(target, static_cast<std::size_t>(n));
    at = link.starts_with('/') ? std::string(link) : DirectoryOf(at) + std::string(link);
  }
  ThrowIoError(ELOOP);
}

}  // namespace

void RealFileSystem::ReplaceWhole(const std::string& path, std::string_view content) {
  std::string dir = DirectoryOf(path);
  std::string temp;
  int fd = MakeHiddenFile(dir, temp);
  if (fd < 0) ThrowIoError(errno);
  Fd file(fd);
  int err = WriteAndFlush(fd, content);
  std::optional<struct timespec> written = err ? std::nullopt : WrittenAt(fd);
  if (!err) err = file.Close();
  if (!err && file_calls.rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    file_calls.unlink(temp.c_str());
    ThrowIoError(err);
  }
  if (int sync_err = SyncDirectory(dir)) ThrowIoError(sync_err);
  if (written) RemoveStaleHiddenFiles(dir, *written);
}

bool RealFileSystem::AppendToLog(const std::string& path,
                                 const std::function<std::string()>& make_header,
                                 const std::function<std::string()>& make_row) {
  // The row is made once, after the file is open (or made) and before a byte
  // of it is written.
  LogEntry entry(make_header, make_row);
  int last_err = 0;
  for (int attempt = 0; attempt < LogEntry::kAttempts; ++attempt) {
    // Read access, for the last byte; a log that may be written but not read
    // is appended to as it is.
    const int flags = O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = file_calls.open(path.c_str(), O_RDWR | flags, 0);
    if (fd < 0 && errno == EACCES) fd = file_calls.open(path.c_str(), O_WRONLY | flags, 0);
    if (fd < 0 && errno == ENOENT) {
      if (MakeWhole(MadeAt(path), [&] { return entry.NewFile(); }) == Made::kYes) return true;
      last_err = EEXIST;
      continue;
    }
    if (fd < 0) ThrowIoError(errno);
    Fd file(fd);
    struct stat st;
    if (file_calls.fstat(fd, &st) != 0) ThrowIoError(errno);
    if (!S_ISREG(st.st_mode)) ThrowIoError(EISDIR);
    file_calls.set_flags(fd, O_APPEND);
    if (int err = LockExclusively(fd, lock_wait_ms_)) ThrowIoError(err);
    // The length under the lock is where this row starts; a failed append is
    // cut back to it, so that no partial row stays behind.
    if (file_calls.fstat(fd, &st) != 0) ThrowIoError(errno);
    int err = 0;
    std::optional<char> last = LastByte(fd, st.st_size, err);
    if (err) ThrowIoError(err);
    if ((err = WriteAndFlush(fd, entry.Appended(last)))) {
      if (file_calls.ftruncate(fd, st.st_size) == 0) file_calls.fdatasync(fd);
      ThrowIoError(err);
    }
    if (int close_err = file.Close()) ThrowIoError(close_err);
    return false;
  }
  ThrowIoError(last_err);
}

}  // namespace brumalog::platform
