/*
 * A forked child locks the file and reports through one pipe, then blocks on a second until the
 * destructor closes it and reaps the child.
 */
#include "support/lock_holder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace brumalog::testing {

LockHolder::LockHolder(const std::string& path) {
  int ready[2], release[2];
  if (pipe(ready) || pipe(release)) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(release[1]);
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || lockf(fd, F_LOCK, 0) != 0 || write(ready[1], "!", 1) != 1) _exit(1);
    // Holds the lock until the parent closes its end.
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  // Without this close, the read below would never see end of file when the child exits without
  // the lock.
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char c;
  locked_ = read(ready[0], &c, 1) == 1;
  close(ready[0]);
}

LockHolder::~LockHolder() {
  close(release_);
  waitpid(pid_, nullptr, 0);
}

}  // namespace brumalog::testing
