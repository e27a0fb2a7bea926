/*
 * Checks the package URLs built for a platform and the escaping beneath them. NewPlatformPurl
 * joins name, version and qualifiers; NewQualifiers drops the empty ones and QueryEscape encodes
 * their values. Name and version follow the rules of a path and qualifiers those of a query, so
 * the same character can come out in two ways.
 */
#include "providers/pan-os/resources/purl.h"

#include <gtest/gtest.h>

namespace panos::resources {

namespace v1 = ::vindlux::providers::v1;

namespace {

// Takes its strings by value and moves them into the message, so the table below can pass
// literals.
v1::Platform Platform(std::string name, std::string version, std::vector<std::string> family, std::string runtime) {
  v1::Platform p;
  p.set_name(std::move(name));
  p.set_version(std::move(version));
  for (auto& f : family) p.add_family(std::move(f));
  p.set_runtime(std::move(runtime));
  return p;
}

TEST(PurlTest, PlatformUrls) {
  struct Case {
    v1::Platform platform;
    std::string want;
  } cases[] = {
      {Platform("pan-os", "10.1.3", {"pan-os", "pan-os-firewall"}, "vm"),
       "pkg:platform/pan-os@10.1.3?family=firewall&runtime=vm"},
      {Platform("pan-os", "10.1.3-h1", {"pan-os", "pan-os-panorama"}, ""),
       "pkg:platform/pan-os@10.1.3-h1?family=panorama"},
      // Only a family of exactly two PAN-OS entries has a qualifier.
      {Platform("pan-os", "9.0.0", {"pan-os", "pan-os-firewall", "x"}, ""), "pkg:platform/pan-os@9.0.0"},
      {Platform("pan-os", "9.0.0", {"pan-os", "other"}, ""), "pkg:platform/pan-os@9.0.0"},
      {Platform("pan-os", "9.0.0", {"pan-os-firewall"}, ""), "pkg:platform/pan-os@9.0.0"},
      {Platform("pan-os", "", {"pan-os", "pan-os-firewall"}, ""), "pkg:platform/pan-os?family=firewall"},
      // A blank is "%20" in name and version, "+" in a qualifier.
      {Platform("my os", "1.0 beta", {}, "vm series"), "pkg:platform/my%20os@1.0%20beta?runtime=vm+series"},
      {Platform("a+b/c", "1@2", {}, "x&y=z?"), "pkg:platform/a%2Bb%2Fc@1%402?runtime=x%26y%3Dz%3F"},
      {Platform("", "", {}, ""), "pkg:platform/"},
  };
  // A missing version takes its "@" along, and without qualifiers there is no "?". The family
  // value is what follows "pan-os-" in the second entry. Reserved characters inside a part are
  // escaped so that they cannot pass for separators: version "1@2" becomes "1%402".
  for (const auto& c : cases) {
    auto got = NewPlatformPurl(&c.platform);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.platform.ShortDebugString();
  }

  // No platform at all is an error, whereas an empty one still yields "pkg:platform/".
  auto none = NewPlatformPurl(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "platform is required");
}

TEST(PurlTest, EscapingAndQualifiers) {
  EXPECT_EQ(QueryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(QueryEscape("a b+c%"), "a+b%2Bc%25");
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once. Escaping goes byte by byte, so a two-byte character becomes two escapes.
  EXPECT_EQ(QueryEscape(std::string("\x00\x7f\xff\xc3\xa9", 5)), "%00%7F%FF%C3%A9");

  // The "family" entry has an empty value and must vanish instead of giving "family=".
  Qualifiers q = NewQualifiers({{"runtime", "vm"}, {"family", ""}, {"arch", "arm"}, {"Zed", "1"}});
  Qualifiers want = {{"Zed", "1"}, {"arch", "arm"}, {"runtime", "vm"}};
  EXPECT_EQ(q, want);
}

}  // namespace
}  // namespace panos::resources
