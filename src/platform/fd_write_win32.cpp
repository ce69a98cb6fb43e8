#include "platform/fd_write.h"

#include <windows.h>

namespace brumalog::platform {

void WriteFully(int fd, std::string_view bytes) noexcept {
  // The standard handles are written as bytes with WriteFile: the C
  // runtime's text mode would turn each "\r\n" of the report into "\r\r\n".
  DWORD which = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace brumalog::platform
