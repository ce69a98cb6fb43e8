#include "driver/first_run.h"

#include <cerrno>

#include "driver/error_line.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "sensor/url.h"

namespace brumalog::driver {

std::string NoTerminalLine(std::string_view config_path, int open_error) {
  // A file that is there but cannot be read (no permission, a directory, held
  // locked) is not mended by writing the address into it: say what is wrong.
  if (open_error != ENOENT) {
    return ErrorLine("Brumalog : le fichier " + std::string(config_path) +
                     " existe mais ne peut pas etre lu (" + platform::ErrorText(open_error) +
                     "). Rendez-le lisible, ou remplacez-le par un fichier dont la premiere "
                     "ligne est l'adresse du capteur");
  }
  return ErrorLine(
      "Brumalog : adresse du capteur inconnue. Lancez le programme une fois depuis un "
      "terminal pour la donner, ou ecrivez-la seule sur la premiere ligne de " +
      std::string(config_path));
}

namespace {

// A stored address that can never record is worse than one refused now. The
// recording run reads the file's first line back, so a line end or byte 26
// typed into the address would cut it short; and it asks at the address
// followed by ":80", so an address with a port of its own names another host.
bool RecordingCanUse(const std::string& address) {
  return platform::FirstLineLength(address) == address.size() &&
         sensor::SameTarget(address, address + kPortSuffix);
}

}  // namespace

DialogueAnswer FirstRunDialogue(const DialogueServices& services, const std::string& config_path,
                                int config_error, std::string& address) {
  platform::Console& console = *services.console;
  if (!console.HasKeyboard()) {
    services.complain(NoTerminalLine(config_path, config_error));
    return DialogueAnswer::kNoTerminal;
  }
  try {
    console.WriteLine(kBanner);
    console.WriteLine(std::string(63, '*'));
    console.WriteLine("");
    console.WriteLine(kPrompt);
    address = console.ReadLine();
    console.WriteLine("");
    console.WriteLine(kPleaseWait);
    console.WriteLine("");
    if (RecordingCanUse(address) && services.probe(address)) {
      console.WriteLine("Fin du test : Votre IP (" + address + ") est valide.");
      console.WriteLine("");
      console.WriteLine(kPressToFinish);
      console.WaitKey();
    } else {
      console.WriteLine("Fin du test  : Votre IP (" + address + ") n'est pas valide.");
      console.WriteLine("");
      console.WriteLine(kPressToLeave);
      console.WaitKey();
      return DialogueAnswer::kRejected;
    }
  } catch (const platform::TerminalClosed&) {
    // Nobody is left to answer: nothing is stored, the next start asks again.
    return DialogueAnswer::kNoTerminal;
  }
  services.store(config_path, address + "\r\n");
  return DialogueAnswer::kAccepted;
}

}  // namespace brumalog::driver
