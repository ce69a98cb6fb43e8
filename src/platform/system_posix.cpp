/*
 * Forwards the console and file system entry points to their Linux implementations, so
 * RestoreConsole is as async-signal-safe as RestoreTerminal.
 */
#include "platform/system.h"

#include "platform/terminal.h"

namespace brumalog::platform {

std::unique_ptr<Console> MakeConsole() { return std::make_unique<Terminal>(); }

void RestoreConsole() noexcept { RestoreTerminal(); }

void InstallConsoleSignalHandlers() { InstallTerminalSignalHandlers(); }

std::unique_ptr<FileSystem> MakeFileSystem() { return std::make_unique<RealFileSystem>(); }

}  // namespace brumalog::platform
