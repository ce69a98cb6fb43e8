/*
 * Fills a constant table with the Windows functions and starts the changeable one as its copy.
 */
#include "platform/file_calls_win32.h"

namespace brumalog::platform {
namespace {

// Order must follow the fields of WinFileCalls.
const WinFileCalls kSystem = {
    CreateFileW,      ReadFile,     WriteFile,   FlushFileBuffers, GetFileInformationByHandle,
    SetFilePointerEx, SetEndOfFile, CloseHandle, MoveFileExW,      DeleteFileW,
};

}  // namespace

const WinFileCalls& SystemWinFileCalls() { return kSystem; }

WinFileCalls win_file_calls = kSystem;

}  // namespace brumalog::platform
