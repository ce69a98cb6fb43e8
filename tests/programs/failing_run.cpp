// Ends a run through the failure report in the way its argument names, so
// that tests can read the report of a real process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/failure.h"
#include "driver/report.h"

namespace {

const char* g_how = "";

__attribute__((noinline)) void Raise() {
  if (std::strcmp(g_how, "range") == 0) throw brumalog::RangeFailure();
  if (std::strcmp(g_how, "io") == 0) throw brumalog::InputOutputFailure(150);
  if (std::strcmp(g_how, "segv") == 0) {
    // A real fault: the first page is never mapped, on Linux as on Windows.
    // Read from a volatile, the address is not known to the compiler.
    volatile std::uintptr_t first_page = 16;
    *reinterpret_cast<volatile int*>(first_page) = 1;
  }
  if (std::strcmp(g_how, "ill") == 0) {
    // An undefined instruction on every processor the program is built for.
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("ud2");
#elif defined(__aarch64__)
    asm volatile(".inst 0x00000000");  // udf #0
#elif defined(__arm__)
    asm volatile("udf #0");
#else
    __builtin_trap();
#endif
  }
  if (std::strcmp(g_how, "trap") == 0) __builtin_trap();
  if (std::strcmp(g_how, "oom") == 0) {
    std::vector<char*> hog;
    // 1 TiB at a time, or 1 GiB where addresses have 32 bits.
    for (;;) hog.push_back(new char[std::size_t(1) << (sizeof(std::size_t) > 4 ? 40 : 30)]);
  }
  if (std::strcmp(g_how, "foreign") == 0) throw 42;
}

__attribute__((noinline)) int Run() {
  Raise();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_how = argc > 1 ? argv[1] : "";
  // For a test that checks the report's addresses against this process's
  // mapping: a copy of it, taken before anything fails.
  if (const char* copy = std::getenv("FAILING_RUN_MAPS")) {
    std::FILE* in = std::fopen("/proc/self/maps", "r");
    std::FILE* out = std::fopen(copy, "w");
    if (!in || !out) return 3;
    for (int c; (c = std::fgetc(in)) != EOF;) std::fputc(c, out);
    std::fclose(in);
    std::fclose(out);
  }
  brumalog::driver::InstallFailureHandlers(nullptr);
  return brumalog::driver::RunReportingFailures(Run);
}
