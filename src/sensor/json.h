// The JSON reader and tree of the sensor's documents: parses UTF-8 text into a
// tree held in flat arrays (no node owns another), so that neither parsing nor
// destruction recurses, however deep the nesting.
#ifndef BRUMALOG_SENSOR_JSON_H_
#define BRUMALOG_SENSOR_JSON_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "sensor/value_kind.h"

namespace brumalog::sensor::json {

/// Value kinds (declared with their codes in sensor/value_kind.h).
using Kind = ValueKind;

/// How a number is held, chosen from its text: an integer text of 0 to 2^31-1
/// or -2147483647 to -1 is kInt32; 2^31 to 2^63-1 and -2^63 to -2147483648
/// kInt64; 2^63 to 2^64-1 kUInt64; everything else kDouble.
enum class NumberHold { kInt32, kInt64, kUInt64, kDouble };

/// Member names are kept to, and compared on, this many leading bytes.
inline constexpr size_t kNameLimit = 255;

struct TreeData;

/// A value of a tree: a small handle, valid while its Tree lives (moving the
/// Tree keeps it valid).
class Value {
 public:
  Kind kind() const;
  /// Members of an object, items of a list, 0 for any other kind.
  int count() const;
  /// For a list its item `index`, for an object the value of its member
  /// `index`, for any other kind no value. Throws IndexFailure "List index (%d)
  /// out of bounds" when a list or object has no such index.
  std::optional<Value> item(int index) const;
  /// The name of member `index` of an object (at most kNameLimit bytes, UTF-8);
  /// empty for the items of a list. Throws IndexFailure "List index (%d) out of
  /// bounds" for an index outside the object or list, and for any index of
  /// another kind.
  std::string_view name(int index) const;
  /// The member value named `name` (compared byte for byte on the first
  /// kNameLimit bytes); no value when there is none or this is no object.
  std::optional<Value> find(std::string_view name) const;
  /// As find(), but throws JsonTreeFailure "Unknown object member: \"%s\"".
  Value element(std::string_view name) const;

  /// Integer read. Numbers: 32-bit values as they are, 64-bit ones by their
  /// low 32 bits taken as signed, doubles rounded to nearest (ties to even)
  /// then their low 32 bits; a double beyond the signed 64-bit range throws
  /// InvalidFloatOperation. Strings: the text narrowed to the code page read
  /// as a decimal integer ([+-]digits within the 32-bit range), else
  /// NumberTextFailure "\"%s\" is an invalid integer" with that text. Booleans:
  /// 1 or 0. Null, list, object: JsonTreeFailure "Cannot convert data from
  /// Null value" / "... array value" / "... object value".
  int32_t ReadInteger() const;
  /// As ReadInteger, except that a number whose value (a double rounded to
  /// nearest, ties to even) lies outside the signed 32-bit range throws
  /// IntegerOverflow instead of giving its low 32 bits: for a value such as a
  /// time stamp, whose low 32 bits would read as another, plausible value.
  int32_t ReadIntegerInRange() const;
  /// Float read: numbers as the nearest double (32-bit values exactly),
  /// booleans 1 or 0; null, list and object fail as for ReadInteger, and a
  /// string with JsonTreeFailure "Cannot convert data from string value".
  double ReadFloat() const;
  /// String read: the UTF-8 text of a string. Any other kind throws
  /// JsonTreeFailure "Cannot convert data from <kind> value" (kind one of
  /// number, boolean, Null, array, object).
  std::string_view ReadString() const;

  /// How a number is held (kDouble for any other kind).
  NumberHold hold() const;
  /// The value of a boolean (false for any other kind).
  bool boolean() const;

  /// element(name).ReadInteger(), ReadFloat(), ReadString().
  int32_t IntegerOf(std::string_view name) const { return element(name).ReadInteger(); }
  double FloatOf(std::string_view name) const { return element(name).ReadFloat(); }
  std::string_view StringOf(std::string_view name) const { return element(name).ReadString(); }

 private:
  friend class Tree;
  Value(const TreeData* tree, uint32_t index) : tree_(tree), index_(index) {}
  const TreeData* tree_;
  uint32_t index_;
};

/// A parsed document. Owns all its values; move-only.
class Tree {
 public:
  /// Parses `utf8` (JSON with the extensions below) and stops right after the
  /// root value: whatever follows it is not read. Text that is empty or holds
  /// only spaces, tabs, CR and LF gives a tree without root.
  ///
  /// Beyond standard JSON: strings in single quotes, the escape \', control
  /// characters other than CR and LF inside strings, unquoted member names
  /// ([A-Za-z_][A-Za-z0-9_]*), leading zeros, numbers beginning with "." or
  /// "-.", an exponent right after the ".", true/false/null in any case.
  /// A \u escape of a high surrogate followed by one of a low surrogate gives
  /// the character they encode; a surrogate without its partner gives U+FFFD.
  ///
  /// Throws, with lines counted from 1 and offsets in bytes from 0:
  /// - JsonSyntaxFailure "Error at line L, Pos P: " + one of
  ///   "Unexpected EOF encountered.", "Unexpected token (T) encountered.",
  ///   "Expected colon (:), got token \"T\".",
  ///   "Expected element name, got token \"T\"",
  ///   "Expected comma (,) or square bracket (]), got token \"T\".",
  ///   "Number is not an integer or real number: T".
  ///   L is the line of the last token read and P the offset within that line
  ///   of the byte after it; at the end of the text L is the last line and P
  ///   is 0. T is a string's value, a number's or word's text, or one of
  ///   "EOF", ",", ":", "{", "}", "[", "]", "True", "False", "Null".
  /// - JsonCharacterFailure "Invalid character at line L, pos P: 'C'" for a
  ///   character that cannot start or continue a token (any "/" included), a
  ///   bad escape (C is the character after the backslash), a "." or exponent
  ///   without digits (C is that "." or "e"/"E") or a number followed by a
  ///   letter or "_"; P is the offset of C within its line, C its UTF-8 bytes.
  /// - JsonCharacterFailure "string exceeds end of line L".
  /// - JsonTreeFailure "Duplicate object member: \"%s\"" with the kept name.
  /// - OutOfMemory for a text of 2 GiB or more.
  static Tree Parse(std::string_view utf8);

  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  ~Tree();

  /// The root value, or none for an empty or blank text.
  std::optional<Value> root() const;

 private:
  explicit Tree(std::unique_ptr<TreeData> data);
  std::unique_ptr<TreeData> data_;
};

}  // namespace brumalog::sensor::json

#endif  // BRUMALOG_SENSOR_JSON_H_
