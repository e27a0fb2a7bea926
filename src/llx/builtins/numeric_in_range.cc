// "inRange" of ints, floats and numeric texts, and the range tests that the
// dict rows share.
#include <optional>

#include "llx/builtins/kit_arith.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_compare.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

namespace {

// Whether receiver or bound `a` lies below `b`: two ints compare as ints,
// anything else as doubles. False whenever NaN is involved, so NaN excludes
// nothing.
bool Less(const Number& a, const Number& b) { return a.is_int && b.is_int ? a.i < b.i : a.AsDouble() < b.AsDouble(); }

// Whether the receiver lies outside bound `index` (0 the minimum, 1 the
// maximum): what the test answers then (the argument's error or awaited ref,
// an error value, BoolFalseData), or nothing when the receiver passes.
std::optional<Outcome> Outside(Executor& e, const Number& v, const Chunk& chunk, int index, uint64_t ref) {
  const bool lower = index == 0;
  Outcome arg = ResolveArg(e, chunk, index, ref);
  if (Stopped(arg)) return PassOn(arg);
  const Value* b = NativeOf(arg.value);
  if (b == nullptr) return std::nullopt;
  Number limit;
  if (auto i = operand::Int::Read(*b)) {
    limit = Number::OfInt(*i);
  } else if (auto d = operand::Float::Read(*b)) {
    limit = Number::OfFloat(*d);
  } else if (const std::string* s = b->if_text()) {
    if (auto n = ParseInt(*s)) {
      limit = Number::OfInt(*n);
    } else if (auto x = ParseFloat(*s)) {
      limit = Number::OfFloat(*x);
    } else {
      return Done(ErrorValue(types::Bool(), lower ? "failed to parse minimum value of inRange as a number"
                                                  : "failed to parse maximum value of inRange as a number"));
    }
  } else {
    // A bound that is no number at all would otherwise set no limit and
    // answer true for a query that asked something else.
    return Fail(multierr::New(std::string(lower ? "minimum" : "maximum") +
                              " value of inRange must be a number or text, got " + arg.value->Type.SafeLabel()));
  }
  if (lower ? Less(v, limit) : Less(limit, v)) return Done(BoolFalseData());
  return std::nullopt;
}

Outcome NumberInRange(Executor& e, const Number& v, const Chunk& chunk, uint64_t ref) {
  // Both bounds must be there, even when the first one already decides.
  if (ArgAt(chunk, 1) == nullptr) return Fail(MissingArgument(chunk, ArgAt(chunk, 0) == nullptr ? 0 : 1));
  if (auto o = Outside(e, v, chunk, 0, ref)) return *o;
  if (auto o = Outside(e, v, chunk, 1, ref)) return *o;
  return Done(BoolTrueData());
}

Outcome intInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(BoolFalseData());
  auto i = operand::Int::Read(*v);
  if (!i) return Fail(WrongOperand(true, operand::Int::kLabel));
  return int64InRange(e, *i, chunk, ref);
}

Outcome floatInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(BoolFalseData());
  auto d = operand::Float::Read(*v);
  if (!d) return Fail(WrongOperand(true, operand::Float::kLabel));
  return float64InRange(e, *d, chunk, ref);
}

}  // namespace

Outcome int64InRange(Executor& e, int64_t v, const Chunk& chunk, uint64_t ref) {
  return NumberInRange(e, Number::OfInt(v), chunk, ref);
}

Outcome float64InRange(Executor& e, double x, const Chunk& chunk, uint64_t ref) {
  return NumberInRange(e, Number::OfFloat(x), chunk, ref);
}

Outcome stringInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(BoolFalseData());
  auto s = operand::Text::Read(*v);
  if (!s) return Fail(WrongOperand(true, operand::Text::kLabel));
  if (auto n = ParseInt(*s)) return int64InRange(e, *n, chunk, ref);
  if (auto x = ParseFloat(*s)) return float64InRange(e, *x, chunk, ref);
  return Done(ErrorValue(types::Bool(), "can only check `inRange` on numbers"));
}

void RegisterNumericInRange(TableBuilder& t) {
  namespace code = types::code;
  t.Family(code::Int).Row(Name("inRange"), intInRange, "inRange");
  t.Family(code::Float).Row(Name("inRange"), floatInRange, "inRange");
  t.Family(code::String).Row(Name("inRange"), stringInRange, "inRange");
}

}  // namespace llx::builtins
