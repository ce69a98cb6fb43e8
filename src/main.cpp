#include "driver/report.h"
#include "driver/run_sequence.h"
#include "log/recording.h"
#include "platform/clock.h"
#include "platform/exe_path.h"
#include "platform/file_system.h"
#include "platform/regional.h"
#include "sensor/http_request.h"

namespace {

using namespace brumalog;

// No terminal drawing yet.
class SilentConsole : public platform::Console {
 public:
  void Clear() override {}
  void WriteLine(std::string_view) override {}
};

int Run() {
  platform::LoadRegionalSeparators();
  static SilentConsole console;
  static platform::RealFileSystem files;

  driver::RunServices run;
  run.console = &console;
  run.files = &files;
  run.executable_path = platform::ExecutablePath;
  run.first_run_dialogue = [] { return driver::DialogueAnswer::kRejected; };
  run.record = [](const std::string& address) {
    log::RecordingServices recording;
    recording.fetch = [](std::string_view a) {
      return sensor::RequestCurrentConditions(a, sensor::kRecordingConnectTimeoutMs,
                                              sensor::kRecordingIoTimeoutMs);
    };
    recording.today = platform::LocalYearMonth;
    recording.base_path = driver::CHEMINBASE;
    recording.console = &console;
    recording.files = &files;
    return log::LIREDATA(address, recording);
  };
  return driver::RunSequence(run);
}

}  // namespace

int main() {
  driver::InstallFailureHandlers(nullptr);
  return driver::RunReportingFailures(Run);
}
