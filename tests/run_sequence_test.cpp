/*
 * Drives RunSequence against faked services and checks the exit code, the run's global state and
 * the order of file calls. The fixture clears that global state before each test and hands over a
 * map of files, a console without keys, a scripted first-run dialogue and a recorder that only
 * notes the address it gets. A test places the configuration file or makes its open fail, which
 * decides whether the address comes from that file or from the dialogue.
 */
#include "driver/run_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "base/failure.h"
#include "support/fake_console.h"

namespace brumalog::driver {
namespace {

// Files as a map; a path may also be given an errno that its open fails with.
class VirtualFileSystem : public platform::FileSystem {
 public:
  int TestOpenForReading(const std::string& path) override {
    calls.push_back("test " + path);
    // A chosen errno wins over the map, so a path can have content and still fail to open.
    if (open_errors.count(path)) return open_errors[path];
    return files.count(path) ? 0 : ENOENT;
  }
  std::string ReadFirstLine(const std::string& path) override {
    calls.push_back("read " + path);
    // Thrown whatever the map holds, so a file can pass the open test and then fail to be read.
    if (read_error) throw InputOutputFailure(read_error);
    const std::string& content = files.at(path);
    return content.substr(0, platform::FirstLineLength(content));
  }
  void ReplaceWhole(const std::string& path, std::string_view content) override {
    files[path] = std::string(content);
  }
  bool AppendToLog(const std::string& path, const std::function<std::string()>&,
                   const std::function<std::string()>&) override {
    calls.push_back("append " + path);
    return false;
  }
  std::map<std::string, std::string> files;
  std::map<std::string, int> open_errors;
  int read_error = 0;
  std::vector<std::string> calls;
};

class RunSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run keeps its state in globals, which would otherwise carry over from one test to the
    // next.
    ResetRunState();
    services.console = &console;
    services.files = &fs;
    // The backslash and the colon are ordinary characters here: only the last slash ends the
    // folder, giving "/opt/air\log:1/".
    services.executable_path = [] { return std::string("/opt/air\\log:1/brumalog"); };
    services.first_run_dialogue = [this] {
      dialogue_calls++;
      // The dialogue hands its address over through this global, not through its return value.
      MONIP = typed;
      return answer;
    };
    services.record = [this](const std::string& address) {
      recorded.push_back(address);
      return std::string("Erreur reseau : Stream write error");
    };
  }

  testing::FakeConsole console{false};  // as from cron: no terminal
  VirtualFileSystem fs;
  RunServices services;
  std::string config = "/opt/air\\log:1/AL_Config.txt";
  int dialogue_calls = 0;
  std::string typed;
  DialogueAnswer answer = DialogueAnswer::kAccepted;
  std::vector<std::string> recorded;
};

TEST_F(RunSequenceTest, RecordingRunReadsTheAddressAndAppendsThePort) {
  fs.files[config] = "192.168.1.20\r\n10.0.0.1\r\n";
  EXPECT_EQ(RunSequence(services), 0);
  EXPECT_EQ(CHEMINBASE, "/opt/air\\log:1/");
  EXPECT_EQ(NOMCOMPLET, config);
  EXPECT_EQ(ERREUR1, 0);
  EXPECT_EQ(recorded, std::vector<std::string>{"192.168.1.20:80"});
  EXPECT_EQ(SORTIE, "Erreur reseau : Stream write error");
  EXPECT_EQ(dialogue_calls, 0);
  EXPECT_EQ(console.events(), std::vector<std::string>{"clear"});
  // One test, then one read. No append shows up, since the recorder is a fake that never touches
  // the files.
  EXPECT_EQ(fs.calls, (std::vector<std::string>{"test " + config, "read " + config}));
}

TEST_F(RunSequenceTest, EmptyConfigurationGivesThePortAlone) {
  fs.files[config] = "";
  EXPECT_EQ(RunSequence(services), 0);
  EXPECT_EQ(recorded, std::vector<std::string>{":80"});
}

TEST_F(RunSequenceTest, EveryFailedOpenMakesAFirstRun) {
  // Recorded addresses are cleared on each pass, while dialogue_calls keeps adding up: four errors
  // give the 4 checked at the end.
  for (int err : {ENOENT, EISDIR, EACCES, EAGAIN}) {
    ResetRunState();
    recorded.clear();
    fs.open_errors[config] = err;
    typed = "10.0.0.9";
    EXPECT_EQ(RunSequence(services), 0);
    EXPECT_NE(ERREUR1, 0);
    EXPECT_EQ(recorded, std::vector<std::string>{"10.0.0.9:80"}) << "errno " << err;
  }
  EXPECT_EQ(dialogue_calls, 4);
}

TEST_F(RunSequenceTest, RejectedAddressRecordsNothing) {
  answer = DialogueAnswer::kRejected;
  EXPECT_EQ(RunSequence(services), 0);
  EXPECT_EQ(dialogue_calls, 1);
  EXPECT_TRUE(recorded.empty());
  EXPECT_EQ(SORTIE, "");
}

TEST_F(RunSequenceTest, FirstRunWithoutTerminalEndsWithItsOwnCode) {
  answer = DialogueAnswer::kNoTerminal;
  EXPECT_EQ(RunSequence(services), kExitNoTerminal);
  EXPECT_NE(kExitNoTerminal, 0);
  EXPECT_NE(kExitNoTerminal, 217);
  EXPECT_TRUE(recorded.empty());
}

TEST_F(RunSequenceTest, AConfigurationThatVanishesAfterTheTestEndsTheRun) {
  fs.files[config] = "10.0.0.1\r\n";
  // TestOpenForReading still answers 0 for this file, so the failure comes from the read and
  // passes out of RunSequence as an exception.
  fs.read_error = 2;
  try {
    RunSequence(services);
    FAIL() << "no failure";
  } catch (const InputOutputFailure& f) {
    EXPECT_EQ(f.message(), "File not found");
  }
  EXPECT_TRUE(recorded.empty());
}

}  // namespace
}  // namespace brumalog::driver
