// The first-run dialogue of brumalog.exe typed in a tmux pane, where wine
// makes its console, beside the Linux program's in a pane of the same size:
// the same rows on the screen, the same files afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/binary_folder.h"
#include "support/scripted_peer.h"
#include "support/sensor_sample.h"
#include "support/tmux.h"
#include "support/wine.h"

namespace brumalog::testing {
namespace {

const std::string kPressToFinish = "Tapez une touche pour terminer la configuration.";
const std::string kPressToLeave = "Tapez une touche pour sortir";

class Dialogue {
 public:
  Dialogue(const BinaryFolder& folder, const std::string& env) {
    std::string command;
    for (const std::string& arg : folder.Command()) command += ShellQuote(arg) + " ";
    tmux_.Start(100, 30, work_.path(), env + " " + command + "; echo $? > status; exec sleep 600");
  }
  bool available() const { return tmux_.available(); }

  // Waits until a row of the pane reads `row`.
  bool WaitForRow(const std::string& row, double seconds = 30) {
    return tmux_.WaitForScreen(
        [&](const Rows& rows) { return std::find(rows.begin(), rows.end(), row) != rows.end(); },
        seconds);
  }
  // Each step is text typed literally, "@Key" a key by tmux's name, or "..."
  // a pause of half a second.
  void Type(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      if (step == "...")
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      else if (step.rfind("@", 0) == 0)
        tmux_.SendKeys({step.substr(1)});
      else
        tmux_.SendText(step);
    }
  }
  // The exit status once the program has ended, or "" after 30 s.
  std::string Status() {
    if (!WaitForFile(work_.File("status"), 30)) return "";
    return ReadFile(work_.File("status"));
  }
  Rows Screen() { return tmux_.Screen(); }

 private:
  TempDir work_;
  TmuxServer tmux_;
};

class WineFirstRun : public WineTest {
 protected:
  void SetUp() override {
    if (FindOnPath("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    WineTest::SetUp();
  }

  // Runs the dialogue of the program in `folder`: waits for the prompt, types
  // `address_keys`, waits for the result's last line `last`, presses a key.
  // Returns the screen before that key and the exit status.
  std::pair<Rows, std::string> RunDialogue(const BinaryFolder& folder, const std::string& env,
                                           const std::vector<std::string>& address_keys,
                                           const std::string& last) {
    Dialogue pane(folder, env);
    EXPECT_TRUE(
        pane.WaitForRow("Donner l'adresse IP de votre AirLink (ne pas oublier les "
                        "points), puis Valider :"))
        << folder.Program();
    pane.Type(address_keys);
    EXPECT_TRUE(pane.WaitForRow(last)) << folder.Program();
    Rows screen = pane.Screen();
    pane.Type({"x"});
    return {screen, pane.Status()};
  }
};

TEST_F(WineFirstRun, AnAcceptedAddressIsStoredAndRecordedAsOnLinux) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), {.port = 80});
  // Typed with the editing keys: a word cleared by Esc, a digit mended with
  // Backspace. A terminal's Esc followed at once by a key reads as Alt and
  // that key, in wine as on Linux, so Esc is given a moment alone. (Wine's
  // terminal would end the program on the C-c that tmux sends: Ctrl+C as a
  // character is shown by the console's own tests, with injected keys.)
  const std::vector<std::string> keys = {"junk",    "@Escape", "...",   "127.0.0.9",
                                         "@BSpace", "1",       "@Enter"};
  BinaryFolder linux_folder;
  WineFolder windows_folder(prefix_);
  auto [linux_screen, linux_status] = RunDialogue(linux_folder, "", keys, kPressToFinish);
  auto [windows_screen, windows_status] =
      RunDialogue(windows_folder, prefix_.ShellEnv(), keys, kPressToFinish);
  EXPECT_EQ(linux_status, "0\n");
  EXPECT_EQ(windows_status, "0\n");
  EXPECT_EQ(windows_screen, linux_screen);
  ASSERT_GE(windows_screen.size(), 11u);
  EXPECT_EQ(windows_screen[4], "127.0.0.1");
  EXPECT_EQ(windows_screen[8], "Fin du test : Votre IP (127.0.0.1) est valide.");
  EXPECT_EQ(ReadFile(windows_folder.File("AL_Config.txt")), "127.0.0.1\r\n");
  EXPECT_EQ(windows_folder.Contents(), linux_folder.Contents());
  EXPECT_EQ(ReadFile(windows_folder.File(BinaryFolder::MonthFileName())),
            kSampleHeader + kSampleRow);
  // Probe, then recording, for each program.
  std::vector<std::string> expected;
  for (int program = 0; program < 2; ++program) {
    expected.push_back(
        "GET /v1/current_conditions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    expected.push_back(
        "GET /v1/current_conditions HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: close\r\n\r\n");
  }
  EXPECT_EQ(sensor.requests(), expected);
}

TEST_F(WineFirstRun, ARejectedAddressWritesNothing) {
  // Nothing listens on port 9: the probe's connection is refused.
  WineFolder folder(prefix_);
  auto [screen, status] =
      RunDialogue(folder, prefix_.ShellEnv(), {"127.0.0.1:9", "@Enter"}, kPressToLeave);
  EXPECT_EQ(status, "0\n");
  ASSERT_GE(screen.size(), 11u);
  EXPECT_EQ(screen[8], "Fin du test  : Votre IP (127.0.0.1:9) n'est pas valide.");
  EXPECT_TRUE(folder.Contents().empty());
}

// Addresses the Linux program's probe refuses although a sensor answers at
// 127.0.0.1:80: the Windows program refuses them with the same screen and
// stores nothing either. Windows' resolver alone would answer the empty name
// with the machine's own addresses.
TEST_F(WineFirstRun, AddressesRefusedOnLinuxAreRefused) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), {.port = 80});
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string result_line;
  };
  const Case cases[] = {
      {"Enter alone", {"@Enter"}, "Fin du test  : Votre IP () n'est pas valide."},
      {"blanks around", {" 127.0.0.1 ", "@Enter"},
       "Fin du test  : Votre IP ( 127.0.0.1 ) n'est pas valide."},
  };
  for (const Case& c : cases) {
    BinaryFolder linux_folder;
    WineFolder windows_folder(prefix_);
    auto [linux_screen, linux_status] = RunDialogue(linux_folder, "", c.keys, kPressToLeave);
    auto [windows_screen, windows_status] =
        RunDialogue(windows_folder, prefix_.ShellEnv(), c.keys, kPressToLeave);
    EXPECT_EQ(linux_status, "0\n") << c.what;
    EXPECT_EQ(windows_status, "0\n") << c.what;
    ASSERT_GE(linux_screen.size(), 11u) << c.what;
    EXPECT_EQ(linux_screen[8], c.result_line) << c.what;
    EXPECT_EQ(windows_screen, linux_screen) << c.what;
    EXPECT_TRUE(linux_folder.Contents().empty()) << c.what;
    EXPECT_TRUE(windows_folder.Contents().empty()) << c.what;
  }
  EXPECT_TRUE(sensor.requests().empty()) << "no probe reached the sensor";
}

}  // namespace
}  // namespace brumalog::testing
