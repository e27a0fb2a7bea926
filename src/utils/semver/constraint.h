// Version constraints: ranges of semantic versions written as text.
//
// Syntax:
//   constraints  = group *( "||" group )        any group may hold
//   group        = term *( "," term )           every term must hold
//   term         = [op] pattern | pattern " - " pattern
//   op           = "=" | "==" | "!=" | ">" | "<" | ">=" | "=>" | "<=" | "=<"
//                | "~" | "~>" | "^"
//   pattern      = a version as Version::Parse reads it, except that minor
//                  and patch may be missing or written "x", "X" or "*" (and
//                  the whole pattern may be "*", "x" or "X"); after a
//                  wildcard only wildcards may follow, and a pattern with a
//                  pre-release may hold no wildcard (its missing parts are 0)
// White space may surround every term, operator and separator; the two
// patterns of a hyphen range are separated by " - " (white space on both
// sides, since "-" also starts a pre-release).
//
// Meaning of a pattern P with missing or wild parts, and of the operators:
//   P, =P     every version of P            1.2 -> >=1.2.0, <1.3.0
//   !=P       every version outside P
//   >P        above every version of P      >1.2 -> >=1.3.0
//   >=P       from P's lowest version on    >=1.2 -> >=1.2.0
//   <P        below P's lowest version      <1.2 -> <1.2.0
//   <=P       up to every version of P      <=1.2 -> <1.3.0
//   ~P, ~>P   patch-level changes           ~1.2.3 -> >=1.2.3, <1.3.0
//                                           ~1 -> >=1.0.0, <2.0.0
//   ^P        changes that keep the leftmost non-zero part
//                                           ^1.2.3 -> >=1.2.3, <2.0.0
//                                           ^0.2.3 -> >=0.2.3, <0.3.0
//                                           ^0.0.3 -> >=0.0.3, <0.0.4
//   A - B     >=A's lowest version, and <=B (complete B) or up to every
//             version of B (partial B)      1.2 - 1.4 -> >=1.2.0, <1.5.0
//   *         every version (except pre-releases, below)
// Build metadata is ignored everywhere.
//
// Pre-releases: a version with a pre-release satisfies a group only when
// some term of that group names a pre-release of the same major, minor and
// patch (so 1.2.3-beta satisfies ">=1.2.3-alpha, <1.3.0" but not ">=1.0";
// 2.0.0-rc1 is not below "<2.0.0").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/multierr/error.h"
#include "utils/semver/version.h"

namespace semver {

class Constraints {
 public:
  // The constraints of `text`, or the error "improper constraint: " followed
  // by the text.
  static multierr::Result<Constraints> Parse(std::string_view text);

  // Whether `version` satisfies the constraints.
  bool Check(const Version& version) const;

  // The text the constraints were read from.
  const std::string& String() const { return original_; }

  // One term: a range of versions, or its complement.
  struct Term {
    std::optional<Version> lower;  // none: no lower bound
    bool lower_inclusive = true;
    std::optional<Version> upper;  // none: no upper bound
    bool upper_inclusive = false;
    bool negate = false;  // the term holds outside the range
    bool never = false;   // the term holds for no version
    // The pre-release versions the term names, for the pre-release rule.
    std::vector<Version> named_prereleases;

    bool Admits(const Version& v) const;
  };

 private:
  std::string original_;
  std::vector<std::vector<Term>> groups_;
};

}  // namespace semver
