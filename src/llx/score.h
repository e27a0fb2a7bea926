// Score values: a plain number from 0 to 100 or a CVSS v3 base vector, both
// held in one compact byte form that is the value in memory and on the wire.
//
//   plain:   [0, score]                               (score 0 to 100)
//   CVSS v3: [1, AV, AC, PR, UI, S, C, I, A]           (metric codes)
//
// Score bytes can arrive from a peer, so every reader checks the length and
// the codes and reports malformed bytes instead of reading past them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace llx {

inline constexpr uint8_t kScoreKindPlain = 0;
inline constexpr uint8_t kScoreKindCvssV3 = 1;

// The plain score bytes [0, n] for n from 0 to 100; otherwise fails with
// "Not a valid score (<n>)".
multierr::Result<std::string> scoreVector(int64_t n);

// The CVSS bytes of a "CVSS:3.0/..." or "CVSS:3.1/..." vector text (exact
// case). Any other text, or a vector too short to hold every base metric,
// fails with "Cannot parse this CVSS vector into a Zorbel score".
multierr::Result<std::string> scoreString(std::string_view text);

// The CVSS bytes of a vector text given from the slash that ends its prefix
// on. Only the single letters at the metrics' fixed places are read; a text
// too short to reach all of them fails with the parse error of scoreString.
multierr::Result<std::string> cvssv3vector(std::string_view vector);

// The CVSS v3 base score (0.0 to 10.0, one decimal) of CVSS bytes. Fails on
// bytes of another kind, cut short, or with a metric code beyond its table.
multierr::Result<double> cvssv3score(std::string_view bytes);

// The score from 0 to 100 (a higher CVSS score gives a lower value). Fails
// with "unknown score value" for empty bytes or a kind other than plain and
// CVSS v3, and with "invalid score bytes" for bytes of a known kind that are
// cut short or hold a code beyond its table.
multierr::Result<int64_t> scoreValue(std::string_view bytes);

// The display text: "75" for a plain score, "9.80 (CVSSv3)" for a CVSS
// score, "<unknown-score-type>" for empty bytes or an unknown kind, and
// "<invalid-score>" for malformed bytes of a known kind.
std::string ScoreString(std::string_view bytes);

}  // namespace llx
