#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io_error.h"

namespace brumalog::platform {

std::size_t FirstLineLength(std::string_view content) {
  std::size_t end = content.find_first_of(std::string_view("\r\n\x1a", 3));
  return end == std::string_view::npos ? content.size() : end;
}

namespace {

// An open file descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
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
    int err = close(fd_) == 0 ? 0 : errno;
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
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  int err = errno;
  if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL) return 0;
  return err == EACCES ? EAGAIN : err;
}

// Opens an existing regular file for reading with a shared lock. Returns the
// descriptor, or -1 with the cause in `err`.
int OpenForReading(const std::string& path, int& err) {
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; such a thing
  // is refused just below anyway.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  Fd file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = errno;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = EISDIR;
    return -1;
  }
  if ((err = LockWholeFile(fd, F_RDLCK)) != 0) return -1;
  fcntl(fd, F_SETFL, 0);
  return file.Release();
}

}  // namespace

int RealFileSystem::TestOpenForReading(const std::string& path) {
  int err = 0;
  int fd = OpenForReading(path, err);
  if (fd >= 0) close(fd);
  return fd >= 0 ? 0 : err;
}

std::string RealFileSystem::ReadFirstLine(const std::string& path) {
  int err = 0;
  Fd file(OpenForReading(path, err));
  if (file.get() < 0) ThrowIoError(err);
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = read(file.get(), buf, sizeof buf);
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

}  // namespace brumalog::platform
