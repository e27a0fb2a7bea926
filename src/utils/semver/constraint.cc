/*
 * Parses version constraints such as ">=1.2, <2 || ^3.1" and tests versions against them. Parse
 * splits the text at "||" into groups and each group at "," into terms; ParseTerm reads an
 * operator and a Pattern, or a hyphen range, and Build or BuildHyphen turns that into the bounds
 * of a Term. Check accepts a version when all terms of at least one group admit it. The bounds
 * alone do not decide for a pre-release: it must also share its core with a pre-release that the
 * group names.
 */
#include "utils/semver/constraint.h"

#include <limits>

#include "utils/semver/scan.h"

namespace semver {

namespace {

// A version pattern: the leading parts that are given as numbers, the rest
// missing or wild.
struct Pattern {
  // How many leading parts are numbers: 3 for "1.2.3", 1 for "1.x", 0 for "*". The operators
  // choose their bounds by it.
  int given = 0;
  int64_t part[3] = {0, 0, 0};
  std::string prerelease;
};

bool IsWild(char c) { return c == 'x' || c == 'X' || c == '*'; }

bool ParsePattern(std::string_view s, Pattern& p) {
  size_t pos = 0;
  if (pos < s.size() && s[pos] == 'v') ++pos;
  bool wild = false;
  int parts = 0;
  for (;;) {
    if (parts == 3) return false;
    if (pos < s.size() && IsWild(s[pos])) {
      wild = true;
      ++pos;
    } else {
      // Once a part is wild the later ones must be too: "1.x.x" is read, "1.x.2" is refused.
      if (wild || !scan::Number(s, pos, p.part[parts])) return false;
      p.given = parts + 1;
    }
    ++parts;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      continue;
    }
    break;
  }
  std::string_view run;
  if (pos < s.size() && s[pos] == '-') {
    ++pos;
    if (wild || !scan::Identifiers(s, pos, run)) return false;
    p.prerelease = std::string(run);
    // A pre-release makes the version complete, with missing parts 0: "1.2-beta" means exactly
    // 1.2.0-beta, not a range.
    p.given = 3;
  }
  if (pos < s.size() && s[pos] == '+') {
    ++pos;
    // Build metadata is checked for its form and then dropped, so it has no effect on the bounds.
    if (!scan::Identifiers(s, pos, run)) return false;
  }
  return pos == s.size();
}

// The lowest version of the pattern: missing parts 0, with its pre-release.
Version Lowest(const Pattern& p) { return Version::FromParts(p.part[0], p.part[1], p.part[2], p.prerelease); }

// The version with part `idx` one higher and the parts after it 0; none
// when that part cannot grow (no version lies above it then).
std::optional<Version> Bump(const Pattern& p, int idx) {
  if (p.part[idx] == std::numeric_limits<int64_t>::max()) return std::nullopt;
  int64_t parts[3] = {p.part[0], p.part[1], p.part[2]};
  parts[idx] += 1;
  for (int i = idx + 1; i < 3; ++i) parts[i] = 0;
  return Version::FromParts(parts[0], parts[1], parts[2]);
}

// The first version above every version of a partial pattern.
std::optional<Version> PastAll(const Pattern& p) {
  if (p.given == 0) return std::nullopt;
  // Raising the last given part does it: "1.2" gives 1.3.0 and "1" gives 2.0.0.
  return Bump(p, p.given - 1);
}

enum class Op { kEq, kNe, kGt, kGe, kLt, kLe, kTilde, kCaret };

struct OpText {
  std::string_view text;
  Op op;
};

// Longer spellings first so that a prefix never wins.
constexpr OpText kOps[] = {
    {"!=", Op::kNe},    {">=", Op::kGe}, {"=>", Op::kGe}, {"<=", Op::kLe}, {"=<", Op::kLe},   {"==", Op::kEq},
    {"~>", Op::kTilde}, {">", Op::kGt},  {"<", Op::kLt},  {"=", Op::kEq},  {"~", Op::kTilde}, {"^", Op::kCaret},
};

using Term = Constraints::Term;

Term Build(Op op, const Pattern& p) {
  Term t;
  // Recorded whatever the operator is, since Check lets a pre-release through only when its core
  // is named here.
  if (!p.prerelease.empty()) t.named_prereleases.push_back(Lowest(p));
  const bool complete = p.given == 3;
  switch (op) {
    case Op::kEq:
    case Op::kNe:
      t.negate = op == Op::kNe;
      // Without bounds "*" admits every version in Admits, and "!=*", being negated, admits none.
      if (p.given == 0) break;
      t.lower = Lowest(p);
      if (complete) {
        t.upper = t.lower;
        t.upper_inclusive = true;
      } else {
        t.upper = PastAll(p);
      }
      break;
    case Op::kGt:
      if (complete) {
        t.lower = Lowest(p);
        t.lower_inclusive = false;
      } else if (auto past = PastAll(p)) {
        // ">1.2" means above the whole 1.2 series: it starts at 1.3.0, so 1.2.5 is outside.
        t.lower = past;
      } else {
        t.never = true;
      }
      break;
    case Op::kGe:
      if (p.given > 0) t.lower = Lowest(p);
      break;
    case Op::kLt:
      if (p.given == 0) {
        t.never = true;
      } else {
        t.upper = Lowest(p);
      }
      break;
    case Op::kLe:
      if (complete) {
        t.upper = Lowest(p);
        t.upper_inclusive = true;
      } else {
        // "<=1.2" takes in the whole 1.2 series, so its bound is 1.3.0; "<=*" gets no upper bound.
        t.upper = PastAll(p);
      }
      break;
    case Op::kTilde:
      if (p.given == 0) break;
      t.lower = Lowest(p);
      // "~1.2.3" and "~1.2" are bounded by 1.3.0, "~1" by 2.0.0.
      t.upper = Bump(p, p.given >= 2 ? 1 : 0);
      break;
    case Op::kCaret: {
      if (p.given == 0) break;
      t.lower = Lowest(p);
      // The leftmost part that is not zero may not change: "^1.2.3" is bounded by 2.0.0, "^0.2.3"
      // by 0.3.0, "^0.0.3" by 0.0.4. When all given parts are zero the last given one counts:
      // "^0.0" is bounded by 0.1.0, "^0" by 1.0.0.
      int idx = 2;
      if (p.part[0] > 0 || p.given == 1) {
        idx = 0;
      } else if (p.part[1] > 0 || p.given == 2) {
        idx = 1;
      }
      t.upper = Bump(p, idx);
      break;
    }
  }
  return t;
}

Term BuildHyphen(const Pattern& a, const Pattern& b) {
  Term t;
  if (!a.prerelease.empty()) t.named_prereleases.push_back(Lowest(a));
  if (!b.prerelease.empty()) t.named_prereleases.push_back(Lowest(b));
  if (a.given > 0) t.lower = Lowest(a);
  if (b.given == 3) {
    t.upper = Lowest(b);
    t.upper_inclusive = true;
  } else {
    t.upper = PastAll(b);
  }
  return t;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && scan::IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !scan::IsSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool ParseTerm(std::string_view text, Term& out) {
  text = scan::Trim(text);
  if (text.empty()) return false;
  std::vector<std::string_view> fields = Fields(text);
  // The spaces around the dash make the range: "1.2 - 2" is one, while "1.2-2" is version 1.2.0
  // with pre-release "2".
  if (fields.size() == 3 && fields[1] == "-") {
    Pattern a, b;
    if (!ParsePattern(fields[0], a) || !ParsePattern(fields[2], b)) return false;
    out = BuildHyphen(a, b);
    return true;
  }
  Op op = Op::kEq;
  for (const OpText& o : kOps) {
    if (text.substr(0, o.text.size()) == o.text) {
      op = o.op;
      text.remove_prefix(o.text.size());
      break;
    }
  }
  text = scan::Trim(text);
  // One operator takes one version, so ">=1 <2" is refused; the two terms need a comma between
  // them.
  if (text.empty() || Fields(text).size() != 1) return false;
  Pattern p;
  if (!ParsePattern(text, p)) return false;
  out = Build(op, p);
  return true;
}

// Splits `s` at every occurrence of `sep`.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    // Empty pieces are kept, so that ParseTerm refuses an empty text, a trailing comma or a bare
    // "||". `sep` must not be empty, or the loop would not advance.
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + sep.size());
  }
}

}  // namespace

bool Constraints::Term::Admits(const Version& v) const {
  // Tested before the negation, which would otherwise turn "admits nothing" into "admits
  // everything".
  if (never) return false;
  bool in = true;
  if (lower) {
    int c = v.Compare(*lower);
    in = c > 0 || (c == 0 && lower_inclusive);
  }
  if (in && upper) {
    int c = v.Compare(*upper);
    in = c < 0 || (c == 0 && upper_inclusive);
  }
  return negate ? !in : in;
}

multierr::Result<Constraints> Constraints::Parse(std::string_view text) {
  Constraints c;
  c.original_ = std::string(text);
  for (std::string_view group_text : Split(text, "||")) {
    std::vector<Term> group;
    for (std::string_view term_text : Split(group_text, ",")) {
      Term t;
      if (!ParseTerm(term_text, t)) {
        return multierr::New("improper constraint: " + std::string(text));
      }
      group.push_back(std::move(t));
    }
    c.groups_.push_back(std::move(group));
  }
  return c;
}

bool Constraints::Check(const Version& version) const {
  const bool prerelease = !version.Prerelease().empty();
  for (const std::vector<Term>& group : groups_) {
    bool holds = true;
    // Starts afresh for each group, so a pre-release named in one does not open another. With
    // ">=1.2.0-beta, <2", 1.2.0-rc passes but 1.3.0-rc does not, though it lies within the bounds.
    bool named = false;
    for (const Term& t : group) {
      if (!t.Admits(version)) {
        holds = false;
        break;
      }
      for (const Version& n : t.named_prereleases) named = named || n.SameCore(version);
    }
    if (holds && (!prerelease || named)) return true;
  }
  return false;
}

}  // namespace semver
