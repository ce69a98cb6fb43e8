// Where a process's own code lay, read from its /proc/PID/maps, and the
// addresses of a failure report checked against it.
#ifndef BRUMALOG_TESTS_SUPPORT_CODE_MAPPING_H_
#define BRUMALOG_TESTS_SUPPORT_CODE_MAPPING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace brumalog::testing {

/// The address ranges [first, second) that `maps` (the text of a
/// /proc/PID/maps) gives to executable mappings of the file `program` (its
/// canonical path).
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> CodeRanges(const std::string& maps,
                                                                  const std::string& program);

/// Every address of the failure report `report` (each "  $" + 16 hex
/// digits), in order: the failure address, then the frames.
std::vector<std::uintptr_t> ReportAddresses(const std::string& report);

/// The addresses of `report` that lie in none of `code`, as "  $ADDR" lines,
/// each followed by "\n"; empty when all lie in it.
std::string AddressesOutside(const std::string& report,
                             const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& code);

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_CODE_MAPPING_H_
