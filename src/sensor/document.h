// The sensor's current-conditions document: the reading steps of a recording
// run over the body of /v1/current_conditions, and the walk over the members
// of its record (the first element of data.conditions).
//
// Use, in the order of a recording run:
//   auto doc = CurrentConditions::Read(body);   // may throw: malformed body...
//   if (!doc) { /* "ERREUR LECTURE" */ }
//   ... the month's file is opened, or made with a header built from
//   doc->member_count(); then the row:
//   int32_t ts = doc->Timestamp();                // may throw: no or bad "ts"
//   for (int j = 0; j < doc->member_count(); ++j) {
//     RecordMember m = doc->member(j);            // m.key(), m.kind()
//     ... by m.kind(): m.ReadString(), or m.ReadFloat() / m.ReadInteger()
//   }
//   ... header and row reach the file only once both are made.
#ifndef BRUMALOG_SENSOR_DOCUMENT_H_
#define BRUMALOG_SENSOR_DOCUMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sensor/json.h"
#include "sensor/value_kind.h"

namespace brumalog::sensor {

/// One member of the record. Valid while the CurrentConditions it came from
/// lives. Read each value only with the read that fits its kind: strings with
/// ReadString(), numbers with ReadFloat() or ReadInteger() (the catalogue's
/// kind letter decides which); null, boolean, list and object members are
/// never read.
class RecordMember {
 public:
  /// The member's name narrowed to the code page (CLE); at most 255 bytes of
  /// the name as it was written.
  const std::string& key() const { return key_; }
  /// The kind code of the member's value (TYP), 1 to 6.
  int kind() const { return kind_; }
  /// A string member's text, narrowed to the code page: a character written
  /// literally gives back its body bytes, a \u escape its code-page byte, and
  /// a character the code page cannot hold gives '?'.
  std::string ReadString() const;
  /// A number member as a double: 32-bit integers exactly, 64-bit ones as the
  /// nearest double, doubles as they are. Never fails for a number.
  double ReadFloat() const;
  /// A number member as a signed 32-bit integer: integers by their low 32
  /// bits, doubles rounded to nearest with ties to even, then their low 32
  /// bits. Throws InvalidFloatOperation for a double beyond the signed 64-bit
  /// range.
  int32_t ReadInteger() const;

 private:
  friend class CurrentConditions;
  RecordMember(json::Value value, std::string key);
  json::Value value_;
  std::string key_;
  int kind_;
};

/// A parsed current-conditions document whose "data" object and record were
/// found. Owns its tree; move-only.
class CurrentConditions {
 public:
  /// Widens `body` from the code page to UTF-8, parses it, and finds "data",
  /// its "conditions" and the record (item 0 of "conditions": the first item
  /// of a list, or the value of the first member of an object).
  ///
  /// Returns no value, the plain "not readable" outcome, when the body holds
  /// no value, the root is not an object, the root has no "data" member or it
  /// is not an object, "conditions" is neither a list nor an object, or the
  /// record is itself a list.
  ///
  /// Throws what the parse throws (JsonSyntaxFailure, JsonCharacterFailure,
  /// JsonTreeFailure "Duplicate object member: ..."), JsonTreeFailure
  /// "Unknown object member: \"conditions\"" when "data" lacks it, and
  /// IndexFailure "List index (0) out of bounds" when it is empty.
  static std::optional<CurrentConditions> Read(std::string_view body);

  /// The "ts" member of the "data" object read as a signed 32-bit integer
  /// (json::Value::ReadIntegerInRange). Throws JsonTreeFailure "Unknown object
  /// member: \"ts\"" when missing, IntegerOverflow for a number outside the
  /// signed 32-bit range (whose low 32 bits would give another date), or the
  /// conversion's failure (e.g. "Cannot convert data from Null value").
  int32_t Timestamp() const;

  /// The kind code of the record: object (6), or a number, string, boolean or
  /// null, which has no members.
  int record_kind() const { return KindCode(record_.kind()); }
  /// Members of the record, 0 when it is no object (C).
  int member_count() const { return record_.count(); }
  /// Member `index` in document order, 0 <= index < member_count(). Throws
  /// IndexFailure "List index (%d) out of bounds" outside.
  RecordMember member(int index) const;
  /// The record's member `name` read as a signed 32-bit integer, whatever its
  /// kind. Throws as json::Value::IntegerOf.
  int32_t RecordInteger(std::string_view name) const { return record_.IntegerOf(name); }

 private:
  CurrentConditions(json::Tree tree, json::Value data, json::Value record);
  json::Tree tree_;
  json::Value data_;
  json::Value record_;
};

}  // namespace brumalog::sensor

#endif  // BRUMALOG_SENSOR_DOCUMENT_H_
