/*
 * Forwards each file operation to the matching system call through a table of function pointers.
 * The file layer calls through a changeable copy, while the constant original stays available for
 * putting it back. Entries match the struct's fields by position alone, so swapping two of the
 * same signature, such as fdatasync and fsync, would still compile.
 */
#include "platform/file_calls_posix.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace brumalog::platform {
namespace {

// Plain forwarding: the only cost of the table in the program is one
// indirect call per system call.
constexpr FileCalls kSystem = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](char* pattern, int flags) { return ::mkostemp(pattern, flags); },
    [](int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); },
    [](int fd, void* buf, std::size_t count, off_t offset) {
      return ::pread(fd, buf, count, offset);
    },
    [](int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd, struct flock* lock) { return ::fcntl(fd, F_OFD_SETLK, lock); },
    [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); },
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](int fd) { return ::fdatasync(fd); },
    [](int fd) { return ::fsync(fd); },
    [](int fd) { return ::close(fd); },
    [](int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
      return ::linkat(old_dir, old_path, new_dir, new_path, flags);
    },
    [](const char* old_path, const char* new_path) { return ::link(old_path, new_path); },
    [](const char* old_path, const char* new_path) {
      // An existing target gives EEXIST, which MakeWhole turns into Made::kExists; EINVAL, ENOSYS
      // or EOPNOTSUPP makes it try link instead.
      return ::renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE);
    },
    [](const char* old_path, const char* new_path) { return ::rename(old_path, new_path); },
    [](const char* path) { return ::unlink(path); },
    [](const char* path, char* buf, std::size_t size) { return ::readlink(path, buf, size); },
};

}  // namespace

const FileCalls& SystemFileCalls() { return kSystem; }

// Copied from a constant, so the table is filled before any dynamic initializer could call through
// it.
FileCalls file_calls = kSystem;

}  // namespace brumalog::platform
