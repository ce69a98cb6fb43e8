/*
 * Pins how a Windows program path is cut to its folder, how the running program finds its own
 * path, and how UTF-8 paths become the wide form file calls take. The tests share no state, but
 * the second opens its file through the conversion that the third checks.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/exe_path.h"
#include "platform/wide_text_win32.h"

namespace brumalog::platform {
namespace {

TEST(ExePathWin32, TheFolderIsCutAfterTheLastDelimiterOfAnyKind) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\Brumalog\\brumalog.exe", "C:\\Brumalog\\"},
      {"C:/Brumalog/brumalog.exe", "C:/Brumalog/"},
      {"C:\\Mixed/way\\brumalog.exe", "C:\\Mixed/way\\"},
      {"\\\\server\\share\\brumalog.exe", "\\\\server\\share\\"},
      {"C:brumalog.exe", "C:\\"},  // the drive's own current folder
      {"brumalog.exe", "\\"},
      {"C:\\", "C:\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.folder) << c.path;
}

TEST(ExePathWin32, TheExecutablePathIsTheWholeAbsolutePathOfThisProgram) {
  std::string path = ExecutablePath();
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  // The leading backslash makes sure the whole file name is compared, not just its end.
  const std::string name = "\\exe_path_win32_test.exe";
  EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
  // The same file Windows opens for the name.
  HANDLE self = CreateFileW(FileApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(self, INVALID_HANDLE_VALUE) << path;
  if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
}

TEST(ExePathWin32, LongAbsolutePathsGetTheLongPathPrefix) {
  // 304 characters, past the 260 of MAX_PATH.
  std::string folder = "C:\\" + std::string(300, 'a') + "\\";
  EXPECT_EQ(Utf8FromWide(FileApiPath(folder + "AL_Config.txt")),
            "\\\\?\\" + folder + "AL_Config.txt");
  // The UNC form replaces the two leading backslashes.
  EXPECT_EQ(Utf8FromWide(FileApiPath("\\\\server\\share\\" + std::string(300, 'b'))),
            "\\\\?\\UNC\\server\\share\\" + std::string(300, 'b'));
  // Short paths, and paths the prefix would change the meaning of, stay.
  EXPECT_EQ(Utf8FromWide(FileApiPath("C:\\x\\AL_Config.txt")), "C:\\x\\AL_Config.txt");
  // 314 characters, but relative: the prefix would stop Windows resolving it against the current
  // folder.
  std::string relative = std::string(300, 'c') + "\\AL_Config.txt";
  EXPECT_EQ(Utf8FromWide(FileApiPath(relative)), relative);
  EXPECT_EQ(Utf8FromWide(FileApiPath("Caf\xC3\xA9")), "Caf\xC3\xA9");
}

}  // namespace
}  // namespace brumalog::platform
