#include "driver/first_run.h"

namespace brumalog::driver {

std::string NoTerminalLine(std::string_view config_path) {
  // The path comes from the file system: its control bytes must not reach a
  // terminal that may be reading standard error.
  std::string path;
  for (unsigned char c : config_path) path += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  return "Brumalog : adresse du capteur inconnue. Lancez le programme une fois depuis un "
         "terminal pour la donner, ou ecrivez-la seule sur la premiere ligne de " +
         path + "\n";
}

DialogueAnswer FirstRunDialogue(const DialogueServices& services, const std::string& config_path,
                                std::string& address) {
  platform::Console& console = *services.console;
  if (!console.HasKeyboard()) {
    services.complain(NoTerminalLine(config_path));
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
    if (services.probe(address)) {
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
