#include "platform/error_text.h"

#include <cstring>

namespace brumalog::platform {

std::string ErrorText(int err) {
  // The GNU strerror_r returns its text, which need not be in `buf`.
  char buf[128];
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace brumalog::platform
