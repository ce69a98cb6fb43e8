// What a power cut at any moment of a run can leave, and what the next runs
// make of it. A run is made once with its file calls traced; every folder a
// crash during it can leave (support/crash_states.h: any prefix of the calls,
// bytes not yet flushed cut at any byte or zeros, names not yet flushed not
// yet there) is then set up in turn, and two runs follow: one the same month,
// one the next month, which makes a file. Promised for every such folder:
// - no completed row is lost or changed: the month file still starts with
//   what it held before the run (and holds the run's row when the run ended);
// - AL_Config.txt is whole or absent, and when absent the next run is a first
//   start again that stores it;
// - the next run succeeds, its row on a line of its own right after what was
//   there, after the header, which the file holds once;
// - the run after it succeeds too, and once it has made a file no hidden
//   working file is left (those left by the crash being an hour old by then).
// Built for Linux and for Windows (run under wine), each through its own
// system's file calls.
#include "support/crash_states.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/failure.h"
#include "log/recording.h"
#include "platform/file_system.h"
#include "platform/regional.h"
#include "support/file_trace.h"
#include "support/sensor_sample.h"
#include "support/whole_run.h"

namespace brumalog {
namespace {

using testing::CrashState;
using testing::FolderFiles;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

const std::string& kRow = testing::kSampleRow;
const std::string& kHeader = testing::kSampleHeader;
const std::string kAddress = "192.168.1.50";
const std::string kStored = kAddress + "\r\n";
const std::string kConfig = "AL_Config.txt";
const platform::YearMonth kMay{2024, 5};
const platform::YearMonth kJune{2024, 6};
const std::string kMayFile = log::MonthFileName(kMay);
const std::string kJuneFile = log::MonthFileName(kJune);

// A new folder of its own, removed with what it holds; path() ends with the
// system's separator.
class Scratch {
 public:
  Scratch() {
    static std::mt19937_64 draw{std::random_device{}()};
    folder_ = std::filesystem::temp_directory_path() / ("brumalog-crash-" + std::to_string(draw()));
    std::filesystem::create_directory(folder_);
    path_ = folder_.string() + kSeparator;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& path() const { return path_; }

  FolderFiles Files() const {
    FolderFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      files[entry.path().filename().string()] = content.str();
    }
    return files;
  }

  void Put(const FolderFiles& files) const {
    for (const auto& [name, content] : files) {
      std::ofstream out(folder_ / name, std::ios::binary);
      out << content;
    }
  }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

bool IsWorkingFile(const std::string& name) { return name.starts_with(".brumalog-"); }

std::string Show(const FolderFiles& files) {
  std::string out;
  for (const auto& [name, content] : files)
    out += "\n  " + name + " (" + std::to_string(content.size()) + " bytes)";
  return out.empty() ? "\n  (empty)" : out;
}

// One whole run in `folder`, in `month`, through the run sequence with the
// real file system: a first start when AL_Config.txt cannot be opened (the
// address typed, the probe accepting it, a key), else a recording run.
// Returns the exit code; a failure escapes.
int Run(const std::string& folder, platform::YearMonth month) {
  return testing::RunWhole(
      folder + "brumalog", kAddress, true,
      [&](const std::string& address, platform::Console& console, platform::FileSystem& files) {
        log::RecordingServices services;
        services.fetch = [](std::string_view) { return testing::kSampleDocument; };
        services.today = [month] { return month; };
        services.base_path = folder;
        services.console = &console;
        services.files = &files;
        services.complain = [](std::string_view) {};
        return log::LIREDATA(address, services);
      });
}

// Runs and tells what went wrong: empty when it ended with code 0.
std::string RunFails(const std::string& folder, platform::YearMonth month) {
  try {
    int code = Run(folder, month);
    return code == 0 ? "" : "exit code " + std::to_string(code);
  } catch (const Failure& f) {
    return std::string(f.kind()) + ": " + f.message();
  }
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Figures {
  int states = 0;
  int broken = 0;
  int glued = 0;
  int working_files_left = 0;
};

// Sets up each crash state of the traced run and checks the promises.
Figures Check(const std::string& what, const FolderFiles& before,
              const std::vector<CrashState>& states, const FolderFiles& ended) {
  Figures figures;
  figures.states = static_cast<int>(states.size());
  for (std::size_t k = 0; k < states.size(); ++k) {
    const FolderFiles& left = states[k].files;
    bool broken = false;
    auto promise = [&](bool kept, const std::string& promised) {
      if (kept) return;
      broken = true;
      ADD_FAILURE() << what << ", crash state " << k << ": " << promised << "; it held"
                    << Show(left);
    };
    // What the crash left.
    auto config = left.find(kConfig);
    promise(config == left.end() || config->second == kStored, "AL_Config.txt whole or absent");
    if (before.count(kConfig)) promise(config != left.end(), "AL_Config.txt kept");
    auto month = left.find(kMayFile);
    if (auto old = before.find(kMayFile); old != before.end())
      promise(month != left.end() && month->second.starts_with(old->second),
              "no completed row lost or changed");
    if (states[k].complete) promise(left == ended, "the ended run's row kept");

    Scratch folder;
    folder.Put(left);
    // The crash was long ago: what it left is old by the next creation.
    for (const auto& [name, content] : left)
      if (IsWorkingFile(name))
        std::filesystem::last_write_time(
            folder.path() + name,
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));

    std::string failed = RunFails(folder.path(), kMay);
    promise(failed.empty(), "the next run succeeds (" + failed + ")");
    FolderFiles next = folder.Files();
    promise(next[kConfig] == kStored, "AL_Config.txt there after the next run");
    std::string there = month == left.end() ? "" : month->second;
    bool line_end = !there.empty() && !there.ends_with('\n');
    promise(next[kMayFile] == (there.empty() ? kHeader : there + (line_end ? "\r\n" : "")) + kRow,
            "the next run's row on a line of its own after what was there");
    const std::string& now = next[kMayFile];
    if (now.size() > kRow.size() && now.ends_with(kRow) &&
        now[now.size() - kRow.size() - 1] != '\n')
      figures.glued++;
    promise(now.starts_with(kHeader) && Occurrences(now, "   Date/Heure   ;") == 1,
            "the header once");

    failed = RunFails(folder.path(), kJune);
    promise(failed.empty(), "the run after it succeeds (" + failed + ")");
    FolderFiles after = folder.Files();
    promise(after[kJuneFile] == kHeader + kRow, "the new month's file made");
    bool working_left = false;
    for (const auto& [name, content] : after) working_left |= IsWorkingFile(name);
    if (working_left) figures.working_files_left++;
    promise(!working_left, "no hidden working file left after a file was made");
    if (broken) figures.broken++;
  }
  return figures;
}

struct Case {
  const char* what;
  FolderFiles before;
  bool no_unnamed_files = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class CrashStatesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { platform::SetRegionalSeparators('/', ':'); }
};

TEST_P(CrashStatesTest, EveryPromiseHoldsInEveryStateACrashCanLeave) {
  const Case& c = GetParam();
  Scratch folder;
  folder.Put(c.before);
  std::vector<CrashState> states;
  {
    testing::FileTrace trace(folder.path(), c.before, c.no_unnamed_files);
    ASSERT_EQ(RunFails(folder.path(), kMay), "");
    states = CrashStates(trace.log());
  }
  FolderFiles ended = folder.Files();
  // The traced run itself did what a run does.
  FolderFiles expected = c.before;
  expected[kConfig] = kStored;
  auto month = c.before.find(kMayFile);
  expected[kMayFile] = month == c.before.end()
                           ? kHeader + kRow
                           : month->second + (month->second.ends_with('\n') ? "" : "\r\n") + kRow;
  ASSERT_EQ(ended, expected);
  ASSERT_GT(states.size(), 1u);

  Figures figures = Check(c.what, c.before, states, ended);
  std::printf(
      "%s: crash states: %d, promises broken: %d, glued rows: %d, "
      "hidden working files left: %d\n",
      c.what, figures.states, figures.broken, figures.glued, figures.working_files_left);
  EXPECT_EQ(figures.broken, 0);
  EXPECT_EQ(figures.glued, 0);
  EXPECT_EQ(figures.working_files_left, 0);
}

const Case kCases[] = {
    {"first run of a month", {{kConfig, kStored}}},
#ifndef _WIN32  // Windows has no unnamed files
    {"first run of a month without unnamed files", {{kConfig, kStored}}, true},
#endif
    {"an append", {{kConfig, kStored}, {kMayFile, kHeader + kRow}}},
    {"an append after a torn row",
     {{kConfig, kStored}, {kMayFile, kHeader + kRow + kRow.substr(0, 25)}}},
    {"an append after zeros",
     {{kConfig, kStored}, {kMayFile, kHeader + kRow + std::string(40, '\0')}}},
    {"the first-start dialogue", {}},
};

INSTANTIATE_TEST_SUITE_P(Runs, CrashStatesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (char ch : std::string(info.param.what))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// The model itself, on a small trace: a file made under a hidden name, written,
// flushed, renamed, the folder flushed.
TEST(CrashStateModel, StatesOfAFileMadeUnderAHiddenNameThenRenamed) {
  testing::ChangeLog log(FolderFiles{{"old", "x"}});
  int made = log.Create();
  log.Link(".tmp", made);
  log.Write(made, 0, "ab");
  log.SyncData(made);
  log.Rename(".tmp", "new");
  log.SyncDir();
  std::vector<FolderFiles> got;
  for (const CrashState& state : CrashStates(log)) got.push_back(state.files);
  const std::string zero(1, '\0'), zeros(2, '\0');
  std::vector<FolderFiles> expected = {
      {{".tmp", ""}, {"old", "x"}},
      {{".tmp", zero}, {"old", "x"}},
      {{".tmp", zeros}, {"old", "x"}},
      {{".tmp", "a"}, {"old", "x"}},
      {{".tmp", "ab"}, {"old", "x"}},
      {{"new", "ab"}, {"old", "x"}},
      {{"old", "x"}},
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  // Only the last state is that of the ended run.
  for (const CrashState& state : CrashStates(log))
    EXPECT_EQ(state.complete, state.files == FolderFiles({{"new", "ab"}, {"old", "x"}}));
}

}  // namespace
}  // namespace brumalog
