#include "sensor/url.h"

#include <gtest/gtest.h>

namespace brumalog::sensor {
namespace {

struct SplitCase {
  const char* url;
  UrlParts parts;
};

TEST(SplitUrlTest, Table) {
  const SplitCase cases[] = {
      // The probe (address as typed) and the recording run (address + ":80").
      {"http://192.0.2.10/v1/current_conditions",
       {"http", "", "", "192.0.2.10", 0, "/v1/", "current_conditions", ""}},
      {"http://192.0.2.10:80/v1/current_conditions",
       {"http", "", "", "192.0.2.10", 80, "/v1/", "current_conditions", ""}},
      // An address with its own port: only the last ":80" is the port.
      {"http://192.0.2.10:81/v1/current_conditions",
       {"http", "", "", "192.0.2.10", 81, "/v1/", "current_conditions", ""}},
      {"http://192.0.2.10:81:80/v1/current_conditions",
       {"http", "", "", "192.0.2.10:81", 80, "/v1/", "current_conditions", ""}},
      {"http:///v1/current_conditions", {"http", "", "", "", 0, "/v1/", "current_conditions", ""}},
      {"http://:80/v1/current_conditions",
       {"http", "", "", "", 80, "/v1/", "current_conditions", ""}},
      {"http://user:pa:ss@sensor.local:8080/v1/current_conditions",
       {"http", "user", "pa:ss", "sensor.local", 8080, "/v1/", "current_conditions", ""}},
      {"http://user@h/v1/current_conditions",
       {"http", "user", "", "h", 0, "/v1/", "current_conditions", ""}},
      // The port test looks at the last ":" or "@": here "@", so no port.
      {"http://us:99@h/v1/current_conditions",
       {"http", "us", "99", "h", 0, "/v1/", "current_conditions", ""}},
      // Not digits only, empty, or beyond 16 bits: no port, the text stays.
      {"http://h:8a/v1/c", {"http", "", "", "h:8a", 0, "/v1/", "c", ""}},
      {"http://h:/v1/c", {"http", "", "", "h:", 0, "/v1/", "c", ""}},
      {"http://h:65536/v1/c", {"http", "", "", "h:65536", 0, "/v1/", "c", ""}},
      {"http://h:65535/v1/c", {"http", "", "", "h", 65535, "/v1/", "c", ""}},
      // Query and fragment: the last "?" and "#" count; nothing is decoded.
      {"http://h/v1/c?a=%20b#frag", {"http", "", "", "h", 0, "/v1/", "c", "a=%20b"}},
      {"http://h?x/v1/current_conditions",
       {"http", "", "", "h", 0, "", "", "x/v1/current_conditions"}},
      {"http://h#x/v1/current_conditions", {"http", "", "", "h", 0, "", "", ""}},
      {"http://a/b/v1/current_conditions",
       {"http", "", "", "a", 0, "/b/v1/", "current_conditions", ""}},
      {"http://h%41/x", {"http", "", "", "h%41", 0, "/", "x", ""}},
      // No valid scheme: the text is kept whole for the later steps.
      {"h t://h/x", {"", "", "", "", 0, "h t://h/", "x", ""}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts got = SplitUrl(c.url);
    EXPECT_EQ(got.scheme, c.parts.scheme);
    EXPECT_EQ(got.user, c.parts.user);
    EXPECT_EQ(got.password, c.parts.password);
    EXPECT_EQ(got.host, c.parts.host);
    EXPECT_EQ(got.port, c.parts.port);
    EXPECT_EQ(got.path, c.parts.path);
    EXPECT_EQ(got.document, c.parts.document);
    EXPECT_EQ(got.query, c.parts.query);
  }
}

TEST(RequestTargetTest, Table) {
  struct Case {
    const char* url;
    const char* target;
  } cases[] = {
      {"http://h/v1/current_conditions", "/v1/current_conditions"},
      {"http://h", "/"},
      {"http://h/", "/"},
      {"http://h?q", "/?q"},
      {"http://h/a?", "/a"},
      {"rel/x", "/rel/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestTarget(SplitUrl(c.url)), c.target) << c.url;
}

// The request each caller sends for an address, byte for byte: the probe
// uses the address as typed, the recording run the address + ":80".
TEST(BuildGetRequestTest, Table) {
  struct Case {
    const char* address;
    const char* request;
  } cases[] = {
      {"192.0.2.10",
       "GET /v1/current_conditions HTTP/1.1\r\nHost: 192.0.2.10\r\nConnection: close\r\n\r\n"},
      {"192.0.2.10:80",
       "GET /v1/current_conditions HTTP/1.1\r\nHost: 192.0.2.10:80\r\nConnection: close\r\n\r\n"},
      {"192.0.2.10:81",
       "GET /v1/current_conditions HTTP/1.1\r\nHost: 192.0.2.10:81\r\nConnection: close\r\n\r\n"},
      {"192.0.2.10:81:80",
       "GET /v1/current_conditions HTTP/1.1\r\nHost: 192.0.2.10:81:80\r\nConnection: "
       "close\r\n\r\n"},
      {"", "GET /v1/current_conditions HTTP/1.1\r\nHost: \r\nConnection: close\r\n\r\n"},
      {":80", "GET /v1/current_conditions HTTP/1.1\r\nHost: :80\r\nConnection: close\r\n\r\n"},
      {"Aladdin:open sesame@192.0.2.10",
       "GET /v1/current_conditions HTTP/1.1\r\nAuthorization: Basic "
       "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
       "Host: 192.0.2.10\r\nConnection: close\r\n\r\n"},
      {"admin@192.0.2.10:80",
       "GET /v1/current_conditions HTTP/1.1\r\nAuthorization: Basic YWRtaW46\r\n"
       "Host: 192.0.2.10:80\r\nConnection: close\r\n\r\n"},
      // An empty user name sends no Authorization line.
      {":secret@192.0.2.10",
       "GET /v1/current_conditions HTTP/1.1\r\nHost: 192.0.2.10\r\nConnection: close\r\n\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildGetRequest(SplitUrl(CurrentConditionsUrl(c.address))), c.request) << c.address;
}

// The probe's address and the recording run's, which has ":80" after it.
TEST(SameTargetTest, AnAddressAndItWithThePortSuffix) {
  struct Case {
    const char* address;
    bool same;
  };
  const Case cases[] = {
      {"192.0.2.10", true},
      {"sensor.local", true},
      {" 192.0.2.10 ", true},
      {"", true},
      {"user:pw@192.0.2.10", true},
      // A port of its own: the recording run's host becomes "A:port".
      {"192.0.2.10:80", false},
      {"192.0.2.10:8080", false},
      {"192.0.2.10:0", false},
      // ":80" behind a query or a path changes what is asked for.
      {"192.0.2.10?x", false},
      {"192.0.2.10/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameTarget(c.address, std::string(c.address) + ":80"), c.same) << c.address;
  }
  // Same host and port, told apart by what is asked for.
  EXPECT_TRUE(SameTarget("h", "h:80"));
  EXPECT_FALSE(SameTarget("h", "h:81"));
  EXPECT_FALSE(SameTarget("u@h", "h"));
}

TEST(Base64EncodeTest, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64Encode(in), out) << in;
  EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x00\x3e\x3f", 5)), "//4APj8=");
}

TEST(ParseIpv4LiteralTest, Table) {
  struct Case {
    const char* host;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"127.0.0.1", 0x7f000001},
      {"192.168.001.020", 0xc0a80114},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xffffffff},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"127.1", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"1234.0.0.1", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"", std::nullopt},
      {"192.0.2.10:81", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIpv4Literal(c.host), c.address) << c.host;
}

}  // namespace
}  // namespace brumalog::sensor
