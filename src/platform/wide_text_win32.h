// Text handed to and taken from the Windows API. Paths travel through the
// program as UTF-8 bytes, so that every name Windows can give (any length,
// any character) comes back to it unchanged; other texts are code-page bytes.
#ifndef BRUMALOG_PLATFORM_WIDE_TEXT_WIN32_H_
#define BRUMALOG_PLATFORM_WIDE_TEXT_WIN32_H_

#include <string>
#include <string_view>

namespace brumalog::platform {

/// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);

/// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);

/// The UTF-16 path to give to the file API for the UTF-8 path `path`. An
/// absolute path of MAX_PATH characters or more ("C:\..." or "\\server\...",
/// backslashes only) gets the "\\?\" prefix that lifts the 260-character
/// limit; shorter or relative paths are given as they are.
std::wstring FileApiPath(std::string_view path);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_WIDE_TEXT_WIN32_H_
