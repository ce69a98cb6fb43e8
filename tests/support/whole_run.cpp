/*
 * Wires one fake console and one real file system into a single RunSequence call, so that the
 * first-run dialogue and the recording step work on the same two objects.
 */
#include "support/whole_run.h"

#include <string_view>

#include "driver/first_run.h"
#include "driver/run_sequence.h"
#include "support/fake_console.h"

namespace brumalog::testing {

int RunWhole(const std::string& executable_path, const std::string& address, bool has_terminal,
             const RecordStep& record) {
  driver::ResetRunState();
  FakeConsole console(has_terminal);
  // The keys are typed ahead because RunSequence holds this thread until the run is over.
  console.Type(address + "\r");
  console.Type("k");
  platform::RealFileSystem files(100);
  driver::RunServices run;
  run.console = &console;
  run.files = &files;
  run.executable_path = [executable_path] { return executable_path; };
  // The captured references stay valid: RunSequence is called while these locals and the caller's
  // arguments still exist.
  run.first_run_dialogue = [&] {
    driver::DialogueServices dialogue;
    dialogue.console = &console;
    dialogue.probe = [&address](std::string_view typed) { return typed == address; };
    dialogue.store = [&](const std::string& path, std::string_view content) {
      files.ReplaceWhole(path, content);
    };
    dialogue.complain = [](std::string_view) {};
    return driver::FirstRunDialogue(dialogue, driver::NOMCOMPLET, driver::ERREUR1, driver::MONIP);
  };
  run.record = [&](const std::string& with_port) { return record(with_port, console, files); };
  return driver::RunSequence(run);
}

}  // namespace brumalog::testing
