#include "platform/wide_text_win32.h"

#include <windows.h>

namespace brumalog::platform {

std::wstring WideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring FileApiPath(std::string_view path) {
  std::wstring wide = WideFromUtf8(path);
  if (wide.size() < MAX_PATH || wide.find(L'/') != std::wstring::npos) return wide;
  // "\\?\" turns off the name parsing that "." and ".." and "/" need, so only
  // a plain absolute path may have it; the program's paths are the
  // executable's own folder as Windows reports it, which is one.
  if (wide.size() > 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  if (wide.rfind(L"\\\\", 0) == 0 && wide.rfind(L"\\\\?\\", 0) != 0 &&
      wide.rfind(L"\\\\.\\", 0) != 0)
    return L"\\\\?\\UNC\\" + wide.substr(2);
  return wide;
}

}  // namespace brumalog::platform
