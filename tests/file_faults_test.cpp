// Every file operation of a run made to fail in turn, then every operation
// from each one on: the run completes or ends with its input/output failure,
// and the folder holds what it held or that plus one whole row (or a whole
// new file), besides, when every later call fails too, only what could not be
// undone; no descriptor is leaked.
#include "support/file_faults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>

#include "base/failure.h"
#include "driver/run_sequence.h"
#include "log/recording.h"
#include "platform/file_calls_posix.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "support/fake_console.h"
#include "support/lock_holder.h"
#include "support/sensor_sample.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace brumalog {
namespace {

using testing::FileFaults;
using testing::FolderContents;
using testing::Lasting;
using testing::LockHolder;
using testing::OpenDescriptorCount;
using testing::TempDir;
using testing::WriteFile;
using Folder = std::map<std::string, std::string>;

const std::string& kDocument = testing::kSampleDocument;
const std::string& kRow = testing::kSampleRow;
const std::string& kHeader = testing::kSampleHeader;
const std::string kLog = "AL_2024-05.txt";
const std::string kConfig = "AL_Config.txt";
const std::string kAddress = "192.168.1.50";

std::string Show(const Folder& folder) {
  std::string out;
  for (const auto& [name, content] : folder)
    out += name + " (" + std::to_string(content.size()) + " bytes)\n";
  return out.empty() ? "(empty)\n" : out;
}

// One way for a call to fail.
struct Fault {
  int err;
  bool torn;  // a write cut short first
};
const Fault kFaults[] = {
    {ENOSPC, false}, {ENOSPC, true}, {EIO, false}, {EACCES, false}, {EINTR, false},
};
// A disk that has stopped working fails every call from some call on; an
// interruption does not last (a call interrupted for ever never ends).
const Fault kLastingFaults[] = {{ENOSPC, false}, {ENOSPC, true}, {EIO, false}};

std::string Describe(const Fault& fault, Lasting lasting) {
  return std::string(strerrorname_np(fault.err)) + (fault.torn ? " after a torn write" : "") +
         (lasting == Lasting::kEveryCallOn ? " on every call" : "");
}

// What the operation did: nothing thrown, or the message of its input/output
// failure. Any other failure is a fault of the test's own.
struct Outcome {
  bool completed = false;
  std::string message;
  int exit_code = -1;
};

template <typename Operation>
Outcome RunCatching(Operation operation) {
  Outcome outcome;
  try {
    outcome.exit_code = operation();
    outcome.completed = true;
  } catch (const InputOutputFailure& f) {
    outcome.message = f.message();
  }
  return outcome;
}

// Totals over the whole file, for the closing line.
struct Tally {
  int injected = 0;
  int completed = 0;
  int failed_cleanly = 0;
  int first_runs = 0;
  int leftovers = 0;
  ~Tally() {
    std::printf(
        "faults injected: %d; then completed: %d, ended with their failure: %d, "
        "became a first run: %d; failures on every call that left part of a row or a "
        "hidden file: %d\n",
        injected, completed, failed_cleanly, first_runs, leftovers);
  }
};
Tally tally;

// What a disk that fails every call from some call on may leave besides what
// `before` held, as the file layer states: the hidden working files it could
// not remove, and after an existing log's content the part of the row it
// could not cut back. `after` without them.
Folder WithoutLeftovers(Folder after, const Folder& before) {
  std::erase_if(after, [](const auto& entry) { return entry.first.starts_with(".brumalog-"); });
  auto log = after.find(kLog);
  auto old = before.find(kLog);
  if (log != after.end() && old != before.end() && log->second.starts_with(old->second)) {
    std::string_view added = std::string_view(log->second).substr(old->second.size());
    if (!added.empty() && added.size() < kRow.size() && kRow.starts_with(added))
      log->second = old->second;
  }
  return after;
}

// One sweep: `prepare` sets the folder up, `operation` runs against it and
// returns an exit code; `allowed` tells the folders it may leave. The
// operation runs once without a fault to count its calls M, then once for
// each n in 1..M+1 and each fault, with call n made to fail, then with every
// call from n on made to fail.
struct Sweep {
  std::string what;
  std::function<void(const std::string& dir)> prepare;
  std::function<int(const std::string& dir)> operation;
  // Folders that may follow a failure, the last one being the only one that
  // may follow a completed run.
  std::function<std::vector<Folder>(const Folder& before)> allowed;
  bool no_tmpfile = false;
  // A run that begins with the configuration test: a fault in it makes a first
  // run, which without a terminal ends with kExitNoTerminal and no change.
  bool configuration_test_first = false;
};

void RunSweep(const Sweep& sweep) {
  FileFaults faults;
  faults.set_no_tmpfile(sweep.no_tmpfile);
  std::vector<std::string> clean_log;
  {
    TempDir dir;
    sweep.prepare(dir.path());
    Folder before = FolderContents(dir.path());
    faults.Arm(0, 0);
    Outcome clean = RunCatching([&] { return sweep.operation(dir.path()); });
    ASSERT_TRUE(clean.completed) << sweep.what << ": " << clean.message;
    ASSERT_EQ(FolderContents(dir.path()), sweep.allowed(before).back()) << sweep.what;
    clean_log = faults.log();
  }
  const int M = static_cast<int>(clean_log.size());
  // The configuration test's calls end with its close.
  const int test_calls =
      static_cast<int>(std::find(clean_log.begin(), clean_log.end(), "close") - clean_log.begin()) +
      1;
  ASSERT_GT(M, 0) << sweep.what;
  for (Lasting lasting : {Lasting::kOneCall, Lasting::kEveryCallOn}) {
    const auto& faults_of = lasting == Lasting::kOneCall ? std::span<const Fault>(kFaults)
                                                         : std::span<const Fault>(kLastingFaults);
    for (const Fault& fault : faults_of) {
      for (int n = 1; n <= M + 1; ++n) {
        std::string at = sweep.what + ", " + Describe(fault, lasting) + " at call " +
                         std::to_string(n) + (n <= M ? " (" + clean_log[n - 1] + ")" : " (none)");
        TempDir dir;
        sweep.prepare(dir.path());
        Folder before = FolderContents(dir.path());
        int fds = OpenDescriptorCount();
        faults.Arm(n, fault.err, fault.torn, lasting);
        Outcome outcome = RunCatching([&] { return sweep.operation(dir.path()); });
        std::vector<std::string> log = faults.log();
        std::string failed = faults.failed_call();
        faults.Arm(0, 0);
        Folder after = FolderContents(dir.path());

        // The calls before n are those of the clean run, so call n is reached.
        if (n <= M) {
          EXPECT_FALSE(failed.empty()) << at << ": the fault did not fire";
          tally.injected++;
        } else {
          EXPECT_TRUE(failed.empty() && outcome.completed) << at;
        }
        EXPECT_EQ(OpenDescriptorCount(), fds) << at << ": descriptors leaked";
        std::vector<Folder> allowed = sweep.allowed(before);
        if (lasting == Lasting::kEveryCallOn && !outcome.completed) {
          Folder judged = WithoutLeftovers(after, before);
          if (judged != after) tally.leftovers++;
          after = judged;
        }
        if (outcome.completed && outcome.exit_code == driver::kExitNoTerminal &&
            sweep.configuration_test_first) {
          tally.first_runs++;
          EXPECT_LE(n, test_calls) << at << ": a first run after the configuration test";
          EXPECT_EQ(after, before) << at;
        } else if (outcome.completed) {
          EXPECT_EQ(outcome.exit_code, 0) << at;
          if (n <= M) tally.completed++;
          EXPECT_EQ(after, allowed.back()) << at << ": completed, yet the folder holds\n"
                                           << Show(after);
        } else {
          tally.failed_cleanly++;
          EXPECT_EQ(outcome.message, IoMessage(platform::IoNumberFromErrno(fault.err))) << at;
          EXPECT_NE(std::find(allowed.begin(), allowed.end(), after), allowed.end())
              << at << ": after the failure the folder holds\n"
              << Show(after);
        }
        // An interrupted read or write is made again.
        if (fault.err == EINTR && (failed == "read" || failed == "write")) {
          EXPECT_TRUE(outcome.completed) << at << ": " << outcome.message;
        }
      }
    }
  }
}

// The folder plus the row, in a new log file with its header or at the end of
// the existing one.
Folder WithRow(Folder folder) {
  auto it = folder.find(kLog);
  folder[kLog] = (it == folder.end() ? kHeader : it->second) + kRow;
  return folder;
}

// LIREDATA with a sensor that always gives the same document and a clock
// that always says May 2024.
int Record(const std::string& dir) {
  testing::FakeConsole console(false);
  platform::RealFileSystem files(100);
  log::RecordingServices services;
  services.fetch = [](std::string_view) { return kDocument; };
  services.today = [] { return platform::YearMonth{2024, 5}; };
  services.base_path = dir + "/";
  services.console = &console;
  services.files = &files;
  return log::LIREDATA(kAddress + ":80", services).empty() ? 0 : 1;
}

void Nothing(const std::string&) {}
void OldLog(const std::string& dir) { WriteFile(dir + "/" + kLog, kHeader + kRow); }
std::vector<Folder> BeforeOrWithRow(const Folder& before) { return {before, WithRow(before)}; }

TEST(FileFaults, RecordingOnANewMonthFile) {
  RunSweep({"new log", Nothing, Record, BeforeOrWithRow});
}

TEST(FileFaults, RecordingOnANewMonthFileWithoutUnnamedFiles) {
  RunSweep({"new log, no O_TMPFILE", Nothing, Record, BeforeOrWithRow, true});
}

TEST(FileFaults, RecordingOnAnExistingMonthFile) {
  RunSweep({"existing log", OldLog, Record, BeforeOrWithRow});
}

// A new month file made by another run in the moment between our finding no
// file and our giving ours its name: it is appended to, without a header, on
// each way of making a file.
TEST(FileFaults, AFileMadeMeanwhileIsAppendedToNotReplaced) {
  struct Case {
    const char* what;
    bool no_tmpfile, no_rename_no_replace;
    const char* naming_call;
  };
  const Case cases[] = {
      {"unnamed file", false, false, "linkat"},
      {"hidden file renamed", true, false, "rename_no_replace"},
      {"hidden file linked", true, true, "link"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FileFaults faults;
    faults.set_no_tmpfile(c.no_tmpfile);
    faults.set_no_rename_no_replace(c.no_rename_no_replace);
    faults.Arm(0, 0);
    ASSERT_EQ(Record(dir.path()), 0);
    auto naming = std::find(faults.log().begin(), faults.log().end(), c.naming_call);
    ASSERT_NE(naming, faults.log().end()) << c.what;
    int n = static_cast<int>(naming - faults.log().begin()) + 1;

    TempDir raced;
    faults.Arm(0, 0);
    faults.Before(n, [&] { WriteFile(raced.File(kLog), "other run's header\r\n"); });
    int fds = OpenDescriptorCount();
    EXPECT_EQ(Record(raced.path()), 0) << c.what;
    EXPECT_EQ(OpenDescriptorCount(), fds) << c.what;
    EXPECT_EQ(FolderContents(raced.path()), (Folder{{kLog, "other run's header\r\n" + kRow}}))
        << c.what;
    // Without the race, the file is made whole and nothing else is left.
    EXPECT_EQ(FolderContents(dir.path()), (Folder{{kLog, kHeader + kRow}})) << c.what;
  }
}

// The injector itself: from the chosen call on, every call fails, close
// included, which still releases its descriptor.
TEST(FileFaults, ALastingFaultFailsEveryCallFromTheChosenOneOn) {
  FileFaults faults;
  int fds = OpenDescriptorCount();
  faults.Arm(2, EIO, false, Lasting::kEveryCallOn);
  const platform::FileCalls& calls = platform::file_calls;
  int fd = calls.open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  char c;
  EXPECT_EQ(calls.read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(calls.read(fd, &c, 1), -1);
  EXPECT_EQ(calls.close(fd), -1);
  EXPECT_EQ(OpenDescriptorCount(), fds);
  EXPECT_EQ(faults.log(), (std::vector<std::string>{"open", "read", "read", "close"}));
  EXPECT_EQ(faults.failed_call(), "read");
  EXPECT_EQ(faults.failed_calls(), 3);
  // Armed for one call, the next one goes through.
  faults.Arm(1, EIO);
  EXPECT_EQ(calls.open("/dev/null", O_RDONLY | O_CLOEXEC, 0), -1);
  fd = calls.open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(calls.close(fd), 0);
  EXPECT_EQ(faults.failed_calls(), 1);
}

// A disk that fails every call from the row's write on: the run ends with the
// write's failure, and what cannot be undone stays, as the file layer states.
TEST(FileFaults, WhatADiskFailingEveryCallLeavesBehind) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> prepare;
    bool no_tmpfile;
    Fault fault;
    Folder after;  // hidden working files named ".brumalog-XXXXXX"
  };
  const Case cases[] = {
      // The cut-back fails too: the first half of the row stays.
      {"existing log, torn write",
       OldLog,
       false,
       {ENOSPC, true},
       {{kLog, kHeader + kRow + kRow.substr(0, kRow.size() / 2)}}},
      {"existing log", OldLog, false, {EIO, false}, {{kLog, kHeader + kRow}}},
      // An unnamed working file goes with its descriptor.
      {"new log", Nothing, false, {ENOSPC, true}, {}},
      // A hidden one stays, as far as it was written.
      {"new log, no O_TMPFILE, torn write",
       Nothing,
       true,
       {ENOSPC, true},
       {{".brumalog-XXXXXX", (kHeader + kRow).substr(0, (kHeader + kRow).size() / 2)}}},
      {"new log, no O_TMPFILE", Nothing, true, {EIO, false}, {{".brumalog-XXXXXX", ""}}},
  };
  FileFaults faults;
  for (const Case& c : cases) {
    faults.set_no_tmpfile(c.no_tmpfile);
    int write_call = 0;
    {
      TempDir dir;
      c.prepare(dir.path());
      faults.Arm(0, 0);
      ASSERT_EQ(Record(dir.path()), 0) << c.what;
      const auto& log = faults.log();
      write_call = static_cast<int>(std::find(log.begin(), log.end(), "write") - log.begin()) + 1;
      ASSERT_LE(write_call, faults.calls()) << c.what;
    }
    TempDir dir;
    c.prepare(dir.path());
    int fds = OpenDescriptorCount();
    faults.Arm(write_call, c.fault.err, c.fault.torn, Lasting::kEveryCallOn);
    Outcome outcome = RunCatching([&] { return Record(dir.path()); });
    EXPECT_GT(faults.failed_calls(), 1) << c.what << ": the undoing was tried and failed";
    faults.Arm(0, 0);
    EXPECT_EQ(OpenDescriptorCount(), fds) << c.what;
    EXPECT_FALSE(outcome.completed) << c.what;
    EXPECT_EQ(outcome.message, IoMessage(platform::IoNumberFromErrno(c.fault.err))) << c.what;
    Folder after;
    for (auto& [name, content] : FolderContents(dir.path()))
      after[name.starts_with(".brumalog-") ? ".brumalog-XXXXXX" : name] = content;
    EXPECT_EQ(after, c.after) << c.what << ": the folder holds\n" << Show(after);
  }
}

const std::string kStored = kAddress + "\r\n";

Folder WithConfig(Folder folder) {
  folder[kConfig] = kStored;
  return folder;
}

TEST(FileFaults, StoringTheConfigurationFile) {
  auto store = [](const std::string& dir) {
    platform::RealFileSystem files;
    files.ReplaceWhole(dir + "/" + kConfig, kStored);
    return 0;
  };
  auto allowed = [](const Folder& before) { return std::vector{before, WithConfig(before)}; };
  RunSweep({"new configuration", Nothing, store, allowed});
  RunSweep({"replaced configuration",
            [](const std::string& dir) { WriteFile(dir + "/" + kConfig, "10.0.0.1\r\nmore\r\n"); },
            store, allowed});
}

TEST(FileFaults, ReadingTheConfigurationFile) {
  auto read = [](const std::string& dir) {
    platform::RealFileSystem files;
    std::string line = files.ReadFirstLine(dir + "/" + kConfig);
    if (line != kAddress) ADD_FAILURE() << "read " << line;
    return 0;
  };
  auto configured = [](const std::string& dir) {
    WriteFile(dir + "/" + kConfig, kAddress + "\r\n10.0.0.1\r\n");
  };
  RunSweep(
      {"first line", configured, read, [](const Folder& before) { return std::vector{before}; }});
}

// The whole run sequence with the real file system: the configuration test,
// the dialogue or the read of the address, the recording.
int WholeRun(const std::string& dir, bool has_terminal) {
  return testing::RunWhole(
      dir + "/brumalog", kAddress, has_terminal,
      [dir](const std::string& address, platform::Console&, platform::FileSystem&) {
        EXPECT_EQ(address, kAddress + ":80");
        return Record(dir) == 0 ? "" : "status";
      });
}

void Configured(const std::string& dir) { WriteFile(dir + "/" + kConfig, kStored); }

TEST(FileFaults, RecordingRunThroughTheRunSequence) {
  auto run = [](const std::string& dir) { return WholeRun(dir, false); };
  Sweep sweep{"recording run, new log", Configured, run, BeforeOrWithRow};
  sweep.configuration_test_first = true;
  RunSweep(sweep);
  sweep.what = "recording run, existing log";
  sweep.prepare = [](const std::string& dir) {
    Configured(dir);
    OldLog(dir);
  };
  RunSweep(sweep);
}

TEST(FileFaults, FirstRunThroughTheRunSequence) {
  auto run = [](const std::string& dir) { return WholeRun(dir, true); };
  // The configuration file is stored before anything is recorded.
  RunSweep({"first run", Nothing, run, [](const Folder& before) {
              return std::vector{before, WithConfig(before), WithRow(WithConfig(before))};
            }});
}

// What another program does to the configuration file between the
// configuration test and the read of its first line.
TEST(FileFaults, TheConfigurationFileChangedBetweenTheTestAndTheRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string& config, std::unique_ptr<LockHolder>& lock)> change;
    std::string message;
    const char* config_after;  // nullptr: gone
  };
  const Case cases[] = {
      {"removed",
       [](const std::string& config, std::unique_ptr<LockHolder>&) {
         std::filesystem::remove(config);
       },
       "File not found", nullptr},
      {"locked by a writer",
       [](const std::string& config, std::unique_ptr<LockHolder>& lock) {
         lock = std::make_unique<LockHolder>(config);
         ASSERT_TRUE(lock->locked());
       },
       "Access denied", "192.168.1.50\r\n"},
      {"replaced by a folder",
       [](const std::string& config, std::unique_ptr<LockHolder>&) {
         std::filesystem::remove(config);
         std::filesystem::create_directory(config);
       },
       "Access denied", "<not a file>"},
  };
  FileFaults faults;
  // The configuration test is the run's first calls, up to its close.
  int test_calls = 0;
  {
    TempDir dir;
    Configured(dir.path());
    faults.Arm(0, 0);
    ASSERT_EQ(WholeRun(dir.path(), false), 0);
    const auto& log = faults.log();
    test_calls = static_cast<int>(std::find(log.begin(), log.end(), "close") - log.begin()) + 1;
    ASSERT_LT(test_calls, faults.calls());
  }
  for (const Case& c : cases) {
    TempDir dir;
    Configured(dir.path());
    OldLog(dir.path());
    std::string config = dir.File(kConfig);
    std::unique_ptr<LockHolder> lock;
    faults.Arm(0, 0);
    faults.Before(test_calls + 1, [&] { c.change(config, lock); });
    int fds = OpenDescriptorCount();
    Outcome outcome = RunCatching([&] { return WholeRun(dir.path(), false); });
    lock.reset();
    EXPECT_EQ(OpenDescriptorCount(), fds) << c.what;
    EXPECT_FALSE(outcome.completed) << c.what;
    EXPECT_EQ(outcome.message, c.message) << c.what;
    Folder expected{{kLog, kHeader + kRow}};
    if (c.config_after) expected[kConfig] = c.config_after;
    EXPECT_EQ(FolderContents(dir.path()), expected) << c.what << ": the log is not touched";
  }
}

}  // namespace
}  // namespace brumalog
