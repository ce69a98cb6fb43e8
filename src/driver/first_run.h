// The first-run dialogue: asks for the sensor's address, probes it and
// stores it in the configuration file.
#ifndef BRUMALOG_DRIVER_FIRST_RUN_H_
#define BRUMALOG_DRIVER_FIRST_RUN_H_

#include <functional>
#include <string>
#include <string_view>

#include "driver/run_sequence.h"
#include "platform/console.h"

namespace brumalog::driver {

/// The dialogue's texts.
inline constexpr std::string_view kBanner = "Brumalog - Initialisation de la configuration";
inline constexpr std::string_view kPrompt =
    "Donner l'adresse IP de votre AirLink (ne pas oublier les points), puis Valider : ";
inline constexpr std::string_view kPleaseWait = "Attendez quelques secondes pendant le test.";
inline constexpr std::string_view kPressToFinish =
    "Tapez une touche pour terminer la configuration.";
inline constexpr std::string_view kPressToLeave = "Tapez une touche pour sortir";

/// What the dialogue works with. Tests give fakes.
struct DialogueServices {
  platform::Console* console = nullptr;
  /// The sensor probe: true when a sensor of the expected kind answers at
  /// the address as typed. Never throws.
  std::function<bool(std::string_view address)> probe;
  /// Stores the configuration file's whole content at a path; throws
  /// InputOutputFailure.
  std::function<void(const std::string& path, std::string_view content)> store;
  /// Receives the one line said when there is no terminal to ask on.
  std::function<void(std::string_view line)> complain;
};

/// The line said on standard error when a first run has no terminal.
/// `open_error` is the errno of the configuration test: for ENOENT (no such
/// file) the line tells how to give the address; for any other the file is
/// there but cannot be read, and the line says so with the error's meaning.
std::string NoTerminalLine(std::string_view config_path, int open_error);

/// Runs the dialogue on `services.console`: banner, prompt, the line read
/// into `address` (the run's MONIP), the probe, the result lines and the key
/// wait; on success the configuration file at `config_path` (the run's
/// NOMCOMPLET) then holds the address and CR LF. An address the recording
/// run could not use as typed is not probed and is not valid: one that its
/// first line, read back, would cut short (a CR, LF or byte 26 in it), and
/// one that ":80" appended would send elsewhere (see sensor::SameTarget). Answers kAccepted
/// (address set, file written), kRejected (not valid; address set, nothing written) or kNoTerminal
/// (no keyboard, or the terminal went away; nothing written; when there is no keyboard the
/// complaint names `config_path`, with what is wrong with it when `config_error`, the errno of the
/// configuration test, is not ENOENT). Propagates the failure of storing the file.
DialogueAnswer FirstRunDialogue(const DialogueServices& services, const std::string& config_path,
                                int config_error, std::string& address);

}  // namespace brumalog::driver

#endif  // BRUMALOG_DRIVER_FIRST_RUN_H_
