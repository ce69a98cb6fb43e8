// The body-to-row path of a recording run on any body, without I/O: widening,
// the JSON reader, the document's "data" and record, the member walk, the
// cells, the header block and the row. Every body must end in a well-formed
// row (with the header block of its record), in the plain "not readable"
// outcome, or in one of the failures that path documents, with its message.
// Anything else (another exception, a crash, a sanitizer report) is a finding.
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

[[noreturn]] void Finding(const char* stage, const char* what) {
  std::fprintf(stderr, "%s: unexpected outcome: %s\n", stage, what);
  std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

int TwoDigits(std::string_view text, std::size_t at) {
  FUZZ_CHECK(IsDigit(text[at]) && IsDigit(text[at + 1]));
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// "dd/mm/yyyy hh:nn;" with a real day, month, hour and minute.
void CheckDateTimeField(std::string_view field) {
  FUZZ_CHECK(field.size() == 17);
  FUZZ_CHECK(field[2] == '/' && field[5] == '/' && field[10] == ' ' && field[13] == ':');
  FUZZ_CHECK(field[16] == ';');
  int day = TwoDigits(field, 0), month = TwoDigits(field, 3);
  FUZZ_CHECK(AllDigits(field.substr(6, 4)));
  int hour = TwoDigits(field, 11), minute = TwoDigits(field, 14);
  FUZZ_CHECK(day >= 1 && day <= 31 && month >= 1 && month <= 12);
  FUZZ_CHECK(hour <= 23 && minute <= 59);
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

// The number text of a cell of kind letter `unit`, whatever its value: the
// fixed one-decimal form or the exponent form for 'F' and 'R', decimal
// digits for 'I', "ddmmyy" for 'T'. Takes the cell off the front of `row`.
void TakeNumberCell(std::string_view& row, char unit) {
  std::size_t end = row.find(';');
  FUZZ_CHECK(end != std::string_view::npos);
  std::string_view cell = row.substr(0, end);
  std::size_t first = cell.find_first_not_of(' ');
  FUZZ_CHECK(first != std::string_view::npos);
  std::string_view text = cell.substr(first, cell.find_last_not_of(' ') + 1 - first);
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  switch (unit) {
    case 'F':
    case 'R': {
      std::size_t e = digits.find('E');
      if (e == std::string_view::npos) {
        std::size_t point = digits.find('.');
        FUZZ_CHECK(point != std::string_view::npos && point + 2 == digits.size());
        FUZZ_CHECK(AllDigits(digits.substr(0, point)) && IsDigit(digits.back()));
        FUZZ_CHECK(point == 1 || digits[0] != '0');
      } else {
        std::string_view mantissa = digits.substr(0, e);
        FUZZ_CHECK(AllDigits(digits.substr(e + 1)) && digits[e + 1] != '0');
        if (mantissa.size() > 1) {
          FUZZ_CHECK(mantissa[1] == '.' && AllDigits(mantissa.substr(2)));
          FUZZ_CHECK(mantissa.back() != '0');
        }
        FUZZ_CHECK(IsDigit(mantissa[0]) && mantissa[0] != '0');
      }
      break;
    }
    case 'I':
      FUZZ_CHECK(AllDigits(digits) && (digits == "0" || digits[0] != '0'));
      FUZZ_CHECK(digits != "0" || text == "0");
      break;
    case 'T':
      FUZZ_CHECK(text.size() == 6 && AllDigits(text));
      break;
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
  CheckDateTimeField(row.substr(0, 17));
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
        if (field.TROUVE) TakeNumberCell(row, brumalog::log::TAB_UNIT_1(field.Z));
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

  std::string row;
  try {
    row = brumalog::log::DataRow(*doc);
  } catch (const Failure& failure) {
    CheckFailure("making the row", failure, IsRowFailure(failure));
    return 0;
  } catch (const std::exception& e) {
    Finding("making the row", e.what());
  } catch (...) {
    Finding("making the row", "a thrown object of unknown type");
  }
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
