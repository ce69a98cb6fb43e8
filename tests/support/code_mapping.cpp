/*
 * Checks the addresses printed in a failure report against the executable mappings of a program.
 * CodeRanges turns the maps text into half-open ranges, and AddressesOutside compares each address
 * found by ReportAddresses with them.
 */
#include "support/code_mapping.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace brumalog::testing {

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> CodeRanges(const std::string& maps,
                                                                  const std::string& program) {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    // "start-end perms offset dev inode path"
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, path;
    fields >> range >> perms >> offset >> dev >> inode >> path;
    // Mappings without a file leave path empty and drop out here, as do the program's data
    // mappings, which lack the x permission.
    if (path != program || perms.find('x') == std::string::npos) continue;
    std::size_t dash = range.find('-');
    code.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16),
                      std::stoull(range.substr(dash + 1), nullptr, 16));
  }
  return code;
}

std::vector<std::uintptr_t> ReportAddresses(const std::string& report) {
  std::vector<std::uintptr_t> out;
  // In "  $0000000000401000" the digits start 3 characters after the match, past two spaces and
  // the dollar sign.
  for (std::size_t at = report.find("  $"); at != std::string::npos;
       at = report.find("  $", at + 1))
    out.push_back(std::stoull(report.substr(at + 3, 16), nullptr, 16));
  return out;
}

std::string AddressesOutside(const std::string& report,
                             const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& code) {
  std::string outside;
  for (std::uintptr_t a : ReportAddresses(report)) {
    // The end is exclusive: with the range 401000-402000, address 402000 lies outside.
    if (std::any_of(code.begin(), code.end(),
                    [a](const auto& r) { return a >= r.first && a < r.second; }))
      continue;
    // A line takes 3 + 16 + 1 characters and the final null, 21 bytes in all.
    char line[32];
    std::snprintf(line, sizeof line, "  $%016llX\n", static_cast<unsigned long long>(a));
    outside += line;
  }
  return outside;
}

}  // namespace brumalog::testing
