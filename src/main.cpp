// Process entry: the failure handlers around one run.
#include "driver/error_line.h"
#include "driver/first_run.h"
#include "driver/report.h"
#include "driver/run_sequence.h"
#include "log/recording.h"
#include "platform/clock.h"
#include "platform/exe_path.h"
#include "platform/fd_write.h"
#include "platform/regional.h"
#include "platform/system.h"
#include "sensor/http_request.h"
#include "sensor/probe.h"

namespace {

using namespace brumalog;

int Run() {
  // Both live until the process ends: the terminal is restored by the
  // destructor, at exit, and by the failure and signal handlers.
  static const std::unique_ptr<platform::Console> console = platform::MakeConsole();
  static const std::unique_ptr<platform::FileSystem> files = platform::MakeFileSystem();

  driver::RunServices run;
  run.console = console.get();
  run.files = files.get();
  run.executable_path = platform::ExecutablePath;
  run.first_run_dialogue = [] {
    driver::DialogueServices dialogue;
    dialogue.console = console.get();
    dialogue.probe = [](std::string_view address) { return sensor::TEST_IP(address); };
    dialogue.store = [](const std::string& path, std::string_view content) {
      files->ReplaceWhole(path, content);
    };
    dialogue.complain = [](std::string_view line) { platform::WriteFully(2, line); };
    return driver::FirstRunDialogue(dialogue, driver::NOMCOMPLET, driver::ERREUR1, driver::MONIP);
  };
  run.record = [](const std::string& address) {
    log::RecordingServices recording;
    recording.fetch = [](std::string_view a) {
      // Only the row's date needs the user's locale, and reading it (files
      // opened and mapped, a tenth of a millisecond) overlaps the sensor's
      // answer: a run that fails before never reads it.
      return sensor::RequestCurrentConditions(a, sensor::kRecordingConnectTimeoutMs,
                                              sensor::kRecordingIoTimeoutMs,
                                              [] { platform::LoadRegionalSeparators(); });
    };
    recording.today = platform::LocalYearMonth;
    recording.base_path = driver::CHEMINBASE;
    recording.console = console.get();
    recording.files = files.get();
    recording.complain = [](std::string_view reason) {
      platform::WriteFully(2, driver::ErrorLine(reason));
    };
    return log::LIREDATA(address, recording);
  };
  return driver::RunSequence(run);
}

}  // namespace

int main() {
  // Both installations come before Run() opens the console, so a failure or signal after its input
  // mode changes already has a handler.
  driver::InstallFailureHandlers(platform::RestoreConsole);
  platform::InstallConsoleSignalHandlers();
  return driver::RunReportingFailures(Run);
}
