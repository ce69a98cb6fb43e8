// The system calls of the file layer, made through one table so that a test
// can put its own in their place (to make the Nth call fail, say).
#ifndef BRUMALOG_PLATFORM_FILE_CALLS_POSIX_H_
#define BRUMALOG_PLATFORM_FILE_CALLS_POSIX_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace brumalog::platform {

/// One entry per system call that file_system_posix.cpp makes on files and
/// folders, but for the reading of a folder's names, which changes nothing. Each has the call's own
/// contract: it returns what the system call returns and sets errno as it does. A replacement must
/// keep that contract; a replaced close must release the descriptor even when it reports a failure,
/// as Linux's does.
struct FileCalls {
  /// open(2); `mode` is used with O_CREAT and O_TMPFILE only.
  int (*open)(const char* path, int flags, mode_t mode);
  /// mkostemp(3): makes and opens a file from `pattern` ("...XXXXXX").
  int (*mkostemp)(char* pattern, int flags);
  ssize_t (*read)(int fd, void* buf, std::size_t count);
  ssize_t (*pread)(int fd, void* buf, std::size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
  int (*fstat)(int fd, struct stat* st);
  int (*fchmod)(int fd, mode_t mode);
  /// fcntl(fd, F_OFD_SETLK, lock).
  int (*lock)(int fd, struct flock* lock);
  /// fcntl(fd, F_SETFL, flags).
  int (*set_flags)(int fd, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*linkat)(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags);
  int (*link)(const char* old_path, const char* new_path);
  /// renameat2(2) with AT_FDCWD for both folders.
  int (*rename_no_replace)(const char* old_path, const char* new_path);
  int (*rename)(const char* old_path, const char* new_path);
  int (*unlink)(const char* path);
  ssize_t (*readlink)(const char* path, char* buf, std::size_t size);
};

/// The system's own calls.
const FileCalls& SystemFileCalls();

/// The table the file layer calls through. It holds SystemFileCalls() unless
/// a test has changed it; the program never does. Not thread-safe to change
/// while file operations run.
extern FileCalls file_calls;

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_FILE_CALLS_POSIX_H_
