// Regular expressions: RE2 compiled through a bounded cache, and the
// priced unanchored searches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include <re2/re2.h>

#include "llx/builtins/kit_calls.h"
#include "llx/meter.h"
#include "utils/multierr/error.h"

namespace llx::builtins {

using PatternPtr = std::shared_ptr<const RE2>;
// The compiled pattern (RE2 syntax, UTF-8, leftmost-first; RE2 logs
// nothing), shared through a cache of the most recently used patterns that
// holds at most kPatternCacheBytes of them (each counted as PatternBytes);
// or the error "Failed to compile regular expression: " + pattern, which a
// pattern that failed once gives again without being compiled.
//
// What a pattern costs is priced before its engine runs (llx/meter.h,
// Opaque): compiling it by its length and then by the time it took, and
// the memory its program and its engine's caches may come to hold as bytes
// made, by the step whose call compiled it. A call whose step cannot afford
// the compilation is halted before it starts.
multierr::Result<PatternPtr> CompilePattern(std::string_view pattern);
inline constexpr uint64_t kPatternCacheBytes = uint64_t{256} << 20;
// What a compiled pattern may hold: its text, its programs, and as much
// as RE2 lets its engines' caches take (its max_mem).
uint64_t PatternBytes(const RE2& re);
// The prices of patterns, in units of a sixteenth of a nanosecond
// (llx/exec/budget.h): a byte of a pattern compiled (a compilation takes
// 130 to 1,000 ns a byte of pattern, and a pattern's repetitions may
// take far more), and a byte of text read by one instruction of a search's
// program (a search that cannot use RE2's DFA, as `a[ab]{20}c|zz1` over
// random text, whose DFA runs out of memory, takes 10 ns per byte and
// instruction against a run's 1 µs, bench/llx/budget_bench.cc, the
// total_runs rows).
inline constexpr uint64_t kPatternBytePrice = 16 * 150;
inline constexpr uint64_t kSearchPrice = 16 * 10;
// What one search of `bytes` bytes of text with `re` may cost at worst.
inline uint64_t SearchUnits(const RE2& re, size_t bytes) {
  const uint64_t program = static_cast<uint64_t>(std::max(re.ProgramSize(), 1));
  const uint64_t most = UINT64_MAX / kSearchPrice / program;
  return (bytes > most ? most : bytes) * program * kSearchPrice;
}
// Whether the pattern matches somewhere in the text (unanchored search),
// counted as a scan of the text and priced as its engine's worst before it
// runs; false, unread, once the thread is halted.
inline bool Search(const RE2& re, std::string_view text) {
  meter::Scanned(text.size());
  meter::Opaque(SearchUnits(re, text.size()));
  if (meter::Halted()) return false;
  return RE2::PartialMatch(text, re);
}
// The matches of a pattern one after another (a find): the first search is
// priced as Search prices it, before it runs; each search after it by the
// time it took, since the engine does not say how much of the text it read
// and each may read up to the end. Nothing is sought once the thread is
// halted.
class Searches {
 public:
  Searches(const RE2& re, std::string_view text);
  // The next match at or after `pos`; false when there is none or the
  // thread is halted.
  bool Next(size_t pos, re2::StringPiece* match);

 private:
  const RE2& re_;
  std::string_view text_;
  bool first_ = true;
};
// Compile and search.
BoolResult PatternMatches(std::string_view pattern, std::string_view text);

}  // namespace llx::builtins
