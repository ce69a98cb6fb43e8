#include "platform/exe_path.h"

#include <windows.h>

#include "platform/io_error.h"
#include "platform/wide_text_win32.h"

namespace brumalog::platform {

std::string ExecutablePath() {
  // GetModuleFileNameW truncates without saying so except through the
  // returned length: grow until the whole path fits, whatever its length.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) ThrowIoError(static_cast<int>(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      // "\\?\" is how Windows names a long path; it is not part of the folder.
      if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
        buf = L"\\\\" + buf.substr(8);
      else if (buf.rfind(L"\\\\?\\", 0) == 0)
        buf = buf.substr(4);
      return Utf8FromWide(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string DirectoryOf(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  std::string dir(cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1));
  if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
  return dir;
}

}  // namespace brumalog::platform
