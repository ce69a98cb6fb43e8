#include "platform/file_system.h"

#include <windows.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exe_path.h"
#include "platform/file_calls_win32.h"
#include "platform/io_error.h"
#include "platform/wide_text_win32.h"

namespace brumalog::platform {

namespace {

[[noreturn]] void Fail(DWORD code) { ThrowIoError(static_cast<int>(code)); }

// An open file handle, closed on every way out.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) win_file_calls.close_handle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  // Closes now and reports the close's error (0 when it succeeded).
  DWORD Close() {
    DWORD err = win_file_calls.close_handle(h_) ? 0 : GetLastError();
    h_ = INVALID_HANDLE_VALUE;
    return err;
  }

 private:
  HANDLE h_;
};

// Opens an existing file with the share mode of the whole program: others may
// read it meanwhile, nobody may write it. A directory of that name fails to
// open (access denied) since no backup semantics are asked for.
HANDLE OpenExisting(const std::string& path, DWORD access) {
  return win_file_calls.create_file(FileApiPath(path).c_str(), access, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes all of `data` at the handle's position, then flushes it to the disk.
// Returns 0 or the error.
DWORD WriteAndFlush(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!win_file_calls.write_file(h, data.data(), chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_DISK_FULL;
    data.remove_prefix(written);
  }
  return win_file_calls.flush_file_buffers(h) ? 0 : GetLastError();
}

constexpr std::string_view kWorkingPrefix = ".brumalog-";

// A file made beside its target: its name, and the time the file system gave
// it when it was written (zero when it could not tell).
struct MadeBeside {
  std::string name;
  ULONGLONG written = 0;
};

ULONGLONG Ticks(FILETIME t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Makes a new file with a temporary name (".brumalog-PID-N.tmp") beside
// `path`, holding make_content(), flushed and closed. The file is made before
// make_content() is called, so a folder where it cannot be made fails before
// anything make_content() would throw. Throws InputOutputFailure, or what
// make_content() threw, and leaves nothing behind when any step fails. While
// it is open, its share mode keeps the clearing of crashed runs' files from
// deleting it.
MadeBeside MakeBesideWith(const std::string& path,
                          const std::function<std::string()>& make_content) {
  static unsigned counter = 0;
  std::string dir = DirectoryOf(path);
  for (int tries = 0;; ++tries) {
    std::string temp = dir + std::string(kWorkingPrefix) + std::to_string(GetCurrentProcessId()) +
                       "-" + std::to_string(++counter) + ".tmp";
    std::wstring wide = FileApiPath(temp);
    Handle file(win_file_calls.create_file(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      DWORD err = GetLastError();
      // A name left behind by a run that was killed: take the next one.
      if ((err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) && tries < 100) continue;
      Fail(err);
    }
    std::string content;
    try {
      content = make_content();
    } catch (...) {
      file.Close();
      win_file_calls.delete_file(wide.c_str());
      throw;
    }
    DWORD err = WriteAndFlush(file.get(), content);
    MadeBeside made{temp};
    BY_HANDLE_FILE_INFORMATION info;
    if (!err && win_file_calls.get_file_information(file.get(), &info))
      made.written = Ticks(info.ftLastWriteTime);
    DWORD close_err = file.Close();
    if (!err) err = close_err;
    if (err) {
      win_file_calls.delete_file(wide.c_str());
      Fail(err);
    }
    return made;
  }
}

// A name MakeBesideWith gives: the prefix, digits, "-", digits, ".tmp".
bool IsWorkingFileName(std::string_view name) {
  if (!name.starts_with(kWorkingPrefix) || !name.ends_with(".tmp")) return false;
  name = name.substr(kWorkingPrefix.size(), name.size() - kWorkingPrefix.size() - 4);
  std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
  for (std::size_t k = 0; k < name.size(); ++k)
    if (k != dash && !(name[k] >= '0' && name[k] <= '9')) return false;
  return true;
}

// Removes from `dir` the working files that runs which ended before naming
// them (a crash, a power cut) left behind: plain files of such a name last
// written at least kStaleWorkingFileSeconds before `written`, the time the
// file system gave the file this run has just made there. Its own clock, not
// the computer's, so that a clock set back or forth cannot make a file in
// flight look old; a file written "after" it stays. One still being written
// is open without sharing its deletion, and stays whatever its age. Nothing
// else is touched, and nothing fails: what cannot go now goes later.
void RemoveStaleWorkingFiles(const std::string& dir, ULONGLONG written) {
  if (written == 0) return;
  constexpr ULONGLONG kTicksPerSecond = 10000000;
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileW(FileApiPath(dir + std::string(kWorkingPrefix) + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    std::string name = Utf8FromWide(found.cFileName);
    if (!IsWorkingFileName(name)) continue;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    ULONGLONG at = Ticks(found.ftLastWriteTime);
    if (at > written || written - at < kStaleWorkingFileSeconds * kTicksPerSecond) continue;
    stale.push_back(FileApiPath(dir + name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const std::wstring& name : stale) win_file_calls.delete_file(name.c_str());
}

enum class Made { kYes, kExists };

// Makes `path` holding make_content(), complete or not at all: the content is
// written and flushed under a temporary name, which then becomes `path` in one
// step that does not replace a file that another run made meanwhile.
Made MakeWhole(const std::string& path, const std::function<std::string()>& make_content) {
  MadeBeside made = MakeBesideWith(path, make_content);
  std::wstring temp = FileApiPath(made.name);
  if (win_file_calls.move_file(temp.c_str(), FileApiPath(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    RemoveStaleWorkingFiles(DirectoryOf(path), made.written);
    return Made::kYes;
  }
  DWORD err = GetLastError();
  win_file_calls.delete_file(temp.c_str());
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return Made::kExists;
  Fail(err);
}

// Opens the existing log for writing, and for reading its last byte unless
// that is denied; a sharing violation (another run, or another program, holds
// it) is retried until `wait_ms` have passed.
HANDLE OpenLog(const std::string& path, int wait_ms) {
  for (int waited = 0;; waited += 20) {
    HANDLE h = OpenExisting(path, GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
      h = OpenExisting(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || waited >= wait_ms)
      return h;
    Sleep(20);
  }
}

// The last byte of a file `end` bytes long; none when it is empty. A handle
// without read access is taken to end with a line feed. Throws
// InputOutputFailure when the read fails otherwise.
std::optional<char> LastByte(HANDLE h, LARGE_INTEGER end) {
  if (end.QuadPart == 0) return std::nullopt;
  LARGE_INTEGER at;
  at.QuadPart = end.QuadPart - 1;
  if (!win_file_calls.set_file_pointer(h, at, nullptr, FILE_BEGIN)) Fail(GetLastError());
  char last = '\n';
  DWORD n = 0;
  if (!win_file_calls.read_file(h, &last, 1, &n, nullptr)) {
    DWORD err = GetLastError();
    if (err != ERROR_ACCESS_DENIED) Fail(err);
  }
  return n == 1 ? last : '\n';
}

// The errno value that tells what kept a file from opening, as the
// configuration test's answer says it: missing, a directory, held by another
// program, or not to be read.
int ErrnoOfFailedOpen(const std::string& path, DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EAGAIN;
    case ERROR_ACCESS_DENIED: {
      DWORD attributes = GetFileAttributesW(FileApiPath(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return EISDIR;
      return EACCES;
    }
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
  }
  return EIO;
}

}  // namespace

int RealFileSystem::TestOpenForReading(const std::string& path) {
  Handle file(OpenExisting(path, GENERIC_READ));
  if (!file.valid()) return ErrnoOfFailedOpen(path, GetLastError());
  return 0;
}

std::string RealFileSystem::ReadFirstLine(const std::string& path) {
  Handle file(OpenExisting(path, GENERIC_READ));
  if (!file.valid()) Fail(GetLastError());
  std::string line;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!win_file_calls.read_file(file.get(), buf, sizeof buf, &n, nullptr)) Fail(GetLastError());
    if (n == 0) break;
    std::string_view block(buf, n);
    std::size_t len = FirstLineLength(block);
    line.append(block.substr(0, len));
    if (len < block.size()) break;
  }
  if (DWORD err = file.Close()) Fail(err);
  return line;
}

void RealFileSystem::ReplaceWhole(const std::string& path, std::string_view content) {
  MadeBeside made = MakeBesideWith(path, [content] { return std::string(content); });
  std::wstring temp = FileApiPath(made.name);
  if (!win_file_calls.move_file(temp.c_str(), FileApiPath(path).c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = GetLastError();
    win_file_calls.delete_file(temp.c_str());
    Fail(err);
  }
  RemoveStaleWorkingFiles(DirectoryOf(path), made.written);
}

bool RealFileSystem::AppendToLog(const std::string& path,
                                 const std::function<std::string()>& make_header,
                                 const std::function<std::string()>& make_row) {
  // The row is made once, after the file is open (or made) and before a byte
  // of it is written.
  LogEntry entry(make_header, make_row);
  DWORD last_err = 0;
  for (int attempt = 0; attempt < LogEntry::kAttempts; ++attempt) {
    Handle file(OpenLog(path, lock_wait_ms_));
    if (!file.valid()) {
      DWORD err = GetLastError();
      if (err != ERROR_FILE_NOT_FOUND) Fail(err);
      if (MakeWhole(path, [&] { return entry.NewFile(); }) == Made::kYes) return true;
      last_err = ERROR_ALREADY_EXISTS;
      continue;
    }
    // The share mode keeps every other writer out from here to the close, so
    // the length now is where this row starts; a failed append is cut back
    // to it, so that no partial row stays behind.
    BY_HANDLE_FILE_INFORMATION info;
    if (!win_file_calls.get_file_information(file.get(), &info)) Fail(GetLastError());
    LARGE_INTEGER end;
    end.LowPart = info.nFileSizeLow;
    end.HighPart = static_cast<LONG>(info.nFileSizeHigh);
    std::optional<char> last = LastByte(file.get(), end);
    if (!win_file_calls.set_file_pointer(file.get(), end, nullptr, FILE_BEGIN))
      Fail(GetLastError());
    if (DWORD err = WriteAndFlush(file.get(), entry.Appended(last))) {
      if (win_file_calls.set_file_pointer(file.get(), end, nullptr, FILE_BEGIN) &&
          win_file_calls.set_end_of_file(file.get()))
        win_file_calls.flush_file_buffers(file.get());
      Fail(err);
    }
    if (DWORD err = file.Close()) Fail(err);
    return false;
  }
  Fail(last_err);
}

}  // namespace brumalog::platform
