// Reading one HTTP/1.1 response from a stream of bytes: status line, header
// lines, and the body by chunks, by length or up to the end of the stream.
#ifndef BRUMALOG_SENSOR_HTTP_RESPONSE_H_
#define BRUMALOG_SENSOR_HTTP_RESPONSE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brumalog::sensor {

/// Bytes are read in blocks of at most this many.
inline constexpr std::size_t kReadBlockSize = 4096;

/// Where the response's bytes come from: a socket, or a text in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads at least one and at most `n` (> 0) bytes into `buf` and returns
  /// how many, or returns 0 when the peer has closed the stream; it is not
  /// called again after that. Throws HttpFailure (SocketReadError) when the
  /// receive fails.
  virtual std::size_t Read(char* buf, std::size_t n) = 0;
};

/// A source over a fixed text, handed out in pieces of at most `piece_size`
/// bytes (and at most what each Read asks for); 0 once it is all taken.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string_view text, std::size_t piece_size = kReadBlockSize)
      : text_(text), piece_size_(piece_size == 0 ? 1 : piece_size) {}
  std::size_t Read(char* buf, std::size_t n) override;
  /// Bytes not yet read.
  std::size_t remaining() const { return text_.size(); }

 private:
  std::string_view text_;
  std::size_t piece_size_;
};

/// Reads one response from `source` and returns its body as it arrived.
///
/// Lines end at CR LF only. The status line's first word (blanks and tabs
/// before it skipped; it ends at the first blank, or at the first tab when
/// the line has no further blank), upper-cased, must begin with "HTTP/";
/// its second word must be a decimal integer other than -1; a code of 0 or
/// below, or a stream that ends before a complete status line, gives an empty
/// body without failure; any code but 200 fails. Header lines run to the
/// first empty line. The body is then:
///  - chunked when the first "Transfer-Encoding:" header says "chunked"
///    (any case): hexadecimal size, rest of the size line skipped up to LF,
///    size 0 ends, data then CR LF;
///  - otherwise every byte after the header block, read up to the first valid
///    decimal "Content-Length:" (bytes already received beyond it are kept),
///    or up to the end of the stream when there is no such header.
/// A stream that ends early ends the body silently with what arrived.
///
/// Throws HttpFailure: InvalidProtocolVersion, InvalidStatusCode,
/// UnexpectedStatusCode, ChunkTooBig (checked after every size digit),
/// ChunkLineEndMissing, and whatever `source` throws.
std::string ReadResponseBody(ByteSource& source);

}  // namespace brumalog::sensor

#endif  // BRUMALOG_SENSOR_HTTP_RESPONSE_H_
