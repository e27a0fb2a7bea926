#include "checksums/checksums.h"

#include <gtest/gtest.h>

namespace checksums {
namespace {

TEST(Fast, KnownValues) {
  EXPECT_EQ(Fast().value(), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fast().Add("").value(), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fast().Add("a").value(), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fast().Add("foobar").value(), 0x85944171f73967e8ULL);
  // Bytes above 0x7F are folded in as unsigned values.
  EXPECT_EQ(Fast().Add("\xff").value(), (0xcbf29ce484222325ULL ^ 0xffULL) * Fast::kPrime);
}

TEST(Fast, AddIsRunning) {
  EXPECT_EQ(Fast().Add("foo").Add("bar"), Fast().Add("foobar"));
  Fast base = Fast().Add("a");
  (void)base.Add("more");  // Add returns a new checksum
  EXPECT_EQ(base.value(), 0xaf63dc4c8601ec8cULL);
}

TEST(Fast, String) {
  struct Case {
    Fast sum;
    const char* want;
  };
  const Case cases[] = {
      {Fast(), "JSMihOSc8ss="},  // the offset basis, little-endian
      {Fast().Add("a"), "jOwBhkzcY68="}, {Fast().Add("foobar"), "6Gc593FBlIU="},
      {Fast(0), "AAAAAAAAAAA="},         {Fast(1), "AQAAAAAAAAA="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sum.String(), c.want);
    EXPECT_EQ(c.sum.String().size(), 12u);
  }
}

}  // namespace
}  // namespace checksums
