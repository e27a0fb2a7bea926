// The string methods, which the dict rows call directly when a dict value
// holds a text: the bound value may then be of type dict, and is read like a
// string.
//
// Null rules: a null receiver never resolves the argument; "contains" and
// "in" answer false, "notIn" true, "find" an empty list (not a null), the
// others a typed null. An argument of another kind than the row needs fails
// the call with "incorrect type for argument in `<name>` call (expected
// <label>)"; a missing one with "missing argument N of <name>".
//
// "find", "lines" and "split" make one text into a list of many: a list
// that would hold more values than the execution may build fails the call
// with ValueTooLarge(bounds.nodes) before any of its texts is made.
#pragma once

#include <cstdint>
#include <string_view>

#include "llx/builtins/kit_calls.h"

namespace llx::builtins {

// ---- "contains" ------------------------------------------------------------------

// Whether `value` occurs in `text`, by the kind of what is looked for.
using ElementTest = BoolResult (*)(std::string_view text, const Value& value);
// A text occurs as itself (the empty text in every text); anything else
// never.
BoolResult opStringContainsString(std::string_view text, const Value& value);
// An int or float as its text, a text as itself; a bool, list, map or null
// never.
BoolResult opStringContainsDict(std::string_view text, const Value& value);
// An int as its decimal text; anything else (a null element) never.
BoolResult opStringContainsInt(std::string_view text, const Value& value);
// A text is a pattern searched for anywhere; one that does not compile is
// the error "Failed to compile regular expression: " + pattern. Anything
// else never.
BoolResult opStringContainsRegex(std::string_view text, const Value& value);

// "contains" with one value, and with a list whose first element that
// answers true (or fails) ends the walk. Either side null: BoolFalseData.
Outcome stringContainsOther(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, ElementTest test);
Outcome stringContainsArrayOther(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                                 ElementTest test);

// ---- the other methods -------------------------------------------------------------

// Membership in a list of texts; a non-text element before a match fails
// with "invalid type in array". Results are the shared bools.
Outcome stringInArray(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome stringNotInArray(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Every non-overlapping match of the pattern, as []string; an empty match
// that abuts the previous match is not counted.
Outcome stringFindV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Runs of punctuation and white space before a letter go, the letter takes
// its title case. A text the execution cannot hold fails with the budget's
// error before it is made, as for the case changes and trim below.
Outcome stringCamelcaseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Simple (one to one) case mapping per character; an all-ASCII text maps
// only A-Z and a-z, elsewhere an invalid byte becomes U+FFFD. The mapped
// text's length is found first, and a text the execution cannot hold
// fails with the budget's error before it is made.
Outcome stringDowncaseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome stringUpcaseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// The number of bytes.
Outcome stringLengthV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Cut at every line feed: n line feeds give n + 1 lines.
Outcome stringLinesV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Cut at every occurrence of the separator; the empty separator gives one
// element per character (an invalid byte on its own). A null separator is
// the error value "failed to split string, separator was null".
Outcome stringSplitV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Drops the characters of the cutset (default " \t\n\r") from both ends. A
// null cutset is the error value "failed to trim string, cutset was null".
Outcome stringTrimV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

}  // namespace llx::builtins
