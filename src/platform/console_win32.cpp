#include "platform/console_win32.h"

#include <cstdlib>

#include "platform/code_page.h"
#include "platform/drawing.h"
#include "platform/system.h"

namespace brumalog::platform {

namespace {

// What RestoreConsole() needs, in static storage for the fault handler and
// the control handler, which run without the object.
HANDLE g_in = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

void RestoreAtExit() { RestoreConsole(); }

// Whether anyone can see the console and type into it. A task that Task
// Scheduler runs whether or not a user is logged on gets a console in
// session 0 or on a window station nobody sees, and a program started with
// a hidden window has a console nobody sees: a key wait there would last for
// ever.
bool SomeoneCanType() {
  DWORD session = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  if ((startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_HIDE) return false;
  // The window station's visibility is asked of user32, which the program
  // loads only here (first runs) rather than at every start.
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return true;
  using GetStation = HANDLE(WINAPI*)();
  using GetInfo = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
  // Through void(*)(), the type that any function pointer may be cast from.
  auto get_station = reinterpret_cast<GetStation>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetProcessWindowStation")));
  auto get_info = reinterpret_cast<GetInfo>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetUserObjectInformationW")));
  bool visible = true;
  if (get_station && get_info) {
    struct {
      BOOL inherit;
      BOOL reserved;
      DWORD flags;
    } flags{};
    constexpr int kUoiFlags = 1;
    constexpr DWORD kWsfVisible = 1;
    HANDLE station = get_station();
    if (station && get_info(station, kUoiFlags, &flags, sizeof flags, nullptr))
      visible = (flags.flags & kWsfVisible) != 0;
  }
  FreeLibrary(user32);
  return visible;
}

bool IsModifier(WORD vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
      return true;
  }
  return false;
}

// The digit of a numeric-keypad key, or -1. With Num Lock off the keypad's
// digits arrive as the cursor keys, told from the others by the missing
// "enhanced key" flag.
int KeypadDigit(const KEY_EVENT_RECORD& k) {
  WORD vk = k.wVirtualKeyCode;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return vk - VK_NUMPAD0;
  if (k.dwControlKeyState & ENHANCED_KEY) return -1;
  switch (vk) {
    case VK_INSERT:
      return 0;
    case VK_END:
      return 1;
    case VK_DOWN:
      return 2;
    case VK_NEXT:
      return 3;
    case VK_LEFT:
      return 4;
    case VK_CLEAR:
      return 5;
    case VK_RIGHT:
      return 6;
    case VK_HOME:
      return 7;
    case VK_UP:
      return 8;
    case VK_PRIOR:
      return 9;
  }
  return -1;
}

}  // namespace

Key KeyOfEvent(const KEY_EVENT_RECORD& k) {
  switch (k.wVirtualKeyCode) {
    case VK_LEFT:
      return kKeyLeft;
    case VK_RIGHT:
      return kKeyRight;
    case VK_UP:
      return kKeyUp;
    case VK_DOWN:
      return kKeyDown;
    case VK_HOME:
      return kKeyHome;
    case VK_END:
      return kKeyEnd;
    case VK_INSERT:
      return kKeyInsert;
    case VK_DELETE:
      return kKeyDelete;
    case VK_PRIOR:
      return kKeyPageUp;
    case VK_NEXT:
      return kKeyPageDown;
    // Some consoles give these keys no character (Wine gives Esc character 0).
    case VK_ESCAPE:
      return 27;
    case VK_RETURN:
      return '\r';
    case VK_BACK:
      return 8;
    case VK_TAB:
      return '\t';
    case VK_DIVIDE:
      return '/';
  }
  if (k.wVirtualKeyCode >= VK_F1 && k.wVirtualKeyCode <= VK_F12)
    return kKeyF1 + (k.wVirtualKeyCode - VK_F1);
  wchar_t c = k.uChar.UnicodeChar;
  if (c == 0) return kKeyOther;
  std::string utf8;
  AppendUtf8(c, utf8);
  std::string byte = NarrowFromUtf8(utf8);
  return static_cast<unsigned char>(byte.empty() ? '?' : byte[0]);
}

void RestoreConsole() noexcept {
  HANDLE in = g_in;
  if (in != INVALID_HANDLE_VALUE) SetConsoleMode(in, g_saved_mode);
}

WindowsConsole::WindowsConsole() {
  in_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  out_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  DWORD mode = 0;
  if (in_ == INVALID_HANDLE_VALUE || out_ == INVALID_HANDLE_VALUE ||
      !GetConsoleScreenBufferInfo(out_, &info) || !GetConsoleMode(in_, &mode)) {
    if (in_ != INVALID_HANDLE_VALUE) CloseHandle(in_);
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    in_ = out_ = INVALID_HANDLE_VALUE;
    return;
  }
  left_ = info.srWindow.Left;
  top_ = info.srWindow.Top;
  width_ = info.srWindow.Right - info.srWindow.Left + 1;
  height_ = info.srWindow.Bottom - info.srWindow.Top + 1;
  colours_ = info.wAttributes;
  x_ = info.dwCursorPosition.X - left_;
  y_ = info.dwCursorPosition.Y - top_;
  if (x_ < 0 || x_ >= width_ || y_ < 0 || y_ >= height_) x_ = y_ = 0;

  g_saved_mode = mode;
  g_in = in_;
  static bool registered = false;
  if (!registered) registered = std::atexit(RestoreAtExit) == 0;
  // Ctrl+C as a key press (character 3) instead of a signal.
  SetConsoleMode(in_, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
}

WindowsConsole::~WindowsConsole() {
  if (in_ == INVALID_HANDLE_VALUE) return;
  if (g_in == in_) {
    RestoreConsole();
    g_in = INVALID_HANDLE_VALUE;
  }
  CloseHandle(in_);
  CloseHandle(out_);
}

bool WindowsConsole::HasKeyboard() const {
  // Not asked at construction: finding out loads user32, which a run that
  // only records never needs.
  if (!keyboard_) keyboard_ = has_console() && SomeoneCanType();
  return *keyboard_;
}

void WindowsConsole::Clear() {
  if (!has_console()) return;
  for (int row = 0; row < height_; ++row) {
    COORD at{left_, static_cast<SHORT>(top_ + row)};
    DWORD done = 0;
    FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(width_), at, &done);
    FillConsoleOutputAttribute(out_, colours_, static_cast<DWORD>(width_), at, &done);
  }
  x_ = y_ = 0;
  ShowCursor();
}

void WindowsConsole::WriteLine(std::string_view text) {
  if (!has_console()) return;
  Draw(text);
  Draw("\r\n");
  ShowCursor();
}

void WindowsConsole::Draw(std::string_view text) {
  // The cursor is x_ and y_, moved by the rules and by NextRow(); only what
  // lands in a cell, or scrolls, is drawn.
  struct Cells : DrawingTarget {
    explicit Cells(WindowsConsole& window) : console(window) {}
    void ToLeftEdge() override {}
    void RowDown() override { console.NextRow(); }
    void Left() override {}
    // Each byte as its code-page character, drawn in UTF-16: the console's
    // own code page is never changed. Every visible character is in the BMP.
    void Put(char32_t c) override { console.Put(static_cast<wchar_t>(c)); }
    void ToNextRow() override { console.NextRow(); }
    WindowsConsole& console;
  };
  Cells cells(*this);
  DrawByRules(text, width_, x_, cells);
}

void WindowsConsole::Put(wchar_t c) {
  COORD at{static_cast<SHORT>(left_ + x_), static_cast<SHORT>(top_ + y_)};
  DWORD done = 0;
  WriteConsoleOutputCharacterW(out_, &c, 1, at, &done);
  WriteConsoleOutputAttribute(out_, &colours_, 1, at, &done);
}

void WindowsConsole::NextRow() {
  if (y_ + 1 < height_) {
    ++y_;
    return;
  }
  // Below the last row: the window's rows move up by one, the top one is
  // lost, and the bottom one comes blank in the start-up colours.
  SMALL_RECT window{left_, top_, static_cast<SHORT>(left_ + width_ - 1),
                    static_cast<SHORT>(top_ + height_ - 1)};
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = colours_;
  if (height_ > 1) {
    SMALL_RECT rows = window;
    rows.Top = static_cast<SHORT>(top_ + 1);
    ScrollConsoleScreenBufferW(out_, &rows, &window, COORD{left_, top_}, &blank);
  }
  COORD bottom{left_, window.Bottom};
  DWORD done = 0;
  FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(width_), bottom, &done);
  FillConsoleOutputAttribute(out_, colours_, static_cast<DWORD>(width_), bottom, &done);
}

void WindowsConsole::ShowCursor() {
  SetConsoleCursorPosition(out_,
                           COORD{static_cast<SHORT>(left_ + x_), static_cast<SHORT>(top_ + y_)});
}

bool WindowsConsole::KeyPressed() {
  if (stored_) return true;
  if (!HasKeyboard()) return false;
  for (;;) {
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(in_, &pending)) throw TerminalClosed{};
    if (pending == 0) return false;
    INPUT_RECORD event;
    DWORD got = 0;
    if (!ReadConsoleInputW(in_, &event, 1, &got)) throw TerminalClosed{};
    if (got == 0 || event.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& k = event.Event.KeyEvent;
    if (!k.bKeyDown) {
      // The release of Alt ends a code typed on the keypad.
      if (k.wVirtualKeyCode == VK_MENU) {
        int code = alt_code_;
        alt_code_ = 0;
        if (code != 0) {
          stored_ = code;
          return true;
        }
      }
      continue;
    }
    if (IsModifier(k.wVirtualKeyCode)) continue;
    int digit = KeypadDigit(k);
    if (digit >= 0 && (k.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED))) {
      alt_code_ = (alt_code_ * 10 + digit) % 256;
      continue;
    }
    stored_ = KeyOfEvent(k);
    return true;
  }
}

void WindowsConsole::WaitKey() {
  if (!HasKeyboard()) throw TerminalClosed{};
  // The input handle is signalled while events wait; those that are no key
  // press are taken off by KeyPressed(), so this never spins.
  while (!KeyPressed()) {
    if (WaitForSingleObject(in_, INFINITE) == WAIT_FAILED) throw TerminalClosed{};
  }
}

std::string WindowsConsole::ReadLine() {
  if (!HasKeyboard()) throw TerminalClosed{};
  return ReadEditedLine(
      stored_, [this] { WaitKey(); },
      [this](const std::string& echo) {
        Draw(echo);
        ShowCursor();
      });
}

}  // namespace brumalog::platform
