#include "driver/first_run.h"

#include "driver/error_line.h"

namespace brumalog::driver {

std::string NoTerminalLine(std::string_view config_path) {
  return ErrorLine(
      "Brumalog : adresse du capteur inconnue. Lancez le programme une fois depuis un "
      "terminal pour la donner, ou ecrivez-la seule sur la premiere ligne de " +
      std::string(config_path));
}

DialogueAnswer FirstRunDialogue(const DialogueServices& services) {
  platform::Console& console = *services.console;
  if (!console.HasKeyboard()) {
    services.complain(NoTerminalLine(NOMCOMPLET));
    return DialogueAnswer::kNoTerminal;
  }
  try {
    console.WriteLine(kBanner);
    console.WriteLine(std::string(63, '*'));
    console.WriteLine("");
    console.WriteLine(kPrompt);
    MONIP = console.ReadLine();
    console.WriteLine("");
    console.WriteLine(kPleaseWait);
    console.WriteLine("");
    if (services.probe(MONIP)) {
      console.WriteLine("Fin du test : Votre IP (" + MONIP + ") est valide.");
      console.WriteLine("");
      console.WriteLine(kPressToFinish);
      console.WaitKey();
    } else {
      console.WriteLine("Fin du test  : Votre IP (" + MONIP + ") n'est pas valide.");
      console.WriteLine("");
      console.WriteLine(kPressToLeave);
      console.WaitKey();
      return DialogueAnswer::kRejected;
    }
  } catch (const platform::TerminalClosed&) {
    // Nobody is left to answer: nothing is stored, the next start asks again.
    return DialogueAnswer::kNoTerminal;
  }
  services.store(NOMCOMPLET, MONIP + "\r\n");
  return DialogueAnswer::kAccepted;
}

}  // namespace brumalog::driver
