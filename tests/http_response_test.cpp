/*
 * Feeds canned HTTP responses from in-memory sources to ReadResponseBody and checks either the
 * returned body or the message of the HttpFailure that is thrown. A table of short responses is
 * replayed with several read sizes, so framing, truncation and bad input are all tried with
 * different splits. The later tests build their own sources: a body longer than several blocks in
 * three framings, a source that throws once it is drained, and one whose unread remainder shows
 * how far the reader went.
 */
#include "sensor/http_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "base/failure.h"
#include "sensor/http_failures.h"

namespace brumalog::sensor {
namespace {

// A row expects either a body or a failure. Rows that give only three values leave failure null
// and run with every piece size.
struct Case {
  const char* name;
  std::string response;
  std::string body;               // expected body when there is no failure
  // Null, not an empty string, stands for success, because an empty body is a valid result: a
  // response cut inside its header block returns "" without a failure.
  const char* failure = nullptr;  // expected whole message, or none
  // The outcome depends on how the bytes arrive: read in one block only.
  bool one_block_only = false;
};

// Ends with its own CR LF, so a row can append header lines directly. Appending a bare CR LF
// closes the header block with no headers at all.
const std::string k200 = "HTTP/1.1 200 OK\r\n";

// Input that merely stops early gives whatever body was gathered, even an empty one, while input
// that is complete but malformed gives a failure. So "Content-Length: 10" with six bytes sent
// returns those six, but a chunk followed by something other than CR LF throws.
std::vector<Case> Cases() {
  // The numeric limits sit next to their borders. The largest chunk size is 0FFFFFFF, 268435455,
  // and 10000000 in hex is one more. Ten F digits are reported as 4294967295, the value after
  // eight digits, because the check fires on the digit that passes the limit. Status 4294967496 is
  // 2^32 + 200, which would look like 200 if it were cut to 32 bits, so it has to be refused by
  // its text.
  return {
      {"http10_until_close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n{\"data\":1}\r\nmore",
       "{\"data\":1}\r\nmore"},
      {"no_headers_until_close", k200 + "\r\nabc", "abc"},
      {"length_exact", k200 + "Content-Length: 3\r\n\r\nabc", "abc"},
      {"length_shorter_than_sent_keeps_extra_of_the_same_block",
       k200 + "Content-Length: 3\r\n\r\nabcdef", "abcdef", nullptr, true},
      {"length_longer_than_sent", k200 + "Content-Length: 10\r\n\r\n123456", "123456"},
      {"length_header_any_case_and_blanks", k200 + "  CONTENT-length:  4 \r\n\r\nabcd", "abcd"},
      {"invalid_length_then_valid_one", k200 + "Content-Length: x\r\nContent-Length: 2\r\n\r\nab",
       "ab"},
      {"chunked", k200 + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
       "Wikipedia"},
      {"chunked_extension",
       k200 + "Transfer-Encoding: Chunked\r\n\r\n4;name=v\r\nabcd\r\n0\r\n\r\n", "abcd"},
      {"chunked_hex_size_any_case",
       k200 + "transfer-encoding:  CHUNKED\r\n\r\n"
              "a\r\n0123456789\r\nB\r\n0123456789a\r\n0\r\n",
       "01234567890123456789a"},
      {"chunked_size_line_ends_at_lf", k200 + "Transfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\n",
       "abc"},
      {"chunked_nothing_read_after_last_chunk",
       k200 + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\ngarbage", "ab"},
      {"chunked_cut_in_data", k200 + "Transfer-Encoding: chunked\r\n\r\n8\r\nabc", "abc"},
      {"chunked_cut_in_size_line", k200 + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n4", "ab"},
      {"chunked_cut_before_line_end", k200 + "Transfer-Encoding: chunked\r\n\r\n2\r\nab", "ab"},
      {"chunked_wins_over_length",
       k200 + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab"},
      {"only_first_transfer_encoding_counts",
       k200 + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       "2\r\nab\r\n0\r\n\r\n"},
      {"nothing_at_all", "", ""},
      {"status_line_unfinished", "HTTP/1.1 200 OK\r", ""},
      {"lone_lf_is_no_line_end", "HTTP/1.1 200 OK\n\nbody", ""},
      {"header_block_unfinished", k200 + "Content-Length: 4\r\nSer", ""},
      {"header_block_ends_with_stream", k200 + "Content-Length: 4\r\n", ""},
      {"status_zero_is_no_status", "HTTP/1.1 0 Nothing\r\n\r\nbody", ""},
      {"status_negative_is_no_status", "HTTP/1.1 -5 Nothing\r\n\r\nbody", ""},
      {"tab_separated_status", "\t HTTP/1.1\t200\r\n\r\nok", "ok"},
      {"protocol_lower_case", "http/1.1 200 OK\r\n\r\nok", "ok"},
      {"status_301", "HTTP/1.1 301 Moved Permanently\r\nLocation: http://x/\r\n\r\n", "",
       "Unexpected response status code: 301"},
      {"status_404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "",
       "Unexpected response status code: 404"},
      {"status_100", "HTTP/1.1 100 Continue\r\n\r\n", "", "Unexpected response status code: 100"},
      {"status_signed", "HTTP/1.1 +201 Created\r\n\r\n", "",
       "Unexpected response status code: 201"},
      {"invalid_protocol", "ICY 200 OK\r\n\r\n", "",
       "Invalid protocol version in response: \"ICY\""},
      {"invalid_protocol_upper_cased", "Htt/1.1 200 OK\r\n\r\n", "",
       "Invalid protocol version in response: \"HTT/1.1\""},
      {"invalid_protocol_word_ends_at_tab_without_blank", "xyz\tHTTP/1.1\r\n\r\n", "",
       "Invalid protocol version in response: \"XYZ\""},
      {"invalid_protocol_word_keeps_tab_before_blank", "xy\tz 200\r\n\r\n", "",
       "Invalid protocol version in response: \"XY\tZ\""},
      {"empty_status_line", "\r\n\r\n", "", "Invalid protocol version in response: \"\""},
      {"invalid_status_word", "HTTP/1.1 2OO OK\r\n\r\n", "", "Invalid response status code: 2OO"},
      {"status_word_minus_one", "HTTP/1.1 -1 OK\r\n\r\n", "", "Invalid response status code: -1"},
      {"status_word_missing", "HTTP/1.1\r\n\r\n", "", "Invalid response status code: "},
      {"status_word_beyond_32_bits", "HTTP/1.1 4294967496 OK\r\n\r\n", "",
       "Invalid response status code: 4294967496"},
      {"chunk_too_big_eight_digits", k200 + "Transfer-Encoding: chunked\r\n\r\n10000000\r\n", "",
       "Chunk too big: Got 268435456, maximum allowed size: 268435455"},
      {"chunk_too_big_checked_per_digit", k200 + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\n",
       "", "Chunk too big: Got 4294967295, maximum allowed size: 268435455"},
      {"chunk_largest_size_accepted_then_cut",
       k200 + "Transfer-Encoding: chunked\r\n\r\n"
              "0FFFFFFF\r\nab",
       "ab"},
      {"chunk_line_end_missing", k200 + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       "", "Chunk line end missing"},
      {"chunk_line_end_lf_only", k200 + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\n0\r\n\r\n", "",
       "Chunk line end missing"},
  };
}

// Every case is read whole, then byte by byte, then in pieces that split CR
// LF pairs across reads: the outcome must not depend on how bytes arrive.
TEST(ReadResponseBodyTest, Table) {
  for (const Case& c : Cases()) {
    // Pieces of one byte part every CR from its LF; two and seven move the splits to other places
    // in the headers, size lines and data.
    for (std::size_t piece : {kReadBlockSize, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      // With smaller pieces the extra "def" need not arrive together with the end of the headers,
      // so the expected "abcdef" holds only when the whole response comes in one read.
      if (c.one_block_only && piece != kReadBlockSize) continue;
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      // Reading uses the source up, so each piece size needs a new one.
      TextSource source(c.response, piece);
      try {
        std::string body = ReadResponseBody(source);
        // Reached only when nothing was thrown, so a row that names a failure is reported here.
        EXPECT_EQ(c.failure, nullptr) << "no failure";
        EXPECT_EQ(body, c.body);
      } catch (const HttpFailure& failure) {
        // Has to be the fatal form: the next line compares the message with this pointer, which
        // must not be null. It leaves the whole test, so later rows do not run.
        ASSERT_NE(c.failure, nullptr) << failure.message();
        EXPECT_EQ(failure.message(), c.failure);
      }
    }
  }
}

// Sends one body through all three framings, read until close, by length and in chunks, and
// expects the same bytes from each.
TEST(ReadResponseBodyTest, BodyLongerThanSeveralBlocks) {
  std::string body;
  // Running numbers make the text differ from place to place, so a block that is lost, doubled or
  // swapped changes the result and not just its length.
  for (int i = 0; body.size() < 3 * kReadBlockSize + 100; ++i) body += std::to_string(i) + ",";
  std::string chunked;
  // The last part may be shorter than 1000 bytes, as substr stops at the end of the text.
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    std::string part = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", part.size());
    chunked += std::string(size) + "\r\n" + part + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string framings[] = {
      k200 + "\r\n" + body,
      k200 + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      k200 + "Transfer-Encoding: chunked\r\n\r\n" + chunked,
  };
  for (const std::string& response : framings) {
    // A full chunk takes 1007 bytes with its size line and line ends, so reads of 1500 bytes end
    // inside chunks at shifting offsets.
    TextSource source(response, 1500);
    EXPECT_EQ(ReadResponseBody(source), body);
  }
}

// A source that gives a few bytes and then fails, as a reset socket does.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(std::string first) : text_(std::move(first)), source_(text_) {}
  std::size_t Read(char* buf, std::size_t n) override {
    // The throw comes on the read after the last byte was handed over, so the reader has received
    // all of the starting text before it sees the failure.
    if (source_.remaining() == 0) throw SocketReadError();
    return source_.Read(buf, n);
  }

 private:
  // Must stay declared before source_: members are initialised in this order, and source_ is built
  // from this string, not from the moved-from parameter.
  std::string text_;
  TextSource source_;
};

TEST(ReadResponseBodyTest, SourceFailurePassesThroughAtEveryStage) {
  // The starts stop before any byte, in the status line, in the headers, and then inside a body
  // framed by length, by close and by chunks. A plain end of stream at these points would give a
  // partial or empty body; a read error must not be mistaken for one.
  const std::string starts[] = {"",
                                "HTTP/1.1 200",
                                k200 + "Content-Length: 9\r\n",
                                k200 + "Content-Length: 9\r\n\r\nab",
                                k200 + "\r\nab",
                                k200 + "Transfer-Encoding: chunked\r\n\r\n5\r\nab"};
  for (const std::string& start : starts) {
    SCOPED_TRACE(start);
    FailingSource source(start);
    try {
      ReadResponseBody(source);
      ADD_FAILURE() << "no failure";
    } catch (const HttpFailure& failure) {
      EXPECT_EQ(failure.message(), "Error reading data from socket");
    }
  }
}

// Bytes beyond the length count only as far as they came with the block that
// held the end of the header block; nothing more is read for them.
TEST(ReadResponseBodyTest, LengthShorterThanSentKeepsOnlyBytesAlreadyRead) {
  std::string response = k200 + "Content-Length: 3\r\n\r\nabcdef";
  // The first read can return everything but the last two bytes, so "abcd" comes along with the
  // headers. The length is 3, yet "d" is kept because it was already in that block.
  TextSource source(response, response.size() - 2);
  EXPECT_EQ(ReadResponseBody(source), "abcd");
  // "ef" is still in the source, which proves that no second read took place.
  EXPECT_EQ(source.remaining(), 2u);
}

// The body is read no further than its length: a source that would fail
// after the announced bytes is never asked again.
TEST(ReadResponseBodyTest, LengthStopsReading) {
  // One more read after "abcd" would throw and fail the test.
  FailingSource source(k200 + "Content-Length: 4\r\n\r\nabcd");
  EXPECT_EQ(ReadResponseBody(source), "abcd");
}

}  // namespace
}  // namespace brumalog::sensor
