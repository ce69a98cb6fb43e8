#include "platform/system.h"

#include <windows.h>

#include "platform/console_win32.h"

namespace brumalog::platform {

namespace {

BOOL WINAPI OnControlEvent(DWORD) {
  RestoreConsole();
  return FALSE;  // the next handler, finally the system's default, ends the process
}

}  // namespace

std::unique_ptr<Console> MakeConsole() { return std::make_unique<WindowsConsole>(); }

void InstallConsoleSignalHandlers() {
  // Ctrl+Break, the console window closed, log-off and shut-down. Ctrl+C
  // arrives as a key while the console is prepared, and ends the process
  // like Ctrl+Break before that.
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

std::unique_ptr<FileSystem> MakeFileSystem() { return std::make_unique<RealFileSystem>(); }

}  // namespace brumalog::platform
