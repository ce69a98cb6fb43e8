// Another program holding a lock on a file.
#ifndef BRUMALOG_TESTS_SUPPORT_LOCK_HOLDER_H_
#define BRUMALOG_TESTS_SUPPORT_LOCK_HOLDER_H_

#include <sys/types.h>

#include <string>

namespace brumalog::testing {

/// Holds a POSIX write lock on a whole file (as lockf does) in a child
/// process, from construction until destruction.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  /// True once the child holds the lock.
  bool locked() const { return locked_; }

 private:
  pid_t pid_;
  int release_;
  bool locked_ = false;
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_LOCK_HOLDER_H_
