// The program's own judgement of a sensor's answer, for tests written in
// another language that hold a judgement of their own against it:
//   probe_verdict bodies      reads one body per line of standard input, in
//                             hexadecimal, and prints 1 or 0 per body, as
//                             AnswersLikeSensor judges it;
//   probe_verdict ask ADDRESS prints 1 or 0: TEST_IP of ADDRESS ("host:port"),
//                             the first run's probe over the real request.
// Exits 2 on wrong use or a line that is not hexadecimal.
#include <cstdio>
#include <iostream>
#include <string>

#include "sensor/probe.h"

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Bodies() {
  for (std::string line; std::getline(std::cin, line);) {
    if (line.size() % 2 != 0) return 2;
    std::string body;
    for (size_t i = 0; i < line.size(); i += 2) {
      int high = Digit(line[i]), low = Digit(line[i + 1]);
      if (high < 0 || low < 0) return 2;
      body += static_cast<char>(high * 16 + low);
    }
    std::cout << (brumalog::sensor::AnswersLikeSensor(body) ? "1\n" : "0\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "bodies" && argc == 2) return Bodies();
  if (command == "ask" && argc == 3) {
    std::cout << (brumalog::sensor::TEST_IP(argv[2]) ? "1\n" : "0\n");
    return 0;
  }
  std::fputs("usage: probe_verdict bodies | probe_verdict ask HOST:PORT\n", stderr);
  return 2;
}
