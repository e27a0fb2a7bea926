// The JSON writer shared by a value's own JSON form (RawData::MarshalJSON)
// and the JSON output for people (json.h).
//
// Texts are written by hand rather than through a JSON library, because the
// escapes are fixed: "<", ">" and "&" as \u003c, \u003e, \u0026, the line
// and paragraph separators as \u2028 and \u2029, and every byte that is not
// part of valid UTF-8 as \ufffd. Whatever the input bytes, the output is
// valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "llx/value.h"
#include "utils/multierr/error.h"

namespace llx {

// Appends `text` as a JSON string: the quote and the backslash escaped,
// control characters as \b, \f, \n, \r, \t or \u00XX, plus the escapes
// above.
void AppendJSONString(std::string* out, std::string_view text);
std::string JSONString(std::string_view text);

// A member's key: a text as a JSON string, an int as its digits in quotes.
inline void AppendJSONKey(std::string* out, std::string_view key) { AppendJSONString(out, key); }
inline void AppendJSONKey(std::string* out, int64_t key) {
  out->push_back('"');
  out->append(std::to_string(key));
  out->push_back('"');
}

// The containers of every writer here: an array of `elements`, and an
// object of `members` (pairs of a text or int key and a value) in their
// order, each element or member value written by `write`, whose error ends
// the container there (with `out` holding partial text).
template <typename Elements, typename Write>
multierr::Error AppendJSONArray(std::string* out, const Elements& elements, const Write& write) {
  out->push_back('[');
  bool first = true;
  for (const auto& e : elements) {
    if (!first) out->push_back(',');
    first = false;
    if (auto err = write(e)) return err;
  }
  out->push_back(']');
  return {};
}

template <typename Members, typename Write>
multierr::Error AppendJSONObject(std::string* out, const Members& members, const Write& write) {
  out->push_back('{');
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out->push_back(',');
    first = false;
    AppendJSONKey(out, key);
    out->push_back(':');
    if (auto err = write(value)) return err;
  }
  out->push_back('}');
  return {};
}

// The shortest text that reads back to the same double, in general
// notation: plain digits for decimal exponents from -4 to 5, otherwise a
// mantissa, "e", a sign and at least two exponent digits (1e+06, 1e-05).
// "Inf", "-Inf" and "NaN" for the values JSON has no number for.
std::string FloatGeneralText(double f);

// An int as the output for people writes it: the largest and the smallest
// int64 (where infinite floats land) as Inf and -Inf, others in digits.
void AppendIntJSON(std::string* out, int64_t i);

// How the general JSON form writes a never time, known by its instant alone
// (any zone): a value's own JSON form keeps every instant a date, the output
// for people shows never as never rather than as a date no year can hold.
enum class NeverTimes {
  kAsDates,  // as any other instant, so it fails
  kAsNever,  // as the JSON string "Never", at any depth
};

// The general JSON form of a native value, by its kind alone: bool, the
// integer widths and floats as numbers (plain digits; a NaN or infinite
// float fails), texts as strings, byte lists as standard base64 strings,
// an instant as an RFC 3339 string (years outside 0 to 9999 fail; the never
// times as `never` says) and no instant as null, lists as arrays, maps as
// objects in key order (int keys numerically), a nested RawData in its own
// JSON form, an IP as its address text, a resource as {"Name":..,"ID":..},
// no value as null. Values nested deeper than kMaxValueDepth fail. On
// failure `out` holds partial text.
multierr::Error AppendNativeJSON(std::string* out, const Value& v, NeverTimes never = NeverTimes::kAsDates);

// A dict's value as the output for people writes it, `depth` levels down:
// the general form but for ints (AppendIntJSON), floats (FloatGeneralText)
// and missing elements of lists and maps (null at any depth), in lists and
// maps of any depth below kMaxValueDepth. Every other kind is written in
// the general form, never times as never, nested from a depth of its own.
multierr::Error AppendDictJSON(std::string* out, const Value& v, int depth);

}  // namespace llx
