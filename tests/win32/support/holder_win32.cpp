/*
 * Starts a child process that keeps a file open, and gives tests a scratch folder and whole-file
 * reads and writes. The Holder constructor returns once the child has written a line or its output
 * has ended, so holding() can be asked at once; the destructor ends the child's input and waits
 * for it to exit.
 */
#include "support/holder_win32.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace brumalog::testing {

Holder::Holder(const std::string& path, const std::string& access, const std::string& share) {
  // Both pipes start out inheritable, and our ends are taken back below: a child that held the
  // write end of its own input would never see that input end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE stdin_read = nullptr, stdout_read = nullptr, stdout_write = nullptr;
  if (!CreatePipe(&stdin_read, &stdin_write_, &inherit, 0) ||
      !CreatePipe(&stdout_read, &stdout_write, &inherit, 0))
    return;
  // Only the child's ends are inherited.
  SetHandleInformation(stdin_write_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(stdout_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = stdin_read;
  startup.hStdOutput = stdout_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string command = std::string("\"") + BRUMALOG_PROGRAM_hold_file + "\" \"" + path + "\" " +
                        access + " " + share;
  bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process_);
  // With our copy of the write end still open, the read below would never end for a child that
  // exits without a line.
  CloseHandle(stdin_read);
  CloseHandle(stdout_write);
  if (started) {
    char c;
    DWORD got = 0;
    while (said_.find('\n') == std::string::npos && ReadFile(stdout_read, &c, 1, &got, nullptr) &&
           got == 1)
      said_ += c;
  }
  CloseHandle(stdout_read);
}

Holder::~Holder() {
  if (stdin_write_) CloseHandle(stdin_write_);  // its input ends: it lets go and exits
  if (process_.hProcess) {
    // A child that does not exit within ten seconds is terminated, so the test run cannot hang
    // here.
    if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
      TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
}

TempFolder::TempFolder() {
  // The process id separates test programs running at once, the counter the folders within one.
  static int counter = 0;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("brumalog-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  path_ = dir.string() + "\\";
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spill(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace brumalog::testing
