// The states a power cut can leave a folder in, from the file calls a run
// made there: a trace of what each call changed (recorded by a FileTrace on
// each system), and the folders a crash after any prefix of it can leave on
// a journalling file system such as ext4 or NTFS:
// - every call up to the crash happened, none after it;
// - bytes written to a file since it was last flushed (fdatasync, fsync,
//   FlushFileBuffers) may have reached the disk in part: cut at any byte,
//   or, the size reaching the disk before the data, as that many zeros;
// - names made, renamed or removed since the folder was last flushed (fsync
//   of the folder, or a move asked to write through) may not have reached
//   it: any prefix of those changes holds, in their order.
#ifndef BRUMALOG_TESTS_SUPPORT_CRASH_STATES_H_
#define BRUMALOG_TESTS_SUPPORT_CRASH_STATES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brumalog::testing {

/// A folder's files: name to content.
using FolderFiles = std::map<std::string, std::string>;

/// One change a file call made. Files are numbered by the trace; names are
/// those of the traced folder.
struct FileChange {
  enum Kind {
    kCreate,    // a new file, `file`, empty and with no name yet
    kWrite,     // `bytes` written to `file` at `offset`
    kTruncate,  // `file` cut (or grown) to `offset` bytes
    kSyncData,  // `file`'s content flushed to the disk
    kLink,      // `name` now stands for `file` (made, or linked)
    kRename,    // `to` now stands for the file `name` stood for; `name` for none
    kUnlink,    // `name` removed
    kSyncDir,   // the folder's names flushed to the disk
  };
  Kind kind = kCreate;
  int file = -1;
  std::string name;  // kLink, kUnlink; kRename: the old name
  std::string to;    // kRename: the new name, replacing any file of that name
  std::uint64_t offset = 0;
  std::string bytes;
};

/// Collects the changes of a traced run. The system's tracer (FileTrace) maps
/// its descriptors or handles to the file numbers given here.
class ChangeLog {
 public:
  /// Starts with the files of `folder`, all on the disk.
  explicit ChangeLog(const FolderFiles& folder);

  /// The file a name stands for now, if any.
  std::optional<int> FileOf(const std::string& name) const;
  /// The current size of a file.
  std::uint64_t SizeOf(int file) const;

  int Create();
  void Write(int file, std::uint64_t offset, std::string bytes);
  void Truncate(int file, std::uint64_t length);
  void SyncData(int file);
  void Link(const std::string& name, int file);
  void Rename(const std::string& from, const std::string& to);
  void Unlink(const std::string& name);
  void SyncDir();

  const FolderFiles& start() const { return start_; }
  const std::vector<FileChange>& changes() const { return changes_; }

 private:
  void Apply(const FileChange& change);
  FolderFiles start_;
  std::vector<FileChange> changes_;
  // The folder as the calls left it, to answer FileOf and SizeOf.
  std::map<std::string, int> names_;
  std::vector<std::string> contents_;
};

/// A folder a crash can leave; `complete` when the crash came after the
/// traced run's last call (the run had ended).
struct CrashState {
  FolderFiles files;
  bool complete = false;
};

/// Every distinct folder a crash during (or right after) the traced run can
/// leave, under the model above. A folder that both an ended and an unended
/// run can leave counts once, as left by the ended one (the stricter case).
std::vector<CrashState> CrashStates(const ChangeLog& log);

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_CRASH_STATES_H_
