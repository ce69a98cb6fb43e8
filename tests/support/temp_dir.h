// A temporary directory for one test, removed with everything in it.
#ifndef BRUMALOG_TESTS_SUPPORT_TEMP_DIR_H_
#define BRUMALOG_TESTS_SUPPORT_TEMP_DIR_H_

#include <map>
#include <set>
#include <string>

namespace brumalog::testing {

class TempDir {
 public:
  /// Creates a fresh directory under $TMPDIR (or /tmp), mode 0755 so that an
  /// ordinary user can enter it.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The directory's path, without a trailing '/'.
  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Whole content of a file; fails the calling test when it cannot be read.
std::string ReadFile(const std::string& path);
/// Creates or replaces a file with `content`.
void WriteFile(const std::string& path, const std::string& content);
/// True when something of that name exists.
bool Exists(const std::string& path);
/// Every entry of the folder `dir` (hidden ones included) but those named in
/// `leave_out`, each file with its content, any other entry as "<not a file>";
/// fails the calling test when a file cannot be read.
std::map<std::string, std::string> FolderContents(const std::string& dir,
                                                  const std::set<std::string>& leave_out = {});

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_TEMP_DIR_H_
