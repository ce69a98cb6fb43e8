/*
 * Tests the JSON reader from text to typed values: Tree::Parse builds a tree or throws, and Value
 * gives access to members, items and conversions. Accepted texts are turned into a compact string
 * and compared with a table, and rejected ones are compared by failure kind and exact message,
 * position included. Further tests cover lookups, numeric conversion with its rounding and
 * wrapping, very deep nesting and parsing speed.
 */
#include "sensor/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/failure.h"

namespace brumalog::sensor::json {
namespace {

// A compact rendering of a (small) tree: numbers carry how they are held.
std::string Describe(Value v) {
  // Large enough for the longest 64-bit form, a sign and 19 digits followed by a slash and a
  // signed 32-bit number.
  char buf[64];
  switch (v.kind()) {
    case Kind::kNumber:
      switch (v.hold()) {
        case NumberHold::kInt32:
          return "i32:" + std::to_string(v.ReadInteger());
        case NumberHold::kInt64:
          // Shows the value both as a double and as a 32-bit integer. For 2^63-1 this gives
          // 9223372036854775808/-1: the double rounds up to 2^63, while the low 32 bits are all
          // ones.
          std::snprintf(buf, sizeof buf, "i64:%.0f/%d", v.ReadFloat(), v.ReadInteger());
          return buf;
        case NumberHold::kUInt64:
          std::snprintf(buf, sizeof buf, "u64:%.0f/%d", v.ReadFloat(), v.ReadInteger());
          return buf;
        case NumberHold::kDouble:
          // Seventeen significant digits tell any two doubles apart, which is why 68.9 is expected
          // as 68.900000000000006.
          std::snprintf(buf, sizeof buf, "d:%.17g", v.ReadFloat());
          return buf;
      }
      // Reached only if the hold is none of the four cases above.
      return "?";
    case Kind::kString:
      // Quotes inside the string are not escaped, so the text say "hi" appears in the expected
      // column with its inner quotes bare.
      return "\"" + std::string(v.ReadString()) + "\"";
    case Kind::kBoolean:
      return v.boolean() ? "true" : "false";
    case Kind::kNull:
      return "null";
    case Kind::kList: {
      std::string out = "[";
      // Recurses once per level, so this helper suits only shallow trees; the million-level test
      // walks its tree with a loop instead.
      for (int i = 0; i < v.count(); ++i) out += (i ? "," : "") + Describe(*v.item(i));
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "{";
      // Members are written in index order with bare names, so the expected strings also pin down
      // the order in which the tree keeps them.
      for (int i = 0; i < v.count(); ++i)
        out += (i ? "," : "") + std::string(v.name(i)) + ":" + Describe(*v.item(i));
      return out + "}";
    }
    case Kind::kUnknown:
      break;
  }
  return "unknown";
}

std::string DescribeText(const std::string& text) {
  Tree tree = Tree::Parse(text);
  // A text without any value parses without a failure and has no root. It gets a marker of its own
  // here, because the JSON word null is a real value and renders as "null".
  return tree.root() ? Describe(*tree.root()) : "<no value>";
}

struct TreeCase {
  const char* what;
  std::string text;
  std::string tree;
};

// Shows how lenient the reader is: single quotes, bare member names, leading zeros, numbers that
// start with a dot and words in any case are all taken, and nothing after the end of the root
// value is looked at.
TEST(JsonParse, AcceptedTexts) {
  // A surrogate pair is joined: D83D and DE00 give 10000 + F400 + 200 = 1F600 in hex, four bytes
  // of UTF-8, while a lone half becomes U+FFFD, the bytes EF BF BD. Whole numbers take the first
  // hold that fits, from 32-bit through signed and unsigned 64-bit to double. The 32-bit hold ends
  // at -2147483647, so -2^31 is already held in 64 bits. A fraction or an exponent makes a double
  // even for a whole value such as 1e2.
  const TreeCase rows[] = {
      {"plain object", R"({"a":1,"b":"x","c":true,"d":null})", R"({a:i32:1,b:"x",c:true,d:null})"},
      {"member order kept", R"({"z":1,"a":2,"m":3})", "{z:i32:1,a:i32:2,m:i32:3}"},
      {"nesting", R"({"a":[1,{"b":[]}],"c":{}})", "{a:[i32:1,{b:[]}],c:{}}"},
      {"blanks everywhere", " \t\r\n{ \"a\" :\r\n [ 1 , 2 ] }", "{a:[i32:1,i32:2]}"},
      {"single-quoted strings", R"({'a':'say "hi"'})", R"({a:"say "hi""})"},
      {"escaped quote in both kinds", R"(["it\'s",'it\'s'])", R"(["it's","it's"])"},
      {"control characters in strings", "[\"a\tb\x01\x1f\"]", "[\"a\tb\x01\x1f\"]"},
      {"unquoted member names", "{abc_1:1,_x:2,Z9:3}", "{abc_1:i32:1,_x:i32:2,Z9:i32:3}"},
      {"leading zeros", "[007,-007,00]", "[i32:7,i32:-7,i32:0]"},
      {"number starting with a dot", "[.5,-.25]", "[d:0.5,d:-0.25]"},
      {"exponent right after the dot", "[1.e2,1.E-1]", "[d:100,d:0.10000000000000001]"},
      {"words in any case", "[TRUE,False,nULL,true]", "[true,false,null,true]"},
      {"escapes", R"(["\"\\\/\b\f\n\r\t\u0041"])", "[\"\"\\/\b\f\n\r\tA\"]"},
      {"\\u escape of e acute", R"(["caf\u00e9"])", "[\"caf\xC3\xA9\"]"},
      {"surrogate pair", R"(["\ud83d\ude00"])", "[\"\xF0\x9F\x98\x80\"]"},
      {"lone high surrogate", R"(["\ud800x"])", "[\"\xEF\xBF\xBDx\"]"},
      {"high surrogate before a non-surrogate", R"(["\uD800\u0041"])",
       "[\"\xEF\xBF\xBD"
       "A\"]"},
      {"lone low surrogate", R"(["\udc00"])", "[\"\xEF\xBF\xBD\"]"},
      {"literal UTF-8 kept", "{\"\xC3\xA9t\xC3\xA9\":\"\xE2\x82\xAC\"}",
       "{\xC3\xA9t\xC3\xA9:\"\xE2\x82\xAC\"}"},
      {"text after the root not read", R"({"a":1} }}} /* x */ ,[)", "{a:i32:1}"},
      {"text after a root list not read", "[1]x", "[i32:1]"},
      {"case of names kept", R"({"a":1,"A":2})", "{a:i32:1,A:i32:2}"},
      {"root number", "42", "i32:42"},
      {"root string", "'x'", "\"x\""},
      {"empty text", "", "<no value>"},
      {"blank text", " \t\r\n\r\n ", "<no value>"},
      // Number holding by range.
      {"0", "[0]", "[i32:0]"},
      {"-0", "[-0]", "[i32:0]"},
      {"2^31-1", "[2147483647]", "[i32:2147483647]"},
      {"2^31", "[2147483648]", "[i64:2147483648/-2147483648]"},
      {"2^63-1", "[9223372036854775807]", "[i64:9223372036854775808/-1]"},
      {"2^63", "[9223372036854775808]", "[u64:9223372036854775808/0]"},
      {"2^64-1", "[18446744073709551615]", "[u64:18446744073709551616/-1]"},
      {"2^64", "[18446744073709551616]", "[d:1.8446744073709552e+19]"},
      {"-(2^31-1)", "[-2147483647]", "[i32:-2147483647]"},
      {"-2^31", "[-2147483648]", "[i64:-2147483648/-2147483648]"},
      {"-2^63", "[-9223372036854775808]", "[i64:-9223372036854775808/0]"},
      {"below -2^63", "[-9223372036854775809]", "[d:-9.2233720368547758e+18]"},
      {"fraction", "[68.9,-0.0]", "[d:68.900000000000006,d:-0]"},
      {"exponent makes a double", "[1e2,1E+2]", "[d:100,d:100]"},
      {"underflow reads as zero", "[1e-400]", "[d:0]"},
  };
  // The try is inside the loop, so a text that is wrongly refused is reported with its row name
  // and the remaining rows still run.
  for (const TreeCase& row : rows) {
    try {
      EXPECT_EQ(DescribeText(row.text), row.tree) << row.what;
    } catch (const Failure& f) {
      ADD_FAILURE() << row.what << ": " << f.kind() << ": " << f.message();
    }
  }
}

// The kind is compared as text with what kind() returns, so a row checks which failure was raised
// as well as its wording.
struct FailureCase {
  std::string text;
  std::string kind;
  std::string message;
};

TEST(JsonParse, RejectedTexts) {
  // Syntax failures concern a token in the wrong place, character failures a byte or an unclosed
  // string that cannot form a token, and tree failures a member name used twice.
  const std::string syntax = "JsonSyntaxFailure", character = "JsonCharacterFailure",
                    tree = "JsonTreeFailure";
  // The two position styles differ. Syntax messages give the number of bytes on the line up to the
  // end of the token: in {"a":abc} the word fills bytes 6 to 8, so Pos is 8, and at the end of the
  // text Pos is 0. Character messages count from zero: the slash in [1/2] is at pos 2. Both count
  // bytes, not characters, so an accented letter in UTF-8 counts as two.
  const FailureCase rows[] = {
      // A value is needed.
      {R"({"a":)", syntax, "Error at line 1, Pos 0: Unexpected EOF encountered."},
      {"[", syntax, "Error at line 1, Pos 0: Unexpected EOF encountered."},
      {"[1,", syntax, "Error at line 1, Pos 0: Unexpected EOF encountered."},
      {"[\n\n", syntax, "Error at line 2, Pos 0: Unexpected EOF encountered."},
      {R"({"a":})", syntax, "Error at line 1, Pos 6: Unexpected token (}) encountered."},
      {R"({"a":,})", syntax, "Error at line 1, Pos 6: Unexpected token (,) encountered."},
      {R"({"a":abc})", syntax, "Error at line 1, Pos 8: Unexpected token (abc) encountered."},
      {R"({"a"::1})", syntax, "Error at line 1, Pos 6: Unexpected token (:) encountered."},
      {"[,1]", syntax, "Error at line 1, Pos 2: Unexpected token (,) encountered."},
      {"}", syntax, "Error at line 1, Pos 1: Unexpected token (}) encountered."},
      // A comma before a closing bracket.
      {R"({"a":1,})", syntax, "Error at line 1, Pos 8: Unexpected token (}) encountered."},
      {R"({"a":1,])", syntax, "Error at line 1, Pos 8: Unexpected token (]) encountered."},
      {"[1,]", syntax, "Error at line 1, Pos 4: Unexpected token (]) encountered."},
      {"[1,}", syntax, "Error at line 1, Pos 4: Unexpected token (}) encountered."},
      // Member names and colons.
      {R"({"a" 1})", syntax, "Error at line 1, Pos 6: Expected colon (:), got token \"1\"."},
      {R"({"a" "b"})", syntax, "Error at line 1, Pos 8: Expected colon (:), got token \"b\"."},
      {R"({"a")", syntax, "Error at line 1, Pos 0: Expected colon (:), got token \"EOF\"."},
      {"{a,", syntax, "Error at line 1, Pos 3: Expected colon (:), got token \",\"."},
      {"{1:2}", syntax, "Error at line 1, Pos 2: Expected element name, got token \"1\""},
      {"{", syntax, "Error at line 1, Pos 0: Expected element name, got token \"EOF\""},
      {"{true:1}", syntax, "Error at line 1, Pos 5: Expected element name, got token \"True\""},
      {"{]", syntax, "Error at line 1, Pos 2: Expected element name, got token \"]\""},
      {R"({"a":1,[)", syntax, "Error at line 1, Pos 8: Expected element name, got token \"[\""},
      {R"({"a":1,)", syntax, "Error at line 1, Pos 0: Expected element name, got token \"EOF\""},
      // After a member or an item.
      {R"({"a":1 "b":2})", syntax,
       "Error at line 1, Pos 10: Expected comma (,) or square bracket (]), got token \"b\"."},
      {"[1 2]", syntax,
       "Error at line 1, Pos 4: Expected comma (,) or square bracket (]), got token \"2\"."},
      {"[1}", syntax,
       "Error at line 1, Pos 3: Expected comma (,) or square bracket (]), got token \"}\"."},
      {R"({"a":1])", syntax,
       "Error at line 1, Pos 7: Expected comma (,) or square bracket (]), got token \"]\"."},
      {"[null false]", syntax,
       "Error at line 1, Pos 11: Expected comma (,) or square bracket (]), got token \"False\"."},
      {R"({"a":1)", syntax,
       "Error at line 1, Pos 0: Expected comma (,) or square bracket (]), got token \"EOF\"."},
      {R"(["a":1])", syntax,
       "Error at line 1, Pos 5: Expected comma (,) or square bracket (]), got token \":\"."},
      {"[[1]{", syntax,
       "Error at line 1, Pos 5: Expected comma (,) or square bracket (]), got token \"{\"."},
      // Lines end at LF, CR and CR LF; Pos is within the line.
      {"[1,\n  2 3]", syntax,
       "Error at line 2, Pos 5: Expected comma (,) or square bracket (]), got token \"3\"."},
      {"[1,\r\r 2 3]", syntax,
       "Error at line 3, Pos 4: Expected comma (,) or square bracket (]), got token \"3\"."},
      {"[1,\r\n 2 3]", syntax,
       "Error at line 2, Pos 4: Expected comma (,) or square bracket (]), got token \"3\"."},
      {"[\"\xC3\xA9\" 3]", syntax,
       "Error at line 1, Pos 7: Expected comma (,) or square bracket (]), got token \"3\"."},
      // Numbers that read as nothing.
      {"[1e999]", syntax, "Error at line 1, Pos 6: Number is not an integer or real number: 1e999"},
      {"[-1e999]", syntax,
       "Error at line 1, Pos 7: Number is not an integer or real number: -1e999"},
      {"[-]", syntax, "Error at line 1, Pos 2: Number is not an integer or real number: -"},
      // Characters.
      {"{\"a\":1 // note\n}", character, "Invalid character at line 1, pos 7: '/'"},
      {"/* x */ {}", character, "Invalid character at line 1, pos 0: '/'"},
      {"[1/2]", character, "Invalid character at line 1, pos 2: '/'"},
      {"{\n  \"a\": #\n}", character, "Invalid character at line 2, pos 7: '#'"},
      {"[+1]", character, "Invalid character at line 1, pos 1: '+'"},
      {"[1.]", character, "Invalid character at line 1, pos 2: '.'"},
      {"[1.x]", character, "Invalid character at line 1, pos 2: '.'"},
      {"[.]", character, "Invalid character at line 1, pos 1: '.'"},
      {"[1e]", character, "Invalid character at line 1, pos 2: 'e'"},
      {"[1E+]", character, "Invalid character at line 1, pos 2: 'E'"},
      {"[12abc]", character, "Invalid character at line 1, pos 3: 'a'"},
      {"[0x1F]", character, "Invalid character at line 1, pos 2: 'x'"},
      {"[-a]", character, "Invalid character at line 1, pos 2: 'a'"},
      {"[1_]", character, "Invalid character at line 1, pos 2: '_'"},
      {R"(["a\qb"])", character, "Invalid character at line 1, pos 4: 'q'"},
      {R"(["\x41"])", character, "Invalid character at line 1, pos 3: 'x'"},
      {R"(["\u12G4"])", character, "Invalid character at line 1, pos 6: 'G'"},
      // The messages are code-page text: the character is narrowed ('?' when
      // the code page cannot hold it), as are the tokens and names quoted.
      {"[\"\\\xC3\xA9\"]", character, "Invalid character at line 1, pos 3: '\xE9'"},
      {"\xEF\xBB\xBF{}", character, "Invalid character at line 1, pos 0: '?'"},
      {"[\xC3\xA9]", character, "Invalid character at line 1, pos 1: '\xE9'"},
      {"[\xE2\x82\xAC]", character, "Invalid character at line 1, pos 1: '\x80'"},
      {"[1 \"\xC3\xA9t\xC3\xA9\"]", syntax,
       "Error at line 1, Pos 10: Expected comma (,) or square bracket (]), got token "
       "\"\xE9t\xE9\"."},
      {"{\"\xC3\xA9\":1,\"\xC3\xA9\":2}", tree, "Duplicate object member: \"\xE9\""},
      {"[\x01]", character, "Invalid character at line 1, pos 1: '\x01'"},
      {"[1,\f2]", character, "Invalid character at line 1, pos 3: '\f'"},
      // Strings not closed on their line.
      {R"(["abc)", character, "string exceeds end of line 1"},
      {"{\n\"a\":\"x\ny\"}", character, "string exceeds end of line 2"},
      {"['abc\"]", character, "string exceeds end of line 1"},
      {"[\"a\rb\"]", character, "string exceeds end of line 1"},
      {"[\"a\\", character, "string exceeds end of line 1"},
      {"[\"\\u12\n\"]", character, "string exceeds end of line 1"},
      // Duplicate names.
      {R"({"a":1,"a":2})", tree, "Duplicate object member: \"a\""},
      {R"({a:1,'a':2})", tree, "Duplicate object member: \"a\""},
      {R"({"x":{"b":1,"c":2,"b":3}})", tree, "Duplicate object member: \"b\""},
      {"{\"" + std::string(300, 'n') + "1\":1,\"" + std::string(300, 'n') + "2\":2}", tree,
       "Duplicate object member: \"" + std::string(255, 'n') + "\""},
  };
  for (const FailureCase& row : rows) {
    try {
      Tree t = Tree::Parse(row.text);
      // Reached only when the text was accepted, which is the error here.
      ADD_FAILURE() << "parsed: " << row.text;
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), row.kind) << row.text;
      // Whole messages are compared, so a change in punctuation fails too; the element name
      // message, for one, has no full stop at its end.
      EXPECT_EQ(f.message(), row.message) << row.text;
    }
  }
}

TEST(JsonParse, DuplicateFoundInAWideObject) {
  // Past the size at which names are indexed rather than compared in turn.
  std::string text = "{";
  // Leaves the text open with a trailing comma, so that one more member and the closing brace can
  // be added in two ways: with a new name or with a repeated one.
  for (int i = 0; i < 1000; ++i)
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string unique = text + "\"last\":0}";
  Tree t = Tree::Parse(unique);
  // The 1000 numbered members plus "last".
  EXPECT_EQ(t.root()->count(), 1001);
  EXPECT_EQ(t.root()->IntegerOf("m999"), 999);
  try {
    // The repeated name was the eighteenth member, so the check has to reach far back from the end
    // and not just look at close neighbours.
    Tree::Parse(text + "\"m17\":0}");
    ADD_FAILURE() << "duplicate accepted";
  } catch (const JsonTreeFailure& f) {
    EXPECT_EQ(f.message(), "Duplicate object member: \"m17\"");
  }
}

TEST(JsonTree, Operations) {
  // Longer than the 255 bytes that count in a name, so the tests below can see both the cut on
  // storing and the cut on lookup.
  const std::string long_name(300, 'k');
  Tree tree = Tree::Parse(R"({"n":5,"l":[1,2,3],"o":{"x":1},")" + long_name + R"(":7})");
  Value root = *tree.root();
  EXPECT_EQ(root.kind(), Kind::kObject);
  EXPECT_EQ(root.count(), 4);
  EXPECT_EQ(root.name(0), "n");
  // The stored name is cut to 255 bytes, although the text held 300.
  EXPECT_EQ(root.name(3), std::string(255, 'k'));
  // A member that is absent, or whose name differs only in case, gives an empty optional from
  // find; element throws for the same situation.
  EXPECT_EQ(root.find("n")->ReadInteger(), 5);
  EXPECT_FALSE(root.find("N").has_value());
  EXPECT_FALSE(root.find("missing").has_value());
  // Lookups compare the first 255 bytes only.
  EXPECT_EQ(root.find(std::string(255, 'k') + "zzz")->ReadInteger(), 7);

  // Used where the member has to exist: it returns the value itself, not an optional.
  Value list = root.element("l");
  EXPECT_EQ(list.kind(), Kind::kList);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.item(2)->ReadInteger(), 3);
  // Items of a list have no names, so an empty one is returned and nothing is thrown.
  EXPECT_EQ(list.name(1), "");
  EXPECT_EQ(root.item(2)->kind(), Kind::kObject);  // an object's item is a member's value
  Value number = *root.item(0);
  // A plain number acts as a container of nothing: its item and find give empty optionals, whereas
  // an index outside a list or an object throws.
  EXPECT_EQ(number.count(), 0);
  EXPECT_FALSE(number.item(0).has_value());
  EXPECT_FALSE(number.find("n").has_value());

  // Holds the call as a function so that it runs inside the try below and not while the table is
  // being built.
  struct Throwing {
    std::function<void()> call;
    std::string kind, message;
  };
  // The lambdas refer to root, list and number by reference, which is fine because the table is
  // used only within this test. An empty list or object has no valid index, so even item(0)
  // throws.
  const Throwing rows[] = {
      {[&] { root.element("ts"); }, "JsonTreeFailure", "Unknown object member: \"ts\""},
      {[&] { number.element("x"); }, "JsonTreeFailure", "Unknown object member: \"x\""},
      {[&] { list.item(3); }, "IndexFailure", "List index (3) out of bounds"},
      {[&] { list.item(-1); }, "IndexFailure", "List index (-1) out of bounds"},
      {[&] { root.item(4); }, "IndexFailure", "List index (4) out of bounds"},
      {[&] { root.name(4); }, "IndexFailure", "List index (4) out of bounds"},
      {[&] { Tree::Parse("[]").root()->item(0); }, "IndexFailure", "List index (0) out of bounds"},
      {[&] { Tree::Parse("{}").root()->item(0); }, "IndexFailure", "List index (0) out of bounds"},
  };
  for (const Throwing& row : rows) {
    try {
      row.call();
      ADD_FAILURE() << "no failure for " << row.message;
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), row.kind);
      EXPECT_EQ(f.message(), row.message);
    }
  }
}

// When kind is not empty the read must throw, and expected is then a filler that is never
// compared.
struct IntegerCase {
  std::string value;  // JSON text of the member value
  int32_t expected;
  std::string kind;  // failure kind, empty when the read succeeds
  std::string message;
};

// Pins down how numbers, strings and booleans become a 32-bit integer: fractions are rounded,
// numbers too large for 32 bits are cut to their low 32 bits, and strings are read strictly.
TEST(JsonRead, IntegerRead) {
  // Halves go to the even neighbour: 6.5 gives 6 and 7.5 gives 8. Rounding comes before the cut:
  // 4294967303.7 rounds to 2^32 + 8 and gives 8, and 4503599627370494.5 rounds to 2^52 - 2 and
  // gives -2. A double must fit in a signed 64-bit integer, so 9223372036854775808.0 fails, while
  // the same digits without a fraction are held unsigned and give 0. Strings do not wrap:
  // "2147483648" is refused. The minimum is written as -2147483647 - 1 because 2147483648 does not
  // fit in an int.
  const IntegerCase rows[] = {
      {"6", 6, "", ""},
      {"6.4", 6, "", ""},
      {"6.5", 6, "", ""},
      {"7.5", 8, "", ""},
      {"2.5000001", 3, "", ""},
      {"-6.5", -6, "", ""},
      {"-0.5", 0, "", ""},
      {"-6.6", -7, "", ""},
      {"-7.5", -8, "", ""},
      {"4503599627370494.5", -2, "", ""},
      {"4503599627370495.5", 0, "", ""},
      {"4503599627370497.0", 1, "", ""},
      {"-4503599627370497.0", -1, "", ""},
      {"-2147483648", -2147483647 - 1, "", ""},
      {"2147483648", -2147483647 - 1, "", ""},
      {"4294967297", 1, "", ""},
      {"-2147483649", 2147483647, "", ""},
      {"9223372036854775808", 0, "", ""},
      {"18446744073709551615", -1, "", ""},
      {"4294967296.5", 0, "", ""},
      {"4294967303.7", 8, "", ""},
      {"-9223372036854775808.0", 0, "", ""},
      {"\"6\"", 6, "", ""},
      {"\"+6\"", 6, "", ""},
      {"\"-12\"", -12, "", ""},
      {"\"-2147483648\"", -2147483647 - 1, "", ""},
      {"true", 1, "", ""},
      {"false", 0, "", ""},
      {"9223372036854775808.0", 0, "InvalidFloatOperation", "Invalid floating point operation"},
      {"1e19", 0, "InvalidFloatOperation", "Invalid floating point operation"},
      {"-1e19", 0, "InvalidFloatOperation", "Invalid floating point operation"},
      {"\"6.0\"", 0, "NumberTextFailure", "\"6.0\" is an invalid integer"},
      {"\" 6\"", 0, "NumberTextFailure", "\" 6\" is an invalid integer"},
      {"\"\"", 0, "NumberTextFailure", "\"\" is an invalid integer"},
      {"\"-\"", 0, "NumberTextFailure", "\"-\" is an invalid integer"},
      {"\"2147483648\"", 0, "NumberTextFailure", "\"2147483648\" is an invalid integer"},
      {"\"\\u00e9\"", 0, "NumberTextFailure", "\"\xE9\" is an invalid integer"},
      {"null", 0, "JsonTreeFailure", "Cannot convert data from Null value"},
      {"[6]", 0, "JsonTreeFailure", "Cannot convert data from array value"},
      {"{\"a\":6}", 0, "JsonTreeFailure", "Cannot convert data from object value"},
  };
  for (const IntegerCase& row : rows) {
    // Wrapping the value in an object sends the read through the lookup by name. Parsing stays
    // outside the try, so a row whose text does not parse is not taken for a failed conversion.
    Tree tree = Tree::Parse("{\"v\":" + row.value + "}");
    try {
      int32_t got = tree.root()->IntegerOf("v");
      // Reached only after a successful read, so a row that names a failure kind is reported here
      // together with the number it gave.
      EXPECT_TRUE(row.kind.empty()) << row.value << " read as " << got;
      EXPECT_EQ(got, row.expected) << row.value;
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), row.kind) << row.value;
      EXPECT_EQ(f.message(), row.message) << row.value;
    }
  }
}

// Covers the read as a double, which converts booleans and every number hold but, unlike the
// integer read, refuses strings.
TEST(JsonRead, FloatRead) {
  struct Row {
    std::string value;
    double expected;
  };
  // The comparison below is exact, so each expected value must be the nearest double.
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one, 2^53;
  // 2^64 - 1 goes up to 2^64.
  const Row rows[] = {
      {"68", 68.0},
      {"-2147483648", -2147483648.0},
      {"9007199254740993", 9007199254740992.0},  // nearest double of a 64-bit integer
      {"18446744073709551615", 18446744073709551616.0},
      {"68.9", 68.9},
      {".5", 0.5},
      {"true", 1.0},
  };
  for (const Row& row : rows) {
    Tree tree = Tree::Parse("{\"v\":" + row.value + "}");
    EXPECT_EQ(tree.root()->FloatOf("v"), row.expected) << row.value;
  }
  // Each message names the type that was found, so the pairs also tie every type to its wording.
  const std::pair<std::string, std::string> failing[] = {
      {"null", "Cannot convert data from Null value"},
      {"[]", "Cannot convert data from array value"},
      {"{}", "Cannot convert data from object value"},
      {"\"6\"", "Cannot convert data from string value"},
  };
  for (const auto& [value, message] : failing) {
    try {
      // The value sits in a list here, so this reaches the conversion by index and not by name.
      // The temporary tree lives until the end of the whole statement, so the chained calls still
      // have it.
      Tree::Parse("[" + value + "]").root()->item(0)->ReadFloat();
      ADD_FAILURE() << value;
    } catch (const JsonTreeFailure& f) {
      EXPECT_EQ(f.message(), message);
    }
  }
}

// Strings come back as UTF-8, so the escape for U+00E9 becomes the two bytes C3 A9.
TEST(JsonRead, StringRead) {
  Tree tree = Tree::Parse(R"({"s":"a\u00e9","n":1,"b":false,"z":null})");
  EXPECT_EQ(tree.root()->StringOf("s"), "a\xC3\xA9");
  // The first of each pair is a member name in the tree above. Numbers and booleans are not turned
  // into text; asking for them as strings throws.
  const std::pair<std::string, std::string> failing[] = {
      {"n", "Cannot convert data from number value"},
      {"b", "Cannot convert data from boolean value"},
      {"z", "Cannot convert data from Null value"},
  };
  for (const auto& [name, message] : failing) {
    try {
      tree.root()->StringOf(name);
      ADD_FAILURE() << name;
    } catch (const JsonTreeFailure& f) {
      EXPECT_EQ(f.message(), message);
    }
  }
}

TEST(JsonRobustness, MillionOpenBracketsFail) {
  try {
    // Every bracket is a legal start of a value, so all million levels are open when the text
    // ends. A parser that called itself for each level could run out of stack before it got to
    // report the missing end.
    Tree::Parse(std::string(1000000, '['));
    ADD_FAILURE() << "parsed";
  } catch (const JsonSyntaxFailure& f) {
    EXPECT_EQ(f.message(), "Error at line 1, Pos 0: Unexpected EOF encountered.");
  }
  try {
    // Fails much sooner: after the first brace a member name is needed, so the second brace is
    // refused at Pos 2 and no depth builds up.
    Tree::Parse(std::string(1000000, '{'));
    ADD_FAILURE() << "parsed";
  } catch (const JsonSyntaxFailure& f) {
    EXPECT_EQ(f.message(), "Error at line 1, Pos 2: Expected element name, got token \"{\"");
  }
}

// Checks that building, walking and freeing a very deep tree all work, since recursion in any of
// these steps could exhaust the stack.
TEST(JsonRobustness, MillionDeepTreeBuiltAndFreed) {
  const int depth = 1000000;
  std::string text;
  // Each round opens an object and a list inside it, so the finished tree nests two million
  // containers around the number 7.
  for (int i = 0; i < depth; ++i) text += "{\"a\":[";
  text += "7";
  // The openers take 6,000,000 bytes and the closers 2,000,000, so with the 7 the text has
  // 8,000,001. The half used at the end of this test therefore stops among the openers, with well
  // over half a million levels still open.
  for (int i = 0; i < depth; ++i) text += "]}";
  {
    // The inner block ends the life of the tree before the second parse starts, so freeing it is
    // part of what is tested.
    Tree tree = Tree::Parse(text);
    Value v = *tree.root();
    int levels = 0;
    while (v.kind() == Kind::kObject) {
      // Steps down through the list to its only item, two containers per round, and stops when
      // that item is the number and no longer an object.
      v = *v.element("a").item(0);
      ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(v.ReadInteger(), 7);
  }  // destroyed here
  // And a deep prefix that never closes.
  EXPECT_THROW(Tree::Parse(text.substr(0, text.size() / 2)), JsonSyntaxFailure);
}

// Returns the average wall-clock time of one round in seconds. Each tree is destroyed at the end
// of its round, so freeing it is counted along with parsing.
double SecondsToParse(const std::string& text, int times) {
  // The steady clock never goes back, so an adjustment of the system time cannot distort the
  // measurement.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) {
    Tree tree = Tree::Parse(text);
    // The non-fatal form is needed in a function that returns a value, because the fatal
    // assertions leave with a plain return.
    if (!tree.root()) ADD_FAILURE();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / times;
}

#if defined(__SANITIZE_ADDRESS__)
// Multiplies with the emulator factor: with both in force the time limits are 10 * 20 = 200 times
// wider.
constexpr double kSanitizerSlowdown = 10;  // the sanitizers' own cost
#else
constexpr double kSanitizerSlowdown = 1;
#endif
// Under an emulator (the test run of another processor's build) every
// instruction costs many; a parse that grew with the square of the text would
// still be far beyond the bound.
const double kSlowdown = kSanitizerSlowdown * (std::getenv("BRUMALOG_TEST_RUNNER") ? 20 : 1);

TEST(JsonRobustness, Speed) {
  // One record mixes whole numbers, fractions, a null, strings and an escape, so the timing covers
  // the different value paths and not just one.
  const std::string record =
      R"({"lsid":416161,"data_structure_type":6,"temp":68.9,"hum":52.25,"dew_point":50.5,)"
      R"("wet_bulb":57.1,"heat_index":68.4,"pm_1_last":3,"pm_2p5_last":7,"pm_10_last":8,)"
      R"("pm_1":3.2,"pm_2p5":6.98,"pm_2p5_last_1_hour":7.12,"pm_2p5_last_3_hours":6.8,)"
      R"("pm_2p5_last_24_hours":null,"pm_2p5_nowcast":7.01,"pm_10":8.4,"last_report_time":1705320000,)"
      R"("pct_pm_data_last_1_hour":100,"pct_pm_data_last_3_hours":100,"name":"capteur \u00e9t\u00e9"})";
  // Five records inside nested objects and a list, closed by a second top-level member.
  const std::string small = R"({"data":{"did":"001D0A100214","ts":1705320000,"conditions":[)" +
                            record + "," + record + "," + record + "," + record + "," + record +
                            "]},\"error\":null}";
  // Keeps the time limit meaningful: if the record were shortened, the bound below would be easier
  // to meet without anyone noticing.
  ASSERT_GT(small.size(), 2000u);
  // For more than 2000 bytes in 200 microseconds the parser has to manage at least 10 bytes per
  // microsecond. Averaging over 2000 rounds evens out short pauses of the machine.
  EXPECT_LT(SecondsToParse(small, 2000), 200e-6 * kSlowdown);

  std::string big = "[";
  while (big.size() < 10000000) big += record + ",\n";
  // The loop leaves a comma at the end, and a comma right before the closing bracket is refused,
  // so a final 0 is added as the last item.
  big += "0]";
  // Ten million bytes in one second is again about 10 bytes per microsecond. The text is thousands
  // of times longer than the small one, so a cost that grew faster than the length would show
  // here.
  EXPECT_LT(SecondsToParse(big, 1), 1.0 * kSlowdown);
}

}  // namespace
}  // namespace brumalog::sensor::json
