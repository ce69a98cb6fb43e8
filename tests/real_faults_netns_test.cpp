// The real program on a full disk, on a read-only file system and in a
// folder it may not write, against a scripted sensor on port 80 of this
// private network namespace. The test process is root of its own user
// namespace: it takes a mount namespace of its own for the small file
// systems it mounts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "support/binary_folder.h"
#include "support/code_mapping.h"
#include "support/process.h"
#include "support/scripted_peer.h"
#include "support/sensor_sample.h"
#include "support/temp_dir.h"

namespace brumalog::testing {
namespace {

const std::string& kDocument = kSampleDocument;
const std::string& kRow = kSampleRow;
const std::string& kHeader = kSampleHeader;

// Mounts are made in a mount namespace of our own, taken before any test
// starts a thread.
class OwnMounts : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("BRUMALOG_IN_NETNS")) << "must run in its own namespace";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
  }
};
const auto* const own_mounts = ::testing::AddGlobalTestEnvironment(new OwnMounts);

// A tmpfs of `bytes` mounted on a fresh temporary directory, holding a copy
// of the program and its configuration; unmounted when destroyed.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("brumalog-test", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) return;
    std::filesystem::copy_file(BrumalogBinary(), Program());
    WriteFile(File("AL_Config.txt"), "127.0.0.1\r\n");
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string Program() const { return File("brumalog"); }
  // Writes a filler file until the disk is full.
  bool Fill() const {
    int fd = open(File("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::string block(4096, 'f');
    ssize_t n;
    while ((n = write(fd, block.data(), block.size())) > 0) {
    }
    bool full = n < 0 && errno == ENOSPC;
    close(fd);
    return full;
  }
  bool MakeReadOnly() const {
    return mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  std::map<std::string, std::string> Contents() const {
    return FolderContents(dir_.path(), {"brumalog"});
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// The failure report with every address put as $ADDR and the frame lines
// after the first put as one: what the report must read, whole.
std::string ReportForm(const std::string& report) {
  std::string out;
  for (std::size_t i = 0; i < report.size();) {
    bool address = report[i] == '$' && i + 17 <= report.size();
    for (std::size_t j = 1; address && j <= 16; ++j)
      address = std::isxdigit(static_cast<unsigned char>(report[i + j])) &&
                !std::islower(static_cast<unsigned char>(report[i + j]));
    if (address) {
      out += "$ADDR";
      i += 17;
    } else {
      out += report[i++];
    }
  }
  const std::string frame = "  $ADDR\r\n";
  for (std::size_t at; (at = out.find(frame + frame + frame)) != std::string::npos;)
    out.erase(at + frame.size() * 2, frame.size());
  return out;
}

std::string Report(const std::string& kind_and_message) {
  return "An unhandled exception occurred at $ADDR:\r\n" + kind_and_message +
         "\r\n  $ADDR\r\n  $ADDR\r\n\r\n";
}

// The third line repeats the first line's address.
bool RepeatsTheAddress(const std::string& report) {
  const std::string head = "An unhandled exception occurred at $";
  std::size_t second = report.find("\r\n", report.find("\r\n") + 2);
  return report.rfind(head, 0) == 0 && second != std::string::npos &&
         report.compare(second + 2, 3 + 16, "  $" + report.substr(head.size(), 16)) == 0;
}

PeerOptions Port80() {
  PeerOptions options;
  options.host = "127.0.0.1";
  options.port = 80;
  return options;
}

ProcessResult RunProgram(const std::string& program) {
  ProcessOptions options;
  options.cwd = "/";
  options.timeout_seconds = 30;
  return RunProcess({program}, options);
}

std::string MonthFile() { return BinaryFolder::MonthFileName(); }

// An existing log that ends on a page boundary, so that one more byte needs
// a new block of the disk.
const std::string kFullPageLog = std::string(4094, 'x') + "\r\n";

TEST(RealFaults, AFullDiskIsDiskFullAndTheFolderStaysAsItWas) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kDocument)), Port80());
  for (bool existing : {false, true}) {
    const char* what = existing ? "existing log" : "new log";
    SmallDisk disk(std::filesystem::file_size(BrumalogBinary()) + 256 * 1024);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    if (existing) WriteFile(disk.File(MonthFile()), kFullPageLog);
    ASSERT_TRUE(disk.Fill());
    auto before = disk.Contents();
    ProcessResult r = RunProgram(disk.Program());
    EXPECT_EQ(r.exit_code, 217) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(ReportForm(r.err), Report("InputOutputFailure: Disk Full")) << what << "\n" << r.err;
    EXPECT_TRUE(RepeatsTheAddress(r.err)) << r.err;
    EXPECT_EQ(disk.Contents(), before) << what;

    // Room made again, the next run writes its row.
    std::filesystem::remove(disk.File("filler"));
    r = RunProgram(disk.Program());
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
    EXPECT_EQ(ReadFile(disk.File(MonthFile())), (existing ? kFullPageLog : kHeader) + kRow) << what;
  }
}

TEST(RealFaults, AReadOnlyFileSystemIsError150AndTheFolderStaysAsItWas) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kDocument)), Port80());
  for (bool existing : {false, true}) {
    const char* what = existing ? "existing log" : "new log";
    SmallDisk disk(std::filesystem::file_size(BrumalogBinary()) + 256 * 1024);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    if (existing) WriteFile(disk.File(MonthFile()), "old\r\n");
    ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
    auto before = disk.Contents();
    ProcessResult r = RunProgram(disk.Program());
    EXPECT_EQ(r.exit_code, 217) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(ReportForm(r.err), Report("InputOutputFailure: Unknown Run-Time error : 150"))
        << what << "\n"
        << r.err;
    EXPECT_EQ(disk.Contents(), before) << what;
  }
}

// Only uid 0 is mapped in this namespace, so no other user can be taken on.
// A process in a further user namespace without any mapping has no power
// over our files: for them it is their owner without privileges, held to the
// owner's permission bits, which is what an ordinary user is.
TEST(RealFaults, AFolderOrLogTheUserMayNotWriteIsAccessDenied) {
  ScriptedPeer sensor(PeerScript().Send(OkResponse(kDocument)), Port80());
  struct Case {
    const char* what;
    bool existing_log;
    mode_t folder_mode, log_mode;
    bool written;  // else Access denied
  };
  const Case cases[] = {
      {"folder without write permission, new log", false, 0555, 0, false},
      {"read-only log in a writable folder", true, 0755, 0444, false},
      // Appending needs only the file's permission.
      {"writable log in a folder without write permission", true, 0555, 0644, true},
  };
  for (const Case& c : cases) {
    BinaryFolder folder;
    folder.Configure("127.0.0.1\r\n");
    if (c.existing_log) {
      WriteFile(folder.File(MonthFile()), "old\r\n");
      ASSERT_EQ(chmod(folder.File(MonthFile()).c_str(), c.log_mode), 0);
    }
    auto expected = folder.Contents();
    if (c.written) expected[MonthFile()] += kRow;
    ASSERT_EQ(chmod(folder.path().c_str(), c.folder_mode), 0);
    ProcessOptions options;
    options.cwd = "/";
    options.timeout_seconds = 30;
    ProcessResult r = RunProcess({"/usr/bin/unshare", "--user", "--", folder.Program()}, options);
    chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(r.exit_code, c.written ? 0 : 217) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(ReportForm(r.err), c.written ? "" : Report("InputOutputFailure: Access denied"))
        << c.what << "\n"
        << r.err;
    EXPECT_EQ(folder.Contents(), expected) << c.what;
  }
}

// Starts `program` with address randomisation off, from "/", its standard
// error on a pipe (returned in `err_fd`); returns its pid. Every such start of
// the same file maps it at the same addresses.
pid_t StartUnrandomised(const std::string& program, int& err_fd) {
  int err[2];
  if (pipe(err) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setsid();
    if (chdir("/") != 0 || personality(ADDR_NO_RANDOMIZE) < 0) _exit(126);
    execl(program.c_str(), program.c_str(), nullptr);
    _exit(127);
  }
  close(err[1]);
  err_fd = err[0];
  return pid;
}

// The report lists the failure address and the callers inside the program's
// own executable only: no frame of the C library that started it.
TEST(RealFaults, TheReportsFramesLieInTheProgramsOwnCode) {
  const std::string no_ts = "{\"data\":{\"conditions\":[{\"temp\":50}]}}";
  // The first run waits on a sensor that says nothing, long enough to have
  // its mapping read; the second fails on a document without "ts".
  ScriptedPeer sensor({PeerScript().StaySilent(Millis(8000)), PeerScript().Send(OkResponse(no_ts))},
                      Port80());
  BinaryFolder folder;
  folder.Configure("127.0.0.1\r\n");
  const std::string program = std::filesystem::canonical(folder.Program());

  int err_fd = -1;
  pid_t waiting = StartUnrandomised(program, err_fd);
  ASSERT_GT(waiting, 0);
  ASSERT_TRUE(sensor.WaitForRequests(1, Millis(10000)));
  auto code = CodeRanges(ReadFile("/proc/" + std::to_string(waiting) + "/maps"), program);
  kill(waiting, SIGKILL);
  waitpid(waiting, nullptr, 0);
  close(err_fd);
  ASSERT_FALSE(code.empty()) << "no code mapping of " << program;

  pid_t failing = StartUnrandomised(program, err_fd);
  ASSERT_GT(failing, 0);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(err_fd, buf, sizeof buf)) > 0;) report.append(buf, n);
  close(err_fd);
  int status = 0;
  waitpid(failing, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 217);
  ASSERT_NE(report.find("\r\nJsonTreeFailure: Unknown object member: \"ts\"\r\n"),
            std::string::npos)
      << report;
  // The repeated failure address and at least the recording's callers.
  EXPECT_GE(ReportAddresses(report).size(), 3u) << report;
  EXPECT_EQ(AddressesOutside(report, code), "") << report;
}

}  // namespace
}  // namespace brumalog::testing
