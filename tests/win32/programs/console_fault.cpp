// Prepares the console as the program does, then faults: the fault's report
// ends the process, and the console's input mode must be back as it was.
#include <cstdint>

#include "driver/report.h"
#include "platform/system.h"

int main() {
  brumalog::driver::InstallFailureHandlers(brumalog::platform::RestoreConsole);
  static const auto console = brumalog::platform::MakeConsole();
  volatile std::uintptr_t first_page = 16;
  *reinterpret_cast<volatile int*>(first_page) = 1;
  return 0;
}
