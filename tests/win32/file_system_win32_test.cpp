// The Windows file layer: share modes against another process, and every
// call of the Windows call table made to fail in turn, after which a file is
// whole or as it was, nothing is left behind and no handle is leaked.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/failure.h"
#include "base/io_message.h"
#include "platform/file_calls_win32.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "support/folder_changes.h"
#include "support/holder_win32.h"

namespace brumalog::platform {
namespace {

using testing::Holder;
using testing::Slurp;
using testing::Spill;
using testing::TempFolder;
using Folder = std::map<std::string, std::string>;

// The line ends are part of the constants, so the exact comparisons below check them too.
const std::string kHeader = "HEADER\r\n";
const std::string kRow = "row;\r\n";

// Maps each entry name to the file's bytes, or to a mark for a folder, so comparing two maps shows
// a changed, missing or extra file at once. It does not look inside subfolders.
Folder Snapshot(const std::string& dir) {
  Folder out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_regular_file() ? Slurp(e.path().string()) : "<dir>";
  return out;
}

// What an operation did: completed, or the message of its input/output failure.
std::string Outcome(const std::function<void()>& operation) {
  // Only InputOutputFailure becomes text; any other exception passes through and fails the test.
  try {
    operation();
    return "completed";
  } catch (const InputOutputFailure& f) {
    return f.message();
  }
}

// Windows lets an open succeed only when each side's share mode admits the other's access. A
// holder with read access sharing read therefore lets the configuration be read, but refuses the
// write access an append needs; sharing read-write admits both.
TEST(FileSystemWin32, ShareModesAgainstAnotherProcess) {
  struct Case {
    const char* access;
    const char* share;
    bool test_opens;   // the configuration test succeeds
    bool log_appends;  // a row can be added to the log
  };
  const Case cases[] = {
      {"write", "read", false, false},        // a writer letting others read
      {"write", "read-write", false, false},  // we let nobody else write while we read
      {"read", "read", true, false},          // a reader that lets nobody write
      {"read", "read-write", true, true},     // a reader that lets others write
      {"read", "none", false, false},         // a reader that lets nobody in
  };
  RealFileSystem files(100);
  for (const Case& c : cases) {
    TempFolder dir;
    std::string what = std::string(c.access) + " sharing " + c.share;
    std::string config = dir.path() + "AL_Config.txt";
    std::string log = dir.path() + "AL_2024-05.txt";
    Spill(config, "192.168.1.50\r\n");
    Spill(log, kHeader);
    {
      // The inner block ends the holders' lives before the files are read back below.
      Holder config_holder(config, c.access, c.share);
      Holder log_holder(log, c.access, c.share);
      // Without a real hold the opens below would succeed for the wrong reason, so the test stops
      // here.
      ASSERT_TRUE(config_holder.holding()) << what << ": " << config_holder.said();
      ASSERT_TRUE(log_holder.holding()) << what << ": " << log_holder.said();
      // TestOpenForReading returns 0 for success, hence the comparison before matching it with the
      // bool.
      EXPECT_EQ(files.TestOpenForReading(config) == 0, c.test_opens) << what;
      EXPECT_EQ(Outcome([&] { files.ReadFirstLine(config); }),
                c.test_opens ? "completed" : "Access denied")
          << what;
      EXPECT_EQ(Outcome([&] {
                  files.AppendToLog(
                      log, [] { return kHeader; }, [] { return kRow; });
                }),
                c.log_appends ? "completed" : "Access denied")
          << what;
      // A file another program has open is never replaced under it.
      EXPECT_EQ(Outcome([&] { files.ReplaceWhole(config, "10.0.0.1\r\n"); }), "Access denied")
          << what;
    }
    // Only the holder that reads and shares read-write lets the row in; every other case must
    // leave the header alone. The configuration keeps its old address in all five, since each
    // replacement was refused.
    EXPECT_EQ(Slurp(log), c.log_appends ? kHeader + kRow : kHeader) << what;
    EXPECT_EQ(Slurp(config), "192.168.1.50\r\n") << what;
    EXPECT_EQ(Snapshot(dir.path()).size(), 2u) << what << ": a file left behind";
  }
}

// Three situations have three messages: an absent file is "File not found", a folder in the place
// of a file is "Access denied", and a path through folders that do not exist is "Invalid
// filename".
TEST(FileSystemWin32, MissingFilesAndFolders) {
  RealFileSystem files;
  TempFolder dir;
  EXPECT_NE(files.TestOpenForReading(dir.path() + "AL_Config.txt"), 0);
  std::filesystem::create_directory(dir.path() + "AL_Config.txt");
  EXPECT_NE(files.TestOpenForReading(dir.path() + "AL_Config.txt"), 0) << "a folder of that name";
  EXPECT_EQ(Outcome([&] { files.ReadFirstLine(dir.path() + "nothing.txt"); }), "File not found");
  EXPECT_EQ(Outcome([&] { files.ReplaceWhole(dir.path() + "AL_Config.txt", "x\r\n"); }),
            "Access denied");
  std::filesystem::create_directory(dir.path() + "AL_2024-05.txt");
  EXPECT_EQ(Outcome([&] {
              files.AppendToLog(
                  dir.path() + "AL_2024-05.txt", [] { return kHeader; }, [] { return kRow; });
            }),
            "Access denied");
  EXPECT_EQ(Outcome([&] {
              files.AppendToLog(
                  dir.path() + "no\\such\\AL.txt", [] { return kHeader; }, [] { return kRow; });
            }),
            "Invalid filename");
  // The two entries are the folders made above, so no refused call left a file.
  EXPECT_EQ(Snapshot(dir.path()).size(), 2u);
}

TEST(FileSystemWin32, AReadOnlyLogOrConfigurationIsAccessDeniedAndUnchanged) {
  RealFileSystem files(0);
  TempFolder dir;
  std::string log = dir.path() + "AL_2024-05.txt";
  std::string config = dir.path() + "AL_Config.txt";
  Spill(log, kHeader);
  Spill(config, "192.168.1.50\r\n");
  for (const std::string& path : {log, config})
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // Wine keeps the attribute as the Unix file's write permission, which a
  // process running as root writes through; Windows refuses the writer.
  HANDLE probe = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  // If this writer gets in, the attribute is not enforced and the refusals expected below cannot
  // happen. The attributes are put back before the skip because GTEST_SKIP returns from the test.
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    for (const std::string& path : {log, config})
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "read-only files are writable here (wine running as root)";
  }
  EXPECT_EQ(files.TestOpenForReading(config), 0) << "reading it is allowed";
  EXPECT_EQ(Outcome([&] {
              files.AppendToLog(
                  log, [] { return kHeader; }, [] { return kRow; });
            }),
            "Access denied");
  EXPECT_EQ(Outcome([&] { files.ReplaceWhole(config, "10.0.0.1\r\n"); }), "Access denied");
  EXPECT_EQ(Slurp(log), kHeader);
  EXPECT_EQ(Slurp(config), "192.168.1.50\r\n");
  EXPECT_EQ(Snapshot(dir.path()).size(), 2u);
  // Windows refuses to delete a read-only file, so the attribute is taken off before the folder's
  // scope ends.
  for (const std::string& path : {log, config})
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileSystemWin32, TheFirstLineIsReadWholeAndARowStartsALineOfItsOwn) {
  RealFileSystem files;
  TempFolder dir;
  std::string config = dir.path() + "AL_Config.txt";
  std::string long_line(10000, 'a');
  Spill(config, long_line + "\x1a" + "second\r\n");
  EXPECT_EQ(files.ReadFirstLine(config), long_line);
  std::string log = dir.path() + "AL.txt";
  EXPECT_TRUE(files.AppendToLog(
      log, [] { return kHeader; }, [] { return kRow; }));
  // A row cut short, or zeros where its bytes never reached the disk: the
  // next row after a line end of its own; the bytes there stay.
  for (const std::string& torn : {std::string("no line end"), std::string(211, '\0')}) {
    Spill(log, kHeader + kRow + torn);
    EXPECT_FALSE(files.AppendToLog(
        log, [] { return kHeader; }, [] { return kRow; }));
    EXPECT_EQ(Slurp(log), kHeader + kRow + torn + "\r\n" + kRow);
  }
  EXPECT_FALSE(files.AppendToLog(
      log, [] { return kHeader; }, [] { return kRow; }));
  EXPECT_EQ(Slurp(log), kHeader + kRow + std::string(211, '\0') + "\r\n" + kRow + kRow);
  files.ReplaceWhole(config, "10.0.0.1\r\n");
  EXPECT_EQ(Slurp(config), "10.0.0.1\r\n");
}

// When a run makes a file in the folder, the working files that runs which
// crashed before naming theirs left there go, once an hour old by the file
// system's clock; nothing else does, nor one another process holds open (in
// flight), nor one whose time lies after the file just made, nor anything
// when the run only appends.
TEST(FileSystemWin32, OnlyStaleWorkingFilesOfThisProgramGoWhenAFileIsMade) {
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Case {
    const char* name;
    std::filesystem::file_time_type::duration age;
    bool held, goes;
  };
  const Case cases[] = {
      {".brumalog-412-1.tmp", hours(2), false, true},
      {".brumalog-7-13.tmp", minutes(61), false, true},
      {".brumalog-412-2.tmp", minutes(59), false, false},
      {".brumalog-412-3.tmp", -hours(2), false, false},
      {".brumalog-412-4.tmp", hours(2), true, false},
      {".brumalog-412.tmp", hours(2), false, false},
      {".brumalog-412-5.tmp.old", hours(2), false, false},
      {".brumalog-a12-6.tmp", hours(2), false, false},
      {"brumalog-412-7.tmp", hours(2), false, false},
      {".brumalog-report.json", hours(2), false, false},
      {"AL_2024-04.txt", hours(2), false, false},
  };
  for (const testing::FolderChange& change : testing::FolderChanges()) {
    TempFolder dir;
    std::vector<std::unique_ptr<Holder>> holders;
    for (const Case& c : cases) {
      std::string path = dir.path() + c.name;
      Spill(path, "cut short");
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - c.age);
      if (c.held) {
        holders.push_back(std::make_unique<Holder>(path, "write", "read"));
        ASSERT_TRUE(holders.back()->holding()) << holders.back()->said();
      }
    }
    std::filesystem::create_directory(dir.path() + ".brumalog-412-8.tmp");
    RealFileSystem fs;
    change.make(fs, dir.path());
    holders.clear();
    for (const Case& c : cases) {
      EXPECT_EQ(std::filesystem::exists(dir.path() + c.name), !(c.goes && change.makes_file))
          << change.what << ": " << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + ".brumalog-412-8.tmp")) << change.what;
  }
}

// ---- every call made to fail in turn ----

struct Injector {
  // Calls seen since the last reset, of all kinds together.
  int count = 0;
  // Number of the call to fail, starting at 1. Zero fails none, because count is already at least
  // 1 when compared.
  int fail_at = 0;
  DWORD error = 0;
  // Stays empty when the run ends before reaching fail_at.
  std::string failed;
  std::vector<std::string> log;
  // Counts a call and tells whether it is the one to fail. With fail_at 2 the first call gets
  // false, the second true and the third false again, so exactly one call fails and whatever the
  // operation does afterwards meets working calls.
  bool Tick(const char* name) {
    log.push_back(name);
    if (++count != fail_at) return false;
    failed = name;
    return true;
  }
};
// Shared by the call table's lambdas, which capture nothing, and by the tests, which assign a new
// Injector to restart the count.
Injector injector;

// Builds a table whose entries ask the injector first, then either set the chosen error and return
// the failure value of that call, or pass their arguments on to the system's table. Apart from
// close_handle, a call made to fail has no effect on the disk or on handles.
WinFileCalls InjectingCalls() {
  WinFileCalls calls;
  calls.create_file = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                         DWORD disposition, DWORD flags, HANDLE templ) -> HANDLE {
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null, so this entry
    // cannot return FALSE like the others.
    if (injector.Tick("create_file")) {
      SetLastError(injector.error);
      return INVALID_HANDLE_VALUE;
    }
    return SystemWinFileCalls().create_file(name, access, share, sa, disposition, flags, templ);
  };
  calls.read_file = [](HANDLE f, LPVOID buf, DWORD n, LPDWORD done, LPOVERLAPPED ov) -> BOOL {
    // The comma sets the error first and then yields FALSE as the result.
    if (injector.Tick("read_file")) return SetLastError(injector.error), FALSE;
    return SystemWinFileCalls().read_file(f, buf, n, done, ov);
  };
  calls.write_file = [](HANDLE f, LPCVOID buf, DWORD n, LPDWORD done, LPOVERLAPPED ov) -> BOOL {
    if (injector.Tick("write_file")) return SetLastError(injector.error), FALSE;
    return SystemWinFileCalls().write_file(f, buf, n, done, ov);
  };
  calls.flush_file_buffers = [](HANDLE f) -> BOOL {
    if (injector.Tick("flush_file_buffers")) return SetLastError(injector.error), FALSE;
    return SystemWinFileCalls().flush_file_buffers(f);
  };
  calls.get_file_information = [](HANDLE f, LPBY_HANDLE_FILE_INFORMATION info) -> BOOL {
    if (injector.Tick("get_file_information")) return SetLastError(injector.error), FALSE;
    return SystemWinFileCalls().get_file_information(f, info);
  };
  calls.set_file_pointer = [](HANDLE f, LARGE_INTEGER to, PLARGE_INTEGER at, DWORD how) -> BOOL {
    if (injector.Tick("set_file_pointer")) return SetLastError(injector.error), FALSE;
    return SystemWinFileCalls().set_file_pointer(f, to, at, how);
  };
  calls.set_end_of_file = [](HANDLE f) -> BOOL {
    if (injector.Tick("set_end_of_file")) return SetLastError(injector.error), FALSE;
    return SystemWinFileCalls().set_end_of_file(f);
  };
  // Skipping the real close on an injected failure would itself leak the handle, and RunSweep's
  // handle count would then blame the operation.
  calls.close_handle = [](HANDLE h) -> BOOL {
    // Released all the same, as Windows does.
    BOOL closed = SystemWinFileCalls().close_handle(h);
    // Asked after the real close, so that close cannot overwrite the injected error.
    if (injector.Tick("close_handle")) return SetLastError(injector.error), FALSE;
    return closed;
  };
  calls.move_file = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    if (injector.Tick("move_file")) return SetLastError(injector.error), FALSE;
    return SystemWinFileCalls().move_file(from, to, flags);
  };
  calls.delete_file = [](LPCWSTR name) -> BOOL {
    if (injector.Tick("delete_file")) return SetLastError(injector.error), FALSE;
    return SystemWinFileCalls().delete_file(name);
  };
  return calls;
}

struct Sweep {
  // Names the sweep in failure messages.
  const char* what;
  // Fills a new folder with the starting files; run again for every failing call, since the run
  // before may have changed them.
  std::function<void(const std::string& dir)> prepare;
  std::function<void(const std::string& dir)> operation;
  // The folders allowed after a failure; the last one is the only one
  // allowed after a completed operation.
  std::function<std::vector<Folder>(const Folder& before)> allowed;
};

// Runs the operation once without failures to count its calls, then once per error and call
// number, each time in a new folder. An operation of 8 calls would give 3 times 8, or 24, failing
// runs.
void RunSweep(const Sweep& sweep) {
  win_file_calls = InjectingCalls();
  int clean_calls = 0;
  {
    TempFolder dir;
    sweep.prepare(dir.path());
    Folder before = Snapshot(dir.path());
    // Reset just before the operation, so that nothing done while preparing is counted.
    injector = Injector{};
    ASSERT_EQ(Outcome([&] { sweep.operation(dir.path()); }), "completed") << sweep.what;
    EXPECT_EQ(Snapshot(dir.path()), sweep.allowed(before).back()) << sweep.what;
    clean_calls = injector.count;
  }
  // With no calls counted the loops below would run nothing and the sweep would pass without
  // testing anything.
  ASSERT_GT(clean_calls, 0);
  for (DWORD error : {ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT}) {
    for (int n = 1; n <= clean_calls; ++n) {
      TempFolder dir;
      sweep.prepare(dir.path());
      Folder before = Snapshot(dir.path());
      DWORD handles_before = 0, handles_after = 0;
      // Taken after the preparation and the snapshot, so a difference comes from the operation
      // alone.
      GetProcessHandleCount(GetCurrentProcess(), &handles_before);
      injector = Injector{};
      injector.fail_at = n;
      injector.error = error;
      std::string outcome = Outcome([&] { sweep.operation(dir.path()); });
      std::string at = std::string(sweep.what) + ", error " + std::to_string(error) + " at call " +
                       std::to_string(n) + " (" + injector.failed + ")";
      // Injection stops here, so the checks that follow cannot be hit by it.
      injector.fail_at = 0;
      GetProcessHandleCount(GetCurrentProcess(), &handles_after);
      EXPECT_EQ(handles_after, handles_before) << at << ": handles leaked";
      Folder after = Snapshot(dir.path());
      std::vector<Folder> allowed = sweep.allowed(before);
      // An operation may complete in spite of the failed call, but then the folder must be the
      // finished one. A reported failure may leave any of the allowed folders.
      if (outcome == "completed") {
        EXPECT_EQ(after, allowed.back()) << at << ": completed, yet the folder differs";
      } else {
        // The message must belong to the injected error, not to some later call made while undoing
        // the work.
        EXPECT_EQ(outcome, IoMessage(IoNumberFromWindowsError(error))) << at;
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), after), allowed.end())
            << at << ": after the failure the folder holds " << after.size() << " entries";
      }
    }
  }
  // The table is shared by the whole program, so the real calls go back in for later tests.
  win_file_calls = SystemWinFileCalls();
}

TEST(FileSystemWin32, EveryFailingCallLeavesFilesWholeOrAsTheyWere) {
  RealFileSystem files(0);
  const std::string log = "AL_2024-05.txt";
  const std::string config = "AL_Config.txt";
  // The folder is taken by value, so the snapshot passed in stays unchanged.
  auto with = [](Folder folder, const std::string& name, const std::string& content) {
    folder[name] = content;
    return folder;
  };
  const Sweep sweeps[] = {
      {"a new month's file", [](const std::string&) {},
       [&](const std::string& dir) {
         files.AppendToLog(
             dir + log, [] { return kHeader; }, [] { return kRow; });
       },
       [&](const Folder& before) {
         // A file with the header alone is not in the list: header and row must appear together or
         // not at all.
         return std::vector<Folder>{before, with(before, log, kHeader + kRow)};
       }},
      {"a row added", [&](const std::string& dir) { Spill(dir + log, kHeader); },
       [&](const std::string& dir) {
         files.AppendToLog(
             dir + log, [] { return kHeader; }, [] { return kRow; });
       },
       [&](const Folder& before) {
         // Part of a row is not allowed either, so an append that fails midway must leave the old
         // content.
         return std::vector<Folder>{before, with(before, log, kHeader + kRow)};
       }},
      {"the configuration replaced",
       [&](const std::string& dir) { Spill(dir + config, "old\r\n"); },
       [&](const std::string& dir) { files.ReplaceWhole(dir + config, "new\r\n"); },
       [&](const Folder& before) {
         // Old or new content only: a missing, empty or half-written configuration fails the
         // sweep, and so does an extra file beside it.
         return std::vector<Folder>{before, with(before, config, "new\r\n")};
       }},
      {"the configuration read", [&](const std::string& dir) { Spill(dir + config, "a\r\n"); },
       [&](const std::string& dir) { files.ReadFirstLine(dir + config); },
       [&](const Folder& before) { return std::vector<Folder>{before}; }},
  };
  for (const Sweep& sweep : sweeps) RunSweep(sweep);
}

// The steps run in this order, and the first that fails is the one reported,
// as in the Linux build: open or make the file, the header (new files only),
// the row, the writing. A folder where the new file cannot be made (made to
// refuse through the call table: wine running as root writes everywhere)
// fails before the row; the row is made once, whatever the tries.
TEST(FileSystemWin32, TheFirstStepThatFailsIsReported) {
  // The two callbacks throw different types, so the kind caught tells which one ran first. In the
  // first case both would throw and RangeFailure shows the header came first; with an existing
  // file the same pair gives IntegerOverflow, so the header was not asked for.
  auto no_header = []() -> std::string { throw RangeFailure(); };
  auto no_row = []() -> std::string { throw IntegerOverflow(); };
  auto header = [] { return kHeader; };
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> prepare;
    std::function<std::string()> header, row;
    int refused_create;  // the create_file call made to fail, 0 for none
    const char* kind;
  };
  const Case cases[] = {
      {"new file: the header before the row", [](const std::string&) {}, no_header, no_row, 0,
       "RangeFailure"},
      {"existing file: no header is made", [](const std::string& p) { Spill(p, "old\r\n"); },
       no_header, no_row, 0, "IntegerOverflow"},
      {"a folder of that name: the open before the row",
       [](const std::string& p) { std::filesystem::create_directory(p); }, header, no_row, 0,
       "InputOutputFailure"},
      // The first create_file is the open of the log, the second the new file.
      {"a folder where nothing can be made: the making before the header",
       [](const std::string&) {}, no_header, no_row, 2, "InputOutputFailure"},
      {"a folder where nothing can be made: the making before the row", [](const std::string&) {},
       header, no_row, 2, "InputOutputFailure"},
  };
  RealFileSystem files(0);
  for (const Case& c : cases) {
    TempFolder dir;
    std::string path = dir.path() + "AL_2024-05.txt";
    c.prepare(path);
    Folder before = Snapshot(dir.path());
    // Installed after the preparation and the snapshot, so call 1 is the first one AppendToLog
    // makes.
    win_file_calls = InjectingCalls();
    injector = Injector{};
    // This counts calls of every kind, so 2 refuses the new file only while the two create_file
    // calls come first. The check of injector.failed below notices if another call gets in
    // between.
    injector.fail_at = c.refused_create;
    injector.error = ERROR_ACCESS_DENIED;
    try {
      files.AppendToLog(path, c.header, c.row);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Failure& f) {
      EXPECT_STREQ(f.kind(), c.kind) << c.what;
    }
    // Both the normal path and the caught failure reach this line, so the next case prepares its
    // folder with the real calls.
    win_file_calls = SystemWinFileCalls();
    if (c.refused_create) {
      EXPECT_EQ(injector.failed, "create_file") << c.what;
    }
    // A failed step must leave the folder as prepared, with no new log and no changed one.
    EXPECT_EQ(Snapshot(dir.path()), before) << c.what;
  }

  // A new file that another run makes first is appended to with the row made
  // before: the row is not made a second time.
  TempFolder dir;
  std::string path = dir.path() + "AL_2024-05.txt";
  int rows_made = 0;
  // The header callback runs after the log was found missing and before the new file takes its
  // name, which makes it the place to play the other run. The file is then no longer new, so the
  // result is false.
  EXPECT_FALSE(files.AppendToLog(
      path,
      [&] {
        Spill(path, kHeader);  // the other run's file appears meanwhile
        return kHeader;
      },
      [&] { return "row " + std::to_string(++rows_made) + "\r\n"; }));
  // A second making would raise the counter to 2 and put "row 2" in the file. The header comes
  // from the other run and appears once.
  EXPECT_EQ(rows_made, 1);
  EXPECT_EQ(Slurp(path), kHeader + "row 1\r\n");
  EXPECT_EQ(Snapshot(dir.path()).size(), 1u) << "no file left behind";
}

}  // namespace
}  // namespace brumalog::platform
