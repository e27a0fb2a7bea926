#include "utils/httpx/url.h"

#include <gtest/gtest.h>

namespace httpx {
namespace {

TEST(ParseUrl, TakesApartWhatItAccepts) {
  auto u = ParseUrl("http://us%40er:p%3Ass@proxy.example:3128/a/b?x=1");
  ASSERT_TRUE(u.ok()) << u.error().Text();
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->user, "us@er");
  EXPECT_EQ(u->password, "p:ss");
  EXPECT_EQ(u->host, "proxy.example");
  EXPECT_EQ(u->port, 3128);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1");

  auto v6 = ParseUrl("https://[::1]/");
  ASSERT_TRUE(v6.ok()) << v6.error().Text();
  EXPECT_EQ(v6->host, "::1");
  EXPECT_FALSE(v6->port.has_value());

  auto socks = ParseUrl("socks5h://127.0.0.1:1080");
  ASSERT_TRUE(socks.ok()) << socks.error().Text();
  EXPECT_EQ(socks->scheme, "socks5h");
  EXPECT_EQ(socks->path, "/");
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* text : {"", "://x", "no scheme here", "proxy.example:3128", "http://", "http://host:99999/",
                           "http://host:port/", "http://ho st/", "http://a\nb/", "http://[::1/"}) {
    auto u = ParseUrl(text);
    EXPECT_FALSE(u.ok()) << "accepted: " << text;
    if (!u.ok()) {
      EXPECT_EQ(u.error().Text().rfind("invalid URL: ", 0), 0u) << u.error().Text();
    }
  }
  EXPECT_FALSE(ParseUrl(std::string_view("http://a\0b/", 11)).ok());
}

TEST(BuildUrl, PartsCannotChangeTheStructure) {
  Url url;
  url.scheme = "https";
  url.host = "device.example";
  url.port = 8443;
  url.path = "/api";
  url.query = "type=" + Escape("op&cmd=x");
  auto text = BuildUrl(url);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text, "https://device.example:8443/api?type=op%26cmd%3dx");

  url.host = "::1";
  url.port.reset();
  url.query.clear();
  EXPECT_EQ(BuildUrl(url).value(), "https://[::1]/api");

  struct Case {
    const char* host;
    const char* path;
    const char* query;
  } bad[] = {
      {"evil.example/x", "/", ""}, {"a@b", "/", ""},  {"a b", "/", ""},   {"", "/", ""},        {"a:b", "/", ""},
      {"h", "/a b", ""},           {"h", "/%zz", ""}, {"h", "/%4", ""},   {"h", "/x#frag", ""}, {"h", "no-slash", ""},
      {"h", "/", "a=b#c"},         {"h", "/", "a b"}, {"h", "/\r\n", ""},
  };
  for (const Case& c : bad) {
    Url u;
    u.scheme = "https";
    u.host = c.host;
    u.path = c.path;
    u.query = c.query;
    EXPECT_FALSE(BuildUrl(u).ok()) << c.host << " " << c.path << " " << c.query;
  }
}

TEST(ParseHostPort, HostNamesAddressesAndPortsOnly) {
  struct Case {
    const char* text;
    const char* host;
    int port;  // 0: none
    bool ipv6;
  } good[] = {
      {"fw.example", "fw.example", 0, false},          {"10.0.0.1", "10.0.0.1", 0, false},
      {"10.0.0.1:8443", "10.0.0.1", 8443, false},      {"[::1]", "::1", 0, true},
      {"[2001:db8::5]:443", "2001:db8::5", 443, true}, {"fw_1.lab", "fw_1.lab", 0, false},
  };
  for (const Case& c : good) {
    auto hp = ParseHostPort(c.text);
    ASSERT_TRUE(hp.ok()) << c.text << ": " << hp.error().Text();
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port.value_or(0), c.port);
    EXPECT_EQ(hp->ipv6, c.ipv6);
    EXPECT_EQ(hp->String(), c.text);
  }
  for (const char* text : {"", "https://fw", "user@fw", "fw/api", "fw?x", "fw#x", "fw:0", "fw:65536", "fw:", "fw:12ab",
                           "::1", "[::1", "[fw]", "[::1]x", "f w", "fw\n", "a..b", ".fw"}) {
    auto hp = ParseHostPort(text);
    EXPECT_FALSE(hp.ok()) << "accepted: " << text;
  }
  auto err = ParseHostPort("fw/\x01");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Text(), "invalid host \"fw/\\x01\": not a host name or IPv4 address");
}

TEST(Escape, FormFieldsAndPathSegmentsArriveIntact) {
  EXPECT_EQ(Escape("a-Z_0.~"), "a-Z_0.~");
  EXPECT_EQ(Escape("p&s=w+r%d /\xff"), "p%26s%3Dw%2Br%25d%20%2F%FF");
  EXPECT_EQ(FormEncode({{"type", "keygen"}, {"user", "ad min"}, {"password", "a&b=c+d%"}}),
            "type=keygen&user=ad%20min&password=a%26b%3Dc%2Bd%25");
  EXPECT_EQ(FormEncode(std::vector<std::pair<std::string, std::string>>()), "");
  const std::pair<std::string_view, std::string_view> views[] = {{"user", "admin"}, {"password", "s3cr&t"}};
  EXPECT_EQ(FormEncode(views), "user=admin&password=s3cr%26t");
  EXPECT_EQ(EscapePathSegment("."), "%2E");
  EXPECT_EQ(EscapePathSegment(".."), "%2E%2E");
  EXPECT_EQ(EscapePathSegment("../etc"), "..%2Fetc");
  EXPECT_EQ(EscapePathSegment("..."), "...");
}

TEST(Redact, HidesUserAndPasswordEvenInBrokenText) {
  EXPECT_EQ(Redact("http://user:secret@proxy:3128/x"), "http://xxxxx@proxy:3128/x");
  EXPECT_EQ(Redact("http://proxy:3128"), "http://proxy:3128");
  EXPECT_EQ(Redact("http://us@er:se@cret@pro xy:bad"), "http://xxxxx@pro xy:bad");
  EXPECT_EQ(Redact("user:secret@proxy"), "xxxxx@proxy");
  EXPECT_EQ(Redact("http://proxy/path@x"), "http://proxy/path@x");
}

}  // namespace
}  // namespace httpx
