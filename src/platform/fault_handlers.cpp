#include "platform/fault_handlers.h"

namespace brumalog::platform {

// Written out by hand: the fault handlers may call neither the C library's
// formatting (not async-signal-safe) nor, on Windows, anything that could
// need the C runtime's state.
const char* DescribeFault(bool access_violation, std::uint32_t code, char (&message)[40]) {
  const char* text = access_violation ? "Access violation" : "External exception ";
  int at = 0;
  while (text[at] != '\0') {
    message[at] = text[at];
    ++at;
  }
  if (!access_violation) {
    char hex[8];
    int len = 0;
    for (std::uint32_t v = code; len == 0 || v; v >>= 4) hex[len++] = "0123456789ABCDEF"[v & 15];
    while (len > 0) message[at++] = hex[--len];
  }
  message[at] = '\0';
  return access_violation ? "AccessViolation" : "SystemFault";
}

}  // namespace brumalog::platform
