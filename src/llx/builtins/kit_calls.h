// The frame of a builtin call: argument access with the "missing argument
// N of <id>" error; fresh bools, typed nulls, error values and call
// outcomes; the operand helpers of every two-operand operator
// (rawboolOpV2, boolOpV2, ..., nonNilDataOpV2), each also as a factory
// that returns a Handler (BoolOp(cmp), ...); and the constant handlers.
//
// Null rules: a side is null when its native value is absent (`NativeOf`
// gives nullptr); a present value is never null, whatever it holds.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "llx/builtins/executor.h"
#include "llx/builtins/table.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"

namespace llx::builtins {

using BoolResult = multierr::Result<bool>;

// ---- arguments ----------------------------------------------------------------

// Argument `index` (from 0) of the chunk's function, or null when the call
// has fewer arguments.
const Primitive* ArgAt(const Chunk& chunk, int index);
// The call error "missing argument <index + 1> of <chunk id>".
multierr::Error MissingArgument(const Chunk& chunk, int index);
// The call error of an argument of another kind than the call needs:
// "incorrect type for argument in `<name>` call (expected <label>)".
multierr::Error WrongArgument(std::string_view name, std::string_view label);
// Argument `index` resolved for the step at `ref`, as the executor answers;
// a missing argument is the outcome's error.
Outcome ResolveArg(Executor& e, const Chunk& chunk, int index, uint64_t ref);
// Whether a resolution stops the handler (an error, an awaited ref, or no
// value yet: the argument is being computed and the step already waits on
// it), and what the handler then returns: the error, else the awaited ref,
// else nothing (the step waits, and runs again once the argument is
// delivered).
inline bool Stopped(const Outcome& o) { return o.error || o.awaited != 0 || !o.value; }
inline Outcome PassOn(const Outcome& o) {
  return o.error ? Outcome{nullptr, 0, o.error} : Outcome{nullptr, o.awaited, {}};
}

// The native value of an operand, or nullptr when it is null (no RawData at
// all, or no native value).
inline const Value* NativeOf(const RawDataPtr& d) { return d && !d->value.is_none() ? &d->value : nullptr; }

// ---- results ----------------------------------------------------------------

// A new bool value.
RawDataPtr FreshBool(bool b);
// A new value of `type` without native value or error.
RawDataPtr TypedNull(const types::Type& type);
// The typed null of a method on a null receiver that passes the receiver's
// own error on (none for a receiver that is absent altogether).
RawDataPtr NullCarrying(const RawDataPtr& bound, const types::Type& type);
// A new value of `type` without native value, carrying a new error `text`.
RawDataPtr ErrorValue(const types::Type& type, std::string text);
// A handler's outcomes: done with `v`, failed with `err`.
inline Outcome Done(RawDataPtr v) { return Outcome{std::move(v), 0, {}}; }
inline Outcome Fail(multierr::Error err) { return Outcome{nullptr, 0, std::move(err)}; }

// ---- operand helpers ----------------------------------------------------------
//
// The right-hand operand is the call's argument 0. Every helper that resolves
// it passes an error or an awaited ref on unchanged; when the executor
// reports nothing (the argument is being computed and this step already
// waits on it) the helper reports nothing either: an answer from a null
// operand would be cached and stay once the argument arrives. The step runs
// again when the argument is delivered.

// (bound value, resolved argument).
using RawPredicate = std::function<BoolResult(const RawDataPtr& bound, const RawDataPtr& arg)>;
// Two present native values.
using ValuePredicate = std::function<BoolResult(const Value& left, const Value& right)>;
// One present native value.
using Truthiness = std::function<BoolResult(const Value& v)>;
// Two present native values to the whole result (a value, a typed null or
// an error value); a failure fails the call.
using ValueOperation = std::function<multierr::Result<RawDataPtr>(const Value& left, const Value& right)>;
// The same for an operation that builds a text longer than either operand
// (a concatenation): it is handed the longest text the execution may build.
using TextOperation = multierr::Result<RawDataPtr> (*)(const Value& left, const Value& right, uint64_t text_bytes);

// A fresh bool p(bound, argument), or its negation; no null rule.
Outcome rawboolOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const RawPredicate& p);
Outcome rawboolNotOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const RawPredicate& p);
// Left null: whether the right is null too; right null: false; else f.
// boolNotOpV2 answers the exact negation in every case.
Outcome boolOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const ValuePredicate& f);
Outcome boolNotOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const ValuePredicate& f);
// `||`: a present truthy left answers true without looking at the argument;
// `&&`: a present falsy left answers false and stores a typed null of the
// argument's own type under a ref argument, so that nothing computes it on
// this call's account (nothing is triggered). Otherwise the null rule of
// boolOpV2, and for two present values tr(right).
Outcome boolOrOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const Truthiness& tl,
                   const Truthiness& tr);
Outcome boolAndOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const Truthiness& tl,
                    const Truthiness& tr);
// Either side null: a typed null of `t`; else g(left, right) as it is.
Outcome dataOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
                 const ValueOperation& g);
// Left null: the error value of `t` "left side of operation is null",
// decided before the argument is looked at; right null: "right side of
// operation is null"; else g(left, right) as it is.
Outcome nonNilDataOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
                       const ValueOperation& g);

// The same helpers as handlers.
Handler RawBoolOp(RawPredicate p);
Handler RawBoolNotOp(RawPredicate p);
Handler BoolOp(ValuePredicate f);
Handler BoolNotOp(ValuePredicate f);
Handler BoolOrOp(Truthiness tl, Truthiness tr);
Handler BoolAndOp(Truthiness tl, Truthiness tr);
Handler DataOp(types::Type t, ValueOperation g);
// DataOp whose operation is handed the execution's text bound.
Handler TextOp(types::Type t, TextOperation g);
Handler NonNilDataOp(types::Type t, ValueOperation g);

// Constant handlers. boolOpV2 with a predicate that is always true
// (chunkEqTrueV2) or always false (chunkEqFalseV2); boolNotOpV2 with always
// true (chunkNeqFalseV2) or always false (chunkNeqTrueV2).
Outcome chunkEqTrueV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome chunkEqFalseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome chunkNeqFalseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome chunkNeqTrueV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Whether the bound value is null (or present); the argument is never
// looked at.
Outcome bindingEqNil(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome bindingNeqNil(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

}  // namespace llx::builtins
