// The kit's numbers and texts.
#include "llx/builtins/kit_text.h"
#include "llx/meter.h"

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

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

// The pieces of a long text are each counted as they are read: the count
// polls the step's meter (llx/meter.h), and a step found over halts the
// read with an answer nobody uses.
bool LongTextsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const bool one = a.data() == b.data();
  for (size_t at = 0; at < a.size(); at += kTextPiece) {
    const size_t n = std::min(kTextPiece, a.size() - at);
    meter::Scanned(n);
    if (meter::Halted()) return true;
    if (!one && std::memcmp(a.data() + at, b.data() + at, n) != 0) return false;
  }
  return true;
}

int LongTextsCompare(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  const bool one = a.data() == b.data();
  for (size_t at = 0; at < common; at += kTextPiece) {
    const size_t n = std::min(kTextPiece, common - at);
    meter::Scanned(n);
    if (meter::Halted()) return 0;
    if (one) continue;
    if (int c = std::memcmp(a.data() + at, b.data() + at, n); c != 0) return c < 0 ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A long text's hash is its pieces' hashes combined: it is only ever
// compared with hashes made here.
size_t LongTextHash(std::string_view s) {
  size_t h = s.size();
  for (size_t at = 0; at < s.size(); at += kTextPiece) {
    const std::string_view piece = s.substr(at, kTextPiece);
    meter::Scanned(piece.size());
    if (meter::Halted()) return 0;
    h = (h ^ std::hash<std::string_view>{}(piece)) * 0x9e3779b97f4a7c15ULL;
  }
  return h;
}

// Its callers count the text before they seek in it: a step that cannot
// afford it is halted before the first piece. Each piece sought is the next piece of the text and the part's length
// after it, less a byte, so that an occurrence across two pieces is found;
// a part longer than a piece widens the pieces to its length, so that no
// byte is read more than twice.
size_t FindInPieces(std::string_view text, std::string_view part, size_t from) {
  if (from > text.size() || part.size() > text.size() - from) return std::string_view::npos;
  if (part.empty()) return from;
  const size_t step = std::max(kTextPiece, part.size());
  for (size_t at = from; at + part.size() <= text.size(); at += step) {
    if (meter::Halted()) return std::string_view::npos;
    const std::string_view window = text.substr(at, step + part.size() - 1);
    const size_t found = part.size() <= kShortPart ? window.find(part) : FindLongText(window, part, 0);
    if (found != std::string_view::npos) return at + found;
  }
  return std::string_view::npos;
}

}  // namespace llx::builtins
