#include "utils/multierr/cut.h"

#include <gtest/gtest.h>

#include <string>

namespace multierr {
namespace {

TEST(CutMiddle, KeepsTheStartAndTheEndWithinTheBound) {
  const std::string e = "\xc3\xa9";  // one character of two bytes
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"", 10, ""},
      {"0123456789", 10, "0123456789"},
      {"0123456789a", 10, "012[..]89a"},
      {std::string(1000, 'x') + "end", 17, "xxxxxx[..]xxxend"},
      // No room beside the marker: the marker alone.
      {"0123456789", 3, "[..]"},
      // A cut inside a character moves to its edge: 9 bytes for each side
      // are 4.5 characters, so 4 stay on each.
      {times(e, 20), 22, times(e, 4) + "[..]" + times(e, 4)},
      {"a" + times(e, 20), 22, "a" + times(e, 4) + "[..]" + times(e, 4)},
  };
  for (const auto& c : cases) {
    std::string got = CutMiddle(c.text, c.max, "[..]");
    EXPECT_EQ(got, c.want) << c.text.size() << " bytes to " << c.max;
    if (c.max >= 4) {
      EXPECT_LE(got.size(), c.max);
    }
  }
}

TEST(Excerpt, QuotesMegabytesAsAFewHundredBytes) {
  const std::string name = "start-" + std::string(3'900'000, 'n') + "-end";
  const std::string got = Excerpt(name);
  EXPECT_LE(got.size(), kMaxExcerptBytes);
  EXPECT_EQ(got, name.substr(0, 125) + "[...]" + name.substr(name.size() - 125));
  EXPECT_EQ(Excerpt(std::string(kMaxExcerptBytes, 'n')), std::string(kMaxExcerptBytes, 'n'));
}

}  // namespace
}  // namespace multierr
