/*
 * Builds the sensor's current-conditions URL from a typed address, splits URLs into parts and
 * turns those parts into the text of an HTTP GET request. SplitUrl is the centre: RequestTarget,
 * BuildGetRequest and ConnectPort work on the UrlParts it yields, and SameTarget compares two
 * addresses through it. A port of 0 in UrlParts means none was given, and ConnectPort turns that
 * into 80. The functions share no state and do no network access.
 */
#include "sensor/url.h"

namespace brumalog::sensor {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSchemeChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.';
}

// Digits only, at least one, value within 16 bits. Larger numbers are not
// taken as a port: wrapping them would connect somewhere the user never named.
std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit also keeps the sum from overflowing: it never passes 655359,
    // however long the text.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string CurrentConditionsUrl(std::string_view address) {
  std::string url = "http://";
  url += address;
  url += "/v1/current_conditions";
  return url;
}

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;

  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, colon);
    bool valid = true;
    for (char c : scheme) valid = valid && IsSchemeChar(c);
    if (valid) {
      parts.scheme = scheme;
      rest.remove_prefix(colon + 1);
    }
  }

  // The fragment goes first, so that a "?" inside it is not taken for the start of the query.
  if (std::size_t hash = rest.rfind('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  if (std::size_t question = rest.rfind('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  std::string_view authority;
  std::string_view hierarchical = rest;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    authority = rest.substr(0, slash);
    hierarchical = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }

  std::size_t last_slash = hierarchical.rfind('/');
  if (last_slash == std::string_view::npos) {
    parts.document = hierarchical;
  } else {
    parts.path = hierarchical.substr(0, last_slash + 1);
    parts.document = hierarchical.substr(last_slash + 1);
  }

  // A colon starts a port only if no "@" follows it; otherwise "u:123@host" would give port 123.
  // Text that ParsePort refuses stays in the host.
  std::size_t mark = authority.find_last_of(":@");
  if (mark != std::string_view::npos && authority[mark] == ':') {
    if (auto port = ParsePort(authority.substr(mark + 1))) {
      parts.port = *port;
      authority = authority.substr(0, mark);
    }
  }

  if (std::size_t at = authority.find('@'); at != std::string_view::npos) {
    std::string_view user_info = authority.substr(0, at);
    std::size_t separator = user_info.find(':');
    parts.user = user_info.substr(0, separator);
    if (separator != std::string_view::npos) parts.password = user_info.substr(separator + 1);
    authority.remove_prefix(at + 1);
  }
  parts.host = authority;
  return parts;
}

std::string RequestTarget(const UrlParts& url) {
  std::string target = url.path;
  // An empty path becomes "/", which then also satisfies the trailing slash check, so the slash is
  // not doubled.
  if (!target.starts_with('/')) target.insert(target.begin(), '/');
  if (!target.ends_with('/')) target += '/';
  target += url.document;
  if (!url.query.empty()) {
    target += '?';
    target += url.query;
  }
  return target;
}

std::string BuildGetRequest(const UrlParts& url) {
  std::string request = "GET " + RequestTarget(url) + " HTTP/1.1\r\n";
  if (!url.user.empty())
    request += "Authorization: Basic " + Base64Encode(url.user + ":" + url.password) + "\r\n";
  request += "Host: " + url.host;
  if (url.port != 0) {
    request += ':';
    request += std::to_string(url.port);
  }
  request += "\r\nConnection: close\r\n\r\n";
  return request;
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every three bytes begun: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned keep bytes from 0x80 up from sign-extending over their neighbours'
    // bits.
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 |
                      static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                      static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t left = bytes.size() - i;
  // One byte left gives two characters and "==", two give three and "="; "a" becomes "YQ==".
  if (left > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (left == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += left == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::uint16_t ConnectPort(const UrlParts& url) { return url.port != 0 ? url.port : 80; }

bool SameTarget(std::string_view first, std::string_view second) {
  UrlParts a = SplitUrl(CurrentConditionsUrl(first));
  UrlParts b = SplitUrl(CurrentConditionsUrl(second));
  a.port = ConnectPort(a);
  b.port = ConnectPort(b);
  return a == b;
}

std::optional<std::uint32_t> ParseIpv4Literal(std::string_view host) {
  std::uint32_t address = 0;
  int groups = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    // At most three digits are read, so a fourth fails the dot check below. Leading zeros stay
    // decimal: "010" is 10.
    while (i < host.size() && IsDigit(host[i]) && i - start < 3)
      value = value * 10 + static_cast<unsigned>(host[i++] - '0');
    if (i == start || value > 255) return std::nullopt;
    address = address << 8 | value;
    ++groups;
    if (i == host.size()) break;
    if (host[i] != '.' || groups == 4) return std::nullopt;
    ++i;
  }
  if (groups != 4) return std::nullopt;
  return address;
}

}  // namespace brumalog::sensor
