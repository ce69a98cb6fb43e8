// Draws lines on the controlling terminal: clears it, then writes each
// argument (or each line of standard input when there are none) as one line.
//   --pidfile=PATH  writes the process id to PATH once the lines are drawn
//   --wait          then waits for a signal instead of ending
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/terminal.h"

int main(int argc, char** argv) {
  bool wait = false;
  std::string pidfile;
  std::vector<std::string> lines;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--wait") {
      wait = true;
    } else if (arg.rfind("--pidfile=", 0) == 0) {
      pidfile = arg.substr(10);
    } else {
      lines.push_back(arg);
    }
  }
  if (lines.empty()) {
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      lines.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }

  brumalog::platform::InstallTerminalSignalHandlers();
  brumalog::platform::Terminal console;
  console.Clear();
  for (const auto& line : lines) console.WriteLine(line);
  if (!pidfile.empty()) {
    if (FILE* f = std::fopen(pidfile.c_str(), "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  if (wait)
    for (;;) pause();
  return 0;
}
