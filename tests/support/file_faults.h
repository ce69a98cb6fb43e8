// Puts a recording injector in place of the file layer's system calls: it
// counts every call and can make one of them fail with a chosen errno, or
// every one from a chosen call on, as a disk that has stopped working.
#ifndef BRUMALOG_TESTS_SUPPORT_FILE_FAULTS_H_
#define BRUMALOG_TESTS_SUPPORT_FILE_FAULTS_H_

#include <functional>
#include <string>
#include <vector>

namespace brumalog::testing {

/// How long an armed fault lasts.
enum class Lasting {
  kOneCall,      // the call chosen fails, the later ones go through
  kEveryCallOn,  // the call chosen and every later one fail
};

/// While it lives, platform::file_calls goes through it; its destructor puts
/// the system's calls back. One at a time.
class FileFaults {
 public:
  FileFaults();
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  /// Starts counting afresh from call 1 and makes call `n` fail with `err`
  /// (no fault for n = 0), and with Lasting::kEveryCallOn every later call
  /// too. A failed call does nothing, except close, which releases the
  /// descriptor all the same. With `torn`, a write as call `n` instead writes
  /// the first half of its bytes for real and returns that count, and the
  /// fault begins at call n + 1: a write cut short by a full disk.
  void Arm(int n, int err, bool torn = false, Lasting lasting = Lasting::kOneCall);
  /// Runs `action` just before call `n`, which then goes on as usual.
  void Before(int n, std::function<void()> action);
  /// When set, opens with O_TMPFILE fail with EOPNOTSUPP, as on a file system
  /// without unnamed files. Not counted as a fault.
  void set_no_tmpfile(bool on) { no_tmpfile_ = on; }
  /// When set, renames that must not replace fail with EINVAL, as on a file
  /// system that cannot do them. Not counted as a fault.
  void set_no_rename_no_replace(bool on) { no_rename_no_replace_ = on; }

  /// Calls since the last Arm.
  int calls() const { return static_cast<int>(log_.size()); }
  /// Their names ("open", "write"...), in order.
  const std::vector<std::string>& log() const { return log_; }
  /// The name of the first call that was made to fail, or empty.
  const std::string& failed_call() const { return failed_call_; }
  /// How many calls were made to fail since the last Arm.
  int failed_calls() const { return failed_calls_; }

  // For the injected calls: Tick counts and logs one call and tells whether
  // it fails (and with what); TearsWrite counts a write that is to be cut
  // short.
  bool Tick(const char* name, int& err);
  bool TearsWrite();
  bool no_tmpfile() const { return no_tmpfile_; }
  bool no_rename_no_replace() const { return no_rename_no_replace_; }

 private:
  int Count(const char* name);

  int fail_at_ = 0;
  int err_ = 0;
  bool torn_ = false;
  Lasting lasting_ = Lasting::kOneCall;
  int failed_calls_ = 0;
  bool no_tmpfile_ = false;
  bool no_rename_no_replace_ = false;
  int before_at_ = 0;
  std::function<void()> before_;
  std::vector<std::string> log_;
  std::string failed_call_;
};

/// The number of open file descriptors of this process.
int OpenDescriptorCount();

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_FILE_FAULTS_H_
