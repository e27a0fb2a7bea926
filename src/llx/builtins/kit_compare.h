// The scalar comparators: equality of two present scalars, the three-way
// orderings and the numeric range tests, which the list and dict rows
// reuse.
#pragma once

#include <cstdint>

#include "llx/builtins/executor.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_rows.h"
#include "llx/value.h"
#include "utils/multierr/error.h"

namespace llx::builtins {

// ---- comparators -----------------------------------------------------------------
//
// Equality of two present native values, operands in the order of the name.
// Mixed numbers compare the int as the nearest double; numbers against text
// compare the number's text; bool against text the words "true" and
// "false"; patterns search the text (or the number's text). A pattern that
// does not compile is the comparator's error.

BoolResult opBoolCmpBool(const Value& l, const Value& r);
BoolResult opIntCmpInt(const Value& l, const Value& r);
BoolResult opFloatCmpFloat(const Value& l, const Value& r);
BoolResult opStringCmpString(const Value& l, const Value& r);
BoolResult opTimeCmpTime(const Value& l, const Value& r);
BoolResult opIntCmpFloat(const Value& l, const Value& r);
BoolResult opFloatCmpInt(const Value& l, const Value& r);
BoolResult opStringCmpInt(const Value& l, const Value& r);
BoolResult opIntCmpString(const Value& l, const Value& r);
BoolResult opStringCmpFloat(const Value& l, const Value& r);
BoolResult opFloatCmpString(const Value& l, const Value& r);
BoolResult opStringCmpBool(const Value& l, const Value& r);
BoolResult opBoolCmpString(const Value& l, const Value& r);
BoolResult opStringCmpRegex(const Value& l, const Value& r);
BoolResult opRegexCmpString(const Value& l, const Value& r);
BoolResult opRegexCmpInt(const Value& l, const Value& r);
BoolResult opIntCmpRegex(const Value& l, const Value& r);
BoolResult opRegexCmpFloat(const Value& l, const Value& r);
BoolResult opFloatCmpRegex(const Value& l, const Value& r);
// Whether the left value is null: under boolOpV2 always false.
BoolResult opBoolCmpNil(const Value& l, const Value& r);
BoolResult opIntCmpNil(const Value& l, const Value& r);
BoolResult opFloatCmpNil(const Value& l, const Value& r);
BoolResult opStringCmpNil(const Value& l, const Value& r);
// Raw predicate: the bound value is null or a time holding no instant.
BoolResult opTimeCmpNil(const RawDataPtr& bound, const RawDataPtr& arg);

// ---- orderings -------------------------------------------------------------------
//
// Left against right. Text against a number is parsed first (ParseInt for
// int, ParseFloat for float); a text that does not parse is the error value
// "failed to convert string to int" (or "... to float"). A time holding no
// instant is the error value "left side of operation is null" (or right).

multierr::Result<Order> OpStringOrderString(const Value& l, const Value& r);
multierr::Result<Order> OpStringOrderInt(const Value& l, const Value& r);
multierr::Result<Order> OpStringOrderFloat(const Value& l, const Value& r);
multierr::Result<Order> OpIntOrderInt(const Value& l, const Value& r);
multierr::Result<Order> OpIntOrderFloat(const Value& l, const Value& r);
multierr::Result<Order> OpIntOrderString(const Value& l, const Value& r);
multierr::Result<Order> OpFloatOrderFloat(const Value& l, const Value& r);
multierr::Result<Order> OpFloatOrderInt(const Value& l, const Value& r);
multierr::Result<Order> OpFloatOrderString(const Value& l, const Value& r);
multierr::Result<Order> OpTimeOrderTime(const Value& l, const Value& r);

// ---- numeric range tests -----------------------------------------------------------
//
// Bounds are arguments 0 (min) and 1 (max), resolved when needed: the upper
// one only once the receiver has passed the lower one. An int, float or
// numeric text bounds; a null bound sets no limit; a text that is not a
// number is the error value "failed to parse minimum value of inRange as a
// number" (or maximum); a bound of any other kind fails the call. Results
// are the shared BoolTrueData and BoolFalseData.

Outcome int64InRange(Executor& e, int64_t v, const Chunk& chunk, uint64_t ref);
Outcome float64InRange(Executor& e, double x, const Chunk& chunk, uint64_t ref);
// A null receiver is false; a text receiver is parsed as an int, else as a
// float, else the error value "can only check `inRange` on numbers".
Outcome stringInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

}  // namespace llx::builtins
