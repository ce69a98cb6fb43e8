// One whole run of the program in process: the run sequence with the machine's
// file system, a first start answered at a scripted console, and a recording
// step the test gives, for the tests of what runs leave in a folder.
#ifndef BRUMALOG_TESTS_SUPPORT_WHOLE_RUN_H_
#define BRUMALOG_TESTS_SUPPORT_WHOLE_RUN_H_

#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"

namespace brumalog::testing {

/// The recording step of a whole run: given the address with ":80", the run's
/// console and file system; returns its status text.
using RecordStep = std::function<std::string(const std::string& address, platform::Console& console,
                                             platform::FileSystem& files)>;

/// Runs driver::RunSequence once, after driver::ResetRunState(), with a
/// FakeConsole (a keyboard on it when `has_terminal`) on which `address`,
/// Enter and one more key are typed, and a platform::RealFileSystem that waits
/// 100 ms for a locked log. The program's path is `executable_path`. A first
/// start runs driver::FirstRunDialogue: its probe accepts `address` alone, it
/// stores the configuration file through that file system, and the line it says
/// when there is no terminal is dropped. Returns the exit code; every failure
/// of the sequence propagates.
int RunWhole(const std::string& executable_path, const std::string& address, bool has_terminal,
             const RecordStep& record);

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_WHOLE_RUN_H_
