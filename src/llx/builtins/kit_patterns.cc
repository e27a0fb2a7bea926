// The kit's compiled patterns: the bounded cache and the priced searches.
#include "llx/builtins/kit_patterns.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_text.h"
#include "llx/meter.h"
#include "utils/syncx/mutex.h"

#include <chrono>
#include <list>
#include <string>
#include <unordered_map>

namespace llx::builtins {

namespace {

using Clock = std::chrono::steady_clock;

uint64_t UnitsSince(Clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return ns > 0 ? static_cast<uint64_t>(ns) * 16 : 0;
}

RE2::Options PatternOptions() {
  RE2::Options options;
  options.set_log_errors(false);  // RE2 would write the query's text to standard error
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_longest_match(false);
  return options;
}

// The most recently used patterns, by text, as long as they hold at most
// kPatternCacheBytes; a pattern that did not compile is kept as its error
// (and its text's bytes), so that it fails again without compiling.
class PatternCache {
 public:
  multierr::Result<PatternPtr> Get(std::string_view pattern) {
    {
      syncx::MutexLock lock(mu_);
      auto it = index_.find(pattern);
      if (it != index_.end()) {
        recent_.splice(recent_.begin(), recent_, it->second);
        return Answer(*it->second);
      }
    }
    // Priced by its length before it is compiled: a call whose step cannot
    // afford it compiles nothing (its error is replaced by the budget's).
    meter::Opaque(uint64_t{pattern.size()} * kPatternBytePrice);
    if (meter::Halted()) return Failed(pattern);
    // Compiled without the lock: a pattern may take long, and two threads
    // compiling the same one both get a correct pattern.
    const Clock::time_point start = Clock::now();
    auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), PatternOptions());
    meter::Opaque(UnitsSince(start));
    Entry entry{std::string(pattern), nullptr, pattern.size() + sizeof(Entry)};
    if (re->ok()) {
      entry.re = re;
      entry.bytes += PatternBytes(*re);
      // What the pattern may come to hold is the compiling step's.
      meter::Made(0, entry.bytes);
    }
    syncx::MutexLock lock(mu_);
    auto it = index_.find(pattern);
    if (it != index_.end()) return Answer(*it->second);
    held_ += entry.bytes;
    recent_.push_front(std::move(entry));
    index_.emplace(recent_.front().text, recent_.begin());
    while (held_ > kPatternCacheBytes && recent_.size() > 1) {
      held_ -= recent_.back().bytes;
      index_.erase(recent_.back().text);
      recent_.pop_back();
    }
    return Answer(recent_.front());
  }

 private:
  struct Entry {
    std::string text;
    PatternPtr re;  // null: it did not compile
    uint64_t bytes;
  };
  static multierr::Error Failed(std::string_view pattern) {
    return multierr::New("Failed to compile regular expression: " + std::string(pattern));
  }
  static multierr::Result<PatternPtr> Answer(const Entry& e) {
    if (!e.re) return Failed(e.text);
    return e.re;
  }

  using Entries = std::list<Entry>;
  syncx::Mutex mu_;
  Entries recent_ GUARDED_BY(mu_);                                                 // most recent first
  std::unordered_map<std::string_view, Entries::iterator> index_ GUARDED_BY(mu_);  // keys are the entries' texts
  uint64_t held_ GUARDED_BY(mu_) = 0;
};

PatternCache& Patterns() {
  static PatternCache* cache = new PatternCache;  // never destroyed: executors may run at exit
  return *cache;
}

}  // namespace

uint64_t PatternBytes(const RE2& re) {
  // A program's instruction takes 16 bytes; the engines' caches grow as it
  // searches, up to what RE2's options allow the pattern in all.
  const uint64_t programs =
      16 * static_cast<uint64_t>(std::max(re.ProgramSize(), 0) + std::max(re.ReverseProgramSize(), 0));
  return re.pattern().size() + std::max<uint64_t>(programs, static_cast<uint64_t>(re.options().max_mem()));
}

// The cache finds a pattern by its text's hash and bytes.
multierr::Result<PatternPtr> CompilePattern(std::string_view pattern) {
  meter::Scanned(pattern.size());
  return Patterns().Get(pattern);
}

Searches::Searches(const RE2& re, std::string_view text) : re_(re), text_(text) {}

bool Searches::Next(size_t pos, re2::StringPiece* match) {
  if (first_) {
    first_ = false;
    meter::Opaque(SearchUnits(re_, text_.size() - std::min(pos, text_.size())));
  }
  if (meter::Halted()) return false;
  const Clock::time_point start = Clock::now();
  const bool found =
      re_.Match(re2::StringPiece(text_.data(), text_.size()), pos, text_.size(), RE2::UNANCHORED, match, 1);
  meter::Opaque(UnitsSince(start));
  return found && !meter::Halted();
}

BoolResult PatternMatches(std::string_view pattern, std::string_view text) {
  // A row compares many values with one pattern: each thread remembers the
  // last one it used, which spares the shared cache's lock.
  thread_local std::string last_text;
  thread_local PatternPtr last;
  if (!last || !TextsEqual(last_text, pattern)) {
    auto re = CompilePattern(pattern);
    if (!re.ok()) return re.error();
    last = std::move(re).value();
    last_text.assign(pattern);
  }
  return Search(*last, text);
}

}  // namespace llx::builtins
