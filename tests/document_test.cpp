/*
 * Feeds JSON bodies to CurrentConditions::Read() and checks which of three things comes back: an
 * empty optional, a record, or a thrown Failure. Tables of bodies pin that choice down to the
 * exact message text. Once Read() has returned a value, the time stamp and the record's members
 * are fetched from it, and those later steps can fail on their own. The walk tests index members
 * from 0 and check their order, kinds, conversions and the bytes of names and strings.
 */
#include "sensor/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"

namespace brumalog::sensor {
namespace {

// The data argument is pasted in as raw JSON, so a string value must bring its own quotes: "5"
// gives {"data":5,"error":null}.
std::string WithData(const std::string& data) { return "{\"data\":" + data + ",\"error\":null}"; }

// What Read() makes of a body: "not readable", "record of N members (kind K)",
// or the failure's kind and message.
std::string Outcome(const std::string& body) {
  try {
    std::optional<CurrentConditions> doc = CurrentConditions::Read(body);
    if (!doc) return "not readable";
    return "record of " + std::to_string(doc->member_count()) + " members (kind " +
           std::to_string(doc->record_kind()) + ")";
  } catch (const Failure& f) {
    // Only Failure becomes text here. An exception of another type leaves the function and fails
    // the test that called it.
    return std::string(f.kind()) + ": " + f.message();
  }
}

struct ReadCase {
  const char* what;
  std::string body;
  std::string outcome;
};

TEST(CurrentConditionsRead, WhereTheFailuresGo) {
  // A missing "conditions" throws, while one that is null, a number or a string is merely not
  // readable. The kinds seen here are 6 for an object, 1 for a number and 4 for null. Positions in
  // the messages differ in base: the brace after the trailing comma is at offset 30 and is
  // reported as Pos 31, while the first character of a body is pos 0.
  const ReadCase rows[] = {
      {"sensor-like", WithData(R"({"ts":1,"conditions":[{"data_structure_type":6,"temp":68}]})"),
       "record of 2 members (kind 6)"},
      {"conditions as an object",
       WithData(R"({"ts":1,"conditions":{"first":{"a":1,"b":2,"c":3},"second":{}}})"),
       "record of 3 members (kind 6)"},
      {"only the first record is taken", WithData(R"({"conditions":[{"a":1},{"a":1,"b":2}]})"),
       "record of 1 members (kind 6)"},
      {"record of another kind", WithData(R"({"conditions":[42]})"),
       "record of 0 members (kind 1)"},
      {"null record", WithData(R"({"conditions":[null]})"), "record of 0 members (kind 4)"},
      {"text after the document", WithData(R"({"conditions":[{}]})") + "<html>trailing",
       "record of 0 members (kind 6)"},
      // Parse failures.
      {"trailing comma", R"({"data":{"conditions":[{"a":1,}]}})",
       "JsonSyntaxFailure: Error at line 1, Pos 31: Unexpected token (}) encountered."},
      {"an HTML page", "<html><body>Not found</body></html>",
       "JsonCharacterFailure: Invalid character at line 1, pos 0: '<'"},
      {"duplicate member", R"({"data":{"ts":1,"ts":2}})",
       "JsonTreeFailure: Duplicate object member: \"ts\""},
      {"byte-order mark, widened", "\xEF\xBB\xBF{}",
       "JsonCharacterFailure: Invalid character at line 1, pos 0: '\xEF'"},
      // No "data" object.
      {"no data member", R"({"error":"busy"})", "not readable"},
      {"data a number", WithData("5"), "not readable"},
      {"data a list", WithData(R"([{"conditions":[{}]}])"), "not readable"},
      {"data null", WithData("null"), "not readable"},
      {"data in another case", R"({"Data":{"conditions":[{}]}})", "not readable"},
      // Settled the same way: nothing usable in the document.
      {"empty body", "", "not readable"},
      {"blank body", " \r\n\t", "not readable"},
      {"root a list", R"([{"data":{"conditions":[{}]}}])", "not readable"},
      {"root a number", "200", "not readable"},
      {"conditions a number", WithData(R"({"conditions":3})"), "not readable"},
      {"conditions a string", WithData(R"({"conditions":"none"})"), "not readable"},
      {"conditions null", WithData(R"({"conditions":null})"), "not readable"},
      {"record a list", WithData(R"({"conditions":[[1,2]]})"), "not readable"},
      // Failures of the record's steps.
      {"no conditions", WithData(R"({"ts":1})"),
       "JsonTreeFailure: Unknown object member: \"conditions\""},
      {"empty conditions list", WithData(R"({"conditions":[]})"),
       "IndexFailure: List index (0) out of bounds"},
      {"empty conditions object", WithData(R"({"conditions":{}})"),
       "IndexFailure: List index (0) out of bounds"},
  };
  for (const ReadCase& row : rows) EXPECT_EQ(Outcome(row.body), row.outcome) << row.what;
}

struct TimestampCase {
  std::string ts;  // JSON text of "ts", empty for none
  std::string outcome;
};

TEST(CurrentConditionsRead, Timestamp) {
  // Fractions are rounded to the nearest integer, ties to even, before the range check:
  // 1705320000.5 gives 1705320000 and -2147483647.5 gives -2147483648, which still fits, but
  // 2147483647.5 becomes 2147483648 and overflows. The low 32 bits of 5994967296 would be
  // 1700000000, a believable date, hence the demand for a failure.
  const TimestampCase rows[] = {
      {"1705320000", "1705320000"},
      {"1705320000.5", "1705320000"},
      {"\"1705320000\"", "1705320000"},
      // Outside the signed 32-bit range the low 32 bits would give another,
      // often plausible, date: such a stamp is an overflow, whatever its form.
      {"2147483647", "2147483647"},
      {"-2147483648", "-2147483648"},
      {"-2147483647.5", "-2147483648"},
      {"2147483648", "IntegerOverflow: Arithmetic overflow"},
      {"-2147483649", "IntegerOverflow: Arithmetic overflow"},
      {"2147483647.5", "IntegerOverflow: Arithmetic overflow"},
      {"-2147483648.6", "IntegerOverflow: Arithmetic overflow"},
      {"5994967296", "IntegerOverflow: Arithmetic overflow"},
      {"18446744073709551615", "IntegerOverflow: Arithmetic overflow"},
      {"true", "1"},
      {"", "JsonTreeFailure: Unknown object member: \"ts\""},
      {"null", "JsonTreeFailure: Cannot convert data from Null value"},
      {"[1]", "JsonTreeFailure: Cannot convert data from array value"},
      {"\"soon\"", "NumberTextFailure: \"soon\" is an invalid integer"},
      {"1e300", "IntegerOverflow: Arithmetic overflow"},
  };
  for (const TimestampCase& row : rows) {
    // The comma belongs to the optional part, so that leaving "ts" out still gives valid JSON. A
    // missing member and a null one fail with different messages.
    std::string ts = row.ts.empty() ? "" : "\"ts\":" + row.ts + ",";
    // The record holds a "ts" of its own: the time stamp is the data object's.
    std::optional<CurrentConditions> doc =
        CurrentConditions::Read(WithData("{" + ts + R"("conditions":[{"ts":7}]})"));
    // A bad or missing stamp does not stop Read(): the document is still returned, and the failure
    // comes only from Timestamp() below.
    ASSERT_TRUE(doc.has_value());
    std::string got;
    try {
      got = std::to_string(doc->Timestamp());
    } catch (const Failure& f) {
      got = std::string(f.kind()) + ": " + f.message();
    }
    EXPECT_EQ(got, row.outcome) << row.ts;
  }
}

TEST(CurrentConditionsWalk, MembersInDocumentOrderWithTheirKinds) {
  const std::string body = WithData(R"({"ts":1705320000,"conditions":[{
      "data_structure_type":6, "temp":68.9, "hum":52.25, "dew_point":null,
      "flag":true, "list":[1,2], "obj":{"x":1}, "name":"salon", "pm_1":7,
      "big":2147483648, "whole":68}]})");
  std::optional<CurrentConditions> doc = CurrentConditions::Read(body);
  ASSERT_TRUE(doc.has_value());
  // A nested list or object counts as one member, so the "x" inside "obj" is not among the 11. The
  // assertion stops the test before the fixed indexes below could miss their members.
  ASSERT_EQ(doc->member_count(), 11);
  std::vector<std::pair<std::string, int>> walk;
  for (int j = 0; j < doc->member_count(); ++j) {
    RecordMember m = doc->member(j);
    walk.emplace_back(m.key(), m.kind());
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"data_structure_type", kKindNumber},
      {"temp", kKindNumber},
      {"hum", kKindNumber},
      {"dew_point", kKindNull},
      {"flag", kKindBoolean},
      {"list", kKindList},
      {"obj", kKindObject},
      {"name", kKindString},
      {"pm_1", kKindNumber},
      {"big", kKindNumber},
      {"whole", kKindNumber},
  };
  EXPECT_EQ(walk, expected);

  // Compared without tolerance: the parsed number must be the very double that the compiler makes
  // of 68.9.
  EXPECT_EQ(doc->member(1).ReadFloat(), 68.9);
  EXPECT_EQ(doc->member(1).ReadInteger(), 69);
  EXPECT_EQ(doc->member(2).ReadInteger(), 52);
  EXPECT_EQ(doc->member(7).ReadString(), "salon");
  EXPECT_EQ(doc->member(8).ReadFloat(), 7.0);
  // Unlike Timestamp(), ReadInteger() does not fail above the 32-bit range: 2147483648 wraps round
  // to the lowest value. That value is written as a subtraction because 2147483648 does not fit an
  // int literal.
  EXPECT_EQ(doc->member(9).ReadInteger(), -2147483647 - 1);
  EXPECT_EQ(doc->member(10).ReadFloat(), 68.0);
  EXPECT_EQ(doc->RecordInteger("data_structure_type"), 6);
  EXPECT_EQ(doc->Timestamp(), 1705320000);

  // Valid indexes run from 0 to 10, so 11 is the first one past the end.
  try {
    doc->member(11);
    ADD_FAILURE() << "member past the end";
  } catch (const IndexFailure& f) {
    EXPECT_EQ(f.message(), "List index (11) out of bounds");
  }
}

TEST(CurrentConditionsWalk, CodePageOfNamesAndStrings) {
  struct Row {
    const char* what;
    std::string member;  // as it stands in the body (code-page bytes)
    std::string key;
    std::string text;
  };
  // The expected bytes agree with Windows-1252, where the euro sign is 0x80. The surrogate pair
  // counts as one character, so the three escapes of that row give two question marks. When adding
  // rows, note that a \x escape takes in every hexadecimal digit after it, so the next character
  // must not be one.
  const Row rows[] = {
      {"literal e acute", "\"t\xE9\":\"\xE9t\xE9\"", "t\xE9", "\xE9t\xE9"},
      {"escaped e acute", R"("t\u00e9":"\u00e9t\u00E9")", "t\xE9", "\xE9t\xE9"},
      {"euro literal and escaped", "\"\x80\":\"\\u20ac \x80\"", "\x80", "\x80 \x80"},
      {"undefined byte kept", "\"k\":\"\x81\x9D\"", "k", "\x81\x9D"},
      {"character outside the code page", R"("k":"\u4e2d\ud83d\ude00")", "k", "??"},
      {"unquoted name", "k:'x'", "k", "x"},
  };
  for (const Row& row : rows) {
    // The member is pasted with its own quoting, which lets the unquoted name and the
    // single-quoted string reach the parser as they are.
    std::optional<CurrentConditions> doc =
        CurrentConditions::Read(WithData("{\"conditions\":[{" + row.member + "}]}"));
    ASSERT_TRUE(doc.has_value()) << row.what;
    RecordMember m = doc->member(0);
    EXPECT_EQ(m.key(), row.key) << row.what;
    EXPECT_EQ(m.kind(), kKindString) << row.what;
    EXPECT_EQ(m.ReadString(), row.text) << row.what;
  }
}

TEST(CurrentConditionsWalk, LongNameKeptToItsFirst255Bytes) {
  // The name is 45 bytes over the limit; it is cut without a failure, and the record stays
  // readable.
  const std::string name(300, 'p');
  std::optional<CurrentConditions> doc =
      CurrentConditions::Read(WithData("{\"conditions\":[{\"" + name + "\":1}]}"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->member(0).key(), std::string(255, 'p'));
}

}  // namespace
}  // namespace brumalog::sensor
