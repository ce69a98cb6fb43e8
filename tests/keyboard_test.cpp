/*
 * Checks how typed bytes become keys, how keys edit a line, and how a terminal waits for both. The
 * first two stages are tested apart, each from a table: DecodeKey draws bytes from a scripted
 * source, and LineEditor takes key values and appends its echo to a string. The Terminal tests
 * then join them over a pty, typing on one side and comparing the bytes that come out. State
 * carries over between calls there: a key found by a test or a wait stays in store until a line
 * read takes it. The last test plays keys through FakeConsole instead of a pty.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal.h"
#include "support/fake_console.h"
#include "support/pty.h"

namespace brumalog::platform {
namespace {

using testing::Pty;

// Bytes that are all there at once; Next() times out when they run out.
class ScriptSource : public TerminalBytes {
 public:
  explicit ScriptSource(std::string bytes) : bytes_(std::move(bytes)) {}
  // The time-out is ignored: running out of bytes stands for a pause, so the tables need no real
  // waiting.
  int Next(int) override {
    if (at_ == bytes_.size()) return -1;
    // Without the cast a byte such as 0xe9 could come out negative where char is signed, and 0xff
    // would look like the -1 of a time-out.
    return static_cast<unsigned char>(bytes_[at_++]);
  }
  // Steps back over the byte last taken and ignores the argument, so it is valid only after a
  // Next() that returned a byte, not after -1.
  void Unread(int) override { --at_; }
  std::string rest() const { return bytes_.substr(at_); }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// One decoding: bytes must hold at least one byte, since the test splits off the first.
struct DecodeCase {
  std::string bytes;
  Key key;
  std::string rest;  // bytes left for the next key
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesOneKey) {
  const DecodeCase& c = GetParam();
  // DecodeKey gets the first byte as an argument and fetches the others itself, so the source
  // starts at the second.
  ScriptSource source(c.bytes.substr(1));
  EXPECT_EQ(DecodeKey(static_cast<unsigned char>(c.bytes[0]), source), c.key);
  // Bytes that belong to the next key must be given back: for Esc, x the key is 27 and "x" is
  // still there to read.
  EXPECT_EQ(source.rest(), c.rest);
}

// Modifier parameters are dropped: "1;5D" decodes as plain Left. The numbers before ~ have gaps,
// so 15 is F5 but 17 is F6, and 21 is F10 but 23 is F11. An unknown but complete sequence gives
// kKeyOther, while focus reports and the paste marker give kNoKey. In the last case "[" and 33 of
// the 40 digits are taken before decoding gives up, which leaves 7 digits and the ~.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodeTest,
    ::testing::Values(
        DecodeCase{"a", 'a', ""}, DecodeCase{"\x03", 3, ""}, DecodeCase{"\xe9", 0xe9, ""},
        DecodeCase{"\x7f", '\b', ""}, DecodeCase{"\x08", '\b', ""},
        DecodeCase{"\x1b", 27, ""},              // lone Esc
        DecodeCase{"\x1b\x1b[A", 27, "\x1b[A"},  // Esc, then Up
        DecodeCase{"\x1b\r", 27, "\r"},          // Esc, then Enter
        DecodeCase{"\x1bx", 27, "x"},            // Esc, then x (or Alt+x)
        DecodeCase{"\x1b[", 27, "["},            // Esc, then [
        DecodeCase{"\x1bO", 27, "O"},            // Esc, then O
        DecodeCase{"\x1b[A", kKeyUp, ""}, DecodeCase{"\x1b[B", kKeyDown, ""},
        DecodeCase{"\x1b[C", kKeyRight, ""}, DecodeCase{"\x1b[D", kKeyLeft, ""},
        DecodeCase{"\x1b[Dab", kKeyLeft, "ab"}, DecodeCase{"\x1b[1;5D", kKeyLeft, ""},
        DecodeCase{"\x1bOA", kKeyUp, ""}, DecodeCase{"\x1bOD", kKeyLeft, ""},
        DecodeCase{"\x1b[H", kKeyHome, ""}, DecodeCase{"\x1b[F", kKeyEnd, ""},
        DecodeCase{"\x1bOH", kKeyHome, ""}, DecodeCase{"\x1bOF", kKeyEnd, ""},
        DecodeCase{"\x1b[1~", kKeyHome, ""}, DecodeCase{"\x1b[7~", kKeyHome, ""},
        DecodeCase{"\x1b[4~", kKeyEnd, ""}, DecodeCase{"\x1b[8~", kKeyEnd, ""},
        DecodeCase{"\x1b[2~", kKeyInsert, ""}, DecodeCase{"\x1b[3~", kKeyDelete, ""},
        DecodeCase{"\x1b[3;5~", kKeyDelete, ""}, DecodeCase{"\x1b[3^", kKeyDelete, ""},
        DecodeCase{"\x1b[5~", kKeyPageUp, ""}, DecodeCase{"\x1b[6~", kKeyPageDown, ""},
        DecodeCase{"\x1bOP", kKeyF1, ""}, DecodeCase{"\x1bOS", kKeyF1 + 3, ""},
        DecodeCase{"\x1b[1;2P", kKeyF1, ""}, DecodeCase{"\x1b[11~", kKeyF1, ""},
        DecodeCase{"\x1b[15~", kKeyF1 + 4, ""}, DecodeCase{"\x1b[17~", kKeyF1 + 5, ""},
        DecodeCase{"\x1b[21~", kKeyF1 + 9, ""}, DecodeCase{"\x1b[23~", kKeyF1 + 10, ""},
        DecodeCase{"\x1b[24~", kKeyF12, ""}, DecodeCase{"\x1b[[A", kKeyF1, ""},
        DecodeCase{"\x1b[[E", kKeyF1 + 4, ""}, DecodeCase{"\x1b[Z", '\t', ""},
        DecodeCase{"\x1bOM", '\r', ""}, DecodeCase{"\x1bOo", '/', ""},
        DecodeCase{"\x1bOp", '0', ""}, DecodeCase{"\x1bOy", '9', ""},
        DecodeCase{"\x1b[99~", kKeyOther, ""}, DecodeCase{"\x1b[E", kKeyOther, ""},
        DecodeCase{"\x1b[I", kNoKey, ""}, DecodeCase{"\x1b[O", kNoKey, ""},
        DecodeCase{"\x1b[200~", kNoKey, ""},
        // Cut short by another key: it is left for the next read.
        DecodeCase{"\x1b[1\x1b[A", kKeyOther, "\x1b[A"}, DecodeCase{"\x1b[12", kKeyOther, ""},
        // Never read without end.
        DecodeCase{"\x1b[" + std::string(40, '1') + "~", kKeyOther, std::string(7, '1') + "~"}));

struct EditCase {
  const char* name;
  std::vector<Key> keys;  // the last one must end the line
  std::string text;
  std::string echo;
};

// Spells out s as one key per character and appends the keys in then. Meant for ASCII: where char
// is signed, a higher byte would not become the value DecodeKey gives for it.
std::vector<Key> Chars(std::string_view s, std::vector<Key> then) {
  std::vector<Key> keys(s.begin(), s.end());
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}

class EditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditTest, EditsAndEchoes) {
  const EditCase& c = GetParam();
  LineEditor editor;
  std::string echo;
  // Handle must return true for the last key and false for those before it. The assertion stops at
  // the first wrong key, as the text and echo after it would mean little.
  for (size_t i = 0; i < c.keys.size(); ++i)
    ASSERT_EQ(editor.Handle(c.keys[i], echo), i + 1 == c.keys.size()) << "key " << i;
  EXPECT_EQ(editor.text(), c.text);
  EXPECT_EQ(echo, c.echo);
}

// The longest text the editor takes: a 255th character is dropped.
const std::string kLong(254, 'a');

// The echo is the exact output, with "\b \b" for each erased character.
// EscFromMiddleGoesToEndFirst: two Lefts put the cursor after 'a', then key 25 clears like Esc;
// "bc" is echoed again to reach the end, and three erases follow. OverwriteAtTheLimit: after Left,
// 'z' replaces character 254, which is allowed in a full line, but 'y' would be the 255th and is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, EditTest,
    ::testing::Values(
        EditCase{"Plain", Chars("192.168.1.50", {'\r'}), "192.168.1.50", "192.168.1.50\r\n"},
        EditCase{"Empty", {'\r'}, "", "\r\n"},
        // Neither is drawn as one column: kept, they would put the screen
        // out of step with the line.
        EditCase{"BellAndLineFeedIgnored", Chars("ab", {7, 'c', '\n', 'd', '\b', '\r'}), "abc",
                 "abcd\b \b\r\n"},
        EditCase{"OverwriteAfterLeft", Chars("abc", {kKeyLeft, kKeyLeft, 'X', '\r'}), "aXc",
                 "abc\b\bX\r\n"},
        EditCase{"EnterKeepsWholeText", Chars("abc", {kKeyLeft, '\r'}), "abc", "abc\b\r\n"},
        EditCase{"BackspaceAtEnd", Chars("abc", {'\b', '\r'}), "ab", "abc\b \b\r\n"},
        EditCase{"CtrlSIsBackspace", Chars("abc", {19, 19, '\r'}), "a", "abc\b \b\b \b\r\n"},
        EditCase{"BackspaceAfterLeftDoesNothing", Chars("abc", {kKeyLeft, '\b', '\r'}), "abc",
                 "abc\b\r\n"},
        EditCase{"BackspaceOnEmpty", {'\b', '\r'}, "", "\r\n"},
        EditCase{"EscClears", Chars("abc", {27, '\r'}), "", "abc\b \b\b \b\b \b\r\n"},
        EditCase{"EscFromMiddleGoesToEndFirst", Chars("abc", {kKeyLeft, kKeyLeft, 25, '\r'}), "",
                 "abc\b\bbc\b \b\b \b\b \b\r\n"},
        EditCase{"HomeAndEnd", Chars("abc", {kKeyHome, 'X', kKeyEnd, 'Y', '\r'}), "XbcY",
                 "abc\b\b\bXbcY\r\n"},
        EditCase{"LeftStopsAtStart", Chars("a", {kKeyLeft, kKeyLeft, 'b', '\r'}), "b", "a\bb\r\n"},
        EditCase{"RightReechoes",
                 Chars("ab", {kKeyHome, kKeyRight, kKeyRight, kKeyRight, 'c', '\r'}), "abc",
                 "ab\b\babc\r\n"},
        EditCase{"CtrlZAndOtherKeysIgnored",
                 Chars("a", {26, kKeyUp, kKeyDown, kKeyInsert, kKeyDelete, kKeyPageUp, kKeyPageDown,
                             kKeyF1, kKeyF12, kKeyOther, 'b', '\r'}),
                 "ab", "ab\r\n"},
        EditCase{"CtrlCIsCharacterThree", Chars("a", {3, 'b', '\r'}),
                 "a\x03"
                 "b",
                 "a\x03"
                 "b\r\n"},
        EditCase{"Character255NeitherTakenNorEchoed", Chars(kLong, {'z', '\r'}), kLong,
                 kLong + "\r\n"},
        EditCase{"OverwriteAtTheLimit", Chars(kLong, {kKeyLeft, 'z', 'y', '\r'}),
                 std::string(253, 'a') + "z", kLong + "\bz\r\n"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

// The terminal over a pty: keys typed on the emulator side. Each test makes
// one key test first, as the line read does before the user can type: keys
// typed before the first key operation are echoed by the terminal itself.
const std::string kEnd =
    "\r\x1b"
    "D";

// The CR LF that ends the editor's echo comes out as kEnd, a carriage return and ESC D, which
// moves down one row.
TEST(TerminalKeysTest, ReadLineEditsAndEchoesThroughTheDrawingRules) {
  Pty pty(40, 10);
  // Declared after pty, so it is destroyed first and can still restore the terminal's mode.
  Terminal console(pty.terminal());
  ASSERT_FALSE(console.KeyPressed());
  pty.Type("abc\x1b[D\x1b[DX\r");
  EXPECT_EQ(console.ReadLine(), "aXc");
  EXPECT_EQ(pty.ReadOutput(), "abc\b\bX" + kEnd);
}

// The line keeps the raw bytes 3 and 9, while the screen gets the symbols U+2403 and U+2409, one
// column each. Ctrl+Z is ignored by the editor and leaves no trace in either.
TEST(TerminalKeysTest, ControlCharactersAreTakenAndShownVisibly) {
  Pty pty(40, 10);
  Terminal console(pty.terminal());
  ASSERT_FALSE(console.KeyPressed());
  pty.Type("a\x03\t\x1a\r");  // Ctrl+C, Tab, Ctrl+Z
  EXPECT_EQ(console.ReadLine(), "a\x03\t");
  EXPECT_EQ(pty.ReadOutput(), "a\xe2\x90\x83\xe2\x90\x89" + kEnd);
}

// In a window of 4 columns "abcd" fills the row and 'e' starts the next. The first erase removes
// 'e' with "\b \b"; the second begins at column 0, so its leading backspace is left out and " \b"
// remains.
TEST(TerminalKeysTest, EchoWrapsAtTheWindowEdge) {
  Pty pty(4, 10);
  Terminal console(pty.terminal());
  ASSERT_FALSE(console.KeyPressed());
  pty.Type("abcde\x7f\x7f\r");
  EXPECT_EQ(console.ReadLine(), "abc");
  // The erase cannot cross back to the row above: the wrapped 'd' stays.
  EXPECT_EQ(pty.ReadOutput(), "abcd" + kEnd + "e\b \b \b" + kEnd);
}

TEST(TerminalKeysTest, The255thCharacterIsNotEchoed) {
  // Wide enough that 254 characters do not wrap, which would put row changes into the output.
  Pty pty(300, 10);
  Terminal console(pty.terminal());
  ASSERT_FALSE(console.KeyPressed());
  // Typed from a second thread so that the line read can drain the input while it is still
  // arriving.
  std::thread typist([&] { pty.Type(std::string(255, 'a') + "\r"); });
  std::string line = console.ReadLine();
  typist.join();
  EXPECT_EQ(line, std::string(254, 'a'));
  EXPECT_EQ(pty.ReadOutput(), std::string(254, 'a') + kEnd);
}

TEST(TerminalKeysTest, LoneEscIsToldFromASequenceByAPause) {
  Pty pty(40, 10);
  Terminal console(pty.terminal());
  ASSERT_FALSE(console.KeyPressed());
  std::thread typist([&] {
    pty.Type("ab\x1b");  // a lone Esc: clears
    // Well over the pause, so the Esc counts as a key of its own and clears "ab".
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kEscapePauseMs));
    pty.Type("cd\x1b");  // a Left arrow sent in two pieces
    // Well within the pause, so Esc and "[D" join into Left, and X then replaces 'd'.
    std::this_thread::sleep_for(std::chrono::milliseconds(kEscapePauseMs / 5));
    pty.Type("[DX\r");
  });
  std::string line = console.ReadLine();
  typist.join();
  EXPECT_EQ(line, "cX");
}

TEST(TerminalKeysTest, KeyStoreHoldsOneKeyUntilTheLineReadTakesIt) {
  Pty pty(40, 10);
  Terminal console(pty.terminal());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(console.KeyPressed());
  // With nothing typed the test must return at once, without sitting out the pause used for Esc.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kEscapePauseMs));

  pty.Type("q");
  // Gives the typed bytes time to cross the pty, as KeyPressed does not wait for them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(console.KeyPressed());
  pty.Type("r\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The store still holds 'q'; were it replaced by 'r', the line below would lose its first
  // character.
  EXPECT_TRUE(console.KeyPressed());
  console.WaitKey();  // returns at once: the key is in the store
  EXPECT_EQ(console.ReadLine(), "qr");
  // The Enter that ended the line is not a key for the next wait.
  EXPECT_FALSE(console.KeyPressed());
}

TEST(TerminalKeysTest, DroppedInputIsNoKey) {
  Pty pty(40, 10);
  Terminal console(pty.terminal());
  ASSERT_FALSE(console.KeyPressed());
  pty.Type("\x1b[I\x1b[O");  // focus in and out
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Focus reports decode to kNoKey and must not satisfy a key test.
  EXPECT_FALSE(console.KeyPressed());
  pty.Type("\x1b[24~");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(console.KeyPressed());  // F12 counts as a key press
}

TEST(TerminalKeysTest, KeysTypedBetweenOperationsWaitUnechoed) {
  Pty pty(40, 10);
  Terminal console(pty.terminal());
  ASSERT_FALSE(console.KeyPressed());
  pty.Type("ab\r");
  EXPECT_EQ(console.ReadLine(), "ab");
  // Discards the first line's echo so that the next comparison sees only what follows.
  pty.ReadOutput();
  pty.Type("z\r");  // typed while the program does something else
  console.WriteLine("result");
  EXPECT_EQ(pty.ReadOutput(), "result" + kEnd);
  console.WaitKey();
  // WaitKey leaves the key in store, so the test after it still finds 'z'.
  EXPECT_TRUE(console.KeyPressed());
}

TEST(TerminalKeysTest, WaitKeyBlocksUntilAKey) {
  Pty pty(40, 10);
  Terminal console(pty.terminal());
  // Taken before the thread starts, so the wait cannot measure shorter than the typist's 150 ms;
  // with no upper bound, a slow machine does not fail the test.
  auto start = std::chrono::steady_clock::now();
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pty.Type("k");
  });
  console.WaitKey();
  typist.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_TRUE(console.KeyPressed());
}

TEST(TerminalKeysTest, KeyModeIsSetForKeysAndRestoredAfter) {
  Pty pty(40, 10);
  termios before = pty.Mode();
  {
    Terminal console(pty.terminal());
    // The first key operation is what switches the terminal to key mode.
    console.KeyPressed();
    termios keys = pty.Mode();
    EXPECT_FALSE(keys.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(keys.c_lflag & ISIG);  // Ctrl+\ still ends the process
    // With IXON off Ctrl+S arrives as key 19, and with ICRNL off Enter stays '\r', distinct from
    // the line feed that the editor ignores.
    EXPECT_FALSE(keys.c_iflag & (IXON | ICRNL));
    // Signals stay on, so these two characters are disabled one by one to let Ctrl+C and Ctrl+Z
    // arrive as bytes.
    EXPECT_EQ(keys.c_cc[VINTR], _POSIX_VDISABLE);
    EXPECT_EQ(keys.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(keys.c_cc[VQUIT], before.c_cc[VQUIT]);
  }
  // The block above has ended, so the Terminal's destructor has run and must have put the old mode
  // back.
  EXPECT_TRUE(testing::SameMode(pty.Mode(), before));
}

// A hung-up terminal must end the wait, never block or spin. The alarm ends
// the test program if it does.
TEST(TerminalKeysTest, HangUpWhileWaitingThrows) {
  Pty pty(40, 10);
  Terminal console(pty.terminal());
  alarm(10);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.HangUp();
  });
  EXPECT_THROW(console.WaitKey(), TerminalClosed);
  closer.join();
  // The hang-up is lasting: later calls throw too, even KeyPressed, which otherwise just answers
  // false.
  EXPECT_THROW(console.ReadLine(), TerminalClosed);
  EXPECT_THROW(console.KeyPressed(), TerminalClosed);
  // Cancels the alarm, which would otherwise end the program during a later test.
  alarm(0);
}

TEST(TerminalKeysTest, HangUpDuringLineReadThrows) {
  Pty pty(40, 10);
  Terminal console(pty.terminal());
  alarm(10);
  pty.Type("ab");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pty.HangUp();
  // The typed "ab" has no Enter, so the read must throw rather than return part of a line.
  EXPECT_THROW(console.ReadLine(), TerminalClosed);
  alarm(0);
}

// Without a terminal a key test can answer false, but a wait or a line read would never end, so
// those throw.
TEST(TerminalKeysTest, WithoutTerminalNoKeyCanCome) {
  Terminal console(-1);
  EXPECT_FALSE(console.HasKeyboard());
  EXPECT_FALSE(console.KeyPressed());
  EXPECT_THROW(console.WaitKey(), TerminalClosed);
  EXPECT_THROW(console.ReadLine(), TerminalClosed);
}

TEST(FakeConsoleTest, PlaysKeysThroughTheSameEditing) {
  testing::FakeConsole console;
  console.Type("abc");
  console.Press(kKeyLeft);
  // The 'k' after Enter is not part of the line and remains for WaitKey.
  console.Type("X\rk");
  console.Clear();
  console.WriteLine("prompt");
  EXPECT_EQ(console.ReadLine(), "abX");
  console.WaitKey();
  EXPECT_TRUE(console.key_stored());
  EXPECT_EQ(console.keys_left(), 0u);
  std::vector<std::string> events = {"clear", "line:prompt", "read:abX", "wait"};
  EXPECT_EQ(console.events(), events);
  // The fake keeps the editor's echo as it is, with a plain CR LF, and apart from the lines
  // written by the program.
  EXPECT_EQ(console.echo(), "abc\bX\r\n");
  EXPECT_THROW(console.ReadLine(), TerminalClosed);  // only the stored 'k' is left
}

}  // namespace
}  // namespace brumalog::platform
