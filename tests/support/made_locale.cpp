#include "support/made_locale.h"

#include "support/process.h"

namespace brumalog::testing {

std::string MadeLocales::Make(const std::string& name) {
  const std::string source = "/usr/share/i18n/locales/" + name;
  if (!Exists(source) || !Exists("/usr/share/i18n/charmaps/UTF-8.gz"))
    return source + " or the UTF-8 charmap is missing (Debian package: locales)";
  const std::string target = dir_.File(name + ".UTF-8");
  if (!Exists(target)) {
    const ProcessResult r = RunProcess({"/usr/bin/localedef", "-i", name, "-f", "UTF-8", target});
    // localedef warns, and exits non-zero, over details of some sources while
    // still writing a usable locale.
    if (r.exit_code != 0 && !Exists(target + "/LC_TIME"))
      return "localedef failed for " + name + ": " + r.err;
  }
  return "";
}

}  // namespace brumalog::testing
