// The JSON reader's check of member names: an object that holds a name twice
// fails, names being compared on their first 255 bytes after their escapes
// are resolved, whatever the object's size (objects of 64 members and more
// are checked through an index, smaller ones member by member).
//
// The input describes an object: how many members, and for each its name
// (new, a copy of an earlier one, one differing from it only after its
// 255th byte, long names whose 255th byte falls inside a character, ASCII,
// two-, three- and four-byte characters and stray bytes), how the name is
// written (double or single quotes, a bare word, characters as they are or as
// \u escapes, surrogate pairs), and members whose value is an object holding
// copies of the names before them. Checked against duplicates found here, in
// document order, over the names' first 255 bytes: the reader fails with the
// first duplicate's message, or gives every member in order. The same members
// with 64 more that clash with none, put anywhere among them, give the same
// outcome: the two ways of checking agree.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "fuzz_check.h"
#include "platform/code_page.h"
#include "sensor/json.h"

namespace {

namespace json = brumalog::sensor::json;

constexpr std::size_t kKept = 255;  // bytes of a name that count
constexpr int kIndexed = 64;        // members from which the reader indexes names

// One piece of a name: an ASCII byte, a character above U+007F, or a byte
// that is no UTF-8 by itself (written into the text as it is).
struct Unit {
  enum Kind { kAscii, kCharacter, kStray } kind;
  std::uint32_t value;
};

void AppendUtf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct Name {
  std::vector<Unit> units;
  std::string bytes;  // once read: UTF-8 of its characters, stray bytes as they are
  std::string kept;   // the first kKept of them

  void Settle() {
    bytes.clear();
    for (const Unit& u : units) {
      if (u.kind == Unit::kStray)
        bytes += static_cast<char>(u.value);
      else
        AppendUtf8(u.value, bytes);
    }
    kept = bytes.substr(0, kKept);
  }
};

// A unit from one input byte: ASCII below 0x80, then characters of two,
// three and four bytes, then stray bytes.
Unit UnitOf(std::uint8_t b) {
  if (b < 0x80) return {Unit::kAscii, b};
  if (b < 0xC0) return {Unit::kCharacter, 0xC0u + (b - 0x80u)};             // U+00C0-U+00FF
  if (b < 0xE0) return {Unit::kCharacter, 0x20ACu + (b - 0xC0u) * 0x101u};  // three bytes
  if (b < 0xF0) return {Unit::kCharacter, 0x1F600u + (b - 0xE0u)};          // four bytes
  return {Unit::kStray, b};
}

// A run of one character long enough to reach the 255th byte: its last whole
// character ends before, on or after it as the input says.
std::vector<Unit> Padding(FuzzedDataProvider& in) {
  static const Unit kFill[] = {{Unit::kAscii, 'p'},
                               {Unit::kCharacter, 0xE9},
                               {Unit::kCharacter, 0x20AC},
                               {Unit::kCharacter, 0x1F600}};
  const Unit fill = kFill[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kFill) - 1)];
  std::string one;
  AppendUtf8(fill.value, one);
  std::size_t count = (kKept - 8) / one.size() + in.ConsumeIntegralInRange<std::size_t>(0, 16);
  return std::vector<Unit>(count, fill);
}

bool IsWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsBareWord(const std::string& bytes) {
  if (bytes.empty() || !IsWordStart(bytes[0])) return false;
  for (char c : bytes)
    if (!IsWordStart(c) && !(c >= '0' && c <= '9')) return false;
  // These are the words of values, never names.
  std::string lower;
  for (char c : bytes) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower != "true" && lower != "false" && lower != "null";
}

std::string Hex4(std::uint32_t c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
  return buffer;
}

// The name as a token of the text, written as the input says.
std::string Written(const Name& name, FuzzedDataProvider& in) {
  const std::string bytes = name.bytes;
  const int style = in.ConsumeIntegralInRange(0, 3);
  if (style == 3 && IsBareWord(bytes)) return bytes;
  const char quote = style == 1 ? '\'' : '"';
  const bool escape_all = in.ConsumeBool();
  std::string out(1, quote);
  for (const Unit& u : name.units) {
    switch (u.kind) {
      case Unit::kStray:
        out += static_cast<char>(u.value);
        break;
      case Unit::kCharacter:
        if (!escape_all) {
          AppendUtf8(u.value, out);
        } else if (u.value < 0x10000) {
          out += Hex4(u.value);
        } else {
          std::uint32_t v = u.value - 0x10000;
          out += Hex4(0xD800 + (v >> 10)) + Hex4(0xDC00 + (v & 0x3FF));
        }
        break;
      case Unit::kAscii: {
        char c = static_cast<char>(u.value);
        if (c == quote || c == '\\') {
          out += escape_all ? Hex4(u.value) : std::string("\\") + c;
        } else if (c == '\r' || c == '\n') {
          out += escape_all ? Hex4(u.value) : c == '\r' ? "\\r" : "\\n";
        } else if (c == '/' && escape_all) {
          out += "\\/";
        } else if (escape_all) {
          out += Hex4(u.value);
        } else {
          out += c;
        }
        break;
      }
    }
  }
  return out + quote;
}

struct Member {
  Name name;
  std::string written;  // the name's token
  // When the value is an object: the number of the object's earlier members
  // whose names it holds again, and its text.
  std::optional<std::size_t> copies;
  std::string value;
};

std::vector<Member> MakeMembers(FuzzedDataProvider& in) {
  std::vector<Member> members;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 160);
  int objects = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Member m;
    // An input that runs out gives new names: a wide object without duplicates.
    switch (i == 0 ? 0 : in.ConsumeIntegralInRange(0, 9)) {
      case 1:  // an earlier name again, perhaps written otherwise
      case 2:
        m.name = members[in.ConsumeIntegralInRange<std::size_t>(0, i - 1)].name;
        break;
      case 3: {  // an earlier name with one more unit: the same when it was long
        m.name = members[in.ConsumeIntegralInRange<std::size_t>(0, i - 1)].name;
        m.name.units.push_back(UnitOf(in.ConsumeIntegral<std::uint8_t>()));
        break;
      }
      case 4: {  // an earlier name with its last unit changed
        m.name = members[in.ConsumeIntegralInRange<std::size_t>(0, i - 1)].name;
        if (!m.name.units.empty()) m.name.units.back() = UnitOf(in.ConsumeIntegral<std::uint8_t>());
        break;
      }
      case 5: {  // long: a padding then a few units
        m.name.units = Padding(in);
        for (std::uint8_t b : in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 3)))
          m.name.units.push_back(UnitOf(b));
        break;
      }
      case 6: {  // a few units of the input
        for (std::uint8_t b : in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 4)))
          m.name.units.push_back(UnitOf(b));
        break;
      }
      default:
        for (char c : "m" + std::to_string(i))
          m.name.units.push_back({Unit::kAscii, static_cast<unsigned char>(c)});
    }
    m.name.Settle();
    m.written = Written(m.name, in);
    if (objects < 2 && in.ConsumeIntegralInRange(0, 15) == 0) {
      ++objects;
      m.copies = in.ConsumeIntegralInRange<std::size_t>(0, i);
      m.value = "{";
      for (std::size_t j = 0; j < *m.copies; ++j) {
        if (j > 0) m.value += ",";
        m.value += Written(members[j].name, in) + ":" + std::to_string(j);
      }
      m.value += "}";
    } else {
      m.value = std::to_string(i);
    }
    members.push_back(std::move(m));
  }
  return members;
}

std::string Text(const std::vector<Member>& members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += ",";
    text += members[i].written + ":" + members[i].value;
  }
  return text + "}";
}

// The first name met twice in one object, in document order (the reader
// checks a name before it reads its value), as its kept bytes.
std::optional<std::string> FirstDuplicate(const std::vector<Member>& members) {
  std::set<std::string> seen;
  for (const Member& m : members) {
    if (!seen.insert(m.name.kept).second) return m.name.kept;
    if (m.copies) {
      std::set<std::string> inner;
      for (std::size_t j = 0; j < *m.copies; ++j)
        if (!inner.insert(members[j].name.kept).second) return members[j].name.kept;
    }
  }
  return std::nullopt;
}

// What reading the text gives: the failure's message, or "" for a tree.
std::string Outcome(const std::string& text, std::optional<json::Tree>& tree) {
  try {
    tree.emplace(json::Tree::Parse(text));
    return "";
  } catch (const brumalog::JsonTreeFailure& failure) {
    FUZZ_CHECK(!failure.message().empty());
    return failure.message();
  }
}

std::string DuplicateMessage(const std::string& kept) {
  return "Duplicate object member: \"" + brumalog::platform::NarrowFromUtf8(kept) + "\"";
}

// The tree of members without a duplicate: each in order under its kept
// name, found by its whole name.
void CheckTree(const json::Tree& tree, const std::vector<Member>& members) {
  std::optional<json::Value> root = tree.root();
  FUZZ_CHECK(root && root->kind() == json::Kind::kObject);
  FUZZ_CHECK(root->count() == static_cast<int>(members.size()));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    FUZZ_CHECK(root->name(static_cast<int>(i)) == m.name.kept);
    std::optional<json::Value> found = root->find(m.name.bytes);
    FUZZ_CHECK(found);
    if (m.copies) {
      FUZZ_CHECK(found->kind() == json::Kind::kObject);
      FUZZ_CHECK(found->count() == static_cast<int>(*m.copies));
      for (std::size_t j = 0; j < *m.copies; ++j) {
        std::optional<json::Value> copy = found->find(members[j].name.bytes);
        FUZZ_CHECK(copy && copy->ReadFloat() == static_cast<double>(j));
      }
    } else {
      FUZZ_CHECK(found->kind() == json::Kind::kNumber);
      FUZZ_CHECK(found->ReadFloat() == static_cast<double>(i));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::vector<Member> members = MakeMembers(in);

  std::optional<std::string> duplicate = FirstDuplicate(members);
  std::optional<json::Tree> tree;
  const std::string outcome = Outcome(Text(members), tree);
  if (duplicate) {
    FUZZ_CHECK(outcome == DuplicateMessage(*duplicate));
  } else {
    FUZZ_CHECK(outcome.empty());
    CheckTree(*tree, members);
  }

  // The same members among 64 others that clash with none of them.
  std::set<std::string> taken;
  for (const Member& m : members) taken.insert(m.name.kept);
  const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, members.size());
  std::vector<Member> wide(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(at));
  for (int added = 0, k = 0; added < kIndexed; ++k) {
    Member filler;
    for (char c : "filler" + std::to_string(k))
      filler.name.units.push_back({Unit::kAscii, static_cast<unsigned char>(c)});
    filler.name.Settle();
    if (taken.count(filler.name.kept)) continue;
    filler.written = "\"" + filler.name.bytes + "\"";
    filler.value = "0";
    wide.push_back(std::move(filler));
    ++added;
  }
  wide.insert(wide.end(), members.begin() + static_cast<std::ptrdiff_t>(at), members.end());
  std::optional<json::Tree> wide_tree;
  FUZZ_CHECK(Outcome(Text(wide), wide_tree) == outcome);
  if (outcome.empty())
    FUZZ_CHECK(wide_tree->root()->count() == static_cast<int>(members.size()) + kIndexed);
  return 0;
}
