// URL splitting and the request built from it, on any address and on any
// whole URL. Checks what every request must be, whatever the input.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sensor/url.h"

namespace {

using namespace brumalog::sensor;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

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
  return 0;
}
