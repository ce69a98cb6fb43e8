/*
 * Checks the conversion between single-byte code-page text and UTF-8 in both directions. Widening
 * has a character for each of the 256 byte values, so narrowing its result gives the same bytes
 * back. Narrowing also takes malformed UTF-8 and characters outside the page, and writes question
 * marks for them.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace brumalog::platform {
namespace {

TEST(CodePage, EveryByteRoundTrips) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string wide = WidenToUtf8(all);
  EXPECT_EQ(NarrowFromUtf8(wide), all);
  // Each byte alone as well, so that no byte borrows from its neighbours.
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(NarrowFromUtf8(WidenToUtf8(one)), one) << "byte " << b;
  }
}

struct Mapping {
  unsigned char byte;
  char32_t code;
  const char* utf8;
};

TEST(CodePage, ByteToCharacterTable) {
  const Mapping rows[] = {
      {0x41, U'A', "A"},
      {0x80, 0x20AC, "\xE2\x82\xAC"},  // euro sign
      {0x81, 0x0081, "\xC2\x81"},      // undefined: stands for itself
      {0x8A, 0x0160, "\xC5\xA0"},      // S caron
      {0x8D, 0x008D, "\xC2\x8D"},
      {0x8F, 0x008F, "\xC2\x8F"},
      {0x90, 0x0090, "\xC2\x90"},
      {0x92, 0x2019, "\xE2\x80\x99"},  // right single quotation mark
      {0x99, 0x2122, "\xE2\x84\xA2"},  // trade mark
      {0x9D, 0x009D, "\xC2\x9D"},
      {0x9F, 0x0178, "\xC5\xB8"},  // Y diaeresis
      {0xA0, 0x00A0, "\xC2\xA0"},
      {0xE9, 0x00E9, "\xC3\xA9"},  // e acute
      {0xFF, 0x00FF, "\xC3\xBF"},
  };
  for (const Mapping& row : rows) {
    EXPECT_EQ(CodePageToUnicode(row.byte), row.code) << int(row.byte);
    EXPECT_EQ(WidenToUtf8(std::string(1, static_cast<char>(row.byte))), row.utf8) << int(row.byte);
    EXPECT_EQ(NarrowFromUtf8(row.utf8), std::string(1, static_cast<char>(row.byte)))
        << int(row.byte);
  }
}

struct NarrowCase {
  const char* name;
  std::string utf8;
  std::string narrowed;
};

// A malformed sequence costs one question mark per bad byte, and decoding resumes at the next
// byte: E2 82 at the end gives two, while C3 before z gives one and keeps the z. A well-formed
// character outside the page gives a single mark, whatever its length.
TEST(CodePage, NarrowingTable) {
  const NarrowCase rows[] = {
      {"ascii", "data_ts", "data_ts"},
      {"text with accents", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},
      {"C1 control held by another character", "\xC2\x80", "?"},
      {"character outside the page", "\xE2\x82\xAA", "?"},  // new sheqel sign
      {"four-byte character", "a\xF0\x9F\x98\x80z", "a?z"},
      {"lone continuation byte", "a\x80z", "a?z"},
      {"truncated sequence at the end", "a\xE2\x82", "a??"},
      {"truncated sequence in the middle", "\xC3z", "?z"},
      {"overlong encoding", "\xC0\xAF", "??"},
      {"overlong three-byte encoding", "\xE0\x80\xAF", "???"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"invalid lead byte", "\xFF", "?"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const NarrowCase& row : rows) EXPECT_EQ(NarrowFromUtf8(row.utf8), row.narrowed) << row.name;
}

// The calls share one string, so AppendUtf8 must add to what is already there. U+20AC, for
// example, splits into the bits 0010, 000010 and 101100, which become E2 82 AC.
TEST(CodePage, AppendUtf8EncodesEachLength) {
  std::string out;
  AppendUtf8(U'$', out);
  AppendUtf8(0xE9, out);
  AppendUtf8(0x20AC, out);
  AppendUtf8(0x1F600, out);
  EXPECT_EQ(out, "$\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace brumalog::platform
