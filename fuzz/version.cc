// Version texts on arbitrary bytes: semantic versions, the epoch forms of
// version values, and version constraints.
//
// Input: one length-prefixed part (a version text), the rest (a second
// version text, and the constraint text).
//
// Invariants: nothing aborts or overflows; a semantic version prints a
// canonical text that parses to an equal version and prints the same;
// comparison is reflexive and antisymmetric; constraints that parse keep
// their text and check any version without failing.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "llx/version.h"
#include "utils/semver/constraint.h"
#include "utils/semver/version.h"

namespace {

const bool kQuiet = fuzz::Quiet();

int Sign(int64_t c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

void CheckSemver(const semver::Version& v) {
  std::string canonical = v.String();
  auto again = semver::Version::Parse(canonical);
  FUZZ_CHECK(again.ok(), "a canonical version text does not parse: " + fuzz::Show(canonical));
  FUZZ_CHECK(again->Compare(v) == 0 && v.Compare(*again) == 0, "a canonical text parses to another version");
  FUZZ_CHECK(again->String() == canonical, "a canonical text is not stable: " + fuzz::Show(canonical));
  FUZZ_CHECK(again->Prerelease() == v.Prerelease() && again->Metadata() == v.Metadata(),
             "a canonical text loses pre-release or metadata");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  std::string_view a = in.Part();
  std::string_view b = in.Rest();

  auto sa = semver::Version::Parse(a);
  auto sb = semver::Version::Parse(b);
  if (sa.ok()) CheckSemver(*sa);
  if (sb.ok()) CheckSemver(*sb);
  if (sa.ok() && sb.ok()) {
    FUZZ_CHECK(sa->Compare(*sb) == -sb->Compare(*sa), "semver comparison is not antisymmetric");
  }

  llx::Version va = llx::NewVersion(a);
  llx::Version vb = llx::NewVersion(b);
  FUZZ_CHECK(va.Compare(va) == 0, "a version differs from itself");
  FUZZ_CHECK(Sign(va.Compare(vb)) == -Sign(vb.Compare(va)), "version comparison is not antisymmetric");
  FUZZ_CHECK(va.epoch >= 0 && vb.epoch >= 0, "a negative epoch");
  llx::EpochParse e = llx::parseEpoch(b);
  if (e.semver)
    FUZZ_CHECK(e.kind == llx::VersionKind::kEpochColon || e.kind == llx::VersionKind::kEpochBang,
               "an epoch form without its kind");

  auto c = semver::Constraints::Parse(b);
  if (c.ok()) {
    FUZZ_CHECK(c->String() == b, "constraints lose their text");
    if (sa.ok()) (void)c->Check(*sa);
    (void)c->Check(semver::Version());
    (void)c->Check(semver::Version::FromParts(INT64_MAX, INT64_MAX, INT64_MAX));
    (void)c->Check(semver::Version::FromParts(1, 2, 3, "rc.1"));
  } else {
    FUZZ_CHECK(c.error().Text() == "improper constraint: " + std::string(b), "constraint error of another text");
  }
  auto ca = semver::Constraints::Parse(a);
  if (ca.ok() && sb.ok()) (void)ca->Check(*sb);
  return 0;
}
