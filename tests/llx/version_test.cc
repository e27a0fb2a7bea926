/*
 * Checks how version texts are classified and then ordered. NewVersion recognises a plain semantic
 * version or one behind an epoch and ':' or '!', and leaves the rest unknown. Compare lets
 * differing epochs decide first, then the semantic versions, and falls back to the bytes of the
 * texts when a side has no semantic version.
 */
#include "llx/version.h"

#include <gtest/gtest.h>

#include <string>

namespace llx {
namespace {

// One text and what NewVersion must make of it. Unknown rows expect epoch 0 even where digits and
// a marker lead the text: "2:rubbish" must not leave a 2 behind, since Compare looks at epochs
// first.
struct KindCase {
  const char* text;
  VersionKind kind;
  int64_t epoch;
  const char* semver;  // canonical text of the semantic version, or nullptr
};

TEST(NewVersion, KindsAndEpochs) {
  // Missing parts are filled with zeros and a leading v is dropped: "007:v3" gives epoch 7 and
  // 3.0.0. INT64_MAX is still a valid epoch; one more makes the whole text unknown instead of
  // wrapping.
  const KindCase cases[] = {
      {"1.2.3", VersionKind::kSemver, 0, "1.2.3"},
      {"v1.2", VersionKind::kSemver, 0, "1.2.0"},
      {"1.0.0-rc.1+b2", VersionKind::kSemver, 0, "1.0.0-rc.1+b2"},
      {"1:1.0.0", VersionKind::kEpochColon, 1, "1.0.0"},
      {"0:1.2.3", VersionKind::kEpochColon, 0, "1.2.3"},
      {"2!1.0", VersionKind::kEpochBang, 2, "1.0.0"},
      {"007:v3", VersionKind::kEpochColon, 7, "3.0.0"},
      {"9223372036854775807:1", VersionKind::kEpochColon, INT64_MAX, "1.0.0"},
      // Not recognised: the rest is no semantic version, or no marker.
      {"1:abc", VersionKind::kUnknown, 0, nullptr},
      {"2:rubbish", VersionKind::kUnknown, 0, nullptr},
      {"1:2:3", VersionKind::kUnknown, 0, nullptr},
      {"1:", VersionKind::kUnknown, 0, nullptr},
      {":1.0", VersionKind::kUnknown, 0, nullptr},
      {"1;1.0", VersionKind::kUnknown, 0, nullptr},
      {"a1:1.0", VersionKind::kUnknown, 0, nullptr},
      {"abc", VersionKind::kUnknown, 0, nullptr},
      {"", VersionKind::kUnknown, 0, nullptr},
      {"1.2.3.4", VersionKind::kUnknown, 0, nullptr},
      // Numbers that do not fit 64 bits: the epoch and the version parts.
      {"9223372036854775808:1.0", VersionKind::kUnknown, 0, nullptr},
      {"99999999999999999999999999!1.0", VersionKind::kUnknown, 0, nullptr},
      {"1:99999999999999999999.0", VersionKind::kUnknown, 0, nullptr},
      {"99999999999999999999", VersionKind::kUnknown, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Version v = NewVersion(c.text);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.epoch, c.epoch);
    // Has to stop the test on a mismatch, because the next check dereferences the optional.
    ASSERT_EQ(v.semver.has_value(), c.semver != nullptr);
    if (c.semver) {
      EXPECT_EQ(v.semver->String(), c.semver);
    }

    EpochParse e = parseEpoch(c.text);
    if (c.kind == VersionKind::kEpochColon || c.kind == VersionKind::kEpochBang) {
      EXPECT_EQ(e.kind, c.kind);
      EXPECT_EQ(e.epoch, c.epoch);
      EXPECT_TRUE(e.semver.has_value());
    }
  }
}

// parseEpoch handles the epoch forms alone: "1.2.3" is unknown to it, although NewVersion calls
// the same text kSemver.
TEST(parseEpoch, RefusesPlainSemanticVersions) {
  EpochParse e = parseEpoch("1.2.3");
  EXPECT_EQ(e.kind, VersionKind::kUnknown);
  EXPECT_EQ(e.epoch, 0);
  EXPECT_FALSE(e.semver.has_value());
}

int64_t Cmp(const char* a, const char* b) { return NewVersion(a).Compare(NewVersion(b)); }

TEST(VersionCompare, Table) {
  struct Case {
    const char* a;
    const char* b;
    int64_t want;
  };
  // The result is more than a sign: differing epochs give their difference, so 3 against 1 is 2.
  // Bytes compare as unsigned, which puts "\xff" after "a".
  const Case cases[] = {
      {"1.2.3", "v1.2.3", 0},
      {"1.2", "1.2.0", 0},
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0+build1", "1.0.0+build2", 0},
      {"1:1.0.0", "2.0.0", 1},
      {"1:1.0.0", "1!1.0.0", 0},
      {"0:1.2.3", "1.2.3", 0},
      {"3:1.0", "1:5.0", 2},
      {"1:5.0", "3:1.0", -2},
      {"2:1.0", "2!1.1", -1},
      {"9223372036854775807:0", "1.0", INT64_MAX},
      {"1.0", "9223372036854775807!0", -INT64_MAX},
      // Only one side, or neither, has a semantic version: byte order.
      {"1.0.0", "abc", -1},
      {"abc", "1.0.0", 1},
      {"1:abc", "abc", -1},
      {"abc", "abd", -1},
      {"abc", "abc", 0},
      {"1:abc", "2.0", -1},
      {"", "a", -1},
      {"\xff", "a", 1},
      // An epoch form against an unrecognised text with epoch 0.
      {"1:1.0", "zzz", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace llx
