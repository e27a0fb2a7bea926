// The kit's numbers and texts, and its compiled patterns.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <locale.h>
#include <mutex>
#include <string>
#include <unordered_map>

#include "llx/builtins/kit.h"

namespace llx::builtins {

// ---- numbers and text -----------------------------------------------------------

std::string IntText(int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  return std::string(buf, r.ptr);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool EqualsFold(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// One or more decimal digits, single underscores between two of them.
bool DecimalDigits(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsDigit(s[i])) continue;
    if (s[i] != '_' || i == 0 || !IsDigit(s[i - 1]) || i + 1 == s.size() || !IsDigit(s[i + 1])) return false;
  }
  return true;
}

// The floating-point grammar of ParseFloat; strtod reads more than that
// ("nan(...)", surrounding spaces, a hexadecimal text without exponent).
bool IsFloatText(std::string_view s) {
  bool sign = !s.empty() && (s[0] == '+' || s[0] == '-');
  if (sign) s.remove_prefix(1);
  if (EqualsFold(s, "inf") || EqualsFold(s, "infinity")) return true;
  if (EqualsFold(s, "nan")) return !sign;
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  auto digit = hex ? IsHexDigit : IsDigit;
  size_t i = hex ? 2 : 0;
  // An underscore needs a digit (or the "0x" prefix) before it and a digit
  // after it.
  bool after_digit = hex;
  bool digits = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (digit(c)) {
      digits = after_digit = true;
    } else if (c == '_') {
      if (!after_digit || i + 1 == s.size() || !digit(s[i + 1])) return false;
      after_digit = false;
    } else if (c == '.' && !point) {
      point = true;
      after_digit = false;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == s.size()) return !hex;
  char e = s[i];
  if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return DecimalDigits(s.substr(i));
}

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

std::string AsciiLower(std::string_view s) {
  meter::Scanned(s.size());
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  meter::Scanned(s.size());  // leading zeros are read too
  const char* begin = s.data();
  const char* end = begin + s.size();
  // from_chars reads a "-" itself, then digits only, but no "+".
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return std::nullopt;
  }
  int64_t v = 0;
  auto r = std::from_chars(begin, end, v);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return v;
}

std::optional<double> ParseFloat(std::string_view s) {
  meter::Scanned(s.size());
  if (!IsFloatText(s)) return std::nullopt;
  std::string text;
  text.reserve(s.size());
  for (char c : s) {
    if (c != '_') text.push_back(c);
  }
  errno = 0;
  char* end = nullptr;
  double d = strtod_l(text.c_str(), &end, CLocale());
  if (end != text.c_str() + text.size()) return std::nullopt;
  // ERANGE also comes with a result too small for a double (0 or a
  // subnormal), which stands; only a magnitude beyond the largest fails.
  if (errno == ERANGE && std::isinf(d)) return std::nullopt;
  return d;
}

// glibc's memmem seeks a part longer than 256 bytes by the two-way
// algorithm.
size_t FindLongText(std::string_view text, std::string_view part, size_t from) {
  if (from > text.size() || part.size() > text.size() - from) return std::string_view::npos;
  const void* at = memmem(text.data() + from, text.size() - from, part.data(), part.size());
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

// ---- patterns -------------------------------------------------------------------

namespace {

// The most recently used patterns, by text. A pattern that does not compile
// is not kept: it fails the same way on every call.
class PatternCache {
 public:
  static constexpr size_t kCapacity = 256;

  multierr::Result<PatternPtr> Get(std::string_view pattern) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = index_.find(pattern);
      if (it != index_.end()) {
        recent_.splice(recent_.begin(), recent_, it->second);
        return it->second->second;
      }
    }
    // Compiled without the lock: a pattern may take long, and two threads
    // compiling the same one both get a correct pattern.
    RE2::Options options;
    options.set_log_errors(false);  // RE2 would write the query's text to standard error
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_longest_match(false);
    auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re->ok()) return multierr::New("Failed to compile regular expression: " + std::string(pattern));

    std::lock_guard<std::mutex> lock(mu_);
    auto it = index_.find(pattern);
    if (it != index_.end()) return it->second->second;
    recent_.emplace_front(std::string(pattern), re);
    index_.emplace(recent_.front().first, recent_.begin());
    if (recent_.size() > kCapacity) {
      index_.erase(recent_.back().first);
      recent_.pop_back();
    }
    return PatternPtr(std::move(re));
  }

 private:
  using Entries = std::list<std::pair<std::string, PatternPtr>>;
  std::mutex mu_;
  Entries recent_;  // most recent first
  std::unordered_map<std::string_view, Entries::iterator> index_;  // keys are the entries' texts
};

PatternCache& Patterns() {
  static PatternCache* cache = new PatternCache;  // never destroyed: executors may run at exit
  return *cache;
}

}  // namespace

// The cache finds a pattern by its text's hash and bytes.
multierr::Result<PatternPtr> CompilePattern(std::string_view pattern) {
  meter::Scanned(pattern.size());
  return Patterns().Get(pattern);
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
