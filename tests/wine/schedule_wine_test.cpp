// The scheduling commands the texts give a Windows user (LISEZMOI.txt and
// README.txt of the zip, and the Windows section of docs/installing.md), typed as they
// stand into wine's Command Prompt, with a stand-in for schtasks.exe that
// starts the task's command as Task Scheduler would: each makes the task it
// means, and the task runs the program where the zip, extracted as the texts
// say, put it, its lines going where the text says.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "sensor/http_failures.h"
#include "support/scripted_peer.h"
#include "support/wine.h"

namespace brumalog::testing {
namespace {

using ScheduleLines = WineTest;

// The lines of `text` that make a task, without their indentation.
std::vector<std::string> CreateLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind("schtasks /Create", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The Linux path of the Windows path `path` on drive C: of `prefix`.
std::string OnDriveC(const WinePrefix& prefix, std::string path) {
  EXPECT_EQ(path.rfind("C:\\", 0), 0u) << path;
  path.erase(0, 3);
  for (char& c : path)
    if (c == '\\') c = '/';
  return prefix.path() + "/drive_c/" + path;
}

struct Scheduled {
  std::vector<std::string> args;  // as schtasks got them
  std::string ran;                // "exit: N" or "not started: N"
  std::string out;                // all the typed line wrote on standard output
  std::string err;                // what the task's command wrote on standard error
};

TEST_F(ScheduleLines, MakeTheTaskTheyMeanAndItRunsTheProgram) {
  TempDir work;
  const std::string zip = work.File("brumalog-windows.zip");
  ProcessResult made = RunProcess({SourceDir() + "/scripts/package-windows", WindowsBinary(), zip});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string python = FindOnPath("python3");
  auto extract_into = [&](const std::string& folder) {
    std::filesystem::create_directories(folder);
    ProcessResult r = RunProcess({python, "-m", "zipfile", "-e", zip, folder});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  // As the texts say: into C:\, which makes C:\Brumalog.
  extract_into(prefix_.path() + "/drive_c");

  struct Text {
    std::string name;
    std::vector<std::string> lines;
  };
  std::vector<Text> texts;
  for (const char* name : {"LISEZMOI.txt", "README.txt"})
    texts.push_back({name, CreateLines(ReadFile(OnDriveC(prefix_, "C:\\Brumalog\\") + name))});
  texts.push_back(
      {"docs/installing.md", CreateLines(ReadFile(SourceDir() + "/docs/installing.md"))});

  // A folder other than C:\Brumalog that a text names is one the user
  // extracted the zip into instead; each gets the same address.
  static const std::regex kProgram(R"((C:(\\[^"\\]+)*)\\Brumalog\\brumalog\.exe)");
  std::set<std::string> folders;
  for (const Text& text : texts) {
    EXPECT_GE(text.lines.size(), 2u) << text.name;
    for (const std::string& line : text.lines) {
      EXPECT_EQ(line.find('%'), std::string::npos) << "a batch file reads % otherwise: " << line;
      for (std::sregex_iterator m(line.begin(), line.end(), kProgram), end; m != end; ++m)
        folders.insert((*m)[1].str());
    }
  }
  for (const std::string& parent : folders) {
    if (parent != "C:") extract_into(OnDriveC(prefix_, parent + "\\"));
    WriteFile(OnDriveC(prefix_, parent + "\\Brumalog\\AL_Config.txt"), "127.0.0.1\r\n");
  }

  // Something answers at the address, but not the sensor: every run says so.
  ScriptedPeer other(PeerScript().Send(HttpResponse("404 Not Found", {}, "no")),
                     {.port = 80, .backlog = 32});
  const std::string said = sensor::UnexpectedStatusCode(404).message();

  std::filesystem::create_directories(OnDriveC(prefix_, "C:\\typed"));
  std::filesystem::copy_file(WindowsProgram("schtasks_standin"),
                             OnDriveC(prefix_, "C:\\typed\\schtasks.exe"));
  const std::map<std::string, std::string> kValues = {
      {"/TN", "Brumalog"}, {"/SC", "MINUTE"}, {"/MO", "5"}, {"/RU", "SYSTEM"}};
  for (const Text& text : texts) {
    for (const std::string& line : text.lines) {
      const std::string where = text.name + ": " + line;
      // Typed at the prompt as in a batch file, with the stand-in found first.
      WriteFile(OnDriveC(prefix_, "C:\\typed\\line.cmd"),
                "@echo off\r\nset PATH=C:\\typed;%PATH%\r\ncd /d C:\\typed\r\n" + line + "\r\n");
      ProcessOptions options;
      options.env = prefix_.Env();
      auto type_line = [&] {
        ProcessResult r =
            RunProcess({WinePrefix::Wine(), "cmd", "/c", "C:\\typed\\line.cmd"}, options);
        Scheduled typed;
        std::istringstream out(r.out);
        for (std::string l; std::getline(out, l);) {
          if (!l.empty() && l.back() == '\r') l.pop_back();
          if (l.rfind("arg: ", 0) == 0)
            typed.args.push_back(l.substr(5));
          else if (l.rfind("exit: ", 0) == 0 || l.rfind("not started: ", 0) == 0)
            typed.ran = l;
        }
        typed.out = r.out;
        typed.err = r.err;
        return typed;
      };
      Scheduled task = type_line();
      // Wine's cmd has once failed to start the task's program, the file being
      // there, and ended with 9009 as for a missing program (once in a few
      // dozen runs of this test, after a busy stage): typed once more then. A
      // program really missing fails the second time too.
      if (task.ran == "exit: 9009") task = type_line();

      // What schtasks is given: /Create and known options, each with its value.
      ASSERT_FALSE(task.args.empty()) << where << "\n" << task.out << task.err;
      EXPECT_EQ(task.args[0], "/Create") << where;
      std::string task_run;
      for (std::size_t i = 1; i < task.args.size(); ++i) {
        const std::string& option = task.args[i];
        if (option == "/F") continue;
        ASSERT_LT(i + 1, task.args.size()) << where << ": " << option << " without a value";
        const std::string& value = task.args[++i];
        if (option == "/TR")
          task_run = value;
        else if (kValues.count(option))
          EXPECT_EQ(value, kValues.at(option)) << where;
        else
          ADD_FAILURE() << where << ": the option " << option;
      }
      ASSERT_FALSE(task_run.empty()) << where;

      // The task ran the program, whose line went to the log the task names,
      // or else to the task's standard error.
      EXPECT_EQ(task.ran, "exit: 0") << where << "\n" << task_run << "\n" << task.err;
      // A log named without its folder is in the folder the task went into.
      static const std::regex kLog(R"re(2>>"?([^" ]+\.log))re");
      static const std::regex kFolder(R"re(cd /d "?(C:\\[^"&]*[^"& ])"? )re");
      std::smatch log, folder;
      if (std::regex_search(task_run, log, kLog)) {
        std::string path = log[1];
        if (path.rfind("C:\\", 0) != 0 && std::regex_search(task_run, folder, kFolder))
          path = folder[1].str() + "\\" + path;
        EXPECT_NE(ReadFile(OnDriveC(prefix_, path)).find(said), std::string::npos) << where << "\n"
                                                                                   << task_run;
        EXPECT_EQ(task.err.find(said), std::string::npos) << where;
        std::filesystem::remove(OnDriveC(prefix_, path));
      } else {
        EXPECT_NE(task.err.find(said), std::string::npos) << where << "\n" << task_run;
      }
    }
  }
}

}  // namespace
}  // namespace brumalog::testing
