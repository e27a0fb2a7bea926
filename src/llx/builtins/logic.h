// What the rows of "&&" and "||" share: the truth of each kind of operand as
// these two operators judge it, and the two rows of one cell of their
// matrix (left family by right-hand kind).
//
// The operators' truth is their own, not the value model's truthiness of a
// result: a time is always true, a map is true with an entry, and a list is
// true with an element except where it meets a bool or a list in a
// short-circuit row, where any list is true.
#pragma once

#include <cstdint>
#include <string_view>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"

namespace llx::builtins::logic {

enum class Kind : uint8_t { Bool, Int, Float, String, Regex, Time, Array, Map, Dict };

// The type byte that names the kind in a key: a list or a map by its bare
// kind byte, so that one row serves every element, key and value type.
char Code(Kind k);

// The truth of a present value of kind `k`: a bool its value, an int or a
// float not 0 (-0.0 is false, NaN true), a text or pattern at least one
// byte, a list an element, a map an entry (whatever its keys), a dict by
// DictTruth, a time always (it is never looked at). A value of another
// native kind than `k` fails with the wrong-kind error of its side.
BoolResult Truth(Kind k, const Value& v, bool left);

// A dict payload: bool, int, float, text, list and map as above; any other
// payload (an Int32 among them) is false.
bool DictTruth(const Value& payload);

// How the two rows of a cell answer.
//   S  short circuit: the right side is resolved only when the left one
//      does not decide (BoolAndOp, BoolOrOp); any list is true
//   P  paired: both sides always resolved, the null rule of BoolOp
//   T  a time on one side: "&&" as P with the time true, "||" BoolTrueData
//      without resolving anything
//   K  both rows BoolTrueData without resolving anything
enum class Cell : uint8_t { S = 'S', P = 'P', T = 'T', K = 'K' };

// The "&&" and "||" rows of one cell, keyed `prefix` + operator + Code(right),
// labelled with their operators.
void Pair(Family f, std::string_view prefix, Kind left, Kind right, Cell cell);

}  // namespace llx::builtins::logic
