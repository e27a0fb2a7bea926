// What the dict rows share: the kind of a dict's payload, by which every
// dict member and operator decides when it runs (never by the value's type,
// which is always dict).
#pragma once

#include <cstdint>
#include <string_view>

#include "llx/builtins/kit_calls.h"

namespace llx::builtins::dict {

// Int32 is a kind of its own: only the int equality rules read it as a
// number; every other member treats it as Other.
enum class Kind : uint8_t { Null, Bool, Int, Int32, Float, String, List, Map, Other };

Kind KindOf(const Value& payload);
inline Kind KindOf(const RawDataPtr& d) { return d ? KindOf(d->value) : Kind::Null; }

}  // namespace llx::builtins::dict

namespace llx::builtins {

// The searches of the dict's "contains": a text payload holds the text (as
// a byte substring; the empty text is in every text), a match of the
// pattern, or the other value's text (a text itself, an int's decimal text,
// a float's shortest plain text; other kinds never); a list holds what any
// element holds, to any depth; maps and every other kind hold nothing.
bool anyContainsString(const Value& payload, std::string_view text);
bool anyContainsRegex(const Value& payload, const RE2& re);
BoolResult anyContainsAny(const Value& payload, const Value& other);

}  // namespace llx::builtins
