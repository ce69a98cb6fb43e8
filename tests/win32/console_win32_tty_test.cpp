// The Windows console on the console wine makes on a terminal: drawing read
// back from the screen buffer, keys injected into the input queue as the
// keyboard would put them there.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/console_win32.h"
#include "platform/system.h"

namespace brumalog::platform {
namespace {

HANDLE Open(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

class ConsoleWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = Open(L"CONIN$");
    out_ = Open(L"CONOUT$");
    ASSERT_NE(in_, INVALID_HANDLE_VALUE) << "no console: run on a terminal (run-exe --tty)";
    ASSERT_NE(out_, INVALID_HANDLE_VALUE);
    FlushConsoleInputBuffer(in_);
  }
  void TearDown() override {
    CloseHandle(in_);
    CloseHandle(out_);
  }

  // Row `row` of the window, `width` cells, as text (UTF-16 narrowed to ASCII
  // and the control pictures kept as '#').
  std::wstring Row(int row) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out_, &info);
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    std::wstring cells(static_cast<std::size_t>(width), L'\0');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(
        out_, cells.data(), static_cast<DWORD>(width),
        COORD{info.srWindow.Left, static_cast<SHORT>(info.srWindow.Top + row)}, &got);
    cells.resize(got);
    while (!cells.empty() && cells.back() == L' ') cells.pop_back();
    return cells;
  }

  // One key: a press and its release, as the keyboard gives them.
  void Key(WORD vk, wchar_t c, DWORD state = 0) { Events(vk, c, state, true, true); }
  void Events(WORD vk, wchar_t c, DWORD state, bool press, bool release) {
    std::vector<INPUT_RECORD> records;
    for (bool down : {true, false}) {
      if ((down && !press) || (!down && !release)) continue;
      INPUT_RECORD r{};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = down;
      r.Event.KeyEvent.wRepeatCount = 1;
      r.Event.KeyEvent.wVirtualKeyCode = vk;
      r.Event.KeyEvent.uChar.UnicodeChar = c;
      r.Event.KeyEvent.dwControlKeyState = state;
      records.push_back(r);
    }
    DWORD written = 0;
    WriteConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &written);
    ASSERT_EQ(written, records.size());
  }
  void Text(const std::string& text) {
    for (char c : text) Key(static_cast<WORD>(VkKeyScanA(c) & 0xFF), static_cast<wchar_t>(c));
  }

  HANDLE in_ = INVALID_HANDLE_VALUE;
  HANDLE out_ = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleWin32, DrawsByItsOwnCursorRules) {
  WindowsConsole console;
  ASSERT_TRUE(console.has_console());
  console.Clear();
  const int w = console.width();
  console.WriteLine("ab\tc");                  // a tab is a character, not a tab stop
  console.WriteLine("abc\b\bX\a");             // backspace moves back, the bell is nothing
  console.WriteLine("ab\ncd");                 // LF goes down in the same column
  console.WriteLine("xy\rZ");                  // CR goes to the left edge
  console.WriteLine(std::string(w + 3, '='));  // wraps at the right edge
  console.WriteLine(std::string(w, '-'));      // fills the row: the line end takes the next one
  console.WriteLine("caf\xE9 \x80");           // code-page bytes as their characters
  EXPECT_EQ(Row(0),
            L"ab\x2409"
            L"c");
  EXPECT_EQ(Row(1), L"aXc");
  EXPECT_EQ(Row(2), L"ab");
  EXPECT_EQ(Row(3), L"  cd");
  EXPECT_EQ(Row(4), L"Zy");
  EXPECT_EQ(Row(5), std::wstring(w, L'='));
  EXPECT_EQ(Row(6), L"===");
  EXPECT_EQ(Row(7), std::wstring(w, L'-'));
  EXPECT_EQ(Row(8), L"");
  EXPECT_EQ(Row(9), L"caf\xE9 \x20AC");
}

TEST_F(ConsoleWin32, ScrollsTheWindowOnlyAndClearsIt) {
  WindowsConsole console;
  console.Clear();
  const int h = console.height();
  for (int i = 0; i <= h; ++i) console.WriteLine("line " + std::to_string(i));
  // h + 1 line ends from the top row: two rows have gone up.
  EXPECT_EQ(Row(0), L"line 2");
  EXPECT_EQ(Row(h - 2), L"line " + std::to_wstring(h));
  EXPECT_EQ(Row(h - 1), L"");
  console.Clear();
  for (int row = 0; row < h; ++row) EXPECT_EQ(Row(row), L"") << row;
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(out_, &info);
  EXPECT_EQ(info.dwCursorPosition.X, info.srWindow.Left);
  EXPECT_EQ(info.dwCursorPosition.Y, info.srWindow.Top);
}

TEST_F(ConsoleWin32, TheLineReadEditsByVirtualKey) {
  struct Case {
    const char* what;
    std::vector<std::pair<WORD, wchar_t>> keys;
    std::string line;
  };
  const Case cases[] = {
      {"Left twice, then overwrite",
       {{'A', 'a'}, {'B', 'b'}, {'C', 'c'}, {VK_LEFT, 0}, {VK_LEFT, 0}, {'X', 'x'}},
       "axc"},
      {"Esc (character 0, as wine gives it) clears the line",
       {{'A', 'a'}, {'B', 'b'}, {VK_ESCAPE, 0}, {'Z', 'z'}},
       "z"},
      {"Home, End and Backspace",
       {{'A', 'a'}, {'B', 'b'}, {VK_HOME, 0}, {'Q', 'q'}, {VK_END, 0}, {VK_BACK, 8}, {'R', 'r'}},
       "qr"},
      {"keys without a character are ignored",
       {{VK_F5, 0}, {VK_DELETE, 0}, {VK_UP, 0}, {'1', '1'}, {VK_DIVIDE, '/'}},
       "1/"},
      {"Ctrl+C is character 3, Ctrl+Z is ignored", {{'C', 3}, {'Z', 26}, {'K', 'k'}}, "\x03k"},
  };
  for (const Case& c : cases) {
    WindowsConsole console;
    for (auto [vk, ch] : c.keys) {
      DWORD state = (ch == 3 || ch == 26) ? LEFT_CTRL_PRESSED : 0;
      if (vk == VK_HOME || vk == VK_END || vk == VK_LEFT || vk == VK_DELETE || vk == VK_UP ||
          vk == VK_DIVIDE)
        state |= ENHANCED_KEY;
      Key(vk, ch, state);
    }
    Key(VK_RETURN, '\r');
    EXPECT_EQ(console.ReadLine(), c.line) << c.what;
  }
}

TEST_F(ConsoleWin32, TheKeyTestCountsKeyPressesOnly) {
  WindowsConsole console;
  ASSERT_TRUE(console.HasKeyboard());
  EXPECT_FALSE(console.KeyPressed());
  // Modifiers alone, releases, and non-key events are no key press.
  Key(VK_SHIFT, 0, SHIFT_PRESSED);
  Key(VK_CONTROL, 0, LEFT_CTRL_PRESSED);
  Key(VK_CAPITAL, 0);
  Events('A', 'a', 0, false, true);
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  DWORD written = 0;
  WriteConsoleInputW(in_, &focus, 1, &written);
  EXPECT_FALSE(console.KeyPressed());
  // A key press stays in the store until the line read takes it.
  Key('A', 'a');
  EXPECT_TRUE(console.KeyPressed());
  EXPECT_TRUE(console.KeyPressed());
  console.WaitKey();
  Key(VK_RETURN, '\r');
  EXPECT_EQ(console.ReadLine(), "a");
}

TEST_F(ConsoleWin32, AltAndKeypadDigitsGiveTheCharacterOfTheirCode) {
  WindowsConsole console;
  Events(VK_MENU, 0, LEFT_ALT_PRESSED, true, false);
  Key(VK_NUMPAD6, 0, LEFT_ALT_PRESSED);
  Key(VK_NUMPAD5, 0, LEFT_ALT_PRESSED);
  EXPECT_FALSE(console.KeyPressed());
  Events(VK_MENU, 0, 0, false, true);
  Key(VK_RETURN, '\r');
  EXPECT_EQ(console.ReadLine(), "A");
  // Alt pressed and released alone gives nothing.
  Key(VK_MENU, 0, LEFT_ALT_PRESSED);
  EXPECT_FALSE(console.KeyPressed());
}

TEST_F(ConsoleWin32, CtrlCIsAKeyWhileTheConsoleLivesAndTheModeComesBack) {
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(in_, &before));
  ASSERT_TRUE(SetConsoleMode(in_, before | ENABLE_PROCESSED_INPUT));
  {
    WindowsConsole console;
    DWORD during = 0;
    GetConsoleMode(in_, &during);
    EXPECT_EQ(during & ENABLE_PROCESSED_INPUT, 0u);
  }
  DWORD after = 0;
  GetConsoleMode(in_, &after);
  EXPECT_EQ(after, before | ENABLE_PROCESSED_INPUT);
  // RestoreConsole() (the fault and control handlers' way out) does the same.
  {
    WindowsConsole console;
    RestoreConsole();
    GetConsoleMode(in_, &after);
    EXPECT_EQ(after, before | ENABLE_PROCESSED_INPUT);
  }
  SetConsoleMode(in_, before);
}

// A run that ends through a fault's report puts the console's mode back too.
TEST_F(ConsoleWin32, AFaultingRunPutsTheModeBack) {
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(in_, &before));
  ASSERT_TRUE(SetConsoleMode(in_, before | ENABLE_PROCESSED_INPUT));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string command = std::string("\"") + BRUMALOG_PROGRAM_console_fault + "\"";
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(code, 217u);
  DWORD after = 0;
  GetConsoleMode(in_, &after);
  EXPECT_EQ(after, before | ENABLE_PROCESSED_INPUT);
  SetConsoleMode(in_, before);
}

}  // namespace
}  // namespace brumalog::platform
