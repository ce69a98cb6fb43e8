/*
 * Gives a test a directory of its own and small helpers to read, write and list files in it. The
 * helpers report failures through gtest, while the destructor ignores its errors, since it must
 * not throw.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brumalog::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/brumalog-test-XXXXXX";
  // mkdtemp replaces the six X's in place, hence the mutable data().
  char* made = mkdtemp(tmpl.data());
  if (!made) std::abort();
  path_ = made;
  // mkdtemp creates the directory with mode 0700, which would shut other users out.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write and search permission first: a test may have locked us out.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so the mode is restored before
    // it tries.
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT returns from this function only; the calling test goes on unless it checks for failure.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out << content;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::map<std::string, std::string> FolderContents(const std::string& dir,
                                                  const std::set<std::string>& leave_out) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename();
    if (!leave_out.contains(name))
      out[name] = e.is_regular_file() ? ReadFile(e.path()) : "<not a file>";
  }
  return out;
}

}  // namespace brumalog::testing
