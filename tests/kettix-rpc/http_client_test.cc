#include "kettix-rpc/http_client.h"

#include <gtest/gtest.h>

#include "kettix-rpc/header.h"

namespace kettix_rpc {
namespace {

TEST(HttpClient, TransportSettingsOfTheUpstreamLink) {
  using std::chrono::seconds;
  auto client = NewHttpClient();
  const httpx::Options& o = client->options();
  EXPECT_EQ(o.connect_timeout, seconds(30));
  EXPECT_EQ(o.timeout, seconds(30));
  EXPECT_EQ(o.tcp_keepalive, seconds(30));
  EXPECT_EQ(o.max_idle, seconds(30));
  EXPECT_EQ(o.max_idle_connections, 100u);
  EXPECT_EQ(o.expect_continue_timeout, seconds(1));
  EXPECT_TRUE(o.verify_tls);
  EXPECT_FALSE(o.follow_redirects);
  EXPECT_TRUE(o.ca_file.empty() && o.ca_pem.empty());
  EXPECT_FALSE(o.proxy.has_value());
}

TEST(HttpClient, OptionsApplyInOrder) {
  auto proxied = NewHttpClient({WithProxy("http://a:1"), WithProxy(std::nullopt), WithProxy("http://b:2")});
  EXPECT_EQ(proxied->options().proxy, "http://b:2");
  auto unchanged = DefaultHttpClient({WithProxy(std::nullopt)});
  EXPECT_FALSE(unchanged->options().proxy.has_value());
  EXPECT_EQ(KnownContentTypes().count("application/protobuf"), 1u);
}

TEST(Header, CanonicalHeaderKey) {
  EXPECT_EQ(CanonicalHeaderKey("X-Request-ID"), "X-Request-Id");
  EXPECT_EQ(CanonicalHeaderKey("user-agent"), "User-Agent");
  EXPECT_EQ(CanonicalHeaderKey("zorbel-FEATURES"), "Zorbel-Features");
  EXPECT_EQ(CanonicalHeaderKey("a--b"), "A--B");
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
  EXPECT_EQ(CanonicalHeaderKey(""), "");
}

}  // namespace
}  // namespace kettix_rpc
