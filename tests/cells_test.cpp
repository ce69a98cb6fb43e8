/*
 * Checks how one member of a sensor record becomes the text of a log cell. MemberCell picks a path
 * from the member's kind and, for numbers, from the field's catalogue letter; it reads the value
 * through the MemberValue interface and centres the text in seven bytes. A fake value stands
 * behind that interface and counts its reads, so the tests see which conversion was used as well
 * as the text. Failures raised while reading, shifting a time or centring must reach the caller.
 */
#include "log/cells.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>

#include "base/failure.h"
#include "support/expect_failure.h"

namespace brumalog::log {
namespace {

using testing::ExpectFailure;

// The spare bytes are split in two and the odd one goes to the left: "ab" leaves five, three
// before and two after. Text of seven bytes or more comes back unchanged, never cut, up to 255
// bytes.
TEST(Complchamp, CentresInSevenBytes) {
  const struct {
    std::string text, cell;
  } rows[] = {
      {"", "       "},
      {"a", "   a   "},
      {"ab", "   ab  "},
      {"abc", "  abc  "},
      {"abcd", "  abcd "},
      {"abcde", " abcde "},
      {"abcdef", " abcdef"},
      {"abcdefg", "abcdefg"},
      {"0123456789", "0123456789"},
      {"20.5", "  20.5 "},
      {"-17.8", " -17.8 "},
      {"100.0", " 100.0 "},
      {"-0.0", "  -0.0 "},
      {"1234.6", " 1234.6"},
      {"12345.6", "12345.6"},
      {"-1234.6", "-1234.6"},
      {"100", "  100  "},
      {"-5", "   -5  "},
      {"0", "   0   "},
      {std::string(255, 'x'), std::string(255, 'x')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(COMPLCHAMP(row.text), row.cell);
  }
}

// 255 bytes still pass in the table above, so 256 is the first length refused.
TEST(Complchamp, LongerThan255BytesIsARangeFailure) {
  for (std::size_t len : {256u, 1000u}) {
    ExpectFailure([&] { COMPLCHAMP(std::string(len, 'x')); }, "RangeFailure", "Range check error");
  }
}

// A member value that records which reads the cell performs.
struct FakeValue : MemberValue {
  double real = 0;
  int32_t integer = 0;
  std::string text;
  // When set, runs inside ReadInteger after the read is counted, and may throw to imitate a value
  // that cannot be converted.
  std::function<void()> integer_fails;
  // Mutable because the interface's read methods are const and the table rows are const too.
  mutable int float_reads = 0, integer_reads = 0, text_reads = 0;

  double ReadFloat() const override {
    ++float_reads;
    return real;
  }
  int32_t ReadInteger() const override {
    ++integer_reads;
    if (integer_fails) integer_fails();
    return integer;
  }
  std::string ReadText() const override {
    ++text_reads;
    return text;
  }
};

// This builder and the two after it fill a single reading and leave the others at zero or empty,
// so a cell that used the wrong read would show the wrong text as well as the wrong count.
FakeValue Real(double v) {
  FakeValue f;
  f.real = v;
  return f;
}
FakeValue Integer(int32_t v) {
  FakeValue f;
  f.integer = v;
  return f;
}
FakeValue Text(std::string v) {
  FakeValue f;
  f.text = std::move(v);
  return f;
}

// The one read a row expects, or none.
enum Read { kNone, kFloat, kInteger, kText };

struct CellRow {
  const char* key;
  int typ;
  FakeValue value;
  // No value means the member gets no cell at all, which differs from a cell of seven blanks such
  // as the empty string gives.
  std::optional<std::string> cell;
  Read read;
};

TEST(MemberCell, OneRowPerMember) {
  // Temperatures come in Fahrenheit: 68.9 gives (68.9 - 32) * 5 / 9 = 20.5, and 31.95 gives about
  // -0.03, which keeps its sign as -0.0. A half in the second decimal rounds up, 45.25 to 45.3.
  // Report times become day, month and year in a zone one hour ahead of UTC in winter: 1704065400
  // is 23:30 UTC on 31 December 2023, yet its cell reads 010124.
  const CellRow rows[] = {
      {"temp", sensor::kKindNumber, Real(68.9), "  20.5 ", kFloat},
      {"dew_point", sensor::kKindNumber, Real(0), " -17.8 ", kFloat},
      {"heat_index", sensor::kKindNumber, Real(31.95), "  -0.0 ", kFloat},
      {"wet_bulb", sensor::kKindNumber, Real(212), " 100.0 ", kFloat},
      {"hum", sensor::kKindNumber, Real(45.25), "  45.3 ", kFloat},
      {"pm_2p5", sensor::kKindNumber, Real(1234.56), " 1234.6", kFloat},
      {"pm_10", sensor::kKindNumber, Real(12345.6), "12345.6", kFloat},
      {"pm_1", sensor::kKindNumber, Real(-0.04), "  -0.0 ", kFloat},
      {"pm_1_last", sensor::kKindNumber, Real(1.5e17), " 1.5E17", kFloat},
      {"pct_pm_data_last_1_hour", sensor::kKindNumber, Integer(100), "  100  ", kInteger},
      {"pct_pm_data_last_3_hours", sensor::kKindNumber, Integer(88), "   88  ", kInteger},  // 87.5
      {"pct_pm_data_nowcast", sensor::kKindNumber, Integer(86), "   86  ", kInteger},       // 86.5
      {"pct_pm_data_last_24_hours", sensor::kKindNumber, Integer(0), "   0   ", kInteger},
      {"pct_pm_data_nowcast", sensor::kKindNumber, Integer(-5), "   -5  ", kInteger},
      {"pct_pm_data_nowcast", sensor::kKindNumber, Integer(INT32_MIN), "-2147483648", kInteger},
      {"pct_pm_data_nowcast", sensor::kKindNumber, Integer(INT32_MAX), "2147483647", kInteger},
      // The local date of the report time stamp.
      {"last_report_time", sensor::kKindNumber, Integer(1705320000), " 150124", kInteger},
      {"last_report_time", sensor::kKindNumber, Integer(1711843199), " 310324", kInteger},
      {"last_report_time", sensor::kKindNumber, Integer(1729987199), " 271024", kInteger},
      {"last_report_time", sensor::kKindNumber, Integer(1704065400), " 010124", kInteger},
      {"last_report_time", sensor::kKindNumber, Integer(0), " 010170", kInteger},
      {"last_report_time", sensor::kKindNumber, Integer(-3601), " 311269", kInteger},
      // Numbers outside the catalogue: no cell, nothing read.
      {"data_structure_type", sensor::kKindNumber, Real(1), std::nullopt, kNone},
      {"Temp", sensor::kKindNumber, Real(1), std::nullopt, kNone},
      {"temp ", sensor::kKindNumber, Real(1), std::nullopt, kNone},
      // Strings and nulls give a cell whatever their name.
      {"name", sensor::kKindString, Text("ok"), "   ok  ", kText},
      {"temp", sensor::kKindString, Text(""), "       ", kText},
      {"name", sensor::kKindString, Text("0123456789"), "0123456789", kText},
      {"name", sensor::kKindString, Text("a;b\r\n"), " a;b\r\n ", kText},
      {"anything", sensor::kKindNull, FakeValue{}, " ---- ", kNone},
      {"temp", sensor::kKindNull, FakeValue{}, " ---- ", kNone},
      // Booleans, lists, objects and unknown kinds: no cell.
      {"temp", sensor::kKindBoolean, Real(1), std::nullopt, kNone},
      {"temp", sensor::kKindList, Real(1), std::nullopt, kNone},
      {"temp", sensor::kKindObject, Real(1), std::nullopt, kNone},
      {"temp", 0, Real(1), std::nullopt, kNone},
      {"temp", 7, Real(1), std::nullopt, kNone},
  };
  for (const CellRow& row : rows) {
    // Keys recur in the table, so the kind is added to the trace to tell more rows apart.
    SCOPED_TRACE(std::string(row.key) + " / " + std::to_string(row.typ));
    const std::optional<std::string> cell = MemberCell(row.key, row.typ, row.value);
    EXPECT_EQ(cell, row.cell);
    // The value must be read once by the expected method and not at all by the other two. The
    // counts can be checked here because MemberCell works on the row's own object through a
    // reference.
    EXPECT_EQ(row.value.float_reads, row.read == kFloat ? 1 : 0);
    EXPECT_EQ(row.value.integer_reads, row.read == kInteger ? 1 : 0);
    EXPECT_EQ(row.value.text_reads, row.read == kText ? 1 : 0);
  }
}

// Letters are case-sensitive: 'f' is as unknown as 'X', although 'F' is in use.
TEST(NumberCell, UnknownKindLetterGivesNoCellAndReadsNothing) {
  for (char letter : {'X', 'f', '\0'}) {
    const FakeValue value = Real(1);
    EXPECT_EQ(NumberCell(letter, value), std::nullopt);
    EXPECT_EQ(value.float_reads + value.integer_reads + value.text_reads, 0);
  }
}

TEST(MemberCell, FailuresEndTheRun) {
  FakeValue too_large = Integer(0);
  // Thrown from within the read, to show that MemberCell lets the failure through and does not
  // turn it into an empty cell.
  too_large.integer_fails = [] { throw InvalidFloatOperation(); };
  ExpectFailure([&] { MemberCell("pct_pm_data_nowcast", sensor::kKindNumber, too_large); },
                "InvalidFloatOperation", "Invalid floating point operation");

  // The zone's shift of 3600 seconds is added in 32 bits. 2147480048 + 3600 is 2147483648, one
  // more than an int32_t holds, whereas 2147480047 lands exactly on the maximum and still gives a
  // date.
  for (int32_t ts : {2147480048, INT32_MAX}) {
    ExpectFailure([&] { MemberCell("last_report_time", sensor::kKindNumber, Integer(ts)); },
                  "IntegerOverflow", "Arithmetic overflow");
  }
  EXPECT_EQ(MemberCell("last_report_time", sensor::kKindNumber, Integer(2147480047)), " 190138");

  // The 255-byte limit of the centring step also holds for text that comes from the sensor: one
  // byte more is a failure, not a shortened cell.
  ExpectFailure([&] { MemberCell("name", sensor::kKindString, Text(std::string(256, 'x'))); },
                "RangeFailure", "Range check error");
  EXPECT_EQ(MemberCell("name", sensor::kKindString, Text(std::string(255, 'x'))),
            std::string(255, 'x'));
}

}  // namespace
}  // namespace brumalog::log
