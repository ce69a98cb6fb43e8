#include "support/file_trace.h"

#include <cstdlib>
#include <utility>

namespace brumalog::testing {
namespace {

// The system's path separators: a name within the folder holds none.
#ifdef _WIN32
constexpr const char* kSeparators = "\\/";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

FileTrace::FileTrace(std::string folder, const FolderFiles& start, bool no_unnamed_files)
    : folder_(std::move(folder)), log_(start), no_unnamed_files_(no_unnamed_files) {
  // One at a time: the traced calls are plain functions, which find one trace.
  if (Route(this) != nullptr) std::abort();
}

FileTrace::~FileTrace() { Route(nullptr); }

std::string FileTrace::NameOf(const std::string& path) const {
  if (!path.starts_with(folder_)) return "";
  std::string name = path.substr(folder_.size());
  return name.find_first_of(kSeparators) == std::string::npos ? name : "";
}

}  // namespace brumalog::testing
