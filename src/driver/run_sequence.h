// The life of one run: console, own directory, first run or recording run.
#ifndef BRUMALOG_DRIVER_RUN_SEQUENCE_H_
#define BRUMALOG_DRIVER_RUN_SEQUENCE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"

namespace brumalog::driver {

// The process-wide variables of the run. They start empty or zero and live
// until the process ends.

/// Outcome of the configuration test: 0 when the configuration file opened
/// for reading, otherwise the errno of the failed open (at most 255).
extern std::uint8_t ERREUR1;
/// The sensor address, byte for byte; ":80" is appended before recording.
extern std::string MONIP;
/// The status text of the recording operation. Kept, shown nowhere.
extern std::string SORTIE;
/// The executable's directory, ending with '/'.
extern std::string CHEMINBASE;
/// The configuration file's name.
extern std::string FICH;
/// CHEMINBASE + FICH.
extern std::string NOMCOMPLET;

/// Name of the configuration file beside the executable.
inline constexpr const char* kConfigFileName = "AL_Config.txt";
/// Appended to the address for the recording run.
inline constexpr const char* kPortSuffix = ":80";

/// What the first-run dialogue answers.
enum class DialogueAnswer {
  kAccepted,    // MONIP holds the address; the configuration file holds it too
  kRejected,    // nothing written; the run ends normally
  kNoTerminal,  // nobody to ask; the dialogue has said so on standard error
};

/// Exit code of a first run that had no terminal to ask on.
inline constexpr int kExitNoTerminal = 2;

/// What the run sequence works with. Tests give fakes.
struct RunServices {
  platform::Console* console = nullptr;
  platform::FileSystem* files = nullptr;
  /// The executable's full path.
  std::function<std::string()> executable_path;
  /// The first-run dialogue; reads NOMCOMPLET, sets MONIP.
  std::function<DialogueAnswer()> first_run_dialogue;
  /// The recording operation, given MONIP + ":80"; returns its status text.
  std::function<std::string(const std::string& address)> record;
};

/// Runs the whole sequence once and returns the exit code of a normal end:
/// clear the console; CHEMINBASE, FICH, NOMCOMPLET; the configuration test
/// (every failure of the open means a first run); the dialogue or the
/// reading of the configuration file's first line into MONIP; then, unless
/// the dialogue did not accept, MONIP += ":80" and one recording call whose
/// status text goes to SORTIE. Failures to read the configuration file after
/// a successful test, and every failure of the recording call, propagate.
int RunSequence(const RunServices& services);

/// Puts the process-wide variables back to their start values (for tests).
void ResetRunState();

}  // namespace brumalog::driver

#endif  // BRUMALOG_DRIVER_RUN_SEQUENCE_H_
