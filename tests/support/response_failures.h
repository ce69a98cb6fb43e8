// Recognises the messages that reading an HTTP response can end with, for
// the oracles of the random-response tests and of the fuzz target. The forms
// come from the failure makers themselves, so the texts stay written in one
// place only. Header-only: the fuzz targets include it without the rest of
// the test support.
#ifndef BRUMALOG_TESTS_SUPPORT_RESPONSE_FAILURES_H_
#define BRUMALOG_TESTS_SUPPORT_RESPONSE_FAILURES_H_

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "sensor/http_failures.h"

namespace brumalog::testing {

namespace response_failures_detail {

// A message made with `marker` as its argument, split around it.
struct Form {
  Form(const std::string& made, std::string_view marker)
      : before(made.substr(0, made.find(marker))),
        after(made.substr(made.find(marker) + marker.size())) {}
  // The argument `message` was made with, when it has this form.
  std::optional<std::string_view> ArgumentOf(std::string_view message) const {
    if (message.size() < before.size() + after.size() || !message.starts_with(before) ||
        !message.ends_with(after))
      return std::nullopt;
    return message.substr(before.size(), message.size() - before.size() - after.size());
  }
  std::string before, after;
};

inline bool IsDecimal(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace response_failures_detail

/// True when `message` is one a response (not the socket or the resolver)
/// can end with: the fixed one, or one made from what a status line or a
/// chunk size line can hold (a protocol word upper-cased and without blanks,
/// a status word without blanks, a decimal status other than 200, a chunk
/// size above sensor::kMaxChunkSize of at most eleven digits).
inline bool IsResponseFailureMessage(std::string_view message) {
  using response_failures_detail::Form;
  using response_failures_detail::IsDecimal;
  static const std::string kText = "\x01";
  static const Form protocol(sensor::InvalidProtocolVersion(kText).message(), kText);
  static const Form status(sensor::InvalidStatusCode(kText).message(), kText);
  static const Form unexpected(sensor::UnexpectedStatusCode(271828).message(), "271828");
  static const Form chunk(sensor::ChunkTooBig(314159265358).message(), "314159265358");

  if (message == sensor::ChunkLineEndMissing().message()) return true;
  if (auto word = protocol.ArgumentOf(message))
    return word->find(' ') == std::string_view::npos &&
           std::none_of(word->begin(), word->end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (auto word = status.ArgumentOf(message)) return word->find(' ') == std::string_view::npos;
  if (auto code = unexpected.ArgumentOf(message)) return IsDecimal(*code) && *code != "200";
  if (auto size = chunk.ArgumentOf(message))
    return IsDecimal(*size) && size->size() < 12 &&
           std::stoll(std::string(*size)) > sensor::kMaxChunkSize;
  return false;
}

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_RESPONSE_FAILURES_H_
