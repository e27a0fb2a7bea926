// Wire values: constructors and byte codecs of Primitive messages, the
// shared constant primitives and never times, refs, sizes and labels.
//
// Value bytes by type: int, ref and function refs as zigzag varints; float
// as the 8 IEEE-754 bytes, little-endian; bool as one byte; time as 8 bytes
// of signed Unix seconds and 4 bytes of nanoseconds, both little-endian;
// strings, regexes, versions and resource ids as their bytes; ip as an
// encoded IP message; score and range as their own bytes; dict as the
// deterministic serialisation of a Primitive tree (convert.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "llx.pb.h"
#include "llx/range.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"
#include "utils/timex/time.h"

namespace llx {

using Primitive = vindlux::llx::Primitive;

// ---- shared constants (built once, never changed) ---------------------------

const Primitive& UnsetPrimitive();   // type unset 0x00
const Primitive& NilPrimitive();     // type null 0x02
const Primitive& EmptyPrimitive();   // type empty 0x0D
const Primitive& MaxIntPrimitive();  // int 2^63-1
const Primitive& MinIntPrimitive();  // int -2^63

// Unix second 2^63-1 and -(2^63-1), nanosecond 0, in the local zone.
const TimePtr& NeverFutureTime();
const TimePtr& NeverPastTime();
const Primitive& NeverFuturePrimitive();
const Primitive& NeverPastPrimitive();
inline constexpr int64_t kNeverFutureUnix = INT64_MAX;
inline constexpr int64_t kNeverPastUnix = -INT64_MAX;
// Which never time `t` is, by its instant alone (any zone): 1 the
// never-future time, -1 the never-past time, 0 any other time. The one test
// behind every rule that treats the never times apart (equality, ordering,
// ranges, arithmetic, unit conversions), so that a never time read back in
// another zone is still never.
inline int NeverRank(const timex_::Time& t) {
  if (t.Nanosecond() != 0) return 0;
  if (t.Unix() == kNeverFutureUnix) return 1;
  if (t.Unix() == kNeverPastUnix) return -1;
  return 0;
}
inline bool IsNeverFuture(const timex_::Time& t) { return NeverRank(t) > 0; }
inline bool IsNeverPast(const timex_::Time& t) { return NeverRank(t) < 0; }
inline bool IsNeverTime(const timex_::Time& t) { return NeverRank(t) != 0; }

// Durations are times counted from 0000-01-01T00:00:00Z.
timex_::Time DurationToTime(int64_t seconds);

// The regular expressions shared by the builtins and version values,
// compiled once (an expression that does not compile aborts at start-up).
const RE2& DurationRegex();   // ^(\d+|[.])(\w*)$
const RE2& CamelcaseRegex();  // ([[:punct:]]|\s)+[\p{L}]
const RE2& EpochRegex();      // ^[0-9]+[:!]

// ---- constructors ---------------------------------------------------------
// Each fills `out` (overwriting it) or returns a new Primitive.

void BoolPrimitive(bool b, Primitive* out);
void IntPrimitive(int64_t i, Primitive* out);
void FloatPrimitive(double f, Primitive* out);
void StringPrimitive(std::string_view s, Primitive* out);
void RegexPrimitive(std::string_view s, Primitive* out);
// A null time gives the null primitive.
void TimePrimitive(const timex_::Time* t, Primitive* out);
void FunctionPrimitive(uint64_t ref, Primitive* out);
void ArrayPrimitive(std::vector<Primitive> elements, const types::Type& element_type, Primitive* out);
void RangePrimitive(const Range& r, Primitive* out);

Primitive BoolPrimitive(bool b);
Primitive IntPrimitive(int64_t i);
Primitive FloatPrimitive(double f);
Primitive StringPrimitive(std::string_view s);
Primitive RegexPrimitive(std::string_view s);
Primitive TimePrimitive(const timex_::Time* t);
Primitive FunctionPrimitive(uint64_t ref);
Primitive ArrayPrimitive(std::vector<Primitive> elements, const types::Type& element_type);
Primitive RangePrimitive(const Range& r);

// ---- byte codecs ----------------------------------------------------------

// The 8 IEEE-754 bytes, little-endian.
std::string float2bytes(double f);
void AppendFloat(std::string* out, double f);
// The double of the first 8 bytes; fails for 1 to 7 bytes with "Failed to
// read bytes into float: '<hex>'" (callers treat no bytes on their own).
multierr::Result<double> Bytes2Float(std::string_view bytes);

// The 12 time bytes: Unix seconds, then nanoseconds, little-endian.
std::string Time2Bytes(const timex_::Time& t);
void AppendTime(std::string* out, const timex_::Time& t);
// The instant of the first 12 bytes, in the local zone; nanoseconds of 1e9
// or more carry into the seconds. Fails for fewer than 12 bytes with
// "Failed to read bytes into time: '<hex>'".
multierr::Result<timex_::Time> bytes2time(std::string_view bytes);

// The bytes as lower-case hexadecimal, two digits a byte.
std::string HexBytes(std::string_view bytes);

// ---- operations on primitives -----------------------------------------------

struct RefResult {
  uint64_t ref = 0;
  bool ok = false;
  friend bool operator==(const RefResult&, const RefResult&) = default;
};

// The ref of a ref primitive (type exactly 0x03) or a function primitive
// (first byte 0x1C); (0, false) for other types, and for value bytes that
// hold no varint (bytes from a peer are never trusted).
RefResult RefV2(const Primitive& p);
struct RefV1Result {
  int32_t ref = 0;
  bool ok = false;
};
// As RefV2, the ref cut to its low 32 bits as a signed number.
RefV1Result RefV1(const Primitive& p);

// True for an absent primitive and for one of type exactly null.
bool IsNil(const Primitive* p);

// An estimate of the primitive's size in bytes.
int64_t Size(const Primitive& p);

// Short display texts of a primitive. The code the primitive belongs to is
// taken for symmetry with other label operations and does not change the
// result.
std::string LabelV2(const Primitive& p, const vindlux::llx::CodeV2* code = nullptr);
std::string LabelV1(const Primitive& p, const vindlux::llx::CodeV1* code = nullptr);

// The text double-quoted with backslash escapes (printable Unicode kept),
// then with every escaped line feed and tab turned back into a real one.
std::string PrettyPrintString(std::string_view text);

}  // namespace llx
