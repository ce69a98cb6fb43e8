// Stands in for schtasks.exe in the tests of the scheduling commands the
// texts give a Windows user: copied as schtasks.exe beside a batch file that
// holds one such command, it is what the Command Prompt starts for it.
// Writes each argument it was given on standard output, as "arg: " and the
// argument and a line end; then, when an argument /TR is followed by
// another, starts that one the way Task Scheduler starts a task's action
// (its program, with the rest as arguments, from C:\Windows\System32, with
// these standard handles), waits for it and writes "exit: " and its exit
// code, or "not started: " and the error code. Exits 0, or 1 when the
// command could not be started.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

void Say(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

// The task's command line: its program and its arguments, cut as schtasks
// cuts /TR (a quoted program runs to its closing quote, any other to the
// first blank), the program quoted again when it holds a blank.
std::string CommandLine(const std::string& task_run) {
  std::string program, arguments;
  if (!task_run.empty() && task_run[0] == '"') {
    std::size_t end = task_run.find('"', 1);
    program = task_run.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (end != std::string::npos) arguments = task_run.substr(end + 1);
  } else {
    std::size_t end = task_run.find(' ');
    program = task_run.substr(0, end);
    if (end != std::string::npos) arguments = task_run.substr(end);
  }
  std::size_t start = arguments.find_first_not_of(' ');
  arguments = start == std::string::npos ? "" : arguments.substr(start);
  if (program.find(' ') != std::string::npos) program = "\"" + program + "\"";
  return arguments.empty() ? program : program + " " + arguments;
}

}  // namespace

int main(int argc, char** argv) {
  std::string task_run;
  for (int i = 1; i < argc; ++i) {
    Say(std::string("arg: ") + argv[i] + "\r\n");
    if (std::strcmp(argv[i], "/TR") == 0 && i + 1 < argc) task_run = argv[i + 1];
  }
  if (task_run.empty()) return 0;

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  char system_folder[MAX_PATH];
  GetSystemDirectoryA(system_folder, MAX_PATH);
  std::string command = CommandLine(task_run);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, system_folder,
                      &startup, &process)) {
    Say("not started: " + std::to_string(GetLastError()) + "\r\n");
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Say("exit: " + std::to_string(code) + "\r\n");
  return 0;
}
