// The first run of the real program in a real terminal: a copy of it in a
// folder of its own, run in a tmux pane inside this private network
// namespace, with a scripted sensor on 127.0.0.1:80 where a case needs one.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/binary_folder.h"
#include "support/scripted_peer.h"
#include "support/seconds_since.h"
#include "support/sensor_sample.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace brumalog::testing {
namespace {

const std::string kBanner = "Brumalog - Initialisation de la configuration";
const std::string kRule(63, '*');
const std::string kPrompt =
    "Donner l'adresse IP de votre AirLink (ne pas oublier les points), puis Valider : ";
const std::string kPleaseWait = "Attendez quelques secondes pendant le test.";
const std::string kPressToFinish = "Tapez une touche pour terminer la configuration.";
const std::string kPressToLeave = "Tapez une touche pour sortir";

std::string Accepted(const std::string& address) {
  return "Fin du test : Votre IP (" + address + ") est valide.";
}
std::string Rejected(const std::string& address) {
  return "Fin du test  : Votre IP (" + address + ") n'est pas valide.";
}

std::string ProbeRequest(const std::string& host) {
  return "GET /v1/current_conditions HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

PeerOptions On(std::uint16_t port) {
  PeerOptions options;
  options.port = port;
  return options;
}

// The rows that drawing `lines` leaves from the top of a window `width`
// columns wide, each without its trailing blanks as the pane shows it. A line
// fills as many rows as the wrap at the right edge needs, and its line end
// moves on to the next row even after a character in the last column, so a
// line of exactly `width` characters is followed by an empty row. Counts
// bytes as columns: for ASCII lines.
Rows Drawn(const std::vector<std::string>& lines, int width) {
  Rows rows;
  for (const std::string& line : lines) {
    for (size_t start = 0;; start += width) {
      std::string row = line.substr(std::min(start, line.size()), width);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
      if (start + width > line.size()) break;
    }
  }
  return rows;
}

// `rows` padded with empty rows to the window's height.
Rows Window(Rows rows, int height) {
  rows.resize(height);
  return rows;
}

// One first run of the program in a tmux pane. The pane's shell keeps the
// terminal's settings before and after the run, the program's exit status,
// and then reads one line the way a shell command would, so that a test can
// show the terminal works normally again.
class FirstRun {
 public:
  FirstRun(int width, int height) : width_(width), height_(height) {}

  bool available() const { return tmux_.available(); }

  void Start() {
    std::string program = ShellQuote(folder_.Program());
    // The inner sh writes its pid and becomes the program, so the test knows
    // the program's pid.
    tmux_.Start(width_, height_, work_.path(),
                "stty -g > before; sh -c 'echo $$ > pid; exec \"$0\"' " + program +
                    "; echo $? > status; stty -g > after; stty -a > after-a; "
                    "IFS= read -r line; printf '%s\\n' \"$line\" > typed; exec sleep 600");
  }

  // Waits until the pane's rows start with `expected`.
  bool WaitForRows(const Rows& expected, double seconds = 20) {
    return tmux_.WaitForScreen(
        [&](const Rows& rows) {
          return rows.size() >= expected.size() &&
                 std::equal(expected.begin(), expected.end(), rows.begin());
        },
        seconds);
  }

  // Waits until the whole pane shows `expected` and returns what it shows
  // then, or at the deadline.
  Rows AwaitScreen(const Rows& expected, double seconds = 10) {
    Rows last;
    tmux_.WaitForScreen(
        [&](const Rows& rows) {
          last = rows;
          return rows == expected;
        },
        seconds);
    return last;
  }

  bool WaitForExit() { return WaitForFile(work_.File("status")); }
  std::string ExitStatus() { return ReadFile(work_.File("status")); }
  int Pid() { return WaitForFile(work_.File("pid")) ? std::stoi(ReadFile(work_.File("pid"))) : -1; }

  // After the program has ended: the terminal's settings are those it had
  // before, with line editing and echo on, and a line typed at the shell is
  // echoed and edited by the terminal.
  void ExpectTerminalWorks() {
    ASSERT_TRUE(WaitForFile(work_.File("after-a")));
    EXPECT_EQ(ReadFile(work_.File("after")), ReadFile(work_.File("before")));
    std::string modes = " " + ReadFile(work_.File("after-a"));
    std::replace(modes.begin(), modes.end(), '\n', ' ');
    EXPECT_NE(modes.find(" icanon "), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    tmux_.SendText("shellx");
    tmux_.SendKeys({"BSpace"});
    tmux_.SendText("ok");
    tmux_.SendKeys({"Enter"});
    ASSERT_TRUE(WaitForFile(work_.File("typed"), 5));
    EXPECT_EQ(ReadFile(work_.File("typed")), "shellok\n");
    int y = tmux_.Cursor().second;
    ASSERT_GE(y, 1);
    EXPECT_EQ(tmux_.Screen().at(y - 1), "shellok");
  }

  BinaryFolder folder_;
  TempDir work_;
  TmuxServer tmux_;
  int width_, height_;
};

// Nothing listens at these addresses, or they are no IPv4 literal and the
// resolver, with no name server reachable in this namespace, knows none of
// them: the probe says no. Each row is typed into the dialogue, and the pane
// shows what the line read made of it on its echo row and in the result line.
struct Typing {
  const char* name;
  int width;
  std::vector<std::vector<std::string>> keys;  // one send-keys call each; "-l" first: literal
  std::string shown;                           // the address as the pane shows it
};

void PrintTo(const Typing& t, std::ostream* os) { *os << t.name; }

std::vector<std::string> Text(const std::string& s) { return {"-l", s}; }

const Typing kTypings[] = {
    {"NothingListening", 100, {Text("127.0.0.2")}, "127.0.0.2"},
    {"ClosedPort", 100, {Text("127.0.0.1:1")}, "127.0.0.1:1"},
    {"Empty", 100, {}, ""},
    {"BlanksAround", 100, {Text(" 127.0.0.1 ")}, " 127.0.0.1 "},
    {"OverwriteAfterLeft", 100, {Text("abc"), {"Left", "Left"}, Text("X")}, "aXc"},
    {"EnterAfterLeft", 100, {Text("abc"), {"Left"}}, "abc"},
    {"BackspaceAfterLeft", 100, {Text("abc"), {"Left", "BSpace"}}, "abc"},
    {"EscClears", 100, {Text("abc"), {"Escape"}, Text("de")}, "de"},
    {"At254TheRestIsDropped", 100, {Text(std::string(254, 'a') + "bc")}, std::string(254, 'a')},
    // The pane shows byte 3 as its control picture.
    {"CtrlCIsACharacter",
     100,
     {Text("1"), {"C-c"}, Text("2")},
     "1\xE2\x90\x83"
     "2"},
    // The bell and the line feed are not taken into the address: the row
    // shows what is tested.
    {"CtrlGIsIgnored", 100, {Text("ab"), {"C-g"}, Text("c"), {"BSpace", "BSpace"}}, "a"},
    {"CtrlJIsIgnored", 100, {Text("ab"), {"C-j"}, Text("c"), {"BSpace", "BSpace"}}, "a"},
    // The prompt's 81st character, its final blank, stands alone on row 5.
    {"Width80", 80, {Text("127.0.0.2")}, "127.0.0.2"},
};

class RejectedAddressTest : public ::testing::TestWithParam<Typing> {};

TEST_P(RejectedAddressTest, FailureLinesThenTheKeyEndsTheRunAndNothingIsWritten) {
  const Typing& t = GetParam();
  ASSERT_TRUE(std::getenv("BRUMALOG_IN_NETNS")) << "must run in its own namespace";
  const int height = 24;
  FirstRun run(t.width, height);
  if (!run.available()) GTEST_SKIP() << "tmux is not installed";
  run.Start();

  Rows head = Drawn({kBanner, kRule, "", kPrompt}, t.width);
  ASSERT_TRUE(run.WaitForRows(head));
  // The prompt's last row ends with its final blank, alone at the start of
  // the row in a window of 80 columns; the address is typed at the start of
  // the row after it.
  EXPECT_EQ(run.tmux_.Screen(true).at(head.size() - 1),
            kPrompt.substr((head.size() - 4) * t.width));
  EXPECT_EQ(run.tmux_.Cursor(), std::make_pair(0, static_cast<int>(head.size())));
  for (const auto& call : t.keys) {
    if (call.size() == 2 && call[0] == "-l") {
      run.tmux_.SendText(call[1]);
    } else {
      run.tmux_.SendKeys(call);
    }
    // A lone Esc is told from a sequence by a pause after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  run.tmux_.SendKeys({"Enter"});

  Rows expected = Drawn({kBanner, kRule, "", kPrompt, t.shown, "", kPleaseWait, "",
                         Rejected(t.shown), "", kPressToLeave},
                        t.width);
  ASSERT_EQ(run.AwaitScreen(Window(expected, height)), Window(expected, height));
  EXPECT_EQ(run.tmux_.Cursor(), std::make_pair(0, static_cast<int>(expected.size())));
  if (t.shown.empty()) {
    EXPECT_EQ(run.tmux_.Screen()[8], "Fin du test  : Votre IP () n'est pas valide.");
  }
  // The Enter that ended the address does not end the key wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Exists(run.work_.File("status")));

  run.tmux_.SendText("k");
  ASSERT_TRUE(run.WaitForExit());
  EXPECT_EQ(run.ExitStatus(), "0\n");
  EXPECT_EQ(run.folder_.Contents(), (std::map<std::string, std::string>{}));
  // Nothing more was drawn, nor the key echoed.
  EXPECT_EQ(run.tmux_.Screen(), Window(expected, height));
  run.ExpectTerminalWorks();
}

INSTANTIATE_TEST_SUITE_P(Typings, RejectedAddressTest, ::testing::ValuesIn(kTypings),
                         [](const ::testing::TestParamInfo<Typing>& info) {
                           return info.param.name;
                         });

// The eleven rows a successful first run leaves, from the top of a window
// wider than the prompt (which the pane shows without its final blank).
Rows AcceptedRows(const std::string& address) {
  return {kBanner,
          kRule,
          "",
          "Donner l'adresse IP de votre AirLink (ne pas oublier les points), puis Valider :",
          address,
          "",
          kPleaseWait,
          "",
          Accepted(address),
          "",
          kPressToFinish};
}

// Types `address` and Enter once the prompt is drawn.
void TypeAddress(FirstRun& run, const std::string& address) {
  ASSERT_TRUE(run.WaitForRows(Drawn({kBanner, kRule, "", kPrompt}, run.width_)));
  run.tmux_.SendText(address);
  run.tmux_.SendKeys({"Enter"});
}

TEST(FirstRunTerminal, AcceptedAddressIsStoredAfterTheKeyThenAFirstRowIsRecorded) {
  ASSERT_TRUE(std::getenv("BRUMALOG_IN_NETNS")) << "must run in its own namespace";
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), On(80));
  const int height = 30;
  FirstRun run(100, height);
  if (!run.available()) GTEST_SKIP() << "tmux is not installed";
  run.Start();
  int pid = run.Pid();
  TypeAddress(run, "127.0.0.1");

  Rows expected = Window(AcceptedRows("127.0.0.1"), height);
  ASSERT_EQ(run.AwaitScreen(expected), expected);
  EXPECT_EQ(run.tmux_.Cursor(), std::make_pair(0, 11));
  // The probe asked for the address as typed; the key wait goes on: the
  // Enter that ended the address was the line read's.
  ASSERT_TRUE(sensor.WaitForRequests(1, Millis(5000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Ended(pid));
  EXPECT_EQ(run.folder_.Contents(), (std::map<std::string, std::string>{}));

  run.tmux_.SendText("k");
  ASSERT_TRUE(run.WaitForExit());
  EXPECT_EQ(run.ExitStatus(), "0\n");
  EXPECT_EQ(ReadFile(run.folder_.File("AL_Config.txt")).size(), 11u);
  EXPECT_EQ(run.folder_.Contents(),
            (std::map<std::string, std::string>{
                {"AL_Config.txt", "127.0.0.1\r\n"},
                {BinaryFolder::MonthFileName(), kSampleHeader + kSampleRow}}));
  // Probe and recording are two requests; the recording's address has the port.
  EXPECT_EQ(sensor.requests(),
            (std::vector<std::string>{ProbeRequest("127.0.0.1"), ProbeRequest("127.0.0.1:80")}));
  // The recording drew nothing and the key was not echoed.
  EXPECT_EQ(run.tmux_.Screen(), expected);
  run.ExpectTerminalWorks();
}

TEST(FirstRunTerminal, AKeyPressedDuringTheProbeEndsTheKeyWait) {
  ScriptedPeer sensor({PeerScript().Pause(Millis(1000)).Send(OkResponse(kSampleDocument)),
                       PeerScript().Send(OkResponse(kSampleDocument))},
                      On(80));
  const int height = 30;
  FirstRun run(100, height);
  if (!run.available()) GTEST_SKIP() << "tmux is not installed";
  run.Start();
  TypeAddress(run, "127.0.0.1");
  ASSERT_TRUE(sensor.WaitForRequests(1, Millis(5000)));
  // The sensor holds its answer back for a second: the key comes meanwhile.
  run.tmux_.SendText("k");
  auto pressed = std::chrono::steady_clock::now();
  EXPECT_EQ(run.tmux_.Screen()[8], "");

  ASSERT_TRUE(run.WaitForExit());
  EXPECT_LT(SecondsSince(pressed), 4.0);
  EXPECT_EQ(run.ExitStatus(), "0\n");
  EXPECT_EQ(run.tmux_.Screen(), Window(AcceptedRows("127.0.0.1"), height));
  EXPECT_EQ(run.folder_.Contents(),
            (std::map<std::string, std::string>{
                {"AL_Config.txt", "127.0.0.1\r\n"},
                {BinaryFolder::MonthFileName(), kSampleHeader + kSampleRow}}));
  run.ExpectTerminalWorks();
}

// With a sensor at both ports, an address with a port of its own is not
// valid: the recording run, which appends ":80", would name the host "A:port"
// and never record. Nothing is asked and nothing is stored.
TEST(FirstRunTerminal, AnAddressWithItsOwnPortIsNotValid) {
  for (const std::string address : {"127.0.0.1:80", "127.0.0.1:8080"}) {
    ScriptedPeer at_8080(PeerScript().Send(OkResponse(kSampleDocument)), On(8080));
    ScriptedPeer at_80(PeerScript().Send(OkResponse(kSampleDocument)), On(80));
    const int height = 30;
    FirstRun run(100, height);
    if (!run.available()) GTEST_SKIP() << "tmux is not installed";
    run.Start();
    TypeAddress(run, address);
    Rows expected = Window(Drawn({kBanner, kRule, "", kPrompt, address, "", kPleaseWait, "",
                                  Rejected(address), "", kPressToLeave},
                                 100),
                           height);
    ASSERT_EQ(run.AwaitScreen(expected), expected) << address;
    run.tmux_.SendText("k");
    ASSERT_TRUE(run.WaitForExit());
    EXPECT_EQ(run.ExitStatus(), "0\n") << address;
    EXPECT_EQ(at_8080.connections() + at_80.connections(), 0u) << address;
    EXPECT_EQ(run.folder_.Contents(), (std::map<std::string, std::string>{})) << address;
    EXPECT_EQ(run.tmux_.Screen(), expected) << address;
    run.ExpectTerminalWorks();
  }
}

// The terminal goes away during the key wait after a successful probe.
struct HangUp {
  const char* name;
  bool close_the_window;  // kill the tmux server; otherwise SIGHUP the program alone
};

void PrintTo(const HangUp& h, std::ostream* os) { *os << h.name; }

class HangUpTest : public ::testing::TestWithParam<HangUp> {};

TEST_P(HangUpTest, TheRunEndsAndNothingIsWritten) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), On(80));
  const int height = 30;
  FirstRun run(100, height);
  if (!run.available()) GTEST_SKIP() << "tmux is not installed";
  run.Start();
  int pid = run.Pid();
  ASSERT_GT(pid, 0);
  TypeAddress(run, "127.0.0.1");
  Rows expected = Window(AcceptedRows("127.0.0.1"), height);
  ASSERT_EQ(run.AwaitScreen(expected), expected);
  ASSERT_FALSE(Ended(pid));

  if (GetParam().close_the_window) {
    run.tmux_.Kill();
  } else {
    kill(pid, SIGHUP);
  }
  bool ended = WaitUntil([&] { return Ended(pid); }, 5);
  EXPECT_TRUE(ended);
  if (!ended) kill(pid, SIGKILL);
  EXPECT_EQ(run.folder_.Contents(), (std::map<std::string, std::string>{}));
  EXPECT_EQ(sensor.requests().size(), 1u) << "the probe only";
  if (!GetParam().close_the_window) {
    ASSERT_TRUE(run.WaitForExit());
    EXPECT_EQ(run.ExitStatus(), std::to_string(128 + SIGHUP) + "\n");
    run.ExpectTerminalWorks();
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, HangUpTest,
                         ::testing::Values(HangUp{"WindowClosed", true},
                                           HangUp{"HangUpSignal", false}),
                         [](const ::testing::TestParamInfo<HangUp>& info) {
                           return info.param.name;
                         });

TEST(FirstRunWithoutTerminal, OneLineOnStandardErrorAndNothingWritten) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), On(80));
  BinaryFolder folder;
  ProcessOptions options;
  options.timeout_seconds = 10;
  options.new_session = true;  // no controlling terminal
  // Standard input is no keyboard: what it holds is not taken for an address.
  options.stdin_data = "127.0.0.1\r\nk";
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = folder.Run(options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  std::string config = std::filesystem::canonical(folder.path()).string() + "/AL_Config.txt";
  EXPECT_EQ(r.err,
            "Brumalog : adresse du capteur inconnue. Lancez le programme une fois depuis un "
            "terminal pour la donner, ou ecrivez-la seule sur la premiere ligne de " +
                config + "\n");
  EXPECT_EQ(folder.Contents(), (std::map<std::string, std::string>{}));
  EXPECT_EQ(sensor.connections(), 0u);
}

}  // namespace
}  // namespace brumalog::testing
