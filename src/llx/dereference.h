// Values in forms meant for people: dereferenced values keyed by the labels
// of a code bundle, the plain text of one native value, and duration texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "llx.pb.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"

namespace llx {

// The label shown for a block entry or a JSON field keyed by `code_id`:
// "<unknown>" without a bundle; the code id itself when the bundle has no
// Labels; else the stored label, or "<unknown>" when there is none or it is
// empty.
std::string CodeLabel(std::string_view code_id, const vindlux::llx::CodeBundle* bundle);

// `v` with its blocks rekeyed by the labels of `bundle` (entries "_", "__t"
// and "__s" dropped) and the top node of each dict given a precise type.
// Values that need no change (no type, no value, scalars) come back as the
// very same object; the input is never modified. Fails for maps whose key
// is not a string ("unable to dereference map, its type is not supported:
// ..."), for values nested deeper than kMaxValueDepth or larger than
// kMaxValueNodes (ValueTooLarge), and with the errors of nested values. A
// native value that does not fit its type is passed through unchanged.
// `code_id` names the code that produced the value.
multierr::Result<RawDataPtr> Dereference(const RawDataPtr& v, std::string_view code_id,
                                         const vindlux::llx::CodeBundle* bundle);

// The plain text of one native value under a type: "null" for no value;
// booleans, integers and floats (shortest, never in exponent form); a time
// as "Never" for the never times, its default text after the Unix epoch,
// else its duration text; an IP as its text; a text with slashes around it
// for regex, a leading "v" for version, else as it is; any other value as
// its literal text, whole. That text is a value, so nothing cuts it: a
// caller that may meet a value holding one nested value many times checks
// it with CheckValueSize first, or writes it with AppendStringified.
std::string StringifyValue(const Value& v, const types::Type& type);
// StringifyValue(v, type) appended to *out, as long as *out stays within
// `max_bytes`; false as soon as it would grow beyond (what *out then holds
// is unspecified). A value holding one nested value many times is written
// no further than that.
bool AppendStringified(std::string* out, const Value& v, const types::Type& type, size_t max_bytes);

// A duration (a time counted from 0000-01-01T00:00:00Z) as days, hours,
// minutes and seconds: "1 days 1 hours 1 minutes 1 seconds", "0 seconds".
// Nanoseconds are ignored.
std::string TimeToDurationString(const timex_::Time& t);

// How long a literal text of a value grows before it is cut short, in error
// texts and debug output. A value that holds one nested value many times
// shares it in memory, but its text holds it every time: nested blocks can
// make that text exponentially long.
inline constexpr size_t kMaxLiteralBytes = 16 * 1024;

// A literal text of a native value naming its native kind, for error texts
// and debug output: []any{1, "a"}, map[string]any{"k":true},
// []byte{0x01}, uint64(4294967297), ...; a never time as the sentinel's
// date, whatever its zone. Nesting beyond kMaxValueDepth, and text beyond
// `max_bytes`, are cut short with "...".
std::string ValueLiteral(const Value& v, size_t max_bytes = kMaxLiteralBytes);

}  // namespace llx
