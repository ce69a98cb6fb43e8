// Holds a file open the way another Windows program would, until its
// standard input ends:
//   hold_file PATH ACCESS SHARE
// ACCESS is "read" or "write"; SHARE is "none", "read" or "read-write". The
// file must exist. Writes "held" and a line end on standard output once the
// file is open, "refused N" (the error code) when it cannot be opened; exits
// with 0 after holding it, 1 when refused, 2 on a usage error.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

void Say(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  DWORD access = std::strcmp(argv[2], "write") == 0 ? GENERIC_WRITE : GENERIC_READ;
  DWORD share = std::strcmp(argv[3], "read") == 0         ? FILE_SHARE_READ
                : std::strcmp(argv[3], "read-write") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                          : 0;
  HANDLE file =
      CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Say("refused " + std::to_string(GetLastError()) + "\r\n");
    return 1;
  }
  Say("held\r\n");
  char buf[64];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
