// Draws lines on the controlling terminal: clears it, then writes each
// argument (or each line of standard input when there are none) as one line.
//   --pidfile=PATH  then writes the process id to PATH
//   --read=PATH     then reads a line and writes it to PATH, byte for byte
//   --pause-ms=N    then sleeps N ms (keys typed meanwhile wait in the queue)
//   --key           then draws "key?" and waits for a key
//   --wait          then waits for a signal instead of ending
// A terminal that hangs up while keys are awaited ends it with status 3.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal.h"

int main(int argc, char** argv) {
  bool wait = false, key = false;
  int pause_ms = 0;
  std::string pidfile, read_to;
  std::vector<std::string> lines;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--wait") {
      wait = true;
    } else if (arg == "--key") {
      key = true;
    } else if (arg.rfind("--read=", 0) == 0) {
      read_to = arg.substr(7);
    } else if (arg.rfind("--pause-ms=", 0) == 0) {
      pause_ms = std::stoi(arg.substr(11));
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
  try {
    if (!read_to.empty()) {
      std::string typed = console.ReadLine();
      std::ofstream(read_to, std::ios::binary) << typed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    if (key) {
      console.WriteLine("key?");
      console.WaitKey();
    }
  } catch (const brumalog::platform::TerminalClosed&) {
    return 3;
  }
  if (wait)
    for (;;) pause();
  return 0;
}
