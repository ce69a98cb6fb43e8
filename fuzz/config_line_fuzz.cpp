// The configuration file's first line on any content: it ends at the first
// CR, LF or byte 26, or runs to the end. Checked for the length of the first
// line of a text, and for the reading of the file itself (ReadFirstLine)
// through the file layer's call table, with a file that hands its content
// out in blocks of the sizes the input chooses, with interrupted and failing
// reads and a failing close: the line is the same as read in one piece, or
// the reading fails with an input/output failure when a call failed, and
// the file is closed whatever happens.
//
// The input: one byte whose lowest bit makes the close fail, four bytes for
// the sizes of the blocks the reads hand out in turn (0 for as much as the
// read asks, 1 to 239 for at most that many bytes, 240 to 253 an interrupted
// read, 254 and 255 a read that fails), then the file's content.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "fuzz_check.h"
#include "platform/file_calls_posix.h"
#include "platform/file_system.h"

namespace {

namespace platform = brumalog::platform;

constexpr int kFd = 1000;  // the descriptor of the one file, never a real one

// The file the calls below stand for; one per input.
struct FakeFile {
  std::string_view content;
  std::string_view sizes;
  bool close_fails = false;
  std::size_t at = 0;
  std::size_t turn = 0;
  int interrupted_in_a_row = 0;
  int opened = 0;
  int closed = 0;
  bool read_failed = false;
  bool close_failed = false;
} file;

int Open(const char*, int flags, mode_t) {
  FUZZ_CHECK((flags & O_ACCMODE) == O_RDONLY);
  FUZZ_CHECK(file.opened == file.closed);  // one file open at a time
  ++file.opened;
  return kFd;
}

int Fstat(int fd, struct stat* st) {
  FUZZ_CHECK(fd == kFd);
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFREG | 0644;
  st->st_size = static_cast<off_t>(file.content.size());
  return 0;
}

int Lock(int fd, struct flock*) {
  FUZZ_CHECK(fd == kFd);
  return 0;
}

int SetFlags(int fd, int) {
  FUZZ_CHECK(fd == kFd);
  return 0;
}

ssize_t Read(int fd, void* buf, std::size_t count) {
  FUZZ_CHECK(fd == kFd && file.opened > file.closed);
  FUZZ_CHECK(count > 0);
  std::size_t size = 0;
  if (!file.sizes.empty())
    size = static_cast<unsigned char>(file.sizes[file.turn++ % file.sizes.size()]);
  // A signal does not come at every try: after four interruptions in a row
  // the read goes through.
  if (size >= 240 && size <= 253 && file.interrupted_in_a_row < 4) {
    ++file.interrupted_in_a_row;
    errno = EINTR;
    return -1;
  }
  file.interrupted_in_a_row = 0;
  if (size >= 254) {
    file.read_failed = true;
    errno = EIO;
    return -1;
  }
  if (size == 0 || size >= 240) size = count;
  std::size_t n = std::min({count, size, file.content.size() - file.at});
  std::memcpy(buf, file.content.data() + file.at, n);
  file.at += n;
  return static_cast<ssize_t>(n);
}

int Close(int fd) {
  FUZZ_CHECK(fd == kFd && file.opened > file.closed);
  ++file.closed;
  if (!file.close_fails) return 0;
  file.close_failed = true;
  errno = EIO;
  return -1;
}

// The first line of a text, as the reference: the bytes before the first CR,
// LF or byte 26.
std::string_view FirstLine(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != 26) ++end;
  return text.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // The length of the first line of the input as a text.
  FUZZ_CHECK(platform::FirstLineLength(input) == FirstLine(input).size());

  // The first line of a file, read in blocks.
  if (size < 5) return 0;
  file = FakeFile{};
  file.close_fails = (data[0] & 1) != 0;
  file.sizes = input.substr(1, 4);
  file.content = input.substr(5);
  const std::string_view reference = FirstLine(file.content);

  platform::file_calls = platform::SystemFileCalls();
  platform::file_calls.open = Open;
  platform::file_calls.fstat = Fstat;
  platform::file_calls.lock = Lock;
  platform::file_calls.set_flags = SetFlags;
  platform::file_calls.read = Read;
  platform::file_calls.close = Close;
  platform::RealFileSystem files;
  bool failed = false;
  try {
    std::string line = files.ReadFirstLine("AL_Config.txt");
    FUZZ_CHECK(line == reference);
  } catch (const brumalog::InputOutputFailure& failure) {
    FUZZ_CHECK(!failure.message().empty());
    failed = true;
  }
  platform::file_calls = platform::SystemFileCalls();
  FUZZ_CHECK(file.opened == 1 && file.closed == 1);
  // It fails exactly when a call it made failed.
  FUZZ_CHECK(failed == (file.read_failed || file.close_failed));
  return 0;
}
