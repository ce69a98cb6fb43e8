// Writes a synthetic current-conditions document of at least BYTES bytes on
// standard output (see synthetic.h).
//
//   bench_document BYTES
#include <cstdio>
#include <cstdlib>

#include "synthetic.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::atoll(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: bench_document BYTES\n");
    return 2;
  }
  std::string document =
      brumalog::bench::SyntheticDocument(static_cast<std::size_t>(std::atoll(argv[1])));
  return std::fwrite(document.data(), 1, document.size(), stdout) == document.size() ? 0 : 1;
}
