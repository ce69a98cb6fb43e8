#include "driver/report.h"
#include "driver/run_sequence.h"
#include "platform/exe_path.h"
#include "platform/file_system.h"

namespace {

using namespace brumalog;

// No terminal drawing yet.
class SilentConsole : public platform::Console {
 public:
  void Clear() override {}
  void WriteLine(std::string_view) override {}
};

int Run() {
  static SilentConsole console;
  static platform::RealFileSystem files;
  driver::RunServices services;
  services.console = &console;
  services.files = &files;
  services.executable_path = platform::ExecutablePath;
  services.first_run_dialogue = [] { return driver::DialogueAnswer::kRejected; };
  services.record = [](const std::string&) { return std::string(); };
  return driver::RunSequence(services);
}

}  // namespace

int main() {
  driver::InstallFailureHandlers(nullptr);
  return driver::RunReportingFailures(Run);
}
