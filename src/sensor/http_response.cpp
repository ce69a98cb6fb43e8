/*
 * Parses one HTTP response from a byte source into its body text. ResponseReader goes through the
 * status line, the header lines and then the body in that order, with buffer_, pos_ and closed_
 * carrying the unread bytes and the end of the stream from one step to the next. Lines and chunks
 * are taken out of buffer_, while a plain body first empties it and then receives straight into
 * the result. A stream that ends early gives back what has arrived of the body, whereas a bad
 * status line, chunk size or chunk end throws.
 */
#include "sensor/http_response.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "sensor/http_failures.h"

namespace brumalog::sensor {

std::size_t TextSource::Read(char* buf, std::size_t n) {
  // Taking the least of the three keeps the copy inside both buf and the text; with nothing left
  // the count is 0, which means end of stream.
  std::size_t count = std::min({n, piece_size_, text_.size()});
  std::copy_n(text_.data(), count, buf);
  text_.remove_prefix(count);
  return count;
}

namespace {

char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  return true;
}

// Optional sign, then one or more decimal digits, within [min, max].
std::optional<std::int64_t> ParseDecimal(std::string_view text, std::int64_t min,
                                         std::int64_t max) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is the larger one.
  std::int64_t value = 0;
  std::int64_t floor = negative ? min : -max;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests for overflow before multiplying; division towards zero rounds this negative bound up,
    // as needed. With a max of 2147483647, the last digit of 2147483648 gives (-2147483647 + 8) /
    // 10 = -214748363, and value, -214748364, is below it, so the number is refused. A last digit
    // of 7 gives -214748364 and passes.
    if (value < (floor + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  return negative ? value : -value;
}

// Takes the next word off `rest`: blanks and tabs before it skipped, ended by
// the first blank, or by the first tab when no blank follows.
std::string_view TakeWord(std::string_view& rest) {
  std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) start = rest.size();
  rest.remove_prefix(start);
  std::size_t end = rest.find(' ');
  if (end == std::string_view::npos) end = rest.find('\t');
  std::string_view word = rest.substr(0, end);
  // One separator is dropped here; further ones are skipped by the next call. In "HTTP/1.1 200 OK"
  // the first two calls give "HTTP/1.1" and "200".
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return word;
}

// The trimmed value of the first header named `name` (lower case, with its
// ":"), whose value also passes `accept`.
template <typename Accept>
std::optional<std::string_view> FindHeader(const std::vector<std::string>& headers,
                                           std::string_view name, Accept accept) {
  for (const std::string& line : headers) {
    std::string_view text = Trim(line);
    if (text.size() < name.size() || !EqualsIgnoringCase(text.substr(0, name.size()), name))
      continue;
    std::string_view value = Trim(text.substr(name.size()));
    // The view points into headers, so the vector must stay unchanged while it is used. A rejected
    // value lets the search go on to a later header of the same name.
    if (accept(value)) return value;
  }
  return std::nullopt;
}

class ResponseReader {
 public:
  explicit ResponseReader(ByteSource& source) : source_(source) {}

  std::string Read() {
    std::optional<std::string> status_line = ReadLine();
    if (!status_line) return {};
    std::string_view rest = *status_line;
    std::string protocol(TakeWord(rest));
    std::transform(protocol.begin(), protocol.end(), protocol.begin(), ToUpper);
    if (!protocol.starts_with("HTTP/")) throw InvalidProtocolVersion(protocol);
    std::string_view code_word = TakeWord(rest);
    std::optional<std::int64_t> code =
        ParseDecimal(code_word, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!code || *code == -1) throw InvalidStatusCode(code_word);
    if (*code <= 0) return {};
    if (*code != 200) throw UnexpectedStatusCode(static_cast<int>(*code));

    std::vector<std::string> headers;
    while (true) {
      std::optional<std::string> line = ReadLine();
      // An unfinished header line is no part of the body.
      if (!line) return {};
      if (line->empty()) break;
      headers.push_back(std::move(*line));
    }

    auto any = [](std::string_view) { return true; };
    std::optional<std::string_view> coding = FindHeader(headers, "transfer-encoding:", any);
    if (coding && EqualsIgnoringCase(*coding, "chunked")) return ReadChunked();

    std::optional<std::int64_t> length;
    // Called for its effect on length: a value that does not parse is passed over. A negative one
    // parses, and ReadPlain then asks the source for nothing more.
    FindHeader(headers, "content-length:", [&](std::string_view value) {
      length = ParseDecimal(value, std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max());
      return length.has_value();
    });
    return ReadPlain(length);
  }

 private:
  // Appends one block from the source to buffer_; false once it has closed.
  bool Fill() {
    // After a read of 0 bytes the source must not be asked again.
    if (closed_) return false;
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    } else if (pos_ >= kReadBlockSize) {
      // Used bytes are cut off once they fill a block, which saves shifting the unread bytes at
      // each call.
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadBlockSize);
    std::size_t n = source_.Read(buffer_.data() + old_size, kReadBlockSize);
    buffer_.resize(old_size + n);
    closed_ = n == 0;
    return !closed_;
  }

  // The next line without its CR LF; nullopt when the stream ends first.
  std::optional<std::string> ReadLine() {
    // Counted from pos_ rather than from the buffer's start, since Fill() may drop used bytes and
    // set pos_ back to 0.
    std::size_t searched = 0;  // bytes after pos_ known to hold no CR LF start
    while (true) {
      std::size_t end = buffer_.find("\r\n", pos_ + searched);
      if (end != std::string::npos) {
        std::string line = buffer_.substr(pos_, end - pos_);
        pos_ = end + 2;
        return line;
      }
      std::size_t available = buffer_.size() - pos_;
      searched = available == 0 ? 0 : available - 1;  // a CR may end the block
      if (!Fill()) return std::nullopt;
    }
  }

  std::optional<char> NextByte() {
    if (pos_ == buffer_.size() && !Fill()) return std::nullopt;
    return buffer_[pos_++];
  }

  std::string ReadChunked() {
    std::string body;
    while (true) {
      std::int64_t size = 0;
      bool in_size = true;
      while (true) {
        std::optional<char> c = NextByte();
        if (!c) return body;
        // After the first character that is no hex digit the rest of the line is skipped, so
        // "1A;x=ff" gives 26. A line without leading digits gives 0 and ends the body.
        if (in_size) {
          int digit = HexDigit(*c);
          if (digit >= 0) {
            size = size * 16 + digit;
            if (size > kMaxChunkSize) throw ChunkTooBig(size);
            continue;
          }
          in_size = false;
        }
        if (*c == '\n') break;
      }
      if (size == 0) return body;

      while (size > 0) {
        if (pos_ == buffer_.size() && !Fill()) return body;
        std::size_t take = std::min(buffer_.size() - pos_, static_cast<std::size_t>(size));
        body.append(buffer_, pos_, take);
        pos_ += take;
        size -= static_cast<std::int64_t>(take);
      }
      for (char expected : {'\r', '\n'}) {
        std::optional<char> c = NextByte();
        if (!c) return body;
        if (*c != expected) throw ChunkLineEndMissing();
      }
    }
  }

  // Reads straight into the body: each block is copied once, by the receive.
  std::string ReadPlain(std::optional<std::int64_t> length) {
    std::string body = buffer_.substr(pos_);
    pos_ = buffer_.size();
    while (!closed_) {
      std::size_t want = kReadBlockSize;
      if (length) {
        // With a length of 5000 and 1000 bytes already here, want is 4000 rather than 4096, so the
        // source is not read past the length.
        if (static_cast<std::int64_t>(body.size()) >= *length) break;
        want = static_cast<std::size_t>(
            std::min<std::int64_t>(want, *length - static_cast<std::int64_t>(body.size())));
      }
      std::size_t old_size = body.size();
      body.resize(old_size + want);
      std::size_t n = source_.Read(body.data() + old_size, want);
      body.resize(old_size + n);
      closed_ = n == 0;
    }
    return body;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  ByteSource& source_;
  std::string buffer_;  // bytes received; those from pos_ on are not used yet
  std::size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace

// The reader and what it has buffered past the body are dropped on return, so a source serves one
// response.
std::string ReadResponseBody(ByteSource& source) { return ResponseReader(source).Read(); }

}  // namespace brumalog::sensor
