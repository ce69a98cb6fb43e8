/*
 * Turns a number into its fixed text through a switch; a number without a case is formatted into a
 * local buffer and returned as a string copy.
 */
#include "base/io_message.h"

#include <cstdio>

namespace brumalog {

std::string IoMessage(int number) {
  switch (number) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 6:
      return "Invalid file handle";
    case 15:
      return "Invalid drive specified";
    case 100:
      return "Read past end of file";
    case 101:
      return "Disk Full";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid input";
    default: {
      // The prefix takes 25 characters and a 32-bit int at most 11, so 37 bytes with the
      // terminator fit.
      char buf[48];
      std::snprintf(buf, sizeof buf, "Unknown Run-Time error : %03d", number);
      return buf;
    }
  }
}

}  // namespace brumalog
