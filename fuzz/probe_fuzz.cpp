// The probe's judgement of an answer (AnswersLikeSensor), twice per input.
//
// First on the input itself as the body, against a judgement made here over
// the parsed tree: an object root, its "data" object, the first element of
// its "conditions" list or object, itself an object, whose member
// "data_structure_type" reads as the integer 6 by the reading rules of
// numbers (a 32-bit integer as it is, a 64-bit one by its low 32 bits, a
// double rounded to nearest with ties to even, then its low 32 bits, and none
// beyond the 64-bit range), strings ([+-]digits within 32 bits), booleans (1
// or 0); every other shape, kind or parse failure is false.
//
// Then on a document that the input describes: its shape (root, "data",
// "conditions", record), where the member stands and how its value is
// written (integers, reals, exponents, strings, other kinds), duplicate
// names, quoting, blanks and text after the root. The verdict is known from
// how the document was made, not from reading it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/code_page.h"
#include "sensor/json.h"
#include "sensor/probe.h"

namespace {

namespace json = brumalog::sensor::json;

constexpr std::string_view kMember = "data_structure_type";

// ---- the verdict over a tree ----

// The integer 6 by its low 32 bits.
bool LowBitsAreSix(std::uint64_t bits) { return static_cast<std::uint32_t>(bits) == 6; }

// A text read as a decimal integer: an optional sign, then digits, the whole
// text, within the signed 32-bit range.
std::optional<std::int64_t> DecimalInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return value;
}

// A double as the integer read takes it: rounded to nearest, ties to even,
// nothing when that lies outside the signed 64-bit range.
bool RoundedIsSix(double d) {
  double r = std::nearbyint(d);  // the default rounding mode: ties to even
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  return LowBitsAreSix(static_cast<std::uint64_t>(static_cast<std::int64_t>(r)));
}

// nullopt when the tree cannot tell (a 64-bit integer beyond a double's
// exact integers: the tree gives only its nearest double).
std::optional<bool> TreeVerdict(std::string_view body) {
  std::optional<json::Tree> tree;
  try {
    tree.emplace(json::Tree::Parse(brumalog::platform::WidenToUtf8(body)));
  } catch (...) {
    return false;
  }
  std::optional<json::Value> root = tree->root();
  if (!root || root->kind() != json::Kind::kObject) return false;
  std::optional<json::Value> data = root->find("data");
  if (!data || data->kind() != json::Kind::kObject) return false;
  std::optional<json::Value> conditions = data->find("conditions");
  if (!conditions) return false;
  if (conditions->kind() != json::Kind::kList && conditions->kind() != json::Kind::kObject)
    return false;
  if (conditions->count() == 0) return false;
  std::optional<json::Value> record = conditions->item(0);
  if (!record || record->kind() != json::Kind::kObject) return false;
  std::optional<json::Value> value = record->find(kMember);
  if (!value) return false;
  switch (value->kind()) {
    case json::Kind::kNumber: {
      double d = value->ReadFloat();
      switch (value->hold()) {
        case json::NumberHold::kInt32:
          return d == 6;
        case json::NumberHold::kInt64:
        case json::NumberHold::kUInt64:
          if (std::fabs(d) >= 9007199254740992.0) return std::nullopt;
          return LowBitsAreSix(static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
        case json::NumberHold::kDouble:
          return RoundedIsSix(d);
      }
      return false;
    }
    case json::Kind::kString: {
      std::string text = brumalog::platform::NarrowFromUtf8(value->ReadString());
      std::optional<std::int64_t> n = DecimalInteger(text);
      return n && *n == 6;
    }
    default:  // a boolean reads as 1 or 0; null, list and object do not read
      return false;
  }
}

// ---- documents made from the input ----

// The verdict of a number written as `text` (a valid JSON number of the
// reader's forms): an integer text of up to 64 bits by its low 32 bits, any
// other text as the double it denotes.
bool NumberTextIsSix(const std::string& text) {
  std::string_view digits = text;
  bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  bool integer = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  if (integer) {
    std::string::size_type first = digits.find_first_not_of('0');
    std::string_view significant =
        first == std::string::npos ? std::string_view() : digits.substr(first);
    // Up to 2^64 - 1 unsigned; down to -2^63 signed.
    bool fits = significant.size() < 20 ||
                (significant.size() == 20 && significant <= "18446744073709551615");
    if (negative && fits)
      fits = significant.size() < 19 ||
             (significant.size() == 19 && significant <= "9223372036854775808");
    if (fits) {
      std::uint64_t magnitude = std::strtoull(std::string(significant).c_str(), nullptr, 10);
      return LowBitsAreSix(negative ? 0 - magnitude : magnitude);
    }
  }
  std::string c_text = text;
  if (std::size_t dot = c_text.find('.'); dot == 0 || (dot == 1 && negative))
    c_text.insert(dot, "0");
  double d = std::strtod(c_text.c_str(), nullptr);
  if (!std::isfinite(d)) return false;  // beyond a double: not a number at all
  return RoundedIsSix(d);
}

struct Written {
  std::string text;
  bool six;  // the value reads as 6
};

// How the input writes the member's value.
Written MemberValue(FuzzedDataProvider& in) {
  // Written by hand, each with the reading it must have.
  static const Written kForms[] = {
      {"6", true},
      {"006", true},
      {"6.0", true},
      {"6.4", true},
      {"6.5", true},
      {"5.5", true},
      {"7.5", false},
      {"5.4999999", false},
      {"6.5000001", false},
      {"6e0", true},
      {"0.6e1", true},
      {".6e1", true},
      {"-.6e1", false},
      {"60E-1", true},
      {"6.e0", true},
      {"4294967302", true},             // 2^32 + 6
      {"-4294967290", true},            // -2^32 + 6
      {"9223372036854775814", true},    // 2^63 + 6
      {"18446744073709551622", false},  // 2^64 + 6: a double, beyond 64 bits
      {"1e300", false},
      {"6e-400", false},
      {"7", false},
      {"-6", false},
      {"0", false},
      {"\"6\"", true},
      {"'6'", true},
      {"\"06\"", true},
      {"\"+6\"", true},
      {"\"\\u0036\"", true},
      {"\"-6\"", false},
      {"\" 6\"", false},
      {"\"6 \"", false},
      {"\"6.0\"", false},
      {"\"\"", false},
      {"\"4294967302\"", false},
      {"\"0x6\"", false},
      {"true", false},
      {"TRUE", false},
      {"false", false},
      {"null", false},
      {"Null", false},
      {"[6]", false},
      {"{}", false},
      {"{\"data_structure_type\":6}", false},
      // Not JSON numbers: the document does not parse.
      {"6.", false},
      {"+6", false},
      {"0x6", false},
      {"6a", false},
      {"NaN", false},
  };
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return kForms[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kForms) - 1)];
    case 1: {  // 6 plus a multiple of 2^32, or any 64-bit integer
      std::int64_t n = in.ConsumeBool()
                           ? 6 + in.ConsumeIntegralInRange<std::int64_t>(-2147483647, 2147483647) *
                                     (std::int64_t(1) << 32)
                           : in.ConsumeIntegral<std::int64_t>();
      std::string text = std::to_string(n);
      return {text, NumberTextIsSix(text)};
    }
    case 2: {  // unsigned beyond 2^63
      std::uint64_t n = (std::uint64_t(1) << 63) | in.ConsumeIntegral<std::uint64_t>();
      std::string text = std::to_string(n);
      return {text, NumberTextIsSix(text)};
    }
    case 3: {  // a double near 6, or any finite double, in its shortest exact form
      double d = in.ConsumeBool() ? 6 + in.ConsumeIntegralInRange(-24, 24) / 16.0
                                  : in.ConsumeFloatingPoint<double>();
      if (!std::isfinite(d)) d = 6;
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, in.ConsumeBool() ? "%.17g" : "%.17e", d);
      std::string text = buffer;
      if (std::size_t plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
      return {text, NumberTextIsSix(text)};
    }
    default: {  // a string of a decimal integer, with a sign or leading zeros
      std::int64_t n = in.ConsumeBool() ? 6 : in.ConsumeIntegral<std::int32_t>();
      std::string digits = std::to_string(n < 0 ? -n : n);
      std::string zeros(in.ConsumeIntegralInRange(0, 3), '0');
      std::string sign = n < 0 ? "-" : in.ConsumeBool() ? "+" : "";
      std::string text = sign + zeros + digits;
      return {"\"" + text + "\"", n == 6};
    }
  }
}

// Writes objects and lists with the input's blanks and quotes.
class Writer {
 public:
  explicit Writer(FuzzedDataProvider& in) : in_(in) {}

  std::string Blank() {
    static const char* const kBlanks[] = {"", " ", "\t", "\r\n", "\n", "  "};
    return kBlanks[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kBlanks) - 1)];
  }

  std::string Name(std::string_view name) {
    switch (in_.ConsumeIntegralInRange(0, 2)) {
      case 0:
        return "'" + std::string(name) + "'";
      case 1:
        return std::string(name);  // an unquoted word: every name here is one
      default:
        return "\"" + std::string(name) + "\"";
    }
  }

  // An object of `members` (name, value text), with a few other members
  // around them when the input asks, none before the first `fixed` ones.
  std::string Object(std::vector<std::pair<std::string, std::string>> members,
                     std::size_t fixed = 0) {
    static const char* const kOthers[] = {"lsid", "did", "name", "ts", "temp", "hum"};
    int extra = in_.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < extra; ++i) {
      std::size_t at =
          in_.ConsumeIntegralInRange<std::size_t>(std::min(fixed, members.size()), members.size());
      std::string name =
          kOthers[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kOthers) - 1)];
      name += std::to_string(i);  // never one of the names that matter, never twice
      members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), {name, Scalar()});
    }
    std::string out = "{" + Blank();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += "," + Blank();
      out += Name(members[i].first) + Blank() + ":" + Blank() + members[i].second + Blank();
    }
    return out + "}";
  }

  std::string List(const std::vector<std::string>& items) {
    std::string out = "[" + Blank();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += "," + Blank();
      out += items[i] + Blank();
    }
    return out + "]";
  }

  // A value that is no object: for the shapes the probe must refuse.
  std::string Scalar() {
    static const char* const kScalars[] = {"6", "\"6\"", "null", "true", "[]", "[6]", "1.5"};
    return kScalars[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kScalars) - 1)];
  }

 private:
  FuzzedDataProvider& in_;
};

// A document and whether the probe must take it for a sensor's.
struct Document {
  std::string body;
  bool sensor;
};

Document MakeDocument(FuzzedDataProvider& in) {
  Writer w(in);
  Written value = MemberValue(in);
  bool sensor = value.six;

  // The record: the member, absent, misnamed, or written twice.
  std::vector<std::pair<std::string, std::string>> record_members;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      sensor = false;  // no such member
      break;
    case 1:
      record_members.push_back({"Data_structure_type", value.text});  // names keep their case
      sensor = false;
      break;
    case 2:  // twice: the document does not parse
      record_members.push_back({std::string(kMember), value.text});
      record_members.push_back({std::string(kMember), "6"});
      sensor = false;
      break;
    default:
      record_members.push_back({std::string(kMember), value.text});
  }
  std::string record = w.Object(record_members);
  switch (in.ConsumeIntegralInRange(0, 7)) {  // the record is no object
    case 0:
      record = w.List({value.text});
      sensor = false;
      break;
    case 1:
      record = w.Scalar();
      sensor = false;
      break;
  }

  // "conditions": a list or an object whose first element is the record, an
  // empty one, or something else; later elements do not count.
  std::vector<std::string> items = {record};
  if (in.ConsumeBool()) items.push_back(w.Object({{std::string(kMember), "6"}}));
  std::string conditions;
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0:
      conditions = "[]";
      sensor = false;
      break;
    case 1:
      conditions = "{}";
      sensor = false;
      break;
    case 2:
      conditions = w.Scalar();
      sensor = false;
      break;
    case 3: {
      std::vector<std::pair<std::string, std::string>> members;
      for (std::size_t i = 0; i < items.size(); ++i)
        members.push_back({"r" + std::to_string(i), items[i]});
      conditions = w.Object(members, 1);
      break;
    }
    default:
      conditions = w.List(items);
  }

  // "data", the root, and what follows the root.
  std::vector<std::pair<std::string, std::string>> data_members;
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0:
      sensor = false;  // no "conditions"
      break;
    case 1:  // the member in "data" rather than in the record
      data_members.push_back({std::string(kMember), "6"});
      data_members.push_back({"conditions", w.List({w.Object({})})});
      sensor = false;
      break;
    default:
      data_members.push_back({"conditions", conditions});
  }
  std::string data = w.Object(data_members);
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    data = w.Scalar();
    sensor = false;
  }
  std::vector<std::pair<std::string, std::string>> root_members;
  if (in.ConsumeIntegralInRange(0, 7) != 0)
    root_members.push_back({"data", data});
  else
    sensor = false;
  std::string body = w.Blank() + w.Object(root_members);
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    body = w.List({body});
    sensor = false;
  }
  // Whatever follows the root is not read.
  return {body + in.ConsumeRandomLengthString(64), sensor};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool judged = brumalog::sensor::AnswersLikeSensor(input);
  std::optional<bool> expected = TreeVerdict(input);
  if (expected) FUZZ_CHECK(judged == *expected);

  FuzzedDataProvider in(data, size);
  Document doc = MakeDocument(in);
  if (brumalog::sensor::AnswersLikeSensor(doc.body) != doc.sensor) {
    std::fprintf(stderr, "document: %s\nexpected: %s\n", doc.body.c_str(),
                 doc.sensor ? "a sensor" : "no sensor");
    FUZZ_CHECK(!"the judgement of the document made");
  }
  return 0;
}
