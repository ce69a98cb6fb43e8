/*
 * Routes the platform's Windows file calls through wrappers that do the real work first and then
 * record each success in the active trace's change list. Opening a file in the traced folder ties
 * its handle to a file number, by which later writes, flushes and truncations are recorded until
 * the handle is closed. The wrappers are captureless lambdas, so they share the trace and the
 * handle table through globals, which Route() sets.
 */
#include "support/file_trace.h"

#include <windows.h>

#include <map>
#include <utility>

#include "platform/file_calls_win32.h"
#include "platform/wide_text_win32.h"

namespace brumalog::testing {
namespace {

using platform::SystemWinFileCalls;
using platform::WinFileCalls;

// Function pointers carry no state: the calls find the trace here.
FileTrace* active = nullptr;
// Handles of the folder's files.
std::map<HANDLE, int> files_of;

const WinFileCalls& Real() { return SystemWinFileCalls(); }

std::string NameOf(LPCWSTR path) {
  std::string text = platform::Utf8FromWide(path);
  // Drops the four-character long-path prefix, so that \\?\C:\t\a is looked up as C:\t\a.
  if (text.starts_with("\\\\?\\")) text = text.substr(4);
  return active->NameOf(text);
}

WinFileCalls Traced() {
  WinFileCalls calls = SystemWinFileCalls();
  calls.create_file = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE template_file) -> HANDLE {
    std::string in_folder = NameOf(name);
    int was = -1;
    if (!in_folder.empty()) was = active->changes().FileOf(in_folder).value_or(-1);
    HANDLE h = Real().create_file(name, access, share, security, disposition, flags, template_file);
    if (h == INVALID_HANDLE_VALUE || in_folder.empty()) return h;
    // A successful open may still leave a code such as ERROR_ALREADY_EXISTS for the caller; it is
    // kept across the bookkeeping.
    DWORD err = GetLastError();
    if (was >= 0 && disposition != CREATE_ALWAYS && disposition != TRUNCATE_EXISTING) {
      files_of[h] = was;
    } else if (was >= 0) {
      // Emptying a known file keeps its number: the change is a truncation to 0, not a new file.
      files_of[h] = was;
      active->changes().Truncate(was, 0);
    } else {
      int made = active->changes().Create();
      active->changes().Link(in_folder, made);
      files_of[h] = made;
    }
    SetLastError(err);
    return h;
  };
  calls.write_file = [](HANDLE file, LPCVOID buf, DWORD count, LPDWORD done,
                        LPOVERLAPPED ov) -> BOOL {
    auto it = files_of.find(file);
    LARGE_INTEGER at{};
    LARGE_INTEGER none{};
    // Read before the write, which advances the pointer: 5 bytes written at 10 leave it at 15, but
    // the trace needs 10.
    if (it != files_of.end()) SetFilePointerEx(file, none, &at, FILE_CURRENT);
    BOOL ok = Real().write_file(file, buf, count, done, ov);
    if (ok && it != files_of.end() && *done > 0)
      active->changes().Write(it->second, static_cast<std::uint64_t>(at.QuadPart),
                              std::string(static_cast<const char*>(buf), *done));
    return ok;
  };
  calls.flush_file_buffers = [](HANDLE file) -> BOOL {
    BOOL ok = Real().flush_file_buffers(file);
    auto it = files_of.find(file);
    if (ok && it != files_of.end()) active->changes().SyncData(it->second);
    return ok;
  };
  calls.set_end_of_file = [](HANDLE file) -> BOOL {
    auto it = files_of.find(file);
    LARGE_INTEGER at{};
    LARGE_INTEGER none{};
    // The file is cut or extended to the current pointer, so that position is the new length.
    if (it != files_of.end()) SetFilePointerEx(file, none, &at, FILE_CURRENT);
    BOOL ok = Real().set_end_of_file(file);
    if (ok && it != files_of.end())
      active->changes().Truncate(it->second, static_cast<std::uint64_t>(at.QuadPart));
    return ok;
  };
  calls.close_handle = [](HANDLE handle) -> BOOL {
    // Forgotten before closing, as Windows may give the same handle value to the next file opened.
    files_of.erase(handle);
    return Real().close_handle(handle);
  };
  calls.move_file = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    BOOL ok = Real().move_file(from, to, flags);
    if (ok) {
      active->changes().Rename(NameOf(from), NameOf(to));
      // Write-through: the move is on the disk when it returns.
      if (flags & MOVEFILE_WRITE_THROUGH) active->changes().SyncDir();
    }
    return ok;
  };
  calls.delete_file = [](LPCWSTR name) -> BOOL {
    BOOL ok = Real().delete_file(name);
    if (ok && !NameOf(name).empty()) active->changes().Unlink(NameOf(name));
    return ok;
  };
  return calls;
}

}  // namespace

FileTrace* FileTrace::Route(FileTrace* trace) {
  // Handles recorded for the previous trace hold file numbers that mean nothing in the next one.
  files_of.clear();
  platform::win_file_calls = trace ? Traced() : SystemWinFileCalls();
  // Hands back the previous trace, so a caller can reinstate it; null means the system calls are
  // in place.
  return std::exchange(active, trace);
}

}  // namespace brumalog::testing
