/*
 * Works out which folder contents a disk could hold if a crash struck at any point of a recorded
 * series of file changes. ChangeLog records the changes and keeps the live names and contents,
 * while CrashStates replays them from the starting folder and collects the possible folders after
 * each step. Files are known by their index in order of appearance, so ChangeLog and Replay must
 * number the starting files and each created one alike. Content and names reach the disk
 * separately: SyncData settles one file's content, SyncDir the names.
 */
#include "support/crash_states.h"

#include <set>

namespace brumalog::testing {
namespace {

// The folder as the calls left it, and as far as it is sure to be on the
// disk: each file's content when last flushed, the names when the folder was
// last flushed and the changes of names since.
struct Replay {
  // Maps a name to an index into contents. Several names may share one index after a link, and an
  // index stays valid when its last name is gone.
  std::map<std::string, int> names;
  std::vector<std::string> contents;
  std::vector<std::string> flushed;
  std::map<std::string, int> flushed_names;
  std::vector<FileChange> name_changes;

  explicit Replay(const FolderFiles& start) {
    for (const auto& [name, content] : start) {
      names[name] = static_cast<int>(contents.size());
      contents.push_back(content);
    }
    // The starting folder counts as wholly on the disk.
    flushed = contents;
    flushed_names = names;
  }

  // Static because it serves the live names, the trial tables in States and the names of ChangeLog
  // alike.
  static void ChangeNames(std::map<std::string, int>& names, const FileChange& change) {
    switch (change.kind) {
      case FileChange::kLink:
        names[change.name] = change.file;
        break;
      case FileChange::kRename: {
        auto it = names.find(change.name);
        if (it == names.end()) break;
        int file = it->second;
        // Erased before the new name is set, so renaming a file to itself keeps it. A file already
        // under the target name loses that name.
        names.erase(it);
        names[change.to] = file;
        break;
      }
      case FileChange::kUnlink:
        names.erase(change.name);
        break;
      default:
        break;
    }
  }

  void Apply(const FileChange& change) {
    switch (change.kind) {
      case FileChange::kCreate:
        // Both vectors grow together so that one index fits both. The new file has no name until a
        // link gives it one.
        contents.emplace_back();
        flushed.emplace_back();
        break;
      case FileChange::kWrite: {
        std::string& content = contents[change.file];
        // A write past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file make
        // 7 bytes, with bytes 3 and 4 zero.
        if (content.size() < change.offset + change.bytes.size())
          content.resize(change.offset + change.bytes.size(), '\0');
        content.replace(change.offset, change.bytes.size(), change.bytes);
        break;
      }
      case FileChange::kTruncate:
        contents[change.file].resize(change.offset, '\0');
        break;
      case FileChange::kSyncData:
        flushed[change.file] = contents[change.file];
        break;
      case FileChange::kLink:
      case FileChange::kRename:
      case FileChange::kUnlink:
        ChangeNames(names, change);
        name_changes.push_back(change);
        break;
      case FileChange::kSyncDir:
        flushed_names = names;
        // These changes are now part of flushed_names; kept, they would be applied to it twice.
        name_changes.clear();
        break;
    }
  }

  // What a file may hold after the crash: what was flushed, then part of what
  // was appended since (cut at any byte, or zeros); for any other change
  // since (a cut, an overwrite), either the old or the new content.
  std::vector<std::string> Contents(int file) const {
    const std::string& was = flushed[file];
    const std::string& is = contents[file];
    if (is == was) return {was};
    if (!is.starts_with(was)) return {was, is};
    std::vector<std::string> out;
    // With "ab" flushed and "abcd" now, the cuts 0, 1 and 2 give "ab", then "abc" and "ab" plus
    // one zero, then "abcd" and "ab" plus two zeros.
    for (std::size_t cut = 0; cut <= is.size() - was.size(); ++cut) {
      out.push_back(is.substr(0, was.size() + cut));
      if (cut > 0) out.push_back(was + std::string(cut, '\0'));
    }
    return out;
  }

  // Every folder the disk may hold now.
  void States(bool complete, std::map<FolderFiles, bool>& out) const {
    // Name changes reach the disk in order, so a crash keeps some first part of them: two pending
    // changes give three name tables.
    for (std::size_t held = 0; held <= name_changes.size(); ++held) {
      std::map<std::string, int> on_disk = flushed_names;
      for (std::size_t k = 0; k < held; ++k) ChangeNames(on_disk, name_changes[k]);
      // A set, so that a file with two names gets one content and shows it under both.
      std::set<int> files;
      for (const auto& [name, file] : on_disk) files.insert(file);
      std::map<int, std::string> chosen;
      Combine(on_disk, std::vector<int>(files.begin(), files.end()), 0, chosen, complete, out);
    }
  }

  // Picks a content for files[k] and recurses to the next file, which yields every combination:
  // two files with five possible contents each give 25 folders for one name table.
  void Combine(const std::map<std::string, int>& on_disk, const std::vector<int>& files,
               std::size_t k, std::map<int, std::string>& chosen, bool complete,
               std::map<FolderFiles, bool>& out) const {
    if (k == files.size()) {
      FolderFiles folder;
      for (const auto& [name, file] : on_disk) folder[name] = chosen[file];
      // A folder may turn up at several steps; once found after the last change it stays marked
      // complete.
      out[folder] = out[folder] || complete;
      return;
    }
    for (const std::string& content : Contents(files[k])) {
      // Needs no undoing on return, since each level sets its own entry before going deeper.
      chosen[files[k]] = content;
      Combine(on_disk, files, k + 1, chosen, complete, out);
    }
  }
};

// File -1 stands for changes that concern only names or the folder.
FileChange Change(FileChange::Kind kind, int file = -1, std::string name = "",
                  std::string to = "") {
  FileChange change;
  change.kind = kind;
  change.file = file;
  change.name = std::move(name);
  change.to = std::move(to);
  return change;
}

}  // namespace

ChangeLog::ChangeLog(const FolderFiles& folder) : start_(folder) {
  for (const auto& [name, content] : folder) {
    names_[name] = static_cast<int>(contents_.size());
    contents_.push_back(content);
  }
}

std::optional<int> ChangeLog::FileOf(const std::string& name) const {
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

// An index that was never handed out makes at() throw.
std::uint64_t ChangeLog::SizeOf(int file) const { return contents_.at(file).size(); }

void ChangeLog::Apply(const FileChange& change) {
  // Syncs are recorded as well, though they leave the live view as it is; the replay needs them.
  changes_.push_back(change);
  switch (change.kind) {
    case FileChange::kCreate:
      contents_.emplace_back();
      break;
    case FileChange::kWrite: {
      std::string& content = contents_.at(change.file);
      if (content.size() < change.offset + change.bytes.size())
        content.resize(change.offset + change.bytes.size(), '\0');
      content.replace(change.offset, change.bytes.size(), change.bytes);
      break;
    }
    case FileChange::kTruncate:
      contents_.at(change.file).resize(change.offset, '\0');
      break;
    case FileChange::kLink:
    case FileChange::kRename:
    case FileChange::kUnlink:
      Replay::ChangeNames(names_, change);
      break;
    default:
      break;
  }
}

int ChangeLog::Create() {
  Apply(Change(FileChange::kCreate));
  return static_cast<int>(contents_.size()) - 1;
}

void ChangeLog::Write(int file, std::uint64_t offset, std::string bytes) {
  FileChange change = Change(FileChange::kWrite, file);
  change.offset = offset;
  change.bytes = std::move(bytes);
  Apply(change);
}

void ChangeLog::Truncate(int file, std::uint64_t length) {
  FileChange change = Change(FileChange::kTruncate, file);
  // For a truncation, offset carries the new length.
  change.offset = length;
  Apply(change);
}

void ChangeLog::SyncData(int file) { Apply(Change(FileChange::kSyncData, file)); }
void ChangeLog::Link(const std::string& name, int file) {
  Apply(Change(FileChange::kLink, file, name));
}
void ChangeLog::Rename(const std::string& from, const std::string& to) {
  Apply(Change(FileChange::kRename, -1, from, to));
}
void ChangeLog::Unlink(const std::string& name) { Apply(Change(FileChange::kUnlink, -1, name)); }
void ChangeLog::SyncDir() { Apply(Change(FileChange::kSyncDir)); }

std::vector<CrashState> CrashStates(const ChangeLog& log) {
  Replay replay(log.start());
  std::map<FolderFiles, bool> found;
  const auto& changes = log.changes();
  // One round more than there are changes: the first looks at the untouched start, the last, with
  // all changes applied, is the only one marked complete.
  for (std::size_t k = 0; k <= changes.size(); ++k) {
    if (k > 0) replay.Apply(changes[k - 1]);
    replay.States(k == changes.size(), found);
  }
  std::vector<CrashState> states;
  for (auto& [files, complete] : found) states.push_back({files, complete});
  return states;
}

}  // namespace brumalog::testing
