/*
 * Turns one cell of the "&&" and "||" matrix into two registered rows. Pair asks CellHandler for a
 * handler per operator while the table is being built, and that handler calls Truth on its
 * operands when a query runs. Truth reads the native value by the kind the row was registered for,
 * and only a dict is judged by the payload it turns out to hold. The handlers keep just the kinds
 * and the operator, so runs share no state.
 */
#include "llx/builtins/logic.h"

#include <string>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"
#include "utils/multierr/abort.h"

namespace llx::builtins::logic {

char Code(Kind k) {
  namespace code = types::code;
  switch (k) {
    case Kind::Bool:
      return code::Bool;
    case Kind::Int:
      return code::Int;
    case Kind::Float:
      return code::Float;
    case Kind::String:
      return code::String;
    case Kind::Regex:
      return code::Regex;
    case Kind::Time:
      return code::Time;
    case Kind::Array:
      return code::Array;
    case Kind::Map:
      return code::Map;
    case Kind::Dict:
      return code::Dict;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  multierr::Panic("logic: no type byte for kind " + std::to_string(static_cast<int>(k)));
}

namespace {

template <class O, class F>
BoolResult ByOperand(const Value& v, bool left, F f) {
  // Read comes back empty when the value is not of O's native kind; `left` then tells the error
  // which side to name.
  auto x = O::Read(v);
  if (!x) return WrongOperand(left, O::kLabel);
  return f(*x);
}

}  // namespace

BoolResult Truth(Kind k, const Value& v, bool left) {
  switch (k) {
    case Kind::Bool:
      return ByOperand<operand::Bool>(v, left, [](bool b) { return b; });
    case Kind::Int:
      return ByOperand<operand::Int>(v, left, [](int64_t i) { return i != 0; });
    case Kind::Float:
      return ByOperand<operand::Float>(v, left, [](double d) { return d != 0; });
    case Kind::String:
      return ByOperand<operand::Text>(v, left, [](std::string_view s) { return !s.empty(); });
    case Kind::Regex:
      return ByOperand<operand::Pattern>(v, left, [](std::string_view s) { return !s.empty(); });
    case Kind::Time:
      // Answered without reading `v`, so a time side can never give a wrong-kind error.
      return true;
    case Kind::Array:
      if (const ValueList* l = v.if_list()) return !l->empty();
      return WrongOperand(left, "array");
    case Kind::Map:
      if (const ValueMap* m = v.if_map()) return !m->empty();
      // Int-keyed maps have a table of their own; without this second test they would fail as "not
      // a map".
      if (const IntValueMap* m = v.if_int_map()) return !m->empty();
      return WrongOperand(left, "map");
    case Kind::Dict:
      return DictTruth(v);
  }
  multierr::Panic("logic: no truth for kind " + std::to_string(static_cast<int>(k)));
}

bool DictTruth(const Value& payload) {
  switch (payload.kind()) {
    case Value::Kind::Bool:
      return payload.as_bool();
    case Value::Kind::Int:
      return payload.as_int() != 0;
    case Value::Kind::Float:
      return payload.as_float() != 0;
    case Value::Kind::Text:
      return !payload.as_text().empty();
    case Value::Kind::List:
      return !payload.as_list().empty();
    case Value::Kind::Map:
      return !payload.as_map().empty();
    default:
      return false;
  }
}

namespace {

// Short-circuit rows: a list is true whatever it holds.
Truthiness ShortTruth(Kind k, bool left) {
  // The argument is ignored, so [] && true is true here, while the paired row for [] && 1 gives
  // false.
  if (k == Kind::Array) return [](const Value&) -> BoolResult { return true; };
  return [k, left](const Value& v) { return Truth(k, v, left); };
}

// "&&" is false at a false left side and "||" true at a true one; else the
// right side's truth.
Handler Paired(Kind l, Kind r, bool conj) {
  return BoolOp([l, r, conj](const Value& a, const Value& b) -> BoolResult {
    BoolResult left = Truth(l, a, true);
    // `conj` is also the truth that leaves the answer open: true for "&&", false for "||". So 0 &&
    // x returns the left false, and a wrong-kind right side goes unreported. A left error is
    // returned first.
    if (!left.ok() || *left != conj) return left;
    return Truth(r, b, false);
  });
}

Outcome alwaysTrue(Executor&, const RawDataPtr&, const Chunk&, uint64_t) { return Done(BoolTrueData()); }

Handler CellHandler(Cell cell, Kind l, Kind r, bool conj) {
  switch (cell) {
    case Cell::S:
      return conj ? BoolAndOp(ShortTruth(l, true), ShortTruth(r, false))
                  : BoolOrOp(ShortTruth(l, true), ShortTruth(r, false));
    case Cell::P:
      return Paired(l, r, conj);
    case Cell::T:
      // With the time counted as true, "&&" comes down to the other side's truth: 0 && time is
      // false, 3 && time is true.
      return conj ? Paired(l, r, true) : Handler(alwaysTrue);
    case Cell::K:
      return alwaysTrue;
  }
  // Handlers are built at registration, so an unknown cell letter stops there and not in a query.
  // Callers must skip placeholder cells such as '-'.
  multierr::Panic("logic: no handler for cell " + std::string(1, static_cast<char>(cell)));
}

}  // namespace

void Pair(Family f, std::string_view prefix, Kind left, Kind right, Cell cell) {
  for (bool conj : {true, false}) {
    std::string op = conj ? "&&" : "||";
    // The operator comes before the type byte, after any prefix: a list against a bool is keyed
    // any byte, "&&", bool byte.
    f.Row(std::string(prefix) + Op(op, Code(right)), CellHandler(cell, left, right, conj), op);
  }
}

}  // namespace llx::builtins::logic
