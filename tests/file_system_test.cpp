/*
 * Exercises the real file system layer against actual files in temporary folders: reading a first
 * line, probing whether a file opens, appending to a log and replacing a file whole. A typical
 * test puts the folder into some state, makes the call, then checks the result or the failure's
 * message, and often counts the folder's entries to catch leftovers. Appending takes its header
 * and row as callbacks, so small helpers supply fixed texts while throwing lambdas show which step
 * ran. Checks that need an ordinary user or many simultaneous writers run in forked children,
 * which report back only through their exit codes.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include "base/failure.h"
#include "support/folder_changes.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace brumalog::platform {
namespace {

using testing::LockHolder;
using testing::TempDir;
using testing::WriteFile;

// The raw bytes put in the file, and the first line expected back from them.
struct FirstLineCase {
  std::string content;
  std::string address;
};

TEST(ReadFirstLine, TakesTheBytesBeforeTheFirstLineEnd) {
  // CR, LF or byte 0x1a ends the line, whichever comes first; spaces, tabs, a byte order mark and
  // NUL bytes are kept. The NUL case passes explicit lengths because a plain literal would stop at
  // the NUL: 5 bytes go in and 3 come back. Literals are split after \xBF and \x1a because a hex
  // escape would otherwise swallow the digits that follow.
  const FirstLineCase cases[] = {
      {"192.168.1.50\r\n", "192.168.1.50"},
      {"192.168.1.50\r\n10.0.0.1\r\n", "192.168.1.50"},
      {"192.168.1.50 \r\n", "192.168.1.50 "},
      {"  10.0.0.7\t\r\n", "  10.0.0.7\t"},
      {"10.0.0.7", "10.0.0.7"},
      {"10.0.0.7\n", "10.0.0.7"},
      {"10.0.0.7\rrest", "10.0.0.7"},
      {"10.0.0.7\x1a\r\n", "10.0.0.7"},
      {"\xEF\xBB\xBF"
       "10.0.0.7\r\n",
       "\xEF\xBB\xBF"
       "10.0.0.7"},
      {std::string("a\0b\r\n", 5), std::string("a\0b", 3)},
      {"", ""},
      {"\r\n10.0.0.1\r\n", ""},
      {"\n10.0.0.1", ""},
      {"\x1a"
       "10.0.0.1",
       ""},
      // No length limit, also across read blocks.
      {std::string(10000, 'x') + "\r\n", std::string(10000, 'x')},
      {std::string(4096, 'y'), std::string(4096, 'y')},
  };
  TempDir dir;
  RealFileSystem fs;
  // The same file is rewritten for every case, so a result must come from the current bytes and
  // not from an earlier read.
  for (const auto& c : cases) {
    WriteFile(dir.File("AL_Config.txt"), c.content);
    EXPECT_EQ(fs.TestOpenForReading(dir.File("AL_Config.txt")), 0);
    EXPECT_EQ(fs.ReadFirstLine(dir.File("AL_Config.txt")), c.address)
        << "content of " << c.content.size() << " bytes";
  }
}

// The result is the index of the first ending byte, 2 for "ab\ncd", or the whole length when there
// is none.
TEST(FirstLineLength, StopsAtCrLfOr26) {
  EXPECT_EQ(FirstLineLength("ab\ncd"), 2u);
  EXPECT_EQ(FirstLineLength("abcd"), 4u);
  EXPECT_EQ(FirstLineLength(std::string_view("\x1a", 1)), 0u);
}

TEST(TestOpenForReading, EveryFailureOfTheOpenIsReported) {
  TempDir dir;
  RealFileSystem fs;
  EXPECT_EQ(fs.TestOpenForReading(dir.File("AL_Config.txt")), ENOENT);
  EXPECT_EQ(fs.TestOpenForReading(dir.File("missing/AL_Config.txt")), ENOENT);
  // Opening a directory read-only succeeds on POSIX systems, so EISDIR here needs a check of the
  // file type beyond the open itself.
  ASSERT_EQ(mkdir(dir.File("AL_Config.txt").c_str(), 0755), 0);
  EXPECT_EQ(fs.TestOpenForReading(dir.File("AL_Config.txt")), EISDIR);
  // A plain read-only open of a FIFO waits until a writer appears, and there is none here; a
  // blocking open would hang the whole test run.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  EXPECT_EQ(fs.TestOpenForReading(dir.File("fifo")), EISDIR)
      << "a FIFO must neither block nor pass";
}

TEST(TestOpenForReading, AFileLockedByAWriterIsASharingViolation) {
  TempDir dir;
  RealFileSystem fs;
  std::string path = dir.File("AL_Config.txt");
  WriteFile(path, "10.0.0.1\r\n");
  {
    // The lock lasts as long as this block. The two checks after the closing brace show that the
    // same file reads normally once the holder is gone.
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(fs.TestOpenForReading(path), EAGAIN);
    // The read has to refuse the lock on its own and not rely on the caller having probed the file
    // first.
    try {
      fs.ReadFirstLine(path);
      ADD_FAILURE() << "read through a write lock";
    } catch (const InputOutputFailure& f) {
      EXPECT_EQ(f.message(), "Access denied");
    }
  }
  EXPECT_EQ(fs.TestOpenForReading(path), 0);
  EXPECT_EQ(fs.ReadFirstLine(path), "10.0.0.1");
}

TEST(TestOpenForReading, AFileTheUserMayNotReadFails) {
  TempDir dir;
  std::string path = dir.File("AL_Config.txt");
  WriteFile(path, "10.0.0.1\r\n");
  // Mode 0200 leaves the owner write access only, so reading is refused both to the owner and to
  // the unprivileged user that a root run turns into.
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  // Root reads everything: check as an ordinary user.
  pid_t pid = fork();
  if (pid == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Any call that fails ends the child with 3, which the parent tells apart from a wrong
    // result, 1.
    if (geteuid() == 0 && (setgroups(0, nullptr) || setgid(65534) || setuid(65534))) _exit(3);
    RealFileSystem fs;
    int err = fs.TestOpenForReading(path);
    bool read_refused = false;
    try {
      fs.ReadFirstLine(path);
    } catch (const InputOutputFailure& f) {
      read_refused = f.message() == "Access denied";
    }
    // The child leaves through _exit so that it does not return into the test runner, which would
    // carry on with the remaining tests in a second process.
    _exit(err == EACCES && read_refused ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "could not become an ordinary user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReadFirstLine, MissingFileIsFileNotFound) {
  TempDir dir;
  RealFileSystem fs;
  try {
    fs.ReadFirstLine(dir.File("AL_Config.txt"));
    FAIL() << "no failure";
  } catch (const InputOutputFailure& f) {
    // The failure carries a number as well as a text, and both are checked.
    EXPECT_EQ(f.number, 2);
    EXPECT_EQ(f.message(), "File not found");
  }
}

}  // namespace
}  // namespace brumalog::platform

namespace brumalog::platform {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// These are 8 bytes with the line end; the test with simultaneous runs skips exactly that many to
// reach the first row.
std::string Header() { return "HEADER\r\n"; }
// A row maker that gives `row`.
std::function<std::string()> Row(std::string row) {
  return [row] { return row; };
}

// umask can only be read by setting it, so the mask is zero for a moment and then put back. A file
// made by another thread in between would get the wrong mode.
mode_t CurrentUmaskForTest() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Runs `body` in a child process as an ordinary user (when we are root) and
// returns its exit code.
template <typename Body>
int AsOrdinaryUser(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    // Exit code 3 is reserved for failing to become an ordinary user, so a body must not return it
    // for a result of its own.
    if (geteuid() == 0 && (setgroups(0, nullptr) || setgid(65534) || setuid(65534))) _exit(3);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 99 stands for a child that did not exit normally, such as one killed by a signal; a body must
  // avoid this value too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Turns the outcome of an append into a string that can be compared. Only InputOutputFailure is
// caught, so a failure of another kind escapes and fails the test. The row is copied into a
// std::string because the callback keeps its own copy.
std::string AppendFailure(RealFileSystem& fs, const std::string& path, std::string_view row) {
  try {
    fs.AppendToLog(path, Header, Row(std::string(row)));
  } catch (const InputOutputFailure& f) {
    return f.message();
  }
  return "no failure";
}

TEST(AppendToLog, MakesTheFileWithItsHeaderThenAppendsRows) {
  TempDir dir;
  RealFileSystem fs;
  std::string path = dir.File("AL_2024-05.txt");
  // The return value tells whether this call made the file: true the first time, false once it
  // exists.
  EXPECT_TRUE(fs.AppendToLog(path, Header, Row("row 1\r\n")));
  EXPECT_FALSE(fs.AppendToLog(path, Header, Row("row 2\r\n")));
  EXPECT_EQ(ReadFile(path), "HEADER\r\nrow 1\r\nrow 2\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // With a umask of 022 this expects 0644, the mode that an ordinary creation would give.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~CurrentUmaskForTest());
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The bytes already there stay; the row starts a line of its own, after a
// line end of its own when the file does not end with a line feed (a row cut
// short by a power cut, or zeros where its bytes never reached the disk).
TEST(AppendToLog, TheRowStartsALineOfItsOwnAfterTheBytesThere) {
  struct Case {
    std::string there;
    bool line_end_first;
  };
  // Only a final LF counts as a line end. "row 1;\r" ends in a CR alone, so it becomes "row
  // 1;\r\r\nrow\r\n". An empty file that already exists gets neither a header nor a line end, just
  // the row.
  const Case cases[] = {
      {"HEADER\r\nrow 1\r\n", false},
      {"a line ended by LF alone\n", false},
      {"", false},
      {"HEADER\r\nrow 1\r\n15/01/2024 13:", true},
      {"HEADER\r\nrow 1\r\n" + std::string(211, '\0'), true},
      {"HEADER\r\nrow 1;\r", true},
      {"HEADER\r\nrow 1;", true},
  };
  for (bool readable : {true, false}) {
    for (const Case& c : cases) {
      TempDir dir;
      RealFileSystem fs;
      std::string path = dir.File("AL_2024-05.txt");
      WriteFile(path, c.there);
      // Without read access the last byte cannot be seen: the row as it is.
      if (!readable) chmod(path.c_str(), 0200);
      EXPECT_FALSE(fs.AppendToLog(path, Header, Row("row\r\n")));
      // Read access comes back here so that the check below can read the file.
      chmod(path.c_str(), 0600);
      // Root reads the file whatever its mode, so under root the write-only pass expects the same
      // line end as the readable one.
      bool line_end_first = c.line_end_first && (readable || geteuid() == 0);
      EXPECT_EQ(ReadFile(path), c.there + (line_end_first ? "\r\n" : "") + "row\r\n")
          << ::testing::PrintToString(c.there) << (readable ? "" : ", write-only");
    }
  }
}

// The header callback throws, and the folder must stay empty, hidden entries included, since the
// directory iterator lists those as well. With the file already there, the same throwing callback
// must not be called at all.
TEST(AppendToLog, AHeaderThatCannotBeMadeTouchesNothing) {
  TempDir dir;
  RealFileSystem fs;
  std::string path = dir.File("AL_2024-05.txt");
  EXPECT_THROW(fs.AppendToLog(
                   path, []() -> std::string { throw RangeFailure(); }, Row("row\r\n")),
               RangeFailure);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
  // An existing file does not need one.
  WriteFile(path, "old\r\n");
  EXPECT_FALSE(fs.AppendToLog(
      path, []() -> std::string { throw RangeFailure(); }, Row("row\r\n")));
  EXPECT_EQ(ReadFile(path), "old\r\nrow\r\n");
}

// The message depends on the cause: a directory in the file's place, a link whose target folder is
// missing, and a link that leads to itself give three different texts.
TEST(AppendToLog, WhatCannotBeWrittenIsAccessDenied) {
  TempDir dir;
  RealFileSystem fs;
  std::string path = dir.File("AL_2024-05.txt");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(AppendFailure(fs, path, "row\r\n"), "Access denied");

  // A link to a file in a folder that does not exist: nothing can be made.
  std::string dangling = dir.File("AL_2024-06.txt");
  ASSERT_EQ(symlink(dir.File("nowhere/x").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(AppendFailure(fs, dangling, "row\r\n"), "File not found");
  // Links that lead back to themselves.
  std::string loop = dir.File("AL_2024-07.txt");
  // The relative target is resolved in the link's own folder, so it names the link itself and
  // following it never ends.
  ASSERT_EQ(symlink("AL_2024-07.txt", loop.c_str()), 0);
  EXPECT_EQ(AppendFailure(fs, loop, "row\r\n"), "Invalid filename");
}

// A link counts by its target: a target that does not exist yet is made,
// with the header, where the link points, whether the link names it from the
// root or from the link's own folder, directly or through a second link.
TEST(AppendToLog, ADanglingLinkHasItsTargetMade) {
  struct Case {
    const char* what;
    bool absolute;
    bool chained;
  };
  const Case cases[] = {
      {"absolute", true, false},
      {"relative", false, false},
      {"through a second link", false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RealFileSystem fs;
    ASSERT_EQ(mkdir(dir.File("logs").c_str(), 0755), 0);
    std::string path = dir.File("AL_2024-05.txt");
    std::string target = dir.File("logs/may.txt");
    std::string first = c.absolute ? target : "logs/may.txt";
    // Here the path leads to logs/link, which leads to "may.txt". That second name must be
    // resolved inside logs; taken from the first link's folder, it would put the file beside the
    // log path. The extra link is also why this case expects two entries in logs and the others
    // one.
    if (c.chained) {
      ASSERT_EQ(symlink("logs/link", path.c_str()), 0);
      ASSERT_EQ(symlink("may.txt", dir.File("logs/link").c_str()), 0);
    } else {
      ASSERT_EQ(symlink(first.c_str(), path.c_str()), 0);
    }
    // The first append makes the target and reports true; after that the link no longer dangles,
    // so the second is a plain append and reports false.
    EXPECT_TRUE(fs.AppendToLog(path, Header, Row("row 1\r\n"))) << c.what;
    EXPECT_FALSE(fs.AppendToLog(path, Header, Row("row 2\r\n"))) << c.what;
    EXPECT_EQ(ReadFile(target), "HEADER\r\nrow 1\r\nrow 2\r\n") << c.what;
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report the target. A regular
    // file here would mean that the link had been replaced.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link stays a link";
    // Nothing else was left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("logs")), {}),
              c.chained ? 2 : 1)
        << c.what;
  }
}

// The steps run in this order, and the first that fails is the one reported:
// open or make the file, the header (new files only), the row, the writing.
TEST(AppendToLog, TheFirstStepThatFailsIsReported) {
  // Each callback throws a type of its own, so the kind that arrives names the step that failed.
  auto no_header = []() -> std::string { throw RangeFailure(); };
  auto no_row = []() -> std::string { throw IntegerOverflow(); };
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> prepare;
    std::function<std::string()> header, row;
    const char* kind;
  };
  // In the second case both callbacks throw, yet IntegerOverflow is expected: the file exists, so
  // the header is skipped and the row is the first to fail. With a directory in place neither
  // callback's failure may show, because the open fails before them.
  const Case cases[] = {
      {"new file: the header before the row", [](const std::string&) {}, no_header, no_row,
       "RangeFailure"},
      {"existing file: no header is made", [](const std::string& p) { WriteFile(p, "old\r\n"); },
       no_header, no_row, "IntegerOverflow"},
      {"a directory: the open before the row", [](const std::string& p) { mkdir(p.c_str(), 0755); },
       Header, no_row, "InputOutputFailure"},
      {"a directory: the open before the header",
       [](const std::string& p) { mkdir(p.c_str(), 0755); }, no_header, no_row,
       "InputOutputFailure"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RealFileSystem fs;
    std::string path = dir.File("AL_2024-05.txt");
    c.prepare(path);
    // Counted after the preparation, so it is 0 for the new file and 1 for the other cases; a
    // failed append must leave that number as it was.
    auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    try {
      fs.AppendToLog(path, c.header, c.row);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Failure& f) {
      EXPECT_STREQ(f.kind(), c.kind) << c.what;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before) << c.what;
  }
}

// Read-only for everyone, owner included: the test means the same whether it
// runs as an ordinary user or as root become one.
TEST(AppendToLog, AReadOnlyFileOrFolderIsAccessDeniedToAnOrdinaryUser) {
  TempDir dir;
  std::string path = dir.File("AL_2024-05.txt");
  WriteFile(path, "old\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  std::string folder = dir.File("read-only");
  ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);  // whatever the umask
  std::string fresh = folder + "/AL_2024-06.txt";
  // An expectation that failed in the child would not reach the parent's results, so each refusal
  // that goes wrong gets its own exit code: 1 for the file, 2 for the folder.
  int code = AsOrdinaryUser([&] {
    RealFileSystem fs;
    if (AppendFailure(fs, path, "row\r\n") != "Access denied") return 1;
    if (AppendFailure(fs, fresh, "row\r\n") != "Access denied") return 2;
    return 0;
  });
  EXPECT_NE(code, 3) << "could not become an ordinary user";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(path), "old\r\n");
  EXPECT_FALSE(Exists(fresh));
}

TEST(AppendToLog, ALockHeldByAnotherProgramIsWaitedForThenAccessDenied) {
  TempDir dir;
  // A short wait keeps the test quick. The bounds below require the append to keep trying for
  // nearly all of it, at least 280 ms, and then to give up before 2 seconds.
  RealFileSystem fs(300);
  std::string path = dir.File("AL_2024-05.txt");
  WriteFile(path, "old\r\n");
  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AppendFailure(fs, path, "row\r\n"), "Access denied");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(280));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
  }
  // Giving up must leave no part of the row behind; the next append, with the lock gone, then
  // succeeds on the same object.
  EXPECT_EQ(ReadFile(path), "old\r\n");
  EXPECT_FALSE(fs.AppendToLog(path, Header, Row("row\r\n")));
  EXPECT_EQ(ReadFile(path), "old\r\nrow\r\n");
}

TEST(AppendToLog, RunsAtTheSameMomentLeaveOneHeaderAndEveryRow) {
  TempDir dir;
  std::string path = dir.File("AL_2024-05.txt");
  constexpr int kRuns = 50;
  // The pipe is a starting gate: the children block reading it, and nothing is ever written to it.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kRuns; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // End of file arrives only when every copy of the write end is closed. A child that kept its
      // inherited copy would wait for itself forever.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(2);  // released when the pipe closes
      RealFileSystem fs;
      // The number makes each row unique, and the long tail makes mixed or cut rows show up as
      // texts that nobody wrote.
      std::string row = "row " + std::to_string(i) + std::string(200, '.') + "\r\n";
      try {
        fs.AppendToLog(path, Header, Row(std::string(row)));
      } catch (const Failure&) {
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  // This closes the parent's write end after the last fork, which lets the waiting children go at
  // nearly the same moment and makes them compete to create the file.
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string content = ReadFile(path);
  ASSERT_EQ(content.substr(0, 8), "HEADER\r\n");
  EXPECT_EQ(content.find("HEADER", 1), std::string::npos);
  std::set<std::string> rows;
  // Starts after the 8 header bytes and steps from one line end to the next. If row 0 comes first,
  // its 205 characters end at 213 and the next row starts at 215. Bytes left without a line end
  // fail the test.
  for (std::size_t at = 8; at < content.size();) {
    std::size_t end = content.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    rows.insert(content.substr(at, end - at));
    at = end + 2;
  }
  // Exactly 50 different texts, together with each expected row being found below, means that no
  // line is torn, merged or foreign. Their order is left open, since it depends on which run gets
  // the lock first.
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i)
    EXPECT_EQ(rows.count("row " + std::to_string(i) + std::string(200, '.')), 1u) << i;
}

}  // namespace
}  // namespace brumalog::platform

namespace brumalog::platform {
namespace {

// When a run makes a file in the folder, the hidden working files that runs
// which crashed before naming theirs left there go, once an hour old by the
// file system's clock; nothing else does, nor one still being written (which
// its run holds locked), nor one whose time lies after the file just made (a
// clock set back since), nor anything when the run only appends.
TEST(HiddenWorkingFiles, OnlyStaleOnesOfThisProgramGoWhenAFileIsMade) {
  using std::chrono::hours;
  using std::chrono::minutes;
  enum class Shape { kFile, kLockedFile, kFolder, kLink };
  struct Case {
    const char* name;
    // How far back the modification time is set; a negative age puts it in the future.
    std::filesystem::file_time_type::duration age;
    Shape shape;
    bool goes;
  };
  // The names that go are ".brumalog-" followed by exactly six letters or digits. One character
  // fewer or more, a hyphen among them, an extension or a missing leading dot keeps the file. The
  // cases at 61 and 59 minutes bracket the one hour limit, and the folder and the link stay
  // although their names fit.
  const Case cases[] = {
      {".brumalog-a1B2c3", hours(2), Shape::kFile, true},
      {".brumalog-Zz9900", minutes(61), Shape::kFile, true},
      {".brumalog-a1B2c4", minutes(59), Shape::kFile, false},
      {".brumalog-a1B2c5", -hours(2), Shape::kFile, false},
      {".brumalog-a1B2c6", hours(2), Shape::kLockedFile, false},
      {".brumalog-a1B2c", hours(2), Shape::kFile, false},
      {".brumalog-a1B2c3d", hours(2), Shape::kFile, false},
      {".brumalog-a1B2c3.txt", hours(2), Shape::kFile, false},
      {".brumalog-a1-2c3", hours(2), Shape::kFile, false},
      {"brumalog-a1B2c3", hours(2), Shape::kFile, false},
      {".brumalog-report.json", hours(2), Shape::kFile, false},
      {"AL_2024-04.txt", hours(2), Shape::kFile, false},
      {".brumalog-d1r2c3", hours(2), Shape::kFolder, false},
      {".brumalog-l1n2k3", hours(2), Shape::kLink, false},
  };
  for (const testing::FolderChange& change : testing::FolderChanges()) {
    TempDir dir;
    WriteFile(dir.File("target"), "the link's target");
    std::vector<int> holders;
    for (const Case& c : cases) {
      std::string path = dir.File(c.name);
      if (c.shape == Shape::kFolder) {
        std::filesystem::create_directory(path);
      } else if (c.shape == Shape::kLink) {
        std::filesystem::create_symlink("target", path);
        // last_write_time follows links, so it is the target that is made two hours old. A cleanup
        // that followed the link would see an old regular file and could wrongly take it for a
        // stale one.
        std::filesystem::last_write_time(dir.File("target"),
                                         std::filesystem::file_time_type::clock::now() - c.age);
        continue;
      } else {
        WriteFile(path, "cut short");
      }
      if (c.shape == Shape::kLockedFile) {
        // Another run writing it holds its lock, as ours do.
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        // A zeroed start and length cover the whole file, and open file description locks require
        // the zero l_pid.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        // This kind of lock belongs to the open file description and not to the process, so it
        // conflicts with another open of the file in this same process. A classic process-wide
        // lock would not be noticed by the call under test.
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
        // The descriptor stays open until the change has run, because closing it would release the
        // lock.
        holders.push_back(fd);
      }
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - c.age);
    }
    RealFileSystem fs;
    change.make(fs, dir.path() + "/");
    for (int fd : holders) close(fd);
    for (const Case& c : cases) {
      // symlink_status checks the link itself and not what it points to. A stale file may vanish
      // only when the change makes a file; otherwise everything must still be there.
      EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.File(c.name))),
                !(c.goes && change.makes_file))
          << change.what << ": " << c.name;
    }
    EXPECT_EQ(ReadFile(dir.File("target")), "the link's target") << change.what;
  }
}

TEST(ReplaceWhole, MakesOrReplacesTheFileWithExactlyTheContent) {
  testing::TempDir dir;
  RealFileSystem fs;
  std::string path = dir.File("AL_Config.txt");
  fs.ReplaceWhole(path, "192.168.1.50\r\n");
  EXPECT_EQ(testing::ReadFile(path), "192.168.1.50\r\n");
  // The old content is longer than the new, so writing over it in place without cutting it would
  // leave a tail that the next check catches.
  testing::WriteFile(path, "a much longer old address\r\nand a second line\r\n");
  fs.ReplaceWhole(path, "10.0.0.1\r\n");
  EXPECT_EQ(testing::ReadFile(path), "10.0.0.1\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceWhole, AFailureLeavesNoFileBehind) {
  testing::TempDir dir;
  RealFileSystem fs;
  std::string path = dir.File("AL_Config.txt");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  // The entry inside keeps the directory from being empty, so it cannot be removed to make way for
  // the file.
  ASSERT_EQ(mkdir((path + "/inside").c_str(), 0755), 0);
  try {
    fs.ReplaceWhole(path, "10.0.0.1\r\n");
    FAIL() << "a directory was replaced";
  } catch (const InputOutputFailure& f) {
    EXPECT_EQ(f.message(), "Access denied");
  }
  // Only the directory stays: no hidden file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  try {
    fs.ReplaceWhole(dir.File("missing/AL_Config.txt"), "10.0.0.1\r\n");
    FAIL() << "no failure";
  } catch (const InputOutputFailure& f) {
    EXPECT_EQ(f.message(), "File not found");
  }
}

}  // namespace
}  // namespace brumalog::platform
