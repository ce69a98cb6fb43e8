/*
 * Runs FirstRunDialogue against a fake console and recording callbacks, so no terminal, sensor or
 * file is involved. A test queues the keys first, then calls the dialogue, then checks the
 * returned answer, the console's event order and what the probe, store and complain callbacks
 * recorded. NOMCOMPLET, ERREUR1 and MONIP live outside the fixture and are shared by its tests, so
 * they are set up afresh before each one.
 */
#include "driver/first_run.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/failure.h"
#include "platform/keyboard.h"
#include "support/fake_console.h"

namespace brumalog::driver {
namespace {

class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the two assignments below, or it could undo them.
    ResetRunState();
    NOMCOMPLET = "/opt/brumalog/AL_Config.txt";
    ERREUR1 = ENOENT;
    services.console = &console;
    services.probe = [this](std::string_view address) {
      // Builds a std::string from the view, so the record stays valid after the call.
      probed.emplace_back(address);
      // Read when the probe runs, not when the lambda is made, so a test can still change the
      // answer after SetUp.
      return sensor_answers;
    };
    services.store = [this](const std::string& path, std::string_view content) {
      // Path and content are joined with "=" so that one comparison checks both.
      stored.emplace_back(path + "=" + std::string(content));
    };
    services.complain = [this](std::string_view line) { complaints.emplace_back(line); };
  }

  testing::FakeConsole console;
  DialogueServices services;
  bool sensor_answers = true;
  std::vector<std::string> probed, stored, complaints;
};

// A bare "line:" event is an empty line on the console.
const std::vector<std::string> kPromptLines = {
    "line:Brumalog - Initialisation de la configuration",
    "line:***************************************************************",
    "line:",
    "line:Donner l'adresse IP de votre AirLink (ne pas oublier les points), puis Valider : ",
};

// Takes the first list by value: the append works on a copy and kPromptLines stays as it is for
// the next test.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(FirstRunTest, AnAcceptedAddressIsStoredAfterTheConfirmingKey) {
  // The carriage return ends the line read; the key typed after it is left for the closing wait.
  console.Type("192.168.1.50\r");
  console.Type("x");
  EXPECT_EQ(FirstRunDialogue(services, NOMCOMPLET, ERREUR1, MONIP), DialogueAnswer::kAccepted);
  EXPECT_EQ(MONIP, "192.168.1.50");
  EXPECT_EQ(probed, std::vector<std::string>{"192.168.1.50"});
  EXPECT_EQ(console.events(),
            Then(kPromptLines,
                 {"read:192.168.1.50", "line:", "line:Attendez quelques secondes pendant le test.",
                  "line:", "line:Fin du test : Votre IP (192.168.1.50) est valide.",
                  "line:", "line:Tapez une touche pour terminer la configuration.", "wait"}));
  EXPECT_EQ(stored, std::vector<std::string>{"/opt/brumalog/AL_Config.txt=192.168.1.50\r\n"});
  // The key that ended the wait stays in the store.
  EXPECT_TRUE(console.key_stored());
}

TEST_F(FirstRunTest, ARejectedAddressStoresNothing) {
  sensor_answers = false;
  console.Type("\r");
  console.Type("q");
  EXPECT_EQ(FirstRunDialogue(services, NOMCOMPLET, ERREUR1, MONIP), DialogueAnswer::kRejected);
  // An empty address is not filtered out beforehand: it reaches the probe like any other.
  EXPECT_EQ(probed, std::vector<std::string>{""});
  EXPECT_EQ(
      console.events(),
      Then(kPromptLines, {"read:", "line:", "line:Attendez quelques secondes pendant le test.",
                          "line:", "line:Fin du test  : Votre IP () n'est pas valide.",
                          "line:", "line:Tapez une touche pour sortir", "wait"}));
  EXPECT_TRUE(stored.empty());
}

TEST_F(FirstRunTest, TheAddressIsProbedShownAndStoredAsTyped) {
  console.Type("  10.0.0.7 \r");
  console.Type("k");
  EXPECT_EQ(FirstRunDialogue(services, NOMCOMPLET, ERREUR1, MONIP), DialogueAnswer::kAccepted);
  EXPECT_EQ(probed, std::vector<std::string>{"  10.0.0.7 "});
  EXPECT_EQ(console.lines()[7], "Fin du test : Votre IP (  10.0.0.7 ) est valide.");
  EXPECT_EQ(stored, std::vector<std::string>{"/opt/brumalog/AL_Config.txt=  10.0.0.7 \r\n"});
}

// Stored, such an address would make every later run ask another host.
TEST_F(FirstRunTest, AnAddressTheRecordingRunCannotUseIsNotValid) {
  // A port of its own. (A line feed, which would cut the address short when
  // the file is read back, cannot be typed: the line read ignores it.)
  for (std::string address : {"10.0.0.7:80", "10.0.0.7:8080", "sensor.local:81"}) {
    // A new console for each address keeps the line indexes below counting from this run's first
    // prompt line.
    testing::FakeConsole keys;
    keys.Type(address + "\r");
    keys.Type("k");
    services.console = &keys;
    EXPECT_EQ(FirstRunDialogue(services, NOMCOMPLET, ERREUR1, MONIP), DialogueAnswer::kRejected)
        << address;
    EXPECT_EQ(keys.lines().at(7), "Fin du test  : Votre IP (" + address + ") n'est pas valide.");
    EXPECT_EQ(keys.lines().at(9), "Tapez une touche pour sortir");
  }
  // sensor_answers is still true here, so the rejection comes from the dialogue itself, before any
  // probe.
  EXPECT_TRUE(probed.empty());
  EXPECT_TRUE(stored.empty());
}

TEST_F(FirstRunTest, ATerminalThatGoesAwayStoresNothing) {
  // During the line read, then during the confirming key wait.
  console.Type("10.0.0");
  EXPECT_EQ(FirstRunDialogue(services, NOMCOMPLET, ERREUR1, MONIP), DialogueAnswer::kNoTerminal);
  testing::FakeConsole second;
  second.Type("10.0.0.7\r");
  services.console = &second;
  EXPECT_EQ(FirstRunDialogue(services, NOMCOMPLET, ERREUR1, MONIP), DialogueAnswer::kNoTerminal);
  // The one probe belongs to the second run. The first lost its terminal before the address was
  // complete, and the second was probed but never got its confirming key, which shows that storing
  // waits for that key.
  EXPECT_EQ(probed.size(), 1u);
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(complaints.empty());
}

TEST_F(FirstRunTest, WithoutATerminalItSaysWhatToDoWithTheFile) {
  // By the outcome of the configuration test: no file tells how to give the
  // address; a file that is there but unreadable is named with the reason.
  const struct {
    int open_error;
    const char* complaint;
  } cases[] = {
      {ENOENT,
       "Brumalog : adresse du capteur inconnue. Lancez le programme une fois depuis un "
       "terminal pour la donner, ou ecrivez-la seule sur la premiere ligne de "
       "/opt/brumalog/AL_Config.txt\n"},
      {EACCES,
       "Brumalog : le fichier /opt/brumalog/AL_Config.txt existe mais ne peut pas etre "
       "lu (Permission denied). Rendez-le lisible, ou remplacez-le par un fichier dont "
       "la premiere ligne est l'adresse du capteur\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open_error);
    testing::FakeConsole none(false);
    services.console = &none;
    ERREUR1 = static_cast<std::uint8_t>(c.open_error);
    // The records add up across passes, so without this the second case would also see the first
    // complaint.
    complaints.clear();
    EXPECT_EQ(FirstRunDialogue(services, NOMCOMPLET, ERREUR1, MONIP), DialogueAnswer::kNoTerminal);
    EXPECT_TRUE(none.events().empty());
    EXPECT_TRUE(probed.empty());
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(complaints, std::vector<std::string>{c.complaint});
  }
}

TEST(NoTerminalLine, ControlBytesOfThePathAreNotSentRaw) {
  // Two error values, so that both wordings, file absent and file unusable, are checked for the
  // path.
  for (int err : {ENOENT, EISDIR}) {
    std::string line = NoTerminalLine("/tmp/\x1b[2J\n/AL_Config.txt", err);
    // The escape byte and the line feed each become one "?", while the printable "[2J" between
    // them stays.
    EXPECT_NE(line.find("/tmp/?[2J?/AL_Config.txt"), std::string::npos) << line;
    // find gives the first line feed, so finding it at the last position proves there is no
    // earlier one.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

TEST_F(FirstRunTest, AFailedStoreEndsTheRun) {
  services.store = [](const std::string&, std::string_view) { throw InputOutputFailure(5); };
  console.Type("10.0.0.7\r");
  // Without this key the wait would end as kNoTerminal and the throwing store would never be
  // called.
  console.Type("k");
  EXPECT_THROW(FirstRunDialogue(services, NOMCOMPLET, ERREUR1, MONIP), InputOutputFailure);
}

}  // namespace
}  // namespace brumalog::driver
