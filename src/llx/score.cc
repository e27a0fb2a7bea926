/*
 * Packs scores into short byte strings and reads them back as numbers or text. The first byte
 * gives the kind and picks the branch a reader takes: a plain score has its value in the second
 * byte, a CVSS v3 score has eight metric codes after it. scoreVector and scoreString build these
 * strings; scoreValue, cvssv3score and ScoreString read them. The codes are indexes into the
 * weight tables, so readers run ValidCvssBytes before BaseScore looks anything up.
 */
#include "llx/score.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace llx {
namespace {

constexpr std::string_view kCvssParseError = "Cannot parse this CVSS vector into a Zorbel score";
constexpr std::string_view kInvalidScoreBytes = "invalid score bytes";
constexpr size_t kCvssLen = 9;

// Weights of the CVSS v3.0 base metrics, indexed by the codes of the byte
// form.
constexpr double kAttackVector[] = {0.85, 0.62, 0.55, 0.2};  // N A L P
constexpr double kAttackComplexity[] = {0.77, 0.44};         // L H
// The scope is folded into the index: L is code 1 (0.68) when changed and code 4 (0.62) when
// unchanged. Reordering this table means changing pr_base too.
constexpr double kPrivileges[] = {0.85, 0.68, 0.5,           // changed N L H
                                  0.85, 0.62, 0.27};         // unchanged N L H
constexpr double kUserInteraction[] = {0.85, 0.62};          // N R
constexpr double kImpact[] = {0.56, 0.22, 0.0};              // H L N

// Where each metric's letter sits in a vector text that starts at the slash
// after "CVSS:3.x" (the places 12, 17, ... of the whole text, less 8).
constexpr size_t kPosAV = 4;
constexpr size_t kPosAC = 9;
constexpr size_t kPosPR = 14;
constexpr size_t kPosUI = 19;
constexpr size_t kPosS = 23;
constexpr size_t kPosC = 27;
constexpr size_t kPosI = 31;
constexpr size_t kPosA = 35;

uint8_t ImpactCode(char c) {
  switch (c) {
    case 'L':
    case 'l':
      return 1;
    case 'N':
    case 'n':
      return 2;
    default:
      return 0;  // H, and any other letter
  }
}

// Unsigned, so a stored 200 reads as 200 and not as -56 where char is signed.
uint8_t Byte(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

bool ValidCvssBytes(std::string_view b) {
  // The length test must come first, since the later tests index up to byte 8. Byte 5 has no range
  // test because BaseScore only asks whether it is zero.
  return b.size() >= kCvssLen && Byte(b, 0) == kScoreKindCvssV3 && Byte(b, 1) < std::size(kAttackVector) &&
         Byte(b, 2) < std::size(kAttackComplexity) && Byte(b, 3) < std::size(kPrivileges) &&
         Byte(b, 4) < std::size(kUserInteraction) && Byte(b, 6) < std::size(kImpact) &&
         Byte(b, 7) < std::size(kImpact) && Byte(b, 8) < std::size(kImpact);
}

// The base score of bytes already checked by ValidCvssBytes.
double BaseScore(std::string_view b) {
  bool changed = Byte(b, 5) != 0;
  double iss = 1 - (1 - kImpact[Byte(b, 6)]) * (1 - kImpact[Byte(b, 7)]) * (1 - kImpact[Byte(b, 8)]);
  double impact = changed ? 7.52 * (iss - 0.029) - 3.25 * std::pow(iss - 0.02, 15) : 6.42 * iss;
  double exploitability = 8.22 * kAttackVector[Byte(b, 1)] * kAttackComplexity[Byte(b, 2)] * kPrivileges[Byte(b, 3)] *
                          kUserInteraction[Byte(b, 4)];
  if (iss <= 0) return 0;
  double sum = impact + exploitability;
  if (changed) sum *= 1.08;
  double m = std::min(sum, 10.0);
  // Rounds up to one decimal, as the negated floor is a ceiling. For
  // AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H the sum is about 9.76, which gives 98 / 10 = 9.8.
  return -std::floor(-(m * 10)) / 10;
}

}  // namespace

multierr::Result<std::string> scoreVector(int64_t n) {
  if (n < 0 || n > 100) return multierr::New("Not a valid score (" + std::to_string(n) + ")");
  return std::string{static_cast<char>(kScoreKindPlain), static_cast<char>(n)};
}

multierr::Result<std::string> scoreString(std::string_view text) {
  if (text.size() > 8 && (text.starts_with("CVSS:3.0/") || text.starts_with("CVSS:3.1/"))) {
    // Drops the eight characters of "CVSS:3.x" but keeps the slash, which the kPos offsets count
    // as place 0.
    return cvssv3vector(text.substr(8));
  }
  return multierr::New(std::string(kCvssParseError));
}

// Reads letters at fixed places only, so the base metrics must come in the standard order; text
// after place 35 is ignored.
multierr::Result<std::string> cvssv3vector(std::string_view v) {
  if (v.size() <= kPosA) return multierr::New(std::string(kCvssParseError));
  // Starting from zero codes lets the default branches write nothing: an unmatched letter counts
  // as N for AV and UI, and as L for AC.
  std::string out(kCvssLen, '\0');
  out[0] = static_cast<char>(kScoreKindCvssV3);

  switch (v[kPosAV]) {
    case 'A':
    case 'a':
      out[1] = 1;
      break;
    case 'L':
    case 'l':
      out[1] = 2;
      break;
    case 'P':
    case 'p':
      out[1] = 3;
      break;
    default:
      break;  // N
  }
  switch (v[kPosAC]) {
    case 'H':
    case 'h':
      out[2] = 1;
      break;
    default:
      break;  // L
  }
  // Privileges have separate weights per scope, so PR is read only once the
  // scope letter is known; the scope letter is matched in upper case only.
  uint8_t pr_base = 0;
  bool scope_known = true;
  if (v[kPosS] == 'C') {
    out[5] = 1;
  } else if (v[kPosS] == 'U') {
    pr_base = 3;
  } else {
    // Bytes 3 and 5 then stay 0, which scores as unchanged scope with the PR weight 0.85, the same
    // for N in both halves of the table.
    scope_known = false;
  }
  if (scope_known) {
    switch (v[kPosPR]) {
      case 'N':
      case 'n':
        out[3] = static_cast<char>(pr_base);
        break;
      case 'L':
      case 'l':
        out[3] = static_cast<char>(pr_base + 1);
        break;
      case 'H':
      case 'h':
        out[3] = static_cast<char>(pr_base + 2);
        break;
      default:
        break;
    }
  }
  switch (v[kPosUI]) {
    case 'R':
    case 'r':
      out[4] = 1;
      break;
    default:
      break;  // N
  }
  out[6] = static_cast<char>(ImpactCode(v[kPosC]));
  out[7] = static_cast<char>(ImpactCode(v[kPosI]));
  out[8] = static_cast<char>(ImpactCode(v[kPosA]));
  return out;
}

// Gives the base score from 0 to 10, where higher is worse; the bytes of a plain score are
// refused.
multierr::Result<double> cvssv3score(std::string_view bytes) {
  if (!ValidCvssBytes(bytes)) return multierr::New(std::string(kInvalidScoreBytes));
  return BaseScore(bytes);
}

multierr::Result<int64_t> scoreValue(std::string_view bytes) {
  if (bytes.empty()) return multierr::New("unknown score value");
  switch (Byte(bytes, 0)) {
    case kScoreKindPlain:
      if (bytes.size() < 2) return multierr::New(std::string(kInvalidScoreBytes));
      return static_cast<int64_t>(Byte(bytes, 1));
    case kScoreKindCvssV3: {
      if (!ValidCvssBytes(bytes)) return multierr::New(std::string(kInvalidScoreBytes));
      // Turns the scale round, so that a base score of 9.8 becomes 2 and one of 0 becomes 100.
      double v = std::clamp(100 - 10 * BaseScore(bytes), 0.0, 100.0);
      return static_cast<int64_t>(v);
    }
    default:
      return multierr::New("unknown score value");
  }
}

std::string ScoreString(std::string_view bytes) {
  if (bytes.empty()) return "<unknown-score-type>";
  switch (Byte(bytes, 0)) {
    case kScoreKindPlain:
      if (bytes.size() < 2) return "<invalid-score>";
      return std::to_string(Byte(bytes, 1));
    case kScoreKindCvssV3:
      if (!ValidCvssBytes(bytes)) return "<invalid-score>";
      // Shows the base score itself, not the reversed value: bytes that scoreValue reads as 2
      // print here as "9.80 (CVSSv3)".
      return fmt::format("{:.2f} (CVSSv3)", BaseScore(bytes));
    default:
      return "<unknown-score-type>";
  }
}

}  // namespace llx
