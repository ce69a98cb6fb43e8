/*
 * Cuts a path just after its last slash: "/opt/app/run" gives "/opt/app/", "/run" gives "/".
 */
#include "platform/exe_path.h"

namespace brumalog::platform {

std::string DirectoryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "./";
  return std::string(path.substr(0, slash + 1));
}

}  // namespace brumalog::platform
