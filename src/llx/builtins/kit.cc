/*
 * Builds the handlers of two-operand operators and registers them as table rows. A handler
 * resolves argument 0 through the executor, returns early while that argument is stopped, applies
 * the null rule of its frame to the two native values, and only then runs the operation it was
 * built with. The frames are templates over the operation: the exported V2 helpers run them with
 * std::function objects, the rows made from plain functions with the bare pointer. The frames keep
 * nothing between runs, so a step that had to wait simply starts again from the top once its
 * argument arrives.
 */
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"

#include <string>

#include "llx/varint.h"

namespace llx::builtins {

// ---- arguments ----------------------------------------------------------------

const Primitive* ArgAt(const Chunk& chunk, int index) {
  const auto& args = chunk.function().args();
  if (index < 0 || index >= args.size()) return nullptr;
  // Points into the chunk's own argument list, so it is good only as long as the chunk is.
  return &args[index];
}

multierr::Error MissingArgument(const Chunk& chunk, int index) {
  // Counts from 1 for the reader: index 0 reads "missing argument 1 of ...".
  return multierr::New("missing argument " + std::to_string(index + 1) + " of " + chunk.id());
}

multierr::Error WrongArgument(std::string_view name, std::string_view label) {
  return multierr::New("incorrect type for argument in `" + std::string(name) + "` call (expected " +
                       std::string(label) + ")");
}

Outcome ResolveArg(Executor& e, const Chunk& chunk, int index, uint64_t ref) {
  // The bounds are checked before the executor is asked, so a call without the argument fails at
  // once and never ends up waiting.
  const Primitive* p = ArgAt(chunk, index);
  if (p == nullptr) return Fail(MissingArgument(chunk, index));
  return e.resolveValue(*p, ref);
}

// ---- results ----------------------------------------------------------------

RawDataPtr FreshBool(bool b) { return NewRawData(types::Bool(), Value::Bool(b)); }

RawDataPtr TypedNull(const types::Type& type) { return NewRawData(type); }

RawDataPtr NullCarrying(const RawDataPtr& bound, const types::Type& type) {
  // Only the error is taken over from the receiver; its type and value are dropped, and the result
  // has the type asked for.
  return NewRawData(type, {}, bound ? bound->Error : multierr::Error());
}

RawDataPtr ErrorValue(const types::Type& type, std::string text) {
  // The error travels inside a value, so a step that returns it through Done completes with it;
  // Fail would end the call instead.
  return NewRawData(type, {}, multierr::New(std::move(text)));
}

multierr::Error WrongOperand(bool left, std::string_view label) {
  return multierr::New(std::string("incorrect internal data type for ") + (left ? "left" : "right") +
                       " operand, expected " + std::string(label));
}

// ---- operand helpers ----------------------------------------------------------

namespace {

// The bodies of the helpers take the operation as a template parameter, so
// that the rows built from plain functions (EqPair, OrderQuad) call it
// directly.

// The null rule of boolOpV2 (left null: whether the right is null too; right
// null: false), else `f`; `negate` turns every answer round.
template <class F>
Outcome NullRule(const Value* l, const Value* r, bool negate, const F& f) {
  // With `==` (negate false) null against null gives true and null against a value false; with
  // `!=` the same pairs give false and true.
  if (l == nullptr) return Done(FreshBool((r == nullptr) != negate));
  // The left is present here, so the unnegated answer is false and `false != negate` is just
  // negate.
  if (r == nullptr) return Done(FreshBool(negate));
  // f can rely on two present values. Its failure leaves before the negation, so `==` and `!=`
  // fail alike.
  BoolResult b = f(*l, *r);
  if (!b.ok()) return Fail(b.error());
  return Done(FreshBool(*b != negate));
}

template <class F>
Outcome BoolOp(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const F& f, bool negate) {
  // Resolved before the left is looked at: even a null left needs to know whether the right is
  // null too.
  Outcome arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) return PassOn(arg);
  return NullRule(NativeOf(bound), NativeOf(arg.value), negate, f);
}

template <class G>
Outcome DataOp(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
               const G& g) {
  // The argument comes first even when the left is null, so a failing argument fails the call
  // rather than being hidden behind a typed null.
  Outcome arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) return PassOn(arg);
  const Value* l = NativeOf(bound);
  const Value* r = NativeOf(arg.value);
  if (l == nullptr || r == nullptr) return Done(TypedNull(t));
  auto result = g(*l, *r);
  if (!result.ok()) return Fail(result.error());
  return Done(std::move(result).value());
}

template <class G>
Outcome NonNilDataOp(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
                     const G& g) {
  // The reverse order of DataOp: a null left settles the result here, so the step neither waits
  // for the argument nor sees its error.
  const Value* l = NativeOf(bound);
  if (l == nullptr) return Done(ErrorValue(t, "left side of operation is null"));
  Outcome arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) return PassOn(arg);
  const Value* r = NativeOf(arg.value);
  if (r == nullptr) return Done(ErrorValue(t, "right side of operation is null"));
  multierr::Result<RawDataPtr> result = g(*l, *r);
  if (!result.ok()) return Fail(result.error());
  return Done(std::move(result).value());
}

Outcome RawBoolOp(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const RawPredicate& p,
                  bool negate) {
  Outcome arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) return PassOn(arg);
  // p gets the operands as they are and must test them itself: bound may be absent altogether,
  // while the argument, having passed Stopped, is at least a RawData, though perhaps one without a
  // native value.
  BoolResult b = p(bound, arg.value);
  if (!b.ok()) return Fail(b.error());
  return Done(FreshBool(*b != negate));
}

// The rest of `||` and `&&` once the short circuit did not answer.
Outcome LogicRest(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const Truthiness& tr) {
  Outcome arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) return PassOn(arg);
  // The left is null here or its truth no longer decides, so the predicate ignores it and the
  // right's truth is the answer. A null left still goes by the null rule: null with null gives
  // true, null with a present true gives false.
  return NullRule(NativeOf(bound), NativeOf(arg.value), false, [&](const Value&, const Value& r) { return tr(r); });
}

}  // namespace

Outcome rawboolOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const RawPredicate& p) {
  return RawBoolOp(e, bound, chunk, ref, p, false);
}

Outcome rawboolNotOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const RawPredicate& p) {
  return RawBoolOp(e, bound, chunk, ref, p, true);
}

Outcome boolOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const ValuePredicate& f) {
  return BoolOp(e, bound, chunk, ref, f, false);
}

Outcome boolNotOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const ValuePredicate& f) {
  return BoolOp(e, bound, chunk, ref, f, true);
}

Outcome boolOrOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const Truthiness& tl,
                   const Truthiness& tr) {
  // A null left is not taken as falsy: it skips tl and goes on to the null rule in LogicRest.
  if (const Value* l = NativeOf(bound)) {
    BoolResult truthy = tl(*l);
    if (!truthy.ok()) return Fail(truthy.error());
    // The argument is not even looked up: its chunk is not computed on this
    // call's account.
    if (*truthy) return Done(FreshBool(true));
  }
  return LogicRest(e, bound, chunk, ref, tr);
}

Outcome boolAndOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const Truthiness& tl,
                    const Truthiness& tr) {
  // Looked up before the left is tested, so a call without its argument fails even when the left
  // is false; `||` with a truthy left does not notice.
  const Primitive* arg = ArgAt(chunk, 0);
  if (arg == nullptr) return Fail(MissingArgument(chunk, 0));
  if (const Value* l = NativeOf(bound)) {
    BoolResult truthy = tl(*l);
    if (!truthy.ok()) return Fail(truthy.error());
    if (!*truthy) {
      // Guards the read of the first type byte just below.
      if (arg->type().empty()) return Fail(multierr::New("argument 1 of " + chunk.id() + " has no type"));
      if (arg->type()[0] == types::code::Ref) {
        // A typed null under the skipped ref stands for "not computed";
        // nobody waits on it for this call, so nothing is triggered.
        auto skipped = bytes2int(arg->value());
        // A ref that does not decode fails the call before anything is stored.
        if (!skipped.ok()) return Fail(skipped.error());
        // Stored under the argument's ref, not under this step's own `ref`, whose result is the
        // false returned below.
        e.Store(static_cast<uint64_t>(*skipped), stepCache{TypedNull(types::Type(arg->type())), false});
      }
      return Done(FreshBool(false));
    }
  }
  return LogicRest(e, bound, chunk, ref, tr);
}

Outcome dataOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
                 const ValueOperation& g) {
  return DataOp(e, bound, chunk, ref, t, g);
}

Outcome nonNilDataOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
                       const ValueOperation& g) {
  return NonNilDataOp(e, bound, chunk, ref, t, g);
}

Handler RawBoolOp(RawPredicate p) {
  // The closure owns the predicate, so the handler may outlive the call that made it; each run
  // only borrows it by reference. The factories below work the same way.
  return [p = std::move(p)](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return rawboolOpV2(e, b, c, ref, p);
  };
}

Handler RawBoolNotOp(RawPredicate p) {
  return [p = std::move(p)](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return rawboolNotOpV2(e, b, c, ref, p);
  };
}

Handler BoolOp(ValuePredicate f) {
  return [f = std::move(f)](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return boolOpV2(e, b, c, ref, f);
  };
}

Handler BoolNotOp(ValuePredicate f) {
  return [f = std::move(f)](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return boolNotOpV2(e, b, c, ref, f);
  };
}

Handler BoolOrOp(Truthiness tl, Truthiness tr) {
  return [tl = std::move(tl), tr = std::move(tr)](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return boolOrOpV2(e, b, c, ref, tl, tr);
  };
}

Handler BoolAndOp(Truthiness tl, Truthiness tr) {
  return [tl = std::move(tl), tr = std::move(tr)](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return boolAndOpV2(e, b, c, ref, tl, tr);
  };
}

Handler DataOp(types::Type t, ValueOperation g) {
  return [t = std::move(t), g = std::move(g)](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return dataOpV2(e, b, c, ref, t, g);
  };
}

Handler TextOp(types::Type t, TextOperation g) {
  return [t = std::move(t), g](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    // The inner lambda may hold e by reference because DataOp calls it before returning. DataOp's
    // null rule has run by then, so both sizes are read from present values.
    return DataOp(e, b, c, ref, t, [&e, g](const Value& l, const Value& r) -> multierr::Result<RawDataPtr> {
      // The text made of both is asked for before it is made: many
      // executions at their bound of memory at once stay within the
      // process's.
      if (multierr::Error err = e.WillBuild(0, l.text_bytes() + r.text_bytes())) return err;
      // The bound is read on each run, not when the row is built, so one handler serves executions
      // with different bounds.
      return g(l, r, e.bounds().text_bytes);
    });
  };
}

Handler NonNilDataOp(types::Type t, ValueOperation g) {
  return [t = std::move(t), g = std::move(g)](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return nonNilDataOpV2(e, b, c, ref, t, g);
  };
}

// ---- constant handlers ----------------------------------------------------------

namespace {

const ValuePredicate& AlwaysTrue() {
  // Built on the first call and kept for the life of the process, so the handlers below can pass
  // it by reference without making a std::function each time.
  static const ValuePredicate f = [](const Value&, const Value&) -> BoolResult { return true; };
  return f;
}

const ValuePredicate& AlwaysFalse() {
  static const ValuePredicate f = [](const Value&, const Value&) -> BoolResult { return false; };
  return f;
}

}  // namespace

Outcome chunkEqTrueV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // Any two present values are equal here, yet the null rule still holds: a value against null
  // gives false, null against null true.
  return boolOpV2(e, bound, chunk, ref, AlwaysTrue());
}

Outcome chunkEqFalseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // True only when both sides are null.
  return boolOpV2(e, bound, chunk, ref, AlwaysFalse());
}

Outcome chunkNeqFalseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // True only when exactly one side is null.
  return boolNotOpV2(e, bound, chunk, ref, AlwaysTrue());
}

Outcome chunkNeqTrueV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // False only when both sides are null.
  return boolNotOpV2(e, bound, chunk, ref, AlwaysFalse());
}

Outcome bindingEqNil(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // An error value has no native value either, so it counts as null here.
  return Done(FreshBool(NativeOf(bound) == nullptr));
}

Outcome bindingNeqNil(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Done(FreshBool(NativeOf(bound) != nullptr));
}

// ---- rows ---------------------------------------------------------------------

void EqPair(Family f, std::initializer_list<Rhs> rhs, Comparator cmp) {
  // cmp is captured as a plain pointer and handed straight to the template, which spares the
  // std::function call that going through boolOpV2 would add.
  Handler eq = [cmp](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return BoolOp(e, b, c, ref, cmp, false);
  };
  Handler ne = [cmp](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return BoolOp(e, b, c, ref, cmp, true);
  };
  EqPair(f, rhs, eq, ne);
}

void EqPair(Family f, std::initializer_list<Rhs> rhs, const Handler& eq, const Handler& ne) {
  for (const Rhs& r : rhs) {
    // The row's key is the operator directly followed by the right-hand type's bytes; the last
    // argument is the label, without the type. One pair of handlers serves every type in the list.
    f.Row("==" + r.bytes, eq, "==");
    f.Row("!=" + r.bytes, ne, "!=");
  }
}

void ConstRows(Family f, std::string_view op, std::initializer_list<Rhs> rhs, const Handler& h) {
  for (const Rhs& r : rhs) f.Row(std::string(op) + r.bytes, h, std::string(op));
}

// Each operator has a test of its own because none is the negation of another: for an unordered
// pair both `<` and `>=` must be false. An equivalent pair satisfies just `<=` and `>=`.
const OrderOperator kOrderOperators[4] = {
    {"<", [](std::partial_ordering c) { return c < 0; }},
    {"<=", [](std::partial_ordering c) { return c <= 0; }},
    {">", [](std::partial_ordering c) { return c > 0; }},
    {">=", [](std::partial_ordering c) { return c >= 0; }},
};

void OrderQuad(Family f, Rhs rhs, OrderFn order) {
  for (const auto& o : kOrderOperators) {
    // Captures the two function pointers by copy. For 3 against 5 the order is less, so the `<`
    // and `<=` rows answer true and the other two false.
    auto g = [order, holds = o.holds](const Value& l, const Value& r) -> multierr::Result<RawDataPtr> {
      multierr::Result<Order> ord = order(l, r);
      if (!ord.ok()) return ord.error();
      // Must come before cmp is used: an answer that sets only the error text leaves cmp at its
      // default, unordered, which would pass for a plain false.
      if (!ord->value_error.empty()) return ErrorValue(types::Bool(), std::string(ord->value_error));
      return FreshBool(holds(ord->cmp));
    };
    Handler h = [g](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
      // This frame turns a null on either side into an error value, so order gets two present
      // values.
      return NonNilDataOp(e, b, c, ref, types::Bool(), g);
    };
    // h is made anew on each turn of the loop, so it can be moved into its row.
    f.Row(std::string(o.op) + rhs.bytes, std::move(h), std::string(o.op));
  }
}

}  // namespace llx::builtins
