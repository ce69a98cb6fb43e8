// The changes a run makes to its folder through the file layer, for the tests
// of what the layer clears from the folder when it makes a file there.
#ifndef BRUMALOG_TESTS_SUPPORT_FOLDER_CHANGES_H_
#define BRUMALOG_TESTS_SUPPORT_FOLDER_CHANGES_H_

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace brumalog::testing {

/// One change a run makes to its folder.
struct FolderChange {
  const char* what;
  /// Makes the change in the folder whose path, ending with the system's
  /// separator, is given.
  std::function<void(platform::RealFileSystem& files, const std::string& folder)> make;
  /// True when the change makes a file; false when it only appends a row.
  bool makes_file;
};

/// Every kind of change: a row in a new month file and the configuration file
/// stored, which make a file, and a row appended to a month file already there.
inline std::vector<FolderChange> FolderChanges() {
  static const auto header = [] { return std::string("HEADER\r\n"); };
  static const auto row = [] { return std::string("row\r\n"); };
  return {
      {"new log",
       [](platform::RealFileSystem& files, const std::string& folder) {
         files.AppendToLog(folder + "AL_2024-05.txt", header, row);
       },
       true},
      {"configuration",
       [](platform::RealFileSystem& files, const std::string& folder) {
         files.ReplaceWhole(folder + "AL_Config.txt", "10.0.0.1\r\n");
       },
       true},
      {"existing log",
       [](platform::RealFileSystem& files, const std::string& folder) {
         const std::string path = folder + "AL_2024-05.txt";
         if (!(std::ofstream(path, std::ios::binary) << header()))
           ADD_FAILURE() << "cannot write " << path;
         files.AppendToLog(path, header, row);
       },
       false},
  };
}

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_FOLDER_CHANGES_H_
