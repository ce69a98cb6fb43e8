/*
 * Wraps the file layer's calls so that each is made for real and, once it has succeeded, its
 * effect on the traced folder goes into the active trace's ChangeLog. Opening calls tie
 * descriptors to the log's file numbers, which writes, truncations and flushes then look up, and
 * close forgets them. Calls that take paths find the file through its current name instead. Route
 * installs or removes the whole arrangement and resets the shared descriptor tables.
 */
#include "support/file_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "platform/file_calls_posix.h"

namespace brumalog::testing {
namespace {

using platform::FileCalls;
using platform::SystemFileCalls;

// Function pointers carry no state: the calls find the trace here.
FileTrace* active = nullptr;
// Descriptors of the folder's files, and of the folder itself.
std::map<int, int> files_of;
std::set<int> folders;

const FileCalls& Real() { return SystemFileCalls(); }

// Gives nothing both for a path outside the folder and for a name the log does not know, so
// callers can skip logging in either case.
std::optional<int> FileAt(const char* path) {
  std::string name = active->NameOf(path);
  if (name.empty()) return std::nullopt;
  return active->changes().FileOf(name);
}

// Where a write on `fd` lands: the end for a descriptor opened to append.
std::uint64_t WriteOffset(int fd, int file) {
  // Before an appending write the descriptor's position need not be the end, so the logged size is
  // used: appending to a 20-byte file lands at 20.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND)) return active->changes().SizeOf(file);
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

// A flush that succeeded: of the folder's names, or of a file's content.
int Synced(int fd, int r) {
  // A failed flush is not logged, so the bytes or names it covered still count as unflushed in the
  // crash states.
  if (r != 0) return r;
  if (folders.count(fd)) {
    active->changes().SyncDir();
  } else if (auto it = files_of.find(fd); it != files_of.end()) {
    active->changes().SyncData(it->second);
  }
  return r;
}

FileCalls Traced() {
  // Starts from the system's table, so calls not replaced below, such as read and fstat, go
  // straight through.
  FileCalls calls = SystemFileCalls();
  calls.open = [](const char* path, int flags, mode_t mode) {
    bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && active->no_unnamed_files()) {
      errno = EOPNOTSUPP;
      return -1;
    }
    int fd = Real().open(path, flags, mode);
    if (fd < 0) return fd;
    // Tested before O_DIRECTORY, whose bit O_TMPFILE includes on Linux; the other order would take
    // an unnamed file for a folder. The file has a number but no name until linkat gives it one.
    if (unnamed) {
      files_of[fd] = active->changes().Create();
    } else if (flags & O_DIRECTORY) {
      folders.insert(fd);
    } else if (std::optional<int> file = FileAt(path)) {
      files_of[fd] = *file;
    } else if ((flags & O_CREAT) && !active->NameOf(path).empty()) {
      // The log had no file of this name, so O_CREAT made one: it is created first to get the
      // number that Link needs.
      int made = active->changes().Create();
      active->changes().Link(active->NameOf(path), made);
      files_of[fd] = made;
    }
    return fd;
  };
  calls.mkostemp = [](char* pattern, int flags) {
    int fd = Real().mkostemp(pattern, flags);
    // The name is read after the real call, which fills in the pattern in place.
    if (fd >= 0 && !active->NameOf(pattern).empty()) {
      int made = active->changes().Create();
      active->changes().Link(active->NameOf(pattern), made);
      files_of[fd] = made;
    }
    return fd;
  };
  calls.write = [](int fd, const void* buf, std::size_t count) -> ssize_t {
    auto it = files_of.find(fd);
    // Taken before the write, which moves the position and would give the end of the new bytes.
    std::uint64_t offset = it == files_of.end() ? 0 : WriteOffset(fd, it->second);
    ssize_t n = Real().write(fd, buf, count);
    // Logs the n bytes that were written, not the count asked for: a 10-byte write returning 4
    // logs 4.
    if (n > 0 && it != files_of.end())
      active->changes().Write(it->second, offset,
                              std::string(static_cast<const char*>(buf), static_cast<size_t>(n)));
    return n;
  };
  calls.ftruncate = [](int fd, off_t length) {
    int r = Real().ftruncate(fd, length);
    auto it = files_of.find(fd);
    if (r == 0 && it != files_of.end())
      active->changes().Truncate(it->second, static_cast<std::uint64_t>(length));
    return r;
  };
  calls.fdatasync = [](int fd) { return Synced(fd, Real().fdatasync(fd)); };
  calls.fsync = [](int fd) { return Synced(fd, Real().fsync(fd)); };
  calls.close = [](int fd) {
    // Dropped whatever close reports, because the system can give the same number to the next
    // open, whose writes would then be logged against the old file.
    files_of.erase(fd);
    folders.erase(fd);
    return Real().close(fd);
  };
  calls.linkat = [](int old_dir, const char* old_path, int new_dir, const char* new_path,
                    int flags) {
    int r = Real().linkat(old_dir, old_path, new_dir, new_path, flags);
    std::string self = old_path;
    const std::string prefix = "/proc/self/fd/";
    if (r == 0 && self.starts_with(prefix)) {
      // An unnamed file is linked through its descriptor's path: "/proc/self/fd/7" yields 7, which
      // leads to the file number noted at open.
      auto it = files_of.find(std::atoi(self.c_str() + prefix.size()));
      if (it != files_of.end()) active->changes().Link(active->NameOf(new_path), it->second);
    } else if (r == 0) {
      if (std::optional<int> file = FileAt(old_path))
        active->changes().Link(active->NameOf(new_path), *file);
    }
    return r;
  };
  calls.link = [](const char* old_path, const char* new_path) {
    int r = Real().link(old_path, new_path);
    if (r == 0)
      if (std::optional<int> file = FileAt(old_path))
        active->changes().Link(active->NameOf(new_path), *file);
    return r;
  };
  calls.rename_no_replace = [](const char* old_path, const char* new_path) {
    int r = Real().rename_no_replace(old_path, new_path);
    // Logged only on success, so a rename refused because the new name exists leaves the log's
    // names unchanged.
    if (r == 0) active->changes().Rename(active->NameOf(old_path), active->NameOf(new_path));
    return r;
  };
  calls.rename = [](const char* old_path, const char* new_path) {
    int r = Real().rename(old_path, new_path);
    if (r == 0) active->changes().Rename(active->NameOf(old_path), active->NameOf(new_path));
    return r;
  };
  calls.unlink = [](const char* path) {
    int r = Real().unlink(path);
    if (r == 0 && !active->NameOf(path).empty()) active->changes().Unlink(active->NameOf(path));
    return r;
  };
  return calls;
}

}  // namespace

FileTrace* FileTrace::Route(FileTrace* trace) {
  // Descriptor numbers noted under one trace mean nothing to the next one's log, so each trace
  // starts with empty tables and follows what is opened while it lives.
  files_of.clear();
  folders.clear();
  platform::file_calls = trace ? Traced() : SystemFileCalls();
  // Hands back the previous trace, which lets the constructor detect that one was already active.
  return std::exchange(active, trace);
}

}  // namespace brumalog::testing
