// Failures of brumalog.exe's own under wine that the documents cannot cause:
// processor faults, and files that another Windows program holds open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/binary_folder.h"
#include "support/scripted_peer.h"
#include "support/sensor_sample.h"
#include "support/wine.h"

namespace brumalog::testing {
namespace {

class WineFaults : public WineTest {
 protected:
  ProcessResult RunWindows(const std::string& program, const std::string& arg) {
    ProcessOptions options;
    options.env = prefix_.Env();
    return RunProcess({WinePrefix::Wine(), WindowsProgram(program), arg}, options);
  }
};

// The second line of a report: kind and message.
std::string KindLine(const std::string& report) {
  std::size_t start = report.find("\r\n");
  if (start == std::string::npos) return "(no second line) " + report;
  std::size_t end = report.find("\r\n", start + 2);
  return report.substr(start + 2, end - start - 2);
}

TEST_F(WineFaults, FaultsAndFailuresEndWithTheReportAndExitCode217) {
  struct Case {
    const char* how;
    const char* windows;  // kind and message
    bool same_as_linux;   // the Linux program gives the same line
  };
  const Case cases[] = {
      {"segv", "AccessViolation: Access violation", true},
      {"range", "RangeFailure: Range check error", true},
      {"io", "InputOutputFailure: Unknown Run-Time error : 150", true},
      {"foreign", "Exception: Unexpected exception", true},
      // Linux reports the signal's number, Windows the exception's code.
      {"ill", "SystemFault: External exception C000001D", false},
  };
  for (const Case& c : cases) {
    ProcessResult windows = RunWindows("failing_run", c.how);
    EXPECT_EQ(windows.exit_code, 217) << c.how << "\n" << windows.err;
    EXPECT_EQ(windows.out, "") << c.how;
    EXPECT_EQ(KindLine(windows.err), c.windows) << c.how << "\n" << windows.err;
    EXPECT_EQ(windows.err.rfind("An unhandled exception occurred at $", 0), 0u) << windows.err;
    // The fault's own address is repeated, then at least the caller's.
    std::size_t colon = windows.err.find(":\r\n");
    ASSERT_NE(colon, std::string::npos) << windows.err;
    std::string address = windows.err.substr(36, colon - 36);
    EXPECT_EQ(address.size(), 16u) << windows.err;
    EXPECT_NE(windows.err.find("\r\n  $" + address + "\r\n  $"), std::string::npos)
        << c.how << ": no frames\n"
        << windows.err;
    EXPECT_EQ(windows.err.substr(windows.err.size() - 4), "\r\n\r\n") << c.how;
    if (c.same_as_linux) {
      ProcessResult linux_run = RunProcess({BRUMALOG_PROGRAM_failing_run, c.how});
      EXPECT_EQ(KindLine(linux_run.err), KindLine(windows.err)) << c.how;
    }
  }
  EXPECT_EQ(RunWindows("failing_run", "none").exit_code, 0);
}

TEST_F(WineFaults, ALogAnotherProgramHoldsWithoutSharingWritesIsAccessDeniedAndUnchanged) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kSampleDocument)), {.port = 80});
  struct Case {
    const char* access;
    const char* share;
    bool denied;
  };
  const Case cases[] = {
      {"write", "read", true},        // another writer
      {"read", "read", true},         // a reader that lets nobody write
      {"read", "read-write", false},  // a reader that lets others write
  };
  for (const Case& c : cases) {
    WineFolder folder(prefix_);
    folder.Configure("127.0.0.1\r\n");
    std::string log = folder.File(BinaryFolder::MonthFileName());
    WriteFile(log, kSampleHeader);
    ProcessResult r;
    {
      WineHolder holder(prefix_, log, c.access, c.share);
      ASSERT_TRUE(holder.holding()) << holder.said();
      r = folder.Run();
    }
    std::string what = std::string(c.access) + " sharing " + c.share;
    if (c.denied) {
      EXPECT_EQ(r.exit_code, 217) << what << "\n" << r.err;
      EXPECT_EQ(KindLine(r.err), "InputOutputFailure: Access denied") << what << "\n" << r.err;
      EXPECT_EQ(ReadFile(log), kSampleHeader) << what;
    } else {
      EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
      EXPECT_EQ(ReadFile(log), kSampleHeader + kSampleRow) << what;
    }
    EXPECT_EQ(folder.Contents().size(), 2u) << what << ": no file left behind";
  }
}

// A configuration file held by a writer cannot be opened for the test: the
// run is a first run, which without a console says why, as the Linux program
// says it of a configuration file locked by another program, and writes
// nothing.
TEST_F(WineFaults, AConfigurationFileHeldByAWriterMakesAFirstRun) {
  WineFolder folder(prefix_);
  folder.Configure("127.0.0.1\r\n");
  ProcessResult r;
  {
    WineHolder holder(prefix_, folder.File("AL_Config.txt"), "write", "none");
    ASSERT_TRUE(holder.holding()) << holder.said();
    r = folder.Run();
  }
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.err, "Brumalog : le fichier " + WindowsPath(folder.File("AL_Config.txt")) +
                       " existe mais ne peut pas etre lu (" + std::strerror(EAGAIN) +
                       "). Rendez-le lisible, ou remplacez-le par un fichier dont la premiere "
                       "ligne est l'adresse du capteur\n");
  EXPECT_EQ(folder.Contents().size(), 1u);
}

}  // namespace
}  // namespace brumalog::testing
