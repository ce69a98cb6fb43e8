// The regional date and time separators of the user's locale, read once in a
// run (while the sensor answers) and kept for the rest of it.
#ifndef BRUMALOG_PLATFORM_REGIONAL_H_
#define BRUMALOG_PLATFORM_REGIONAL_H_

namespace brumalog::platform {

/// The separators that "/" and ":" of a date-time pattern write.
struct RegionalSeparators {
  char date = '/';
  char time = ':';
};

/// Reads the separators from the user's locale: sets the process's LC_TIME
/// category from the environment (setlocale(LC_TIME, "")), then takes the
/// separator of nl_langinfo(D_FMT) and of nl_langinfo(T_FMT) as
/// SeparatorFromFormat finds it. Where the locale cannot be set, or a format
/// has no usable separator, "/" (date) and ":" (time) are kept; so they are
/// where the environment names "C" or "POSIX" (the first of LC_ALL, LC_TIME
/// and LANG that is not empty, or none), without setting the locale. Meant
/// to be called once; never fails. Returns the separators now in use.
RegionalSeparators LoadRegionalSeparators();

/// The separators in use: those of the last LoadRegionalSeparators or
/// SetRegionalSeparators call, "/" and ":" before any call. Reads no locale.
RegionalSeparators CurrentRegionalSeparators();

/// Replaces the separators in use (tests, or a caller that knows better).
void SetRegionalSeparators(char date, char time);

/// The separator of a strftime-style format: its first character that is not
/// part of a % conversion (a conversion being "%", optional flags "_-0^#",
/// optional width digits, an optional "E" or "O" modifier, then one character).
/// Returns `fallback` when `format` is null or has no such character, or when
/// that character is not a printable ASCII character (a byte of a multi-byte
/// character cannot stand alone in the text).
char SeparatorFromFormat(const char* format, char fallback);

}  // namespace brumalog::platform

#endif  // BRUMALOG_PLATFORM_REGIONAL_H_
