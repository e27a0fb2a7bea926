/*
 * Builds the byte form of simple values, reads it back and prints it for people. A Primitive pairs
 * type code bytes with value bytes or, for arrays and maps, with child messages, and the
 * constructors and readers here must agree on the layout of each kind. Every constructor has a
 * form that fills the caller's message and one that returns a new message by calling the first.
 * The shared constants are created on first use and never freed, so references to them stay valid
 * until the process ends.
 */
#include "llx/primitive.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "llx/ip.h"
#include "llx/score.h"
#include "llx/varint.h"
#include "utils/multierr/abort.h"
#include "utils/quote/quote.h"

namespace llx {
namespace {

// Two bytes: the function code and a zero byte, which the initializer list keeps as part of the
// string. RefV2 therefore recognises a function by its first byte alone.
const types::Type& FunctionType() {
  static const types::Type* t = new types::Type(std::string{types::code::Function, '\0'});
  return *t;
}

// The caller owns the result. `code` is a lone char without a terminator, so the length is passed
// with it.
Primitive* MakeTyped(char code) {
  auto* p = new Primitive();
  p->set_type(&code, 1);
  return p;
}

// `t` must not be null, as it is dereferenced at once; TimePrimitive is the constructor that
// accepts a missing time.
Primitive* MakeTime(const TimePtr& t) {
  auto* p = MakeTyped(types::code::Time);
  AppendTime(p->mutable_value(), *t);
  return p;
}

// Meant for patterns fixed in the code: a bad one panics on first use, so callers have no error to
// handle. The RE2 object is never deleted, which keeps the returned reference valid.
const RE2& Compile(const char* pattern) {
  auto* re = new RE2(pattern);
  if (!re->ok()) multierr::Panic(std::string("cannot compile regular expression ") + pattern + ": " + re->error());
  return *re;
}

// Little-endian stores and loads, byte by byte, so nothing depends on the
// processor.
void PutLE(char* out, uint64_t v, int n) {
  // Lowest byte first: 0x0102 with n = 2 is stored as 02 01. n must not exceed 8, since shifting a
  // 64-bit value by 64 is undefined.
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
uint64_t GetLE(std::string_view b, int n) {
  uint64_t v = 0;
  // The cast to uint8_t must come before widening: where char is signed, a byte of 0x80 or more
  // would be sign-extended and set all the higher bits. `b` must hold at least n bytes, which both
  // callers check beforehand.
  for (int i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(b[i])} << (8 * i);
  return v;
}

}  // namespace

// ---- shared constants -----------------------------------------------------

const Primitive& UnsetPrimitive() {
  static const Primitive* p = MakeTyped(types::code::Unset);
  return *p;
}
const Primitive& NilPrimitive() {
  static const Primitive* p = MakeTyped(types::code::Nil);
  return *p;
}
const Primitive& EmptyPrimitive() {
  static const Primitive* p = MakeTyped(types::code::Empty);
  return *p;
}
// The ends of the int64 range read as infinities: Label prints this one as Infinity and
// MinIntPrimitive as -Infinity.
const Primitive& MaxIntPrimitive() {
  static const Primitive* p = new Primitive(IntPrimitive(std::numeric_limits<int64_t>::max()));
  return *p;
}
const Primitive& MinIntPrimitive() {
  static const Primitive* p = new Primitive(IntPrimitive(std::numeric_limits<int64_t>::min()));
  return *p;
}

const TimePtr& NeverFutureTime() {
  static const TimePtr* t = new TimePtr(
      std::make_shared<const timex_::Time>(timex_::Time::FromUnix(kNeverFutureUnix, 0, timex_::Zone::Local())));
  return *t;
}
const TimePtr& NeverPastTime() {
  static const TimePtr* t = new TimePtr(
      std::make_shared<const timex_::Time>(timex_::Time::FromUnix(kNeverPastUnix, 0, timex_::Zone::Local())));
  return *t;
}
const Primitive& NeverFuturePrimitive() {
  static const Primitive* p = MakeTime(NeverFutureTime());
  return *p;
}
const Primitive& NeverPastPrimitive() {
  static const Primitive* p = MakeTime(NeverPastTime());
  return *p;
}

// Places a duration on the time line by counting from year zero, so 0 gives that instant itself.
// The JSON output relies on this base to tell durations from dates, which lie after the epoch.
timex_::Time DurationToTime(int64_t seconds) {
  return timex_::Time::FromUnix(timex_::kYearZeroUnix, 0, timex_::Zone::Local()).Add(seconds);
}

// The first group takes the number and the second the unit, which may be empty: "5days" gives "5"
// and "days", "12" gives "12" and "".
const RE2& DurationRegex() {
  static const RE2& re = Compile(R"(^(\d+|[.])(\w*)$)");
  return re;
}
// Matches a run of punctuation or white space together with the letter after it: "-b" in
// "foo-bar". Separators at the end of a text have no such letter and do not match.
const RE2& CamelcaseRegex() {
  static const RE2& re = Compile(R"(([[:punct:]]|\s)+[\p{L}])");
  return re;
}
// Finds leading digits closed by ":" or "!", as in "1:2.3", where it matches "1:". A plain "1.2.3"
// does not match.
const RE2& EpochRegex() {
  static const RE2& re = Compile(R"(^[0-9]+[:!])");
  return re;
}

// ---- constructors ---------------------------------------------------------

void BoolPrimitive(bool b, Primitive* out) {
  // Clearing first means a reused message keeps nothing from its earlier use, such as array
  // children.
  out->Clear();
  out->set_type(&types::code::Bool, 1);
  // False is stored as a zero byte and not as an empty value, because Label reads a bool without
  // bytes as null.
  char v = b ? 1 : 0;
  out->set_value(&v, 1);
}

void IntPrimitive(int64_t i, Primitive* out) {
  out->Clear();
  out->set_type(&types::code::Int, 1);
  // Sized for the longest varint; only the n bytes PutVarint reports are stored.
  uint8_t buf[kMaxVarintLen64];
  size_t n = PutVarint(buf, i);
  out->set_value(buf, n);
}

void FloatPrimitive(double f, Primitive* out) {
  out->Clear();
  out->set_type(&types::code::Float, 1);
  AppendFloat(out->mutable_value(), f);
}

// The length is passed along, so zero bytes inside the text survive. `s` must not view the bytes
// of `out` itself, since Clear discards them before they are copied.
void StringPrimitive(std::string_view s, Primitive* out) {
  out->Clear();
  out->set_type(&types::code::String, 1);
  out->set_value(s.data(), s.size());
}

void RegexPrimitive(std::string_view s, Primitive* out) {
  out->Clear();
  out->set_type(&types::code::Regex, 1);
  out->set_value(s.data(), s.size());
}

void TimePrimitive(const timex_::Time* t, Primitive* out) {
  // A missing time changes the type as well: the result is a nil primitive, not a time without
  // bytes. CopyFrom replaces the old content, so no Clear is needed.
  if (t == nullptr) {
    out->CopyFrom(NilPrimitive());
    return;
  }
  out->Clear();
  out->set_type(&types::code::Time, 1);
  AppendTime(out->mutable_value(), *t);
}

void FunctionPrimitive(uint64_t ref, Primitive* out) {
  out->Clear();
  out->set_type(FunctionType().bytes());
  uint8_t buf[kMaxVarintLen64];
  // The varint writer takes a signed int, and RefV2 casts back. Both casts wrap modulo 2^64, so a
  // ref of 2^63 passes through as the smallest int64 and returns unchanged.
  size_t n = PutVarint(buf, static_cast<int64_t>(ref));
  out->set_value(buf, n);
}

// `elements` is taken by value and its messages are moved out, so a caller that moves its vector
// in avoids copying them. The elements keep their own types, which are not compared with
// `element_type`.
void ArrayPrimitive(std::vector<Primitive> elements, const types::Type& element_type, Primitive* out) {
  out->Clear();
  out->set_type(types::Array(element_type).bytes());
  auto* arr = out->mutable_array();
  arr->Reserve(static_cast<int>(elements.size()));
  for (auto& e : elements) *arr->Add() = std::move(e);
}

void RangePrimitive(const Range& r, Primitive* out) {
  out->Clear();
  out->set_type(&types::code::Range, 1);
  out->set_value(r.bytes());
}

// Declares the `p` that the call expression refers to, so each use below must pass `&p`; that
// extra argument also selects the filling overload.
#define VX_RETURNING(call) \
  Primitive p;             \
  call;                    \
  return p

Primitive BoolPrimitive(bool b) { VX_RETURNING(BoolPrimitive(b, &p)); }
Primitive IntPrimitive(int64_t i) { VX_RETURNING(IntPrimitive(i, &p)); }
Primitive FloatPrimitive(double f) { VX_RETURNING(FloatPrimitive(f, &p)); }
Primitive StringPrimitive(std::string_view s) { VX_RETURNING(StringPrimitive(s, &p)); }
Primitive RegexPrimitive(std::string_view s) { VX_RETURNING(RegexPrimitive(s, &p)); }
Primitive TimePrimitive(const timex_::Time* t) { VX_RETURNING(TimePrimitive(t, &p)); }
Primitive FunctionPrimitive(uint64_t ref) { VX_RETURNING(FunctionPrimitive(ref, &p)); }
Primitive ArrayPrimitive(std::vector<Primitive> elements, const types::Type& element_type) {
  VX_RETURNING(ArrayPrimitive(std::move(elements), element_type, &p));
}
Primitive RangePrimitive(const Range& r) { VX_RETURNING(RangePrimitive(r, &p)); }

#undef VX_RETURNING

// ---- byte codecs ----------------------------------------------------------

std::string HexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes of 0x80 and above
    // too.
    auto b = static_cast<uint8_t>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

void AppendFloat(std::string* out, double f) {
  uint64_t bits;
  // Copies the bit pattern instead of converting the number, so negative zero and NaN bits are
  // kept. 1.0 is stored as 00 00 00 00 00 00 f0 3f.
  std::memcpy(&bits, &f, sizeof bits);
  char buf[8];
  PutLE(buf, bits, 8);
  out->append(buf, 8);
}

std::string float2bytes(double f) {
  std::string out;
  AppendFloat(&out, f);
  return out;
}

multierr::Result<double> Bytes2Float(std::string_view bytes) {
  // Guards the fixed-size read below. Bytes after the eighth are ignored.
  if (bytes.size() < 8) {
    return multierr::New("Failed to read bytes into float: '" + HexBytes(bytes) + "'");
  }
  uint64_t bits = GetLE(bytes, 8);
  double f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Eight bytes of Unix seconds, then four of nanoseconds. The zone is not stored, so bytes2time
// gives back the same instant in the local zone.
void AppendTime(std::string* out, const timex_::Time& t) {
  char buf[12];
  PutLE(buf, static_cast<uint64_t>(t.Unix()), 8);
  PutLE(buf + 8, t.Nanosecond(), 4);
  out->append(buf, 12);
}

std::string Time2Bytes(const timex_::Time& t) {
  std::string out;
  AppendTime(&out, t);
  return out;
}

multierr::Result<timex_::Time> bytes2time(std::string_view bytes) {
  if (bytes.size() < 12) {
    return multierr::New("Failed to read bytes into time: '" + HexBytes(bytes) + "'");
  }
  // The cast restores the sign, so instants before 1970 come back as negative seconds.
  auto sec = static_cast<int64_t>(GetLE(bytes, 8));
  auto nsec = static_cast<int64_t>(GetLE(bytes.substr(8), 4));
  return timex_::Time::FromUnix(sec, nsec, timex_::Zone::Local());
}

// ---- operations on primitives -----------------------------------------------

RefResult RefV2(const Primitive& p) {
  const std::string& t = p.type();
  // A plain ref type is exactly one byte, while a function type carries more after its code, hence
  // the two different tests.
  bool is_ref = t.size() == 1 && t[0] == types::code::Ref;
  bool is_fn = !t.empty() && t[0] == types::code::Function;
  if (!is_ref && !is_fn) return {};
  auto v = bytes2int(p.value());
  if (!v.ok()) return {};
  return {static_cast<uint64_t>(*v), true};
}

RefV1Result RefV1(const Primitive& p) {
  RefResult r = RefV2(p);
  if (!r.ok) return {};
  // Keeps the low 32 bits and reads them as signed: 0x100000002 gives 2, and 0xffffffff gives -1.
  return {static_cast<int32_t>(static_cast<uint32_t>(r.ref & 0xffffffffu)), true};
}

bool IsNil(const Primitive* p) { return p == nullptr || (p->type().size() == 1 && p->type()[0] == types::code::Nil); }

// Counts value bytes, not type bytes, and adds a fixed amount per container: an array of two bools
// is 8 + 1 + 1 = 10, a map from "a" to a bool is 12 + 1 + 1 = 14.
int64_t Size(const Primitive& p) {
  const std::string& t = p.type();
  if (t.size() == 1 && t[0] == types::code::Empty) return 0;
  if (!t.empty() && t[0] == types::code::Array) {
    int64_t n = 8;
    for (const auto& c : p.array()) n += Size(c);
    return n;
  }
  if (!t.empty() && t[0] == types::code::Map) {
    int64_t n = 12;
    for (const auto& [k, c] : p.map()) n += static_cast<int64_t>(k.size()) + Size(c);
    return n;
  }
  return static_cast<int64_t>(p.value().size());
}

namespace {

std::string FixedSix(double f) {
  if (std::isnan(f)) return "NaN";
  // The largest double has 309 digits before the point; with a sign, the point and six decimals
  // that is 317 characters, so the buffer suffices. 1.5 prints as 1.500000.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return "?";
  return std::string(buf, r.ptr);
}

// Chooses by the first type byte alone, so containers get a short mark whatever they hold. With
// `v2` false, the empty, version, IP and range kinds give an empty text.
std::string Label(const Primitive& p, bool v2) {
  const std::string& t = p.type();
  if (t.empty()) return "";
  const std::string& v = p.value();
  switch (t[0]) {
    case types::code::Any:
      return v;
    case types::code::Nil:
      return "null";
    case types::code::Ref:
      return "<ref>";
    case types::code::Bool:
      if (v.empty()) return "null";
      return v[0] != 0 ? "true" : "false";
    case types::code::Int: {
      // Tested before decoding, so an int without bytes reads as null and only undecodable bytes
      // as <invalid>.
      if (v.empty()) return "null";
      auto i = bytes2int(v);
      if (!i.ok()) return "<invalid>";
      if (*i == std::numeric_limits<int64_t>::max()) return "Infinity";
      if (*i == std::numeric_limits<int64_t>::min()) return "-Infinity";
      return std::to_string(*i);
    }
    case types::code::Float: {
      if (v.empty()) return "null";
      auto f = Bytes2Float(v);
      if (!f.ok()) return "<invalid>";
      // Only infinity exceeds the largest double, so the infinities are caught here; NaN fails
      // both comparisons and is left to FixedSix.
      if (*f > std::numeric_limits<double>::max()) return "Infinity";
      if (*f < -std::numeric_limits<double>::max()) return "-Infinity";
      return FixedSix(*f);
    }
    case types::code::String:
      if (v.empty()) return "null";
      return PrettyPrintString(v);
    case types::code::Regex:
      if (v.empty()) return "null";
      return "/" + v + "/";
    case types::code::Time:
    case types::code::Dict:
      return "<...>";
    case types::code::Score:
      return ScoreString(v);
    case types::code::Empty:
      return v2 ? "empty" : "";
    case types::code::Version:
      if (!v2) return "";
      if (v.empty()) return "null";
      return v;
    case types::code::IP: {
      if (!v2) return "";
      if (v.empty()) return "null";
      auto ip = UnmarshalIP(v);
      if (!ip.ok()) return "<invalid>";
      return ip->String();
    }
    case types::code::Array:
      return p.array_size() > 0 ? "[..]" : "[]";
    case types::code::Map:
      return p.map_size() > 0 ? "{..}" : "{}";
    case types::code::Range:
      if (!v2) return "";
      return Range(v).String();
    default:
      return "";
  }
}

}  // namespace

std::string LabelV2(const Primitive& p, const vindlux::llx::CodeV2*) { return Label(p, true); }
std::string LabelV1(const Primitive& p, const vindlux::llx::CodeV1*) { return Label(p, false); }

// Quotes the text, then turns the \n and \t escapes back into real line feeds and tabs, so text of
// several lines prints over several lines while the other escapes stay visible.
std::string PrettyPrintString(std::string_view text) {
  std::string out = quote::Text(text);
  // An escaped backslash followed by "n" or "t" also reads as an escape
  // once quoted; it is turned into a line feed or tab like the real ones.
  std::string result;
  result.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // The bound on i + 1 keeps a backslash in last place from reading past the end.
    if (out[i] == '\\' && i + 1 < out.size() && (out[i + 1] == 'n' || out[i + 1] == 't')) {
      result.push_back(out[i + 1] == 'n' ? '\n' : '\t');
      // Skips the letter of the escape, which has been replaced together with its backslash.
      ++i;
    } else {
      result.push_back(out[i]);
    }
  }
  return result;
}

}  // namespace llx
