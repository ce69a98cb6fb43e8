// The system's single-byte code page: Windows-1252.
#ifndef BRUMALOG_PLATFORM_CODE_PAGE_H_
#define BRUMALOG_PLATFORM_CODE_PAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace brumalog::platform {

/// The Unicode code point that byte `b` stands for in Windows-1252. The five
/// bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
/// stand for the code point of the same number, so every byte has one.
char32_t CodePageToUnicode(unsigned char b);

/// Widens code-page text to UTF-8: each byte becomes the UTF-8 encoding of its
/// character; bytes below 128 are unchanged. Never fails.
std::string WidenToUtf8(std::string_view text);

/// Narrows UTF-8 text to the code page: each character becomes its byte, and
/// a character that Windows-1252 cannot hold becomes '?'. Malformed UTF-8
/// sequences narrow to one '?' per offending byte. Narrowing the widening of
/// any byte string gives it back unchanged.
std::string NarrowFromUtf8(std::string_view utf8);

/// Appends the UTF-8 encoding of code point `c` (at most U+10FFFF) to `out`.
void AppendUtf8(char32_t c, std::string& out);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_CODE_PAGE_H_
