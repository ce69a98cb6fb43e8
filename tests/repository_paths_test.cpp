// The guides, the scripts and the contributed files name files of this tree
// by their paths: each one named must exist, so that a file moved or removed
// does not leave a reader pointed at nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brumalog::testing {
namespace {

// The files that name others: the guides and the manual's pages, every
// script, the CI entry and everything under contrib/.
std::vector<std::string> NamingFiles() {
  const std::string top = SourceDir();
  std::vector<std::string> files;
  for (const char* guide : {"README.md", "CONTRIBUTING.md", ".ci/run"})
    if (Exists(top + "/" + guide)) files.push_back(guide);
  if (Exists(top + "/docs"))
    for (const auto& e : std::filesystem::directory_iterator(top + "/docs"))
      if (e.is_regular_file() && e.path().extension() == ".md")
        files.push_back(std::filesystem::relative(e.path(), top).generic_string());
  for (const char* folder : {"scripts", "contrib"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(top + "/" + folder))
      if (e.is_regular_file())
        files.push_back(std::filesystem::relative(e.path(), top).generic_string());
  return files;
}

// The paths of this tree a text names: words beginning with one of its
// top folders, without the punctuation that ends a sentence. Patterns
// (with "*" or "<...>") are not paths.
std::vector<std::string> PathsIn(const std::string& text) {
  static const std::regex kPath(
      "(^|[^A-Za-z0-9_.~/-])((?:src|tests|tools|scripts|contrib|bench|fuzz|\\.ci)/"
      "[A-Za-z0-9_.@<>*/-]*)");
  std::vector<std::string> paths;
  for (std::sregex_iterator it(text.begin(), text.end(), kPath), end; it != end; ++it) {
    std::string path = (*it)[2];
    while (!path.empty() && (path.back() == '.' || path.back() == '/')) path.pop_back();
    if (path.find_first_of("*<>") == std::string::npos) paths.push_back(path);
  }
  return paths;
}

TEST(RepositoryPaths, FindsThePathsATextNames) {
  EXPECT_EQ(
      PathsIn("see contrib/README-use.md. Or `tools/airlink-sim --help`, "
              "fuzz/corpus/<target>/ and build-fuzz/findings/, tests/netns."),
      (std::vector<std::string>{"contrib/README-use.md", "tools/airlink-sim", "tests/netns"}));
}

TEST(RepositoryPaths, EveryPathNamedExists) {
  const std::vector<std::string> files = NamingFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files)
    for (const std::string& path : PathsIn(ReadFile(SourceDir() + "/" + file)))
      EXPECT_TRUE(Exists(SourceDir() + "/" + path)) << file << " names " << path;
}

}  // namespace
}  // namespace brumalog::testing
