// The console and the file system of the machine the program runs on, as the
// process entry gets them.
#ifndef BRUMALOG_PLATFORM_SYSTEM_H_
#define BRUMALOG_PLATFORM_SYSTEM_H_

#include <memory>

#include "platform/console.h"
#include "platform/file_system.h"

namespace brumalog::platform {

/// The console on the process's own terminal, prepared for the run; the
/// terminal's mode is put back when it is destroyed, at exit and by
/// RestoreConsole(). At most one lives at a time. Without a terminal it draws
/// nothing and has no keyboard.
std::unique_ptr<Console> MakeConsole();

/// Puts the terminal of the live console back into the mode it had before.
/// Async-signal-safe and idempotent; does nothing when no console lives.
void RestoreConsole() noexcept;

/// Installs the handlers of the signals that end the process from outside
/// (hang-up, termination, quit, interrupt): they restore the console, then
/// end the process as the signal would have. Where the console has a terminal
/// to restore they are in place while it does (on Linux they go in when the
/// console takes the terminal, and not at all without one). A signal ignored
/// when they go in stays ignored.
void InstallConsoleSignalHandlers();

/// The file system of the machine.
std::unique_ptr<FileSystem> MakeFileSystem();

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_SYSTEM_H_
