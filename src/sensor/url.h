// The sensor's URL: its parts, and the exact bytes of the GET request built
// from them. Pure text work, no sockets.
#ifndef BRUMALOG_SENSOR_URL_H_
#define BRUMALOG_SENSOR_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brumalog::sensor {

/// The parts of a URL. Nothing is percent-decoded.
struct UrlParts {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;
  /// The decimal port the URL names, or 0 when it names none.
  std::uint16_t port = 0;
  /// Up to and including the last "/" of the hierarchical part, e.g. "/v1/".
  std::string path;
  /// After the last "/", e.g. "current_conditions".
  std::string document;
  /// After the last "?", without the "?"; empty when there is none.
  std::string query;

  bool operator==(const UrlParts&) const = default;
};

/// "http://" + `address` + "/v1/current_conditions": the address verbatim.
std::string CurrentConditionsUrl(std::string_view address);

/// Splits `url` in this order:
///  1. scheme: the text before the first ":" when it is all letters, digits,
///     "+", "-" or "."; the rest follows that ":" (no scheme: the whole text);
///  2. a fragment from the last "#" is dropped, then a query from the last "?"
///     is cut off and kept without the "?";
///  3. when the rest starts with "//", the authority runs from there to the
///     next "/" (exclusive) and the hierarchical part is what follows;
///  4. the hierarchical part is cut after its last "/" into path and document;
///  5. when the last ":" or "@" of the authority is a ":" followed by one or
///     more digits only, whose value fits 16 bits, those digits are the port
///     and are cut off with the ":" (a larger number stays in the host);
///  6. text before the first "@" is the user information (user name, then
///     password after its first ":"); the rest is the host.
/// Never fails: every text splits somehow.
UrlParts SplitUrl(std::string_view url);

/// The port a connection to `url` goes to: the one it names, or 80.
std::uint16_t ConnectPort(const UrlParts& url);

/// True when the current-conditions URLs of `first` and `second` (see
/// CurrentConditionsUrl) reach the same server and ask it for the same
/// thing: same user information, host, port (80 when a URL names none),
/// path, document and query. The probe's address A and the recording run's
/// A + ":80" agree unless A holds a port of its own (or a "?", "#" or "/"
/// that the suffix lands behind): the recording run then names another host.
bool SameTarget(std::string_view first, std::string_view second);

/// The request target: the path made to start and end with "/" ("/" when
/// empty), then the document, then "?" + query when the query is not empty.
std::string RequestTarget(const UrlParts& url);

/// The complete GET request, every line ended by CR LF:
///   "GET " + target + " HTTP/1.1"
///   "Authorization: Basic " + Base64(user + ":" + password)  (only with a user name)
///   "Host: " + host, + ":" + port only when the URL named a port
///   "Connection: close"
///   an empty line.
std::string BuildGetRequest(const UrlParts& url);

/// RFC 4648 Base64 with "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

/// The address of `host` in host byte order when it is an IPv4 literal:
/// decimal digits and dots only, exactly four groups of one to three digits,
/// each 0 to 255. Looser forms ("1.2.3", "0x7f.0.0.1", "1.2.3.4 ") are names
/// and give nullopt.
std::optional<std::uint32_t> ParseIpv4Literal(std::string_view host);

}  // namespace brumalog::sensor

#endif  // BRUMALOG_SENSOR_URL_H_
