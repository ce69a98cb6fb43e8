// Locales made with localedef into a folder of their own, so that a test
// needs no locale installed on the machine.
#ifndef BRUMALOG_TESTS_SUPPORT_MADE_LOCALE_H_
#define BRUMALOG_TESTS_SUPPORT_MADE_LOCALE_H_

#include <string>

#include "support/temp_dir.h"

namespace brumalog::testing {

class MadeLocales {
 public:
  /// Makes `name` (e.g. "de_DE") as name + ".UTF-8" from the locale sources
  /// (Debian package: locales), once. Returns an empty text on success, else
  /// why it could not.
  std::string Make(const std::string& name);
  /// The folder to give as LOCPATH.
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_MADE_LOCALE_H_
