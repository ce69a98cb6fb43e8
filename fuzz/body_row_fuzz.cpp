// The body-to-row path of a recording run on any body, without I/O: widening,
// the JSON reader, the document's "data" and record, the member walk, the
// cells, the header block and the row. Every body must end in a well-formed
// row (with the header block of its record), in the plain "not readable"
// outcome, or in one of the failures that path documents, with its message.
// Anything else (another exception, a crash, a sanitizer report) is a finding.
//
// The row's values are checked against computations made here: its date and
// time, and the date of a "T" cell, against the standard library's calendar
// and the French summer-time rule (from the last Sunday of March to the
// last Sunday of October, by the UTC date); an "F" or "R" cell's number,
// read back, lies within the half-unit of its rendering of the member's value
// (in Celsius for "F"); an "I" cell's digits are the member's integer. A row
// that fails must fail with the first failure its members call for, in
// order.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "fuzz_check.h"
#include "log/catalogue.h"
#include "log/recording.h"
#include "sensor/document.h"

namespace {

using brumalog::Failure;
using brumalog::sensor::CurrentConditions;
namespace chrono = std::chrono;

[[noreturn]] void Finding(const char* stage, const char* what) {
  std::fprintf(stderr, "%s: unexpected outcome: %s\n", stage, what);
  std::abort();
}

// ---- the calendar and the summer-time rule ----

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

struct Civil {
  std::int64_t year;
  int month, day;
};

// The date of a day counted from 1970-01-01, by the standard library's
// calendar rather than by the day arithmetic the program itself does.
Civil CivilFromDays(std::int64_t days) {
  const chrono::year_month_day date{chrono::sys_days{chrono::days{days}}};
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day()))};
}

// The day of the last Sunday of a month.
int LastSunday(std::int64_t year, int month) {
  const chrono::year_month_day last{chrono::sys_days{chrono::year{static_cast<int>(year)} /
                                                     chrono::month{static_cast<unsigned>(month)} /
                                                     chrono::Sunday[chrono::last]}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// The offset of the local time written for a UTC stamp: summer time from the
// last Sunday of March to the day before the last Sunday of October, whole
// UTC days.
std::int64_t Offset(std::int64_t stamp) {
  Civil utc = CivilFromDays(FloorDiv(stamp, 86400));
  bool summer = utc.month > 3 && utc.month < 10;
  if (utc.month == 3) summer = utc.day >= LastSunday(utc.year, 3);
  if (utc.month == 10) summer = utc.day < LastSunday(utc.year, 10);
  return summer ? 7200 : 3600;
}

struct LocalTime {
  Civil date;
  int hour, minute;
};

// The local time written for a stamp; none when it lies beyond the signed
// 32-bit range, where the conversion fails.
std::optional<LocalTime> LocalOf(std::int32_t stamp) {
  std::int64_t local = stamp + Offset(stamp);
  if (local > INT32_MAX) return std::nullopt;
  std::int64_t days = FloorDiv(local, 86400);
  std::int64_t seconds = local - days * 86400;
  return LocalTime{CivilFromDays(days), static_cast<int>(seconds / 3600),
                   static_cast<int>(seconds % 3600 / 60)};
}

std::string TwoDigits(std::int64_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(n % 100));
  return text;
}

// "dd/mm/yyyy hh:nn;": the local date and time of the document's stamp.
void CheckDateTimeField(std::string_view field, std::int32_t stamp) {
  std::optional<LocalTime> local = LocalOf(stamp);
  FUZZ_CHECK(local);
  std::string expected = TwoDigits(local->date.day) + "/" + TwoDigits(local->date.month) + "/" +
                         std::to_string(local->date.year) + " " + TwoDigits(local->hour) + ":" +
                         TwoDigits(local->minute) + ";";
  FUZZ_CHECK(field == expected);
}

// Takes a centred cell of `text` and its ";" off the front of `row`: the
// text with (7 - L + 1) / 2 blanks before and (7 - L) / 2 after it below 7
// bytes, the text alone from 7 bytes on.
void TakeCentred(std::string_view& row, std::string_view text) {
  std::size_t length = text.size();
  std::size_t left = length < 7 ? (7 - length + 1) / 2 : 0;
  std::size_t right = length < 7 ? (7 - length) / 2 : 0;
  std::string cell = std::string(left, ' ') + std::string(text) + std::string(right, ' ') + ";";
  FUZZ_CHECK(row.starts_with(cell));
  row.remove_prefix(cell.size());
}

// The value an "F" or "R" cell renders: the member's value, in Celsius for
// "F" (((x - 32) * 5) / 9 with a 64-bit significand where long double has
// one).
long double Rendered(char unit, double x) {
  if (unit == 'R') return x;
  return ((static_cast<long double>(x) - 32) * 5) / 9;
}

// The number text of an "F" or "R" cell, in its fixed one-decimal form or,
// from 10^17 on, in its exponent form, and within the half-unit of the
// rendering of `v`: 0.05 in the fixed form, the 17 digits kept counting for
// the rest; 15 significant digits in the exponent form.
void CheckOneDecimal(std::string_view text, long double v) {
  FUZZ_CHECK(text.starts_with('-') == (v < 0));
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  const long double magnitude = std::fabs(v);
  const long double read = std::strtold(std::string(digits).c_str(), nullptr);
  std::size_t e = digits.find('E');
  if (e == std::string_view::npos) {
    std::size_t point = digits.find('.');
    FUZZ_CHECK(point != std::string_view::npos && point + 2 == digits.size());
    FUZZ_CHECK(AllDigits(digits.substr(0, point)) && IsDigit(digits.back()));
    FUZZ_CHECK(point == 1 || digits[0] != '0');
    FUZZ_CHECK(magnitude < 1e17L * (1 + 1e-15L));
    FUZZ_CHECK(std::fabs(read - magnitude) <= 0.05L + magnitude * 1e-15L);
  } else {
    std::string_view mantissa = digits.substr(0, e);
    FUZZ_CHECK(AllDigits(digits.substr(e + 1)) && digits[e + 1] != '0');
    FUZZ_CHECK(IsDigit(mantissa[0]) && mantissa[0] != '0');
    if (mantissa.size() > 1) {
      FUZZ_CHECK(mantissa[1] == '.' && AllDigits(mantissa.substr(2)));
      FUZZ_CHECK(mantissa.back() != '0' && mantissa.size() <= 16);
    }
    FUZZ_CHECK(magnitude >= 1e17L * (1 - 1e-15L));
    FUZZ_CHECK(std::fabs(read - magnitude) <= magnitude * 1e-14L);
  }
}

// The number cell of `member`, of kind letter `unit`, taken off the front of
// `row`.
void TakeNumberCell(std::string_view& row, char unit,
                    const brumalog::sensor::RecordMember& member) {
  std::size_t end = row.find(';');
  FUZZ_CHECK(end != std::string_view::npos);
  std::string_view cell = row.substr(0, end);
  std::size_t first = cell.find_first_not_of(' ');
  FUZZ_CHECK(first != std::string_view::npos);
  std::string_view text = cell.substr(first, cell.find_last_not_of(' ') + 1 - first);
  switch (unit) {
    case 'F':
    case 'R':
      CheckOneDecimal(text, Rendered(unit, member.ReadFloat()));
      break;
    case 'I': {
      std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
      FUZZ_CHECK(AllDigits(digits) && (digits == "0" || digits[0] != '0'));
      FUZZ_CHECK(digits != "0" || text == "0");
      FUZZ_CHECK(std::strtoll(std::string(text).c_str(), nullptr, 10) == member.ReadInteger());
      break;
    }
    case 'T': {
      // The local date of the member's stamp, "ddmmyy".
      std::optional<LocalTime> local = LocalOf(member.ReadInteger());
      FUZZ_CHECK(local);
      FUZZ_CHECK(text == TwoDigits(local->date.day) + TwoDigits(local->date.month) +
                             TwoDigits(local->date.year));
      break;
    }
    default:
      FUZZ_CHECK(false);
  }
  TakeCentred(row, text);
}

// The row of a document, member by member: the 17-byte date and time, then
// one cell and ";" for each null, string and catalogued number member in
// the record's order, then CR LF.
void CheckRow(const CurrentConditions& doc, std::string_view row) {
  FUZZ_CHECK(row.size() >= 19);
  CheckDateTimeField(row.substr(0, 17), doc.Timestamp());
  row.remove_prefix(17);
  for (int j = 0; j < doc.member_count(); ++j) {
    brumalog::sensor::RecordMember member = doc.member(j);
    FUZZ_CHECK(member.key().size() <= brumalog::sensor::json::kNameLimit);
    switch (member.kind()) {
      case brumalog::sensor::kKindNull:
        FUZZ_CHECK(row.starts_with(" ---- ;"));
        row.remove_prefix(7);
        break;
      case brumalog::sensor::kKindString: {
        std::string text = member.ReadString();
        FUZZ_CHECK(text.size() <= 255);
        TakeCentred(row, text);
        break;
      }
      case brumalog::sensor::kKindNumber: {
        auto field = brumalog::log::FindField(member.key());
        if (field.TROUVE) TakeNumberCell(row, brumalog::log::TAB_UNIT_1(field.Z), member);
        break;
      }
      default:
        FUZZ_CHECK(member.kind() >= 3 && member.kind() <= 6);
    }
  }
  FUZZ_CHECK(row == "\r\n");
}

// The six header lines for a record of `count` members: dashes, four label
// lines, dashes; N = count - 2 label columns of 7 bytes or more each.
void CheckHeader(int count, std::string_view header) {
  const int N = count - 2;
  std::string dashes = "----------------;";
  for (int j = 0; j < N; ++j) dashes += "-------;";
  dashes += "\r\n";
  FUZZ_CHECK(header.starts_with(dashes) && header.ends_with(dashes));
  header.remove_prefix(dashes.size());
  header.remove_suffix(dashes.size());
  for (int line = 0; line < 4; ++line) {
    std::size_t end = header.find("\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    std::string_view text = header.substr(0, end);
    FUZZ_CHECK(text.starts_with(line == 0 ? "   Date/Heure   ;" : "                ;"));
    std::size_t fields = 0;
    for (char c : text) fields += c == ';';
    FUZZ_CHECK(fields == static_cast<std::size_t>(N > 0 ? N + 1 : 1));
    header.remove_prefix(end + 2);
  }
  FUZZ_CHECK(header.empty());
}

bool Is(const Failure& failure, std::string_view kind) { return failure.kind() == kind; }

// The failures of reading the document: the parse's, a missing
// "conditions", an empty "conditions".
bool IsReadFailure(const Failure& f) {
  const std::string& m = f.message();
  if (Is(f, "JsonSyntaxFailure")) return m.starts_with("Error at line ");
  if (Is(f, "JsonCharacterFailure"))
    return m.starts_with("Invalid character at line ") ||
           m.starts_with("string exceeds end of line ");
  if (Is(f, "JsonTreeFailure"))
    return m.starts_with("Duplicate object member: \"") ||
           m == "Unknown object member: \"conditions\"";
  if (Is(f, "IndexFailure")) return m == "List index (0) out of bounds";
  return false;
}

// The failures of making the row: "ts" missing or not convertible, a stamp
// too late, a string too long for a cell, an 'I' number beyond 64 bits.
bool IsRowFailure(const Failure& f) {
  const std::string& m = f.message();
  if (Is(f, "JsonTreeFailure"))
    return m == "Unknown object member: \"ts\"" || m == "Cannot convert data from Null value" ||
           m == "Cannot convert data from array value" ||
           m == "Cannot convert data from object value";
  if (Is(f, "NumberTextFailure"))
    return m.starts_with("\"") && m.ends_with("\" is an invalid integer");
  if (Is(f, "IntegerOverflow")) return m == "Arithmetic overflow";
  if (Is(f, "RangeFailure")) return m == "Range check error";
  if (Is(f, "InvalidFloatOperation")) return m == "Invalid floating point operation";
  return false;
}

// The kind of the first failure that making the row must meet, in order: the
// stamp and its local time, then each member's cell. None when the row can
// be made.
std::optional<std::string> ExpectedRowFailure(const CurrentConditions& doc) {
  std::int32_t stamp = 0;
  try {
    stamp = doc.Timestamp();
  } catch (const Failure& failure) {
    return failure.kind();
  }
  if (!LocalOf(stamp)) return "IntegerOverflow";
  for (int j = 0; j < doc.member_count(); ++j) {
    brumalog::sensor::RecordMember member = doc.member(j);
    if (member.kind() == brumalog::sensor::kKindString) {
      if (member.ReadString().size() > 255) return "RangeFailure";
      continue;
    }
    if (member.kind() != brumalog::sensor::kKindNumber) continue;
    auto field = brumalog::log::FindField(member.key());
    if (!field.TROUVE) continue;
    char unit = brumalog::log::TAB_UNIT_1(field.Z);
    if (unit != 'I' && unit != 'T') continue;  // the float read never fails
    std::int32_t n = 0;
    try {
      n = member.ReadInteger();
    } catch (const Failure& failure) {
      return failure.kind();
    }
    if (unit == 'T' && !LocalOf(n)) return "IntegerOverflow";
  }
  return std::nullopt;
}

void CheckFailure(const char* stage, const Failure& failure, bool expected) {
  if (!expected) {
    std::fprintf(stderr, "%s: %s: %s\n", stage, failure.kind(), failure.message().c_str());
    Finding(stage, "an undocumented failure");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  std::optional<CurrentConditions> doc;
  try {
    doc = CurrentConditions::Read(body);
  } catch (const Failure& failure) {
    CheckFailure("reading the document", failure, IsReadFailure(failure));
    return 0;
  } catch (const std::exception& e) {
    Finding("reading the document", e.what());
  } catch (...) {
    Finding("reading the document", "a thrown object of unknown type");
  }
  if (!doc) return 0;  // not readable: "ERREUR LECTURE"

  const int count = doc->member_count();
  FUZZ_CHECK(count >= 0);
  FUZZ_CHECK(doc->record_kind() == brumalog::sensor::kKindObject || count == 0);

  const std::optional<std::string> expected_failure = ExpectedRowFailure(*doc);
  std::string row;
  try {
    row = brumalog::log::DataRow(*doc);
  } catch (const Failure& failure) {
    CheckFailure("making the row", failure, IsRowFailure(failure));
    FUZZ_CHECK(expected_failure && *expected_failure == failure.kind());
    return 0;
  } catch (const std::exception& e) {
    Finding("making the row", e.what());
  } catch (...) {
    Finding("making the row", "a thrown object of unknown type");
  }
  FUZZ_CHECK(!expected_failure);
  CheckRow(*doc, row);

  try {
    std::string header = brumalog::log::HeaderBlock(count);
    FUZZ_CHECK(count - 2 <= brumalog::log::kFieldCount);
    CheckHeader(count, header);
  } catch (const Failure& failure) {
    // Only a record with more members than the catalogue has label columns.
    CheckFailure("making the header", failure,
                 Is(failure, "RangeFailure") && count - 2 > brumalog::log::kFieldCount);
  } catch (const std::exception& e) {
    Finding("making the header", e.what());
  }
  return 0;
}
