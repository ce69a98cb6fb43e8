// The Windows calls of the file layer, made through one table so that a test
// can put its own in their place (to make the Nth call fail, say).
#ifndef BRUMALOG_PLATFORM_FILE_CALLS_WIN32_H_
#define BRUMALOG_PLATFORM_FILE_CALLS_WIN32_H_

#include <windows.h>

namespace brumalog::platform {

/// One entry per Windows call that file_system_win32.cpp makes on files, but
/// for the search of a folder's names, which changes nothing.
/// Each has the call's own contract: it returns what the call returns and
/// sets the thread's last error as it does. A replaced CloseHandle must
/// release the handle even when it reports a failure.
struct WinFileCalls {
  HANDLE(WINAPI* create_file)
  (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
   DWORD flags, HANDLE template_file);
  BOOL(WINAPI* read_file)(HANDLE file, LPVOID buf, DWORD count, LPDWORD done, LPOVERLAPPED ov);
  BOOL(WINAPI* write_file)
  (HANDLE file, LPCVOID buf, DWORD count, LPDWORD done, LPOVERLAPPED ov);
  BOOL(WINAPI* flush_file_buffers)(HANDLE file);
  BOOL(WINAPI* get_file_information)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
  BOOL(WINAPI* set_file_pointer)(HANDLE file, LARGE_INTEGER to, PLARGE_INTEGER at, DWORD how);
  BOOL(WINAPI* set_end_of_file)(HANDLE file);
  BOOL(WINAPI* close_handle)(HANDLE handle);
  BOOL(WINAPI* move_file)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL(WINAPI* delete_file)(LPCWSTR name);
};

/// The system's own calls.
const WinFileCalls& SystemWinFileCalls();

/// The table the file layer calls through. It holds SystemWinFileCalls()
/// unless a test has changed it; the program never does.
extern WinFileCalls win_file_calls;

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_FILE_CALLS_WIN32_H_
