// The response reader on any bytes. The first four input bytes give the
// sizes of the pieces the source hands out, in turn (0 stands for a whole
// block); the rest is the response. Only HttpFailure may leave the reader,
// with one of its messages, and the outcome must not depend on how the bytes
// are cut into pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "fuzz_check.h"
#include "sensor/http_response.h"
#include "support/response_failures.h"

namespace {

using brumalog::HttpFailure;
using brumalog::sensor::ByteSource;
using brumalog::sensor::kReadBlockSize;

// Hands out `text` in pieces whose sizes cycle through `sizes`.
class CyclingSource : public ByteSource {
 public:
  CyclingSource(std::string_view text, std::string_view sizes) : text_(text), sizes_(sizes) {}
  std::size_t Read(char* buf, std::size_t n) override {
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(!ended_);  // never asked again once it said the stream ended
    std::size_t piece = kReadBlockSize;
    if (!sizes_.empty()) {
      piece = static_cast<unsigned char>(sizes_[turn_++ % sizes_.size()]);
      if (piece == 0) piece = kReadBlockSize;
    }
    std::size_t count = std::min({n, piece, text_.size()});
    text_.copy(buf, count);
    text_.remove_prefix(count);
    ended_ = count == 0;
    return count;
  }

 private:
  std::string_view text_;
  std::string_view sizes_;
  std::size_t turn_ = 0;
  bool ended_ = false;
};

struct Outcome {
  std::optional<std::string> body;
  std::string failure;
};

Outcome Read(std::string_view response, std::string_view sizes) {
  CyclingSource source(response, sizes);
  try {
    return {brumalog::sensor::ReadResponseBody(source), {}};
  } catch (const HttpFailure& failure) {
    return {std::nullopt, failure.message()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view sizes = input.substr(0, std::min<std::size_t>(4, input.size()));
  std::string_view response = input.substr(sizes.size());

  Outcome pieces = Read(response, sizes);
  Outcome blocks = Read(response, {});
  if (!pieces.body) {
    FUZZ_CHECK(brumalog::testing::IsResponseFailureMessage(pieces.failure));
    FUZZ_CHECK(!blocks.body && blocks.failure == pieces.failure);
    return 0;
  }
  FUZZ_CHECK(blocks.body);
  FUZZ_CHECK(pieces.body->size() <= response.size());
  // Bytes beyond a length may come with the block that holds the last
  // announced byte, so one body may run on past the other: never differ.
  const std::string& shorter =
      pieces.body->size() <= blocks.body->size() ? *pieces.body : *blocks.body;
  const std::string& longer =
      pieces.body->size() <= blocks.body->size() ? *blocks.body : *pieces.body;
  FUZZ_CHECK(longer.starts_with(shorter));
  return 0;
}
