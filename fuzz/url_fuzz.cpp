// URL splitting and the request built from it, on any address and on any
// whole URL. Checks what every request must be, whatever the input; the port
// a connection goes to (ConnectPort) and whether two addresses reach the same
// target (SameTarget, the dialogue's check of the recording run's address
// against the probed one), against the address's own text. The input is one
// address, and also two: the bytes before its first NUL and those after.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sensor/url.h"

namespace {

using namespace brumalog::sensor;

// Strict RFC 4648 decoding: whole groups of four, "=" only as padding at
// the end; an empty result on anything else.
std::string DecodeBase64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return {};
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      std::size_t value = kAlphabet.find(c);
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        value = 0;
      } else if (value == std::string_view::npos || padding > 0) {
        return {};
      }
      n = n << 6 | static_cast<std::uint32_t>(value);
    }
    out += static_cast<char>(n >> 16 & 0xff);
    if (padding < 2) out += static_cast<char>(n >> 8 & 0xff);
    if (padding < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

void CheckRequest(const UrlParts& parts) {
  std::string target = RequestTarget(parts);
  FUZZ_CHECK(target.starts_with('/'));
  std::string request = BuildGetRequest(parts);
  std::string expected = "GET " + target + " HTTP/1.1\r\n";
  if (!parts.user.empty()) {
    std::string credentials = Base64Encode(parts.user + ":" + parts.password);
    FUZZ_CHECK(DecodeBase64(credentials) == parts.user + ":" + parts.password);
    expected += "Authorization: Basic " + credentials + "\r\n";
  }
  expected += "Host: " + parts.host;
  if (parts.port != 0) expected += ":" + std::to_string(parts.port);
  expected += "\r\nConnection: close\r\n\r\n";
  FUZZ_CHECK(request == expected);

  // Where the system's strict dotted-quad reader accepts a host, ours gives
  // the same address; whatever ours accepts is digits and dots only.
  auto literal = ParseIpv4Literal(parts.host);
  in_addr system{};
  if (parts.host.find('\0') == std::string::npos &&
      inet_pton(AF_INET, parts.host.c_str(), &system) == 1) {
    FUZZ_CHECK(literal && *literal == ntohl(system.s_addr));
  }
  if (literal) FUZZ_CHECK(parts.host.find_first_not_of("0123456789.") == std::string::npos);
}

// The port a plain address (no "/", "?", "#") names: the digits after its
// last ":" when only digits follow it and they stand for at most 65535.
std::optional<unsigned> NamedPort(std::string_view address) {
  std::size_t digits = 0;
  while (digits < address.size() && address[address.size() - 1 - digits] >= '0' &&
         address[address.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0 || digits == address.size() || address[address.size() - 1 - digits] != ':')
    return std::nullopt;
  unsigned value = 0;
  for (char c : address.substr(address.size() - digits)) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

bool IsPlain(std::string_view address) { return address.find_first_of("/?#") == std::string::npos; }

// Where a connection for a plain address goes: the address without the port
// it names, and that port (80 when it names none, or names 0).
struct Endpoint {
  std::string authority;
  unsigned port;
  bool operator==(const Endpoint&) const = default;
};

Endpoint EndpointOf(std::string_view address) {
  std::optional<unsigned> port = NamedPort(address);
  if (!port) return {std::string(address), 80};
  std::size_t colon = address.rfind(':');
  return {std::string(address.substr(0, colon)), *port == 0 ? 80u : *port};
}

// What a connection sends and where to: the request with the Host line's port
// left out, the host and the port connected to, and the user information
// (which the request leaves out when the user name is empty).
std::string Exchange(std::string_view address) {
  UrlParts parts = SplitUrl(CurrentConditionsUrl(address));
  std::uint16_t port = ConnectPort(parts);
  parts.port = 0;
  return BuildGetRequest(parts) + "\n" + parts.host + "\n" + std::to_string(port) + "\n" +
         std::to_string(parts.user.size()) + ":" + parts.user + parts.password;
}

void CheckTargets(std::string_view a, std::string_view b) {
  const bool same = SameTarget(a, b);
  FUZZ_CHECK(SameTarget(a, a));
  FUZZ_CHECK(same == SameTarget(b, a));
  // Said to be the same target: the same request goes to the same place.
  // (Other addresses may be refused although they would send the same.)
  if (same) FUZZ_CHECK(Exchange(a) == Exchange(b));
  if (IsPlain(a) && IsPlain(b)) {
    FUZZ_CHECK(same == (Exchange(a) == Exchange(b)));
    if (a.find('@') == a.npos && b.find('@') == b.npos)
      FUZZ_CHECK(same == (EndpointOf(a) == EndpointOf(b)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view address(reinterpret_cast<const char*>(data), size);

  // The input as the whole URL.
  CheckRequest(SplitUrl(address));

  // The input as a sensor address, in the URL of the probe and of the
  // recording run.
  for (std::string with_port : {std::string(address), std::string(address) + ":80"}) {
    UrlParts parts = SplitUrl(CurrentConditionsUrl(with_port));
    CheckRequest(parts);
    FUZZ_CHECK(parts.scheme == "http");
    if (with_port.find_first_of("/?#@") != std::string::npos) continue;
    // A plain address comes back whole: host, then the port it named.
    FUZZ_CHECK(parts.path == "/v1/" && parts.document == "current_conditions");
    FUZZ_CHECK(parts.query.empty() && parts.user.empty() && parts.password.empty());
    FUZZ_CHECK(with_port.starts_with(parts.host));
    std::string_view rest = std::string_view(with_port).substr(parts.host.size());
    if (rest.empty()) {
      FUZZ_CHECK(parts.port == 0);
    } else {
      FUZZ_CHECK(rest.starts_with(':') && AllDigits(rest.substr(1)));
      FUZZ_CHECK(std::stoul(std::string(rest.substr(1))) == parts.port);
    }
  }
  // The port of a plain address, and the recording run's ":80" after it,
  // which reaches the probed target unless the address named a port.
  if (IsPlain(address)) {
    unsigned port = NamedPort(address).value_or(80);
    FUZZ_CHECK(ConnectPort(SplitUrl(CurrentConditionsUrl(address))) == (port == 0 ? 80 : port));
    std::string recording = std::string(address) + ":80";
    FUZZ_CHECK(ConnectPort(SplitUrl(CurrentConditionsUrl(recording))) == 80);
    FUZZ_CHECK(SameTarget(address, recording) == !NamedPort(address));
  }
  std::size_t nul = address.find('\0');
  if (nul != std::string_view::npos) {
    std::string_view a = address.substr(0, nul), b = address.substr(nul + 1);
    CheckTargets(a, b);
    CheckTargets(a, std::string(a) + ":80");
    CheckTargets(std::string(a) + ":0080", std::string(b) + ":80");
  }
  return 0;
}
