/*
 * Carries out one run from clearing the console to a single recording call. The path variables are
 * set first because the dialogue reads NOMCOMPLET, and both the dialogue and the file reading
 * leave the address in MONIP for the recording step.
 */
#include "driver/run_sequence.h"

#include <algorithm>

#include "driver/report.h"
#include "platform/exe_path.h"

namespace brumalog::driver {

std::uint8_t ERREUR1 = 0;
std::string MONIP;
std::string SORTIE;
std::string CHEMINBASE;
std::string FICH;
std::string NOMCOMPLET;

void ResetRunState() {
  ERREUR1 = 0;
  MONIP.clear();
  SORTIE.clear();
  CHEMINBASE.clear();
  FICH.clear();
  NOMCOMPLET.clear();
}

int RunSequence(const RunServices& services) {
  services.console->Clear();

  CHEMINBASE = platform::DirectoryOf(services.executable_path());
  FICH = kConfigFileName;
  NOMCOMPLET = CHEMINBASE + FICH;

  // Whatever keeps the file from opening (missing, a directory, unreadable,
  // locked by a writer) makes this a first run.
  int err = services.files->TestOpenForReading(NOMCOMPLET);
  // Clamping before narrowing keeps a large error from wrapping to success: 256 becomes 255, where
  // a bare cast would give 0.
  ERREUR1 = static_cast<std::uint8_t>(std::clamp(err, 0, 255));

  if (ERREUR1 != 0) {
    switch (services.first_run_dialogue()) {
      case DialogueAnswer::kAccepted:
        break;
      case DialogueAnswer::kRejected:
        return kExitNormal;
      case DialogueAnswer::kNoTerminal:
        return kExitNoTerminal;
    }
  } else {
    MONIP = services.files->ReadFirstLine(NOMCOMPLET);
  }

  MONIP += kPortSuffix;
  SORTIE = services.record(MONIP);
  return kExitNormal;
}

}  // namespace brumalog::driver
