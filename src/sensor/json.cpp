/*
 * Parses UTF-8 JSON text into flat arrays and reads typed values back out of them. Tree::Parse
 * runs a Parser whose scanner yields one token at a time and whose loop appends to a TreeData; a
 * Value is a pointer to that data plus a node index. Members of open containers wait on a pending
 * stack and move to the final entries on close, which keeps each container's entries consecutive.
 * The grammar is looser than standard JSON: single-quoted strings, unquoted names and literals in
 * any letter case are accepted.
 */
#include "sensor/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "platform/code_page.h"

namespace brumalog::sensor::json {

// Every value is one Node in TreeData::nodes, in document (pre-)order, so the
// root is node 0. A container's members are the `count` consecutive Entries
// from `first`; texts live in one arena addressed by offset and length. No
// node owns another, so freeing a tree of any depth is freeing three arrays.
struct Node {
  Kind kind;
  // Has a meaning for numbers only. Kind and hold together tell which union member was written,
  // and no other one may be read.
  NumberHold hold;
  uint32_t count;  // members of a container, bytes of a string
  union {
    int64_t i;        // kInt32, kInt64
    uint64_t u;       // kUInt64
    double d;         // kDouble
    uint32_t first;   // container: its first entry
    uint32_t offset;  // string: its bytes in the arena
    bool b;
  };
};

// Links a container to one member by node index. List items use the same shape with an empty name,
// so lists and objects share the code that stores and fetches members.
struct Entry {
  uint32_t value;
  uint32_t name_offset;
  uint32_t name_length;
};

struct TreeData {
  std::vector<Node> nodes;
  std::vector<Entry> entries;
  std::string text;

  std::string_view Text(uint32_t offset, uint32_t length) const {
    return std::string_view(text).substr(offset, length);
  }
};

namespace {

constexpr uint32_t kNoValue = UINT32_MAX;
// Objects up to this many members are searched for a duplicate name member by
// member; larger ones get a hash index so that wide objects stay linear.
constexpr size_t kIndexedFrom = 64;

// Applied both when a name is stored and when one is looked up, so an overlong name still finds
// itself. Two names that differ only beyond the limit count as duplicates.
std::string_view Kept(std::string_view name) { return name.substr(0, kNameLimit); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Folds ASCII letters of `word` only; `lower` must already be in lower case.
bool EqualsIgnoringCase(std::string_view word, const char* lower) {
  if (word.size() != std::strlen(lower)) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Token {
  kEof,
  kString,
  kNumber,
  kWord,
  kTrue,
  kFalse,
  kNull,
  kOpenObject,
  kCloseObject,
  kOpenList,
  kCloseList,
  kColon,
  kComma
};

// Builds one tree from one text. After Next(), tok_ describes the current token and pos_ stands
// behind it; string_ and text_ belong to that token, so they must be used or stored before the
// next call.
class Parser {
 public:
  Parser(std::string_view s, TreeData& tree) : s_(s), tree_(tree) {}

  // An empty or blank text leaves the tree without nodes, which root() reports as no value.
  // ParseRoot() would throw on the same text, because it demands a value.
  void Run() {
    for (char c : s_)
      if (!IsBlank(c)) {
        Reserve();
        return ParseRoot();
      }
  }

 private:
  // Hashes the name behind an index into pending_. Storing indices rather than views keeps the set
  // right when pending_ or the text arena moves as it grows.
  struct NameHash {
    const Parser* parser;
    size_t operator()(uint32_t entry) const {
      return std::hash<std::string_view>()(parser->PendingName(entry));
    }
  };
  struct NameEqual {
    const Parser* parser;
    bool operator()(uint32_t a, uint32_t b) const {
      return parser->PendingName(a) == parser->PendingName(b);
    }
  };
  using NameIndex = std::unordered_set<uint32_t, NameHash, NameEqual>;

  // One open container. The node is kept as an index because the node array may move while the
  // container is open, and `names` stays null until the object is large enough to be indexed.
  struct Frame {
    uint32_t node;
    uint32_t base;  // its first entry in pending_
    bool object;
    std::unique_ptr<NameIndex> names;
  };

  // ---- scanner ----

  void Next() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (c == '\r' || c == '\n') {
        ++pos_;
        // CR LF counts as one line end; without this step the line numbers in messages would count
        // it twice.
        if (c == '\r' && pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
        ++line_;
        line_start_ = pos_;
      } else {
        break;
      }
    }
    if (pos_ == s_.size()) {
      // A final line end closes the last line rather than opening a new one.
      tok_ = Token::kEof;
      tok_line_ = line_;
      if (!s_.empty() && (s_.back() == '\n' || s_.back() == '\r')) --tok_line_;
      tok_pos_ = 0;
      return;
    }
    switch (s_[pos_]) {
      case '{':
        tok_ = Token::kOpenObject;
        ++pos_;
        break;
      case '}':
        tok_ = Token::kCloseObject;
        ++pos_;
        break;
      case '[':
        tok_ = Token::kOpenList;
        ++pos_;
        break;
      case ']':
        tok_ = Token::kCloseList;
        ++pos_;
        break;
      case ':':
        tok_ = Token::kColon;
        ++pos_;
        break;
      case ',':
        tok_ = Token::kComma;
        ++pos_;
        break;
      case '"':
      case '\'':
        ScanString();
        break;
      default:
        // A leading dot is let through as a number, so ".5" reads as 0.5.
        if (IsDigit(s_[pos_]) || s_[pos_] == '-' || s_[pos_] == '.')
          ScanNumber();
        else if (IsLetter(s_[pos_]))
          ScanWord();
        else
          InvalidCharacter(pos_);
    }
    // Recorded after the scan, so the position is the offset just behind the token: in "[1 2]" the
    // stray 2 sits at offset 3 and is reported as Pos 4.
    tok_line_ = line_;
    tok_pos_ = static_cast<int>(pos_ - line_start_);
  }

  [[noreturn]] void InvalidCharacter(size_t at) const {
    // The widened text is UTF-8, so the character is taken whole, then
    // narrowed: messages are code-page text like every other text.
    auto lead = static_cast<unsigned char>(s_[at]);
    // The lead byte gives the length of the UTF-8 sequence: 0xC3 means two bytes, 0xE2 three, 0xF0
    // four. A sequence cut short by the end of the text falls back to one byte.
    size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > s_.size()) length = 1;
    throw JsonCharacterFailure("Invalid character at line " + std::to_string(line_) + ", pos " +
                               std::to_string(at - line_start_) + ": '" +
                               platform::NarrowFromUtf8(s_.substr(at, length)) + "'");
  }

  [[noreturn]] void StringPastLineEnd() const {
    throw JsonCharacterFailure("string exceeds end of line " + std::to_string(line_));
  }

  // The end of the text counts as a line end, so after a false answer the caller may read s_[i]
  // without a bounds check.
  bool LineEndsAt(size_t i) const { return i >= s_.size() || s_[i] == '\r' || s_[i] == '\n'; }

  // Reads four hexadecimal digits at `i`.
  char32_t Hex4(size_t i) const {
    char32_t code = 0;
    for (size_t k = i; k < i + 4; ++k) {
      if (LineEndsAt(k)) StringPastLineEnd();
      int h = HexDigit(s_[k]);
      if (h < 0) InvalidCharacter(k);
      code = code * 16 + static_cast<char32_t>(h);
    }
    return code;
  }

  bool LowSurrogateAt(size_t i, char32_t& low) const {
    if (i + 6 > s_.size() || s_[i] != '\\' || s_[i + 1] != 'u') return false;
    char32_t code = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      int h = HexDigit(s_[k]);
      if (h < 0) return false;
      code = code * 16 + static_cast<char32_t>(h);
    }
    if (code < 0xDC00 || code > 0xDFFF) return false;
    low = code;
    return true;
  }

  // Decodes a string into string_ and moves pos_ behind the closing quote. Only the quote
  // character that opened the string closes it, so "it's" needs no escape, and the string must end
  // on the line where it began.
  void ScanString() {
    char quote = s_[pos_];
    size_t i = pos_ + 1;
    string_.clear();
    for (;;) {
      if (LineEndsAt(i)) StringPastLineEnd();
      char c = s_[i];
      if (c == quote) {
        ++i;
        break;
      }
      if (c != '\\') {
        // Plain bytes go over in one run.
        size_t run = i + 1;
        while (run < s_.size() && s_[run] != quote && s_[run] != '\\' && s_[run] != '\r' &&
               s_[run] != '\n')
          ++run;
        string_.append(s_, i, run - i);
        i = run;
        continue;
      }
      if (LineEndsAt(i + 1)) StringPastLineEnd();
      char e = s_[i + 1];
      switch (e) {
        case '"':
        case '\'':
        case '/':
        case '\\':
          string_ += e;
          break;
        case 'b':
          string_ += '\b';
          break;
        case 'f':
          string_ += '\f';
          break;
        case 'n':
          string_ += '\n';
          break;
        case 'r':
          string_ += '\r';
          break;
        case 't':
          string_ += '\t';
          break;
        case 'u': {
          char32_t code = Hex4(i + 2);
          char32_t low = 0;
          if (code >= 0xD800 && code <= 0xDBFF && LowSurrogateAt(i + 6, low)) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;  // a surrogate alone encodes no character
          }
          platform::AppendUtf8(code, string_);
          i += 6;
          // Goes on with the outer loop, bypassing the step of 2 that suits the one-letter
          // escapes.
          continue;
        }
        default:
          InvalidCharacter(i + 1);
      }
      i += 2;
    }
    tok_ = Token::kString;
    pos_ = i;
  }

  // Checks the shape of a number and leaves its conversion to NumberNode(). Leading zeros pass,
  // and "1.e5" passes, but "1." fails at its dot. A lone "-" gets through here and is refused in
  // the conversion.
  void ScanNumber() {
    size_t start = pos_;
    size_t i = pos_;
    if (s_[i] == '-') ++i;
    size_t int_digits = 0;
    while (i < s_.size() && IsDigit(s_[i])) ++i, ++int_digits;
    bool mantissa = int_digits > 0;
    if (i < s_.size() && s_[i] == '.') {
      size_t dot = i++;
      size_t frac_digits = 0;
      while (i < s_.size() && IsDigit(s_[i])) ++i, ++frac_digits;
      if (frac_digits == 0 && !(i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')))
        InvalidCharacter(dot);
      mantissa = true;
    }
    if (mantissa && i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      size_t e = i++;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      size_t exp_digits = 0;
      while (i < s_.size() && IsDigit(s_[i])) ++i, ++exp_digits;
      if (exp_digits == 0) InvalidCharacter(e);
    }
    // Keeps "12abc" from being split into a number and a word; the failure points at the "a".
    if (i < s_.size() && IsLetter(s_[i])) InvalidCharacter(i);
    tok_ = Token::kNumber;
    text_ = s_.substr(start, i - start);
    pos_ = i;
  }

  // The three literals become tokens of their own in any letter case, so unquoted they cannot
  // serve as member names. Any other word is acceptable as a name only; where a value is due it
  // ends in UnexpectedToken().
  void ScanWord() {
    size_t start = pos_;
    size_t i = pos_ + 1;
    while (i < s_.size() && (IsLetter(s_[i]) || IsDigit(s_[i]))) ++i;
    text_ = s_.substr(start, i - start);
    pos_ = i;
    if (EqualsIgnoringCase(text_, "true"))
      tok_ = Token::kTrue;
    else if (EqualsIgnoringCase(text_, "false"))
      tok_ = Token::kFalse;
    else if (EqualsIgnoringCase(text_, "null"))
      tok_ = Token::kNull;
    else
      tok_ = Token::kWord;
  }

  std::string TokenText() const {
    switch (tok_) {
      case Token::kEof:
        return "EOF";
      case Token::kString:
        return string_;
      case Token::kNumber:
      case Token::kWord:
        return std::string(text_);
      case Token::kTrue:
        return "True";
      case Token::kFalse:
        return "False";
      case Token::kNull:
        return "Null";
      case Token::kOpenObject:
        return "{";
      case Token::kCloseObject:
        return "}";
      case Token::kOpenList:
        return "[";
      case Token::kCloseList:
        return "]";
      case Token::kColon:
        return ":";
      case Token::kComma:
        return ",";
    }
    return "";
  }

  // `message` may quote the document's text (UTF-8); the failure carries it
  // narrowed to the code page.
  [[noreturn]] void SyntaxError(const std::string& message) const {
    throw JsonSyntaxFailure("Error at line " + std::to_string(tok_line_) + ", Pos " +
                            std::to_string(tok_pos_) + ": " + platform::NarrowFromUtf8(message));
  }

  [[noreturn]] void UnexpectedToken() const {
    if (tok_ == Token::kEof) SyntaxError("Unexpected EOF encountered.");
    SyntaxError("Unexpected token (" + TokenText() + ") encountered.");
  }

  // ---- tree building ----

  uint32_t NewNode(Kind kind) {
    Node node{};
    node.kind = kind;
    node.hold = NumberHold::kDouble;
    // May move the whole array, so callers get an index and must not keep a Node reference across
    // another NewNode().
    tree_.nodes.push_back(node);
    return static_cast<uint32_t>(tree_.nodes.size() - 1);
  }

  uint32_t Store(std::string_view bytes) {
    // Decoding never makes text longer than its source, so the length limit in ParseRoot() keeps
    // these offsets within 32 bits.
    auto offset = static_cast<uint32_t>(tree_.text.size());
    tree_.text.append(bytes);
    return offset;
  }

  std::string_view PendingName(uint32_t entry) const {
    const Entry& e = pending_[entry];
    return tree_.Text(e.name_offset, e.name_length);
  }

  // Stores the number token in the first form that holds it: 2147483647 as kInt32, 2147483648 as
  // kInt64, 9223372036854775808 as kUInt64. Anything with a dot or an exponent, and any integer
  // too large for these, becomes a double, so 1.0 is a double while 1 is not.
  uint32_t NumberNode() {
    uint32_t index = NewNode(Kind::kNumber);
    Node& node = tree_.nodes[index];
    std::string_view t = text_;
    bool negative = t[0] == '-';
    std::string_view digits = t.substr(negative ? 1 : 0);
    bool integer = !digits.empty();
    for (char c : digits) integer = integer && IsDigit(c);
    if (integer) {
      uint64_t m = 0;
      bool fits = true;
      for (char c : digits) {
        auto d = static_cast<uint64_t>(c - '0');
        // Asks whether m * 10 + d would pass UINT64_MAX without computing it, since the product
        // would wrap. With m at 1844674407370955161, a next digit of 5 still fits and 6 does not.
        if (m > (UINT64_MAX - d) / 10) {
          fits = false;
          break;
        }
        m = m * 10 + d;
      }
      constexpr uint64_t kTwo63 = uint64_t(1) << 63;
      if (fits && !negative) {
        node.hold = m <= INT32_MAX ? NumberHold::kInt32
                    : m < kTwo63   ? NumberHold::kInt64
                                   : NumberHold::kUInt64;
        if (node.hold == NumberHold::kUInt64)
          node.u = m;
        else
          node.i = static_cast<int64_t>(m);
        return index;
      }
      if (fits && negative && m <= kTwo63) {
        node.hold = m <= INT32_MAX ? NumberHold::kInt32 : NumberHold::kInt64;
        // 2^63 has no positive int64_t to negate, so the minimum is written directly. "-0" takes
        // this path too and becomes the integer 0.
        node.i = m == kTwo63 ? INT64_MIN : -static_cast<int64_t>(m);
        return index;
      }
    }
    double value = 0;
    if (!ReadReal(t, value))
      SyntaxError("Number is not an integer or real number: " + std::string(t));
    node.hold = NumberHold::kDouble;
    node.d = value;
    return index;
  }

  // Reads the token as a decimal real number; false when it is none or lies
  // beyond the range of a double. Too small a magnitude reads as zero.
  static bool ReadReal(std::string_view t, double& value) {
    std::string buffer(t);
    size_t mantissa_at = buffer[0] == '-' ? 1 : 0;
    if (mantissa_at < buffer.size() && buffer[mantissa_at] == '.') buffer.insert(mantissa_at, "0");
    const char* first = buffer.data();
    const char* last = first + buffer.size();
    // from_chars ignores the locale, so the dot is the decimal separator on every system.
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // The whole token must be consumed; this is where a lone "-" is refused.
    if (end != last) return false;
    if (error == std::errc()) return std::isfinite(value);
    if (error != std::errc::result_out_of_range) return false;
    // The same error code reports values too large and too small, and the decimal magnitude tells
    // them apart. 1e400 gives 400 and is refused; 1e-400 gives -400 and reads as a zero that keeps
    // its sign.
    if (DecimalMagnitude(buffer) >= 0) return false;
    value = buffer[0] == '-' ? -0.0 : 0.0;
    return true;
  }

  // The power of ten of the leading non-zero digit of a well-formed number
  // text ("0.00123e2" gives -1), saturated far beyond a double's range.
  static long long DecimalMagnitude(std::string_view t) {
    size_t i = t[0] == '-' ? 1 : 0;
    long long magnitude = 0;
    bool seen = false;
    for (; i < t.size() && IsDigit(t[i]); ++i) {
      // The first non-zero digit stands for 10^0 and each digit after it adds one, so "123" gives
      // 2.
      if (seen) ++magnitude;
      if (t[i] != '0' && !seen) seen = true;
    }
    if (i < t.size() && t[i] == '.') {
      for (++i; i < t.size() && IsDigit(t[i]); ++i)
        if (!seen) {
          --magnitude;
          if (t[i] != '0') seen = true;
        }
    }
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      // Reading the character after the "e" relies on ScanNumber(), which accepts an exponent only
      // with at least one digit.
      bool negative = t[++i] == '-';
      if (t[i] == '-' || t[i] == '+') ++i;
      // Clamped after each digit, so an exponent of any length stays far from overflowing.
      for (; i < t.size(); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 1000000000LL);
      if (negative) exponent = -exponent;
    }
    return magnitude + exponent;
  }

  // Reads a member name at the current token and the colon after it, leaving
  // the token where its value starts.
  void MemberName(Frame& frame) {
    if (tok_ != Token::kString && tok_ != Token::kWord)
      SyntaxError("Expected element name, got token \"" + TokenText() + "\"");
    std::string_view name = Kept(tok_ == Token::kString ? std::string_view(string_) : text_);
    // The name must be stored before Next() overwrites string_ and text_. The entry waits with
    // kNoValue until ParseRoot() has the finished value.
    pending_.push_back({kNoValue, Store(name), static_cast<uint32_t>(name.size())});
    auto added = static_cast<uint32_t>(pending_.size() - 1);
    if (IsDuplicate(frame, added)) {
      throw JsonTreeFailure("Duplicate object member: \"" +
                            platform::NarrowFromUtf8(PendingName(added)) + "\"");
    }
    Next();
    if (tok_ != Token::kColon)
      SyntaxError("Expected colon (:), got token \"" + TokenText() + "\".");
    Next();
  }

  // Tells whether an earlier member of the same object has the name of entry `added`. Up to the
  // 63rd member the names are compared one by one; the 64th builds the index from the 63 before
  // it, and from then on a failed insert means a duplicate.
  bool IsDuplicate(Frame& frame, uint32_t added) {
    size_t members = added - frame.base;
    if (!frame.names && members + 1 < kIndexedFrom) {
      for (uint32_t e = frame.base; e < added; ++e)
        if (PendingName(e) == PendingName(added)) return true;
      return false;
    }
    if (!frame.names) {
      frame.names = std::make_unique<NameIndex>(members * 2, NameHash{this}, NameEqual{this});
      for (uint32_t e = frame.base; e < added; ++e) frame.names->insert(e);
    }
    return !frame.names->insert(added).second;
  }

  // Moves the container's members from the tail of pending_ into the final entries as one block.
  // Inner containers close first: in [[1],2] the inner list gets entry 0 and the outer one entries
  // 1 and 2.
  uint32_t Close(Frame& frame) {
    Node& node = tree_.nodes[frame.node];
    node.first = static_cast<uint32_t>(tree_.entries.size());
    node.count = static_cast<uint32_t>(pending_.size() - frame.base);
    tree_.entries.insert(tree_.entries.end(), pending_.begin() + frame.base, pending_.end());
    pending_.resize(frame.base);
    // Copied out because pop_back() destroys the frame that the reference names; callers must not
    // use the frame afterwards either.
    uint32_t index = frame.node;
    frames_.pop_back();
    return index;
  }

  void Open(Kind kind) {
    // The new frame's base is the present end of pending_, so the outer member that waits for this
    // container lies just below it and is untouched by Close().
    uint32_t node = NewNode(kind);
    frames_.push_back({node, static_cast<uint32_t>(pending_.size()), kind == Kind::kObject, {}});
  }

  // Room for a typical document up front, so that the arrays are not moved
  // again and again as they grow: a value or member takes at least a few
  // bytes of text, a name about as many bytes as it had in the text. Room
  // that is never written costs address space, not memory.
  void Reserve() {
    // ParseRoot() refuses a text of this length, so no room is set aside for it.
    if (s_.size() >= (size_t(1) << 31)) return;
    tree_.nodes.reserve(s_.size() / 8 + 4);
    tree_.entries.reserve(s_.size() / 8 + 4);
    pending_.reserve(64);
    tree_.text.reserve(s_.size() / 2 + 16);
  }

  // One loop over an explicit stack of open containers: the nesting depth
  // costs heap, never native stack.
  void ParseRoot() {
    // Offsets, counts and node indices are 32 bits wide, and this limit keeps them from
    // overflowing.
    if (s_.size() >= (size_t(1) << 31)) throw OutOfMemory();
    Next();
    for (;;) {
      // The current token starts a value.
      uint32_t value = kNoValue;
      switch (tok_) {
        case Token::kOpenObject:
          Open(Kind::kObject);
          Next();
          // An empty container is a complete value at once. A filled one first gets a pending
          // entry for its first member, and the loop then reads that member's value.
          if (tok_ == Token::kCloseObject) {
            value = Close(frames_.back());
          } else {
            MemberName(frames_.back());
            continue;
          }
          break;
        case Token::kOpenList:
          Open(Kind::kList);
          Next();
          if (tok_ == Token::kCloseList) {
            value = Close(frames_.back());
          } else {
            pending_.push_back({kNoValue, 0, 0});
            continue;
          }
          break;
        case Token::kString: {
          value = NewNode(Kind::kString);
          // This reference stays valid because Store() grows the text arena, not the node array.
          Node& node = tree_.nodes[value];
          node.count = static_cast<uint32_t>(string_.size());
          node.offset = Store(string_);
          break;
        }
        case Token::kNumber:
          value = NumberNode();
          break;
        case Token::kTrue:
        case Token::kFalse:
          value = NewNode(Kind::kBoolean);
          tree_.nodes[value].b = tok_ == Token::kTrue;
          break;
        case Token::kNull:
          value = NewNode(Kind::kNull);
          break;
        default:
          UnexpectedToken();
      }
      // A value is complete: hand it to its container, closing as many
      // containers as the text closes.
      for (;;) {
        if (frames_.empty()) return;  // the root: the rest of the text is not read
        Frame& frame = frames_.back();
        // The last pending entry is this container's unfinished member, as Close() has removed
        // those of inner containers. In {"a":[1]} the 1 fills the list's entry, "]" makes the list
        // the value of "a", and "}" makes the object the root.
        pending_.back().value = value;
        Next();
        Token close = frame.object ? Token::kCloseObject : Token::kCloseList;
        if (tok_ == close) {
          value = Close(frame);
          continue;
        }
        if (tok_ != Token::kComma)
          SyntaxError("Expected comma (,) or square bracket (]), got token \"" + TokenText() +
                      "\".");
        Next();
        // Refuses a comma with nothing after it, as in [1,]. For an object this must come before
        // MemberName(), which would report a missing name instead.
        if (tok_ == Token::kCloseObject || tok_ == Token::kCloseList) UnexpectedToken();
        if (frame.object)
          MemberName(frame);
        else
          pending_.push_back({kNoValue, 0, 0});
        break;
      }
    }
  }

  std::string_view s_;
  TreeData& tree_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;

  Token tok_ = Token::kEof;
  int tok_line_ = 1;
  int tok_pos_ = 0;
  std::string string_;     // a string token's value
  std::string_view text_;  // a number's or word's text

  std::vector<Frame> frames_;
  std::vector<Entry> pending_;  // members of the open containers, innermost last
};

const char* KindWord(Kind kind) {
  switch (kind) {
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kBoolean:
      return "boolean";
    case Kind::kNull:
      return "Null";
    case Kind::kList:
      return "array";
    case Kind::kObject:
      return "object";
    case Kind::kUnknown:
      break;
  }
  return "unknown";
}

[[noreturn]] void CannotConvert(Kind kind) {
  throw JsonTreeFailure(std::string("Cannot convert data from ") + KindWord(kind) + " value");
}

// Keeps the low 32 bits and reads them as signed: 4294967297 gives 1 and 4294967295 gives -1.
int32_t Low32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// In plain arithmetic rather than with floor() and fmod(): the program does not
// load the math library (see CMakeLists.txt), and 32-bit ARM has no instruction
// for floor().
double RoundHalfEven(double d) {
  // From 2^52 on every double is whole; infinities, NaN and zeros (of either
  // sign) stay what they are.
  if (!(std::fabs(d) < 0x1p52) || d == 0) return d;
  // Below 2^52 the conversion to a 64-bit integer is exact.
  double low = static_cast<double>(static_cast<int64_t>(d));
  // The conversion truncates towards zero, which for a negative fraction lies above d; stepping
  // down makes `low` the floor. For -2.5 it goes from -2 to -3, leaving a fraction of 0.5.
  if (low > d) low -= 1;
  double fraction = d - low;  // exact
  if (fraction > 0.5) return low + 1;
  if (fraction < 0.5) return low;
  // A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Comparing with 0
  // also suits negative odd numbers, whose remainder is -1.
  return static_cast<int64_t>(low) % 2 == 0 ? low : low + 1;
}

// [+-]digits within the signed 32-bit range.
bool ReadDecimal(std::string_view t, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!IsDigit(t[i])) return false;
    v = v * 10 + (t[i] - '0');
    // Stops long digit runs before v can overflow, yet lets 2147483648 through because it is valid
    // after a minus sign. The range test below refuses it without one.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

Kind Value::kind() const { return tree_->nodes[index_].kind; }

int Value::count() const {
  const Node& node = tree_->nodes[index_];
  if (node.kind != Kind::kObject && node.kind != Kind::kList) return 0;
  return static_cast<int>(node.count);
}

std::optional<Value> Value::item(int index) const {
  const Node& node = tree_->nodes[index_];
  if (node.kind != Kind::kObject && node.kind != Kind::kList) return std::nullopt;
  if (index < 0 || static_cast<uint32_t>(index) >= node.count) throw IndexFailure(index);
  return Value(tree_, tree_->entries[node.first + index].value);
}

std::string_view Value::name(int index) const {
  const Node& node = tree_->nodes[index_];
  bool container = node.kind == Kind::kObject || node.kind == Kind::kList;
  // Unlike item(), this throws for a scalar as well. For a list item within range it returns an
  // empty name.
  if (!container || index < 0 || static_cast<uint32_t>(index) >= node.count)
    throw IndexFailure(index);
  const Entry& e = tree_->entries[node.first + index];
  return tree_->Text(e.name_offset, e.name_length);
}

std::optional<Value> Value::find(std::string_view name) const {
  const Node& node = tree_->nodes[index_];
  if (node.kind != Kind::kObject) return std::nullopt;
  // Compares exact bytes, letter case included. Names are unique within an object, so the first
  // match is the only one.
  std::string_view wanted = Kept(name);
  for (uint32_t k = 0; k < node.count; ++k) {
    const Entry& e = tree_->entries[node.first + k];
    if (tree_->Text(e.name_offset, e.name_length) == wanted) return Value(tree_, e.value);
  }
  return std::nullopt;
}

Value Value::element(std::string_view name) const {
  std::optional<Value> v = find(name);
  if (!v) throw JsonTreeFailure("Unknown object member: \"" + std::string(name) + "\"");
  return *v;
}

int32_t Value::ReadInteger() const {
  const Node& node = tree_->nodes[index_];
  switch (node.kind) {
    case Kind::kNumber:
      switch (node.hold) {
        case NumberHold::kInt32:
        case NumberHold::kInt64:
          return Low32(static_cast<uint64_t>(node.i));
        case NumberHold::kUInt64:
          return Low32(node.u);
        case NumberHold::kDouble: {
          double r = RoundHalfEven(node.d);
          // The upper bound is exclusive because 2^63 is a double but no int64_t, and converting a
          // double outside the range is undefined.
          if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
            throw InvalidFloatOperation();
          return Low32(static_cast<uint64_t>(static_cast<int64_t>(r)));
        }
      }
      break;
    case Kind::kString: {
      // Narrowed first so that the failure can quote the text in the code page.
      std::string narrowed = platform::NarrowFromUtf8(ReadString());
      int32_t v = 0;
      if (!ReadDecimal(narrowed, v)) throw NumberTextFailure(narrowed);
      return v;
    }
    case Kind::kBoolean:
      return node.b ? 1 : 0;
    default:
      break;
  }
  CannotConvert(node.kind);
}

// Checks the range of numbers and then leaves the reading to ReadInteger(), which would otherwise
// cut a large number to its low 32 bits. Strings skip this check because ReadDecimal() has its
// own.
int32_t Value::ReadIntegerInRange() const {
  const Node& node = tree_->nodes[index_];
  if (node.kind == Kind::kNumber) {
    bool fits = false;
    switch (node.hold) {
      case NumberHold::kInt32:
      case NumberHold::kInt64:
        fits = node.i >= INT32_MIN && node.i <= INT32_MAX;
        break;
      case NumberHold::kUInt64:
        // This hold is chosen only from 2^63 upwards, so it cannot fit.
        break;
      case NumberHold::kDouble: {
        // Rounded exactly as ReadInteger() does before the test: 2147483647.4 fits, while
        // 2147483647.5 rounds to 2147483648 and throws.
        double r = RoundHalfEven(node.d);
        fits = r >= double(INT32_MIN) && r <= double(INT32_MAX);
        break;
      }
    }
    if (!fits) throw IntegerOverflow();
  }
  return ReadInteger();
}

// Accepts numbers and booleans; a string throws even when it spells a number, which ReadInteger()
// would convert.
double Value::ReadFloat() const {
  const Node& node = tree_->nodes[index_];
  if (node.kind == Kind::kBoolean) return node.b ? 1.0 : 0.0;
  if (node.kind != Kind::kNumber) CannotConvert(node.kind);
  switch (node.hold) {
    case NumberHold::kInt32:
    case NumberHold::kInt64:
      return static_cast<double>(node.i);
    case NumberHold::kUInt64:
      return static_cast<double>(node.u);
    case NumberHold::kDouble:
      break;
  }
  return node.d;
}

// Returns a view into the tree's own text, so it must not be used after the tree's data is gone.
std::string_view Value::ReadString() const {
  const Node& node = tree_->nodes[index_];
  if (node.kind != Kind::kString) CannotConvert(node.kind);
  return tree_->Text(node.offset, node.count);
}

NumberHold Value::hold() const {
  const Node& node = tree_->nodes[index_];
  return node.kind == Kind::kNumber ? node.hold : NumberHold::kDouble;
}

bool Value::boolean() const {
  const Node& node = tree_->nodes[index_];
  return node.kind == Kind::kBoolean && node.b;
}

Tree::Tree(std::unique_ptr<TreeData> data) : data_(std::move(data)) {}
// Defined here because destroying the unique_ptr needs the complete TreeData, which only this
// source file defines.
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

// Names and strings are copied into the tree, so `utf8` may be a temporary that ends after the
// call. If the parse throws, `data` releases what was built.
Tree Tree::Parse(std::string_view utf8) {
  auto data = std::make_unique<TreeData>();
  Parser(utf8, *data).Run();
  return Tree(std::move(data));
}

std::optional<Value> Tree::root() const {
  // A tree that has been moved from has no data, and a blank text gives data without nodes; both
  // have no root.
  if (!data_ || data_->nodes.empty()) return std::nullopt;
  return Value(data_.get(), 0);
}

}  // namespace brumalog::sensor::json
