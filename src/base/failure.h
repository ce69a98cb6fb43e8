// Failures that end a run: one base kind that carries the kind name, the
// message and the code addresses of the failure report.
#ifndef BRUMALOG_BASE_FAILURE_H_
#define BRUMALOG_BASE_FAILURE_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "base/io_message.h"

namespace brumalog {

// The constructors of the kinds are always inlined, so that the frame the base
// constructor captures first is the code that raised the failure.
#define BRUMALOG_RAISE_POINT __attribute__((always_inline)) inline

std::string IndexMessage(long long index);
std::string NumberTextMessage(const std::string& text);

/// Base of every failure the program raises. Constructing one captures the
/// failure address (the code that raised it) and up to 16 calling frames,
/// innermost first. Deliberately not derived from std::exception, so that a
/// guard can tell this family from any other thrown object.
class Failure {
 public:
  static constexpr int kMaxFrames = 16;

  Failure(const char* kind, std::string message);
  virtual ~Failure() = default;

  /// The kind name shown in the report, e.g. "RangeFailure".
  const char* kind() const { return kind_; }
  /// The message text, e.g. "Range check error".
  const std::string& message() const { return message_; }
  /// Address of the code that raised the failure.
  std::uintptr_t address() const { return address_; }
  /// Return addresses of the calling routines, innermost first.
  const std::uintptr_t* frames() const { return frames_; }
  int frame_count() const { return frame_count_; }

 private:
  const char* kind_;
  std::string message_;
  std::uintptr_t address_ = 0;
  std::uintptr_t frames_[kMaxFrames] = {};
  int frame_count_ = 0;
};

/// A narrowing assignment or a table index out of range.
struct RangeFailure : Failure {
  BRUMALOG_RAISE_POINT RangeFailure() : Failure("RangeFailure", "Range check error") {}
};

/// Checked integer arithmetic overflowed.
struct IntegerOverflow : Failure {
  BRUMALOG_RAISE_POINT IntegerOverflow() : Failure("IntegerOverflow", "Arithmetic overflow") {}
};

/// A floating-point value beyond the range of a 64-bit integer was converted
/// to an integer.
struct InvalidFloatOperation : Failure {
  BRUMALOG_RAISE_POINT InvalidFloatOperation()
      : Failure("InvalidFloatOperation", "Invalid floating point operation") {}
};

/// An operation was called through a missing object.
struct MissingObject : Failure {
  BRUMALOG_RAISE_POINT MissingObject() : Failure("MissingObject", "Object reference is Nil") {}
};

/// Memory is exhausted. Also a std::bad_alloc, so that operator new may throw
/// it from its new-handler.
struct OutOfMemory : Failure, std::bad_alloc {
  BRUMALOG_RAISE_POINT OutOfMemory() : Failure("OutOfMemory", "Out of memory") {}
};

/// A file or console operation failed. `number` is the input/output number
/// (see platform/io_error.h), which also chooses the message (IoMessage).
struct InputOutputFailure : Failure {
  BRUMALOG_RAISE_POINT explicit InputOutputFailure(int number_)
      : Failure("InputOutputFailure", IoMessage(number_)), number(number_) {}
  int number;
};

/// The JSON reader met text that is not a document ("Error at line ..." form).
struct JsonSyntaxFailure : Failure {
  BRUMALOG_RAISE_POINT explicit JsonSyntaxFailure(std::string message)
      : Failure("JsonSyntaxFailure", std::move(message)) {}
};

/// The JSON reader met a character it cannot read, or an unclosed string.
struct JsonCharacterFailure : Failure {
  BRUMALOG_RAISE_POINT explicit JsonCharacterFailure(std::string message)
      : Failure("JsonCharacterFailure", std::move(message)) {}
};

/// A JSON tree operation failed: unknown or duplicate member, a value that does
/// not convert.
struct JsonTreeFailure : Failure {
  BRUMALOG_RAISE_POINT explicit JsonTreeFailure(std::string message)
      : Failure("JsonTreeFailure", std::move(message)) {}
};

/// A list or object index outside its bounds: "List index (%d) out of bounds".
struct IndexFailure : Failure {
  BRUMALOG_RAISE_POINT explicit IndexFailure(long long index)
      : Failure("IndexFailure", IndexMessage(index)) {}
};

/// A text that was to be read as a decimal integer is not one:
/// "\"%s\" is an invalid integer".
struct NumberTextFailure : Failure {
  BRUMALOG_RAISE_POINT explicit NumberTextFailure(const std::string& text)
      : Failure("NumberTextFailure", NumberTextMessage(text)) {}
};

/// The sensor's HTTP exchange failed; the message says how.
struct HttpFailure : Failure {
  BRUMALOG_RAISE_POINT explicit HttpFailure(std::string message)
      : Failure("HttpFailure", std::move(message)) {}
};

}  // namespace brumalog

#endif  // BRUMALOG_BASE_FAILURE_H_
