// What the list and map builtins share, among themselves and with the dict
// builtins: reading lists and maps, native equality, the list comparison,
// flattening, argument resolution, and the per-element block call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_text.h"
#include "llx/meter.h"

namespace llx::builtins {

// ---- lists and maps -------------------------------------------------------------

// The sequence of a list value; null for a null list and for a value that
// holds something else.
inline const ValueList* SequenceOf(const RawDataPtr& d) { return d ? d->value.if_list() : nullptr; }
// The text-keyed table of a map value; null for a null map, an int-keyed
// table and anything else.
inline const ValueMap* TableOf(const RawDataPtr& d) { return d ? d->value.if_map() : nullptr; }
// The element type of a list type (empty for a bare list type) and the value
// type of a map type (after the key byte); they never abort on types that
// came from outside.
types::Type ElementType(const types::Type& list);
types::Type MapValueType(const types::Type& map);
// The type of a value that may be missing (empty then).
inline types::Type TypeOf(const RawDataPtr& d) { return d ? d->Type : types::Type(); }
// "failed to typecast <label> into array" and "... into map".
multierr::Error NotAnArray(const types::Type& t);
multierr::Error NotAMap(const types::Type& t);
// A value of `type` without native value carrying `from`'s error (none
// when `from` has none).
RawDataPtr NullCarrying(const types::Type& type, const RawDataPtr& from);

// The quantifiers "$all", "$none", "$any", "$one" of lists and maps only
// count: "$all" and "$none" pass an empty receiver, "$any" one with
// elements, "$one" one with exactly one.
constexpr bool NoElement(size_t n) { return n == 0; }
constexpr bool SomeElement(size_t n) { return n > 0; }
constexpr bool OneElement(size_t n) { return n == 1; }
// A quantifier's answer for a receiver of `size` elements or entries (none:
// it holds no list or map): the error value "failed to validate all entries
// (<what> is null)" for a null receiver, the call error not_one(type) for
// a value of another kind, else whether the size passes.
Outcome Quantify(const RawDataPtr& bound, std::optional<size_t> size, std::string_view what,
                 multierr::Error (*not_one)(const types::Type&), bool (*passes)(size_t));

// ---- equality -------------------------------------------------------------------
//
// The walks below count what they visit in this thread's meter
// (llx/meter.h): each value compared or hashed, the top one too, as walked;
// each text byte compared or hashed as scanned. A loop that calls them per
// element is counted by them.

// Native equality: both null, or the same kind with equal values: bool, int,
// float (IEEE: NaN equals nothing, 0 equals -0), text byte for byte, bytes
// byte for byte, times by instant (one without instant equals nothing), IPs
// by address and prefix length, resources by identity, lists, maps and
// nested values element by element to kMaxBuiltDepth levels, as deep as
// executed code may build them (deeper ones are unequal).
bool NativeEqual(const Value& a, const Value& b);
// The same for two values that the caller's walk counted already: only what
// they hold is counted.
bool NativeEqualWalked(const Value& a, const Value& b);

// A hash that agrees with NativeEqual: natively equal values hash alike.
size_t NativeHash(const Value& v);

// Whether `v` equals itself, and so may equal something: not a NaN, a time
// without instant, a list or map holding one, or a value nested too deeply.
bool EqualsItself(const Value& v);

// Element comparison of two lists; the left list's element first.
using ElementCmp = std::function<BoolResult(const Value& left, const Value& right)>;
// Left null: whether the right is null too; right null: false; different
// lengths: false; else every pair in order (two empty lists are equal). A
// side that holds something other than a list fails with NotAnArray. Each
// pair counts as walked: a cmp that walks them counts only what they hold
// (NativeEqualWalked).
BoolResult cmpArrays(const RawDataPtr& left, const RawDataPtr& right, const ElementCmp& cmp);
// Whether f(element) is true for some element of `list`, asked in order up
// to the first. The list is counted as walked whole before, and as
// `bytes_each` bytes scanned for each element (what comparing one may read
// of a text), so that a step that cannot afford the loop is halted at
// once; a halted thread's loop stops, answering false.
template <class F>
bool AnyElement(const ValueList& list, const F& f, uint64_t bytes_each = 0) {
  meter::Walked(list.size());
  meter::Scanned(uint64_t{list.size()} * bytes_each);
  for (const Value& v : list) {
    if (meter::Halted()) return false;
    if (f(v)) return true;
  }
  return false;
}

// The same with the comparison inlined (cmp: (left, right) to BoolResult).
template <class F>
BoolResult CmpArraysWith(const RawDataPtr& left, const RawDataPtr& right, const F& cmp) {
  const Value* l = NativeOf(left);
  const Value* r = NativeOf(right);
  if (l == nullptr) return r == nullptr;
  if (r == nullptr) return false;
  const ValueList* x = l->if_list();
  if (x == nullptr) return NotAnArray(left->Type);
  const ValueList* y = r->if_list();
  if (y == nullptr) return NotAnArray(right->Type);
  if (x->size() != y->size()) return false;
  meter::Walked(x->size());
  for (size_t i = 0; i < x->size() && !meter::Halted(); ++i) {
    BoolResult eq = cmp((*x)[i], (*y)[i]);
    if (!eq.ok() || !*eq) return eq;
  }
  return true;
}

// Native equality of two values of kind K; the text bytes compared are
// added to `bytes`, which the caller counts.
template <Value::Kind K>
bool EqualOfKind(const Value& l, const Value& r, uint64_t& bytes) {
  if constexpr (K == Value::Kind::Bool) {
    return *l.if_bool() == *r.if_bool();
  } else if constexpr (K == Value::Kind::Int) {
    return *l.if_int() == *r.if_int();
  } else if constexpr (K == Value::Kind::Float) {
    return *l.if_float() == *r.if_float();
  } else {
    const std::string& a = *l.if_text();
    const std::string& b = *r.if_text();
    if (a.size() != b.size()) return false;
    if (a.size() > kTextPiece) return LongTextsEqual(a, b);  // counted as it reads
    bytes += a.size();
    return a == b;
  }
}

// The pairs of two lists of one length from i on, compared while both are
// of kind K: false at the first unequal pair (i past it), else true with i
// at the first pair of another kind or at the end. One loop per kind, so
// that a long list pays no choice per element; what it compared is counted
// once. Inline, as the comparison of lists is the loop of its row.
template <Value::Kind K>
bool EqualWhileOfKind(const ValueList& x, const ValueList& y, size_t& i) {
  const size_t from = i;
  uint64_t bytes = 0;
  bool equal = true;
  for (; i < x.size(); ++i) {
    if (x[i].kind() != K || y[i].kind() != K) break;
    if (!EqualOfKind<K>(x[i], y[i], bytes)) {
      equal = false;
      ++i;
      break;
    }
    // Texts are counted a piece's worth at a time, so that a long list of
    // long texts polls its step as it goes.
    if (K == Value::Kind::Text && bytes >= kTextPiece) {
      meter::Scanned(bytes);
      bytes = 0;
      if (meter::Halted()) {
        equal = false;  // not used: the call is refused
        break;
      }
    }
  }
  meter::Walked(i - from);
  meter::Scanned(bytes);
  return equal;
}

// EqualWhileOfKind for lists whose elements are of `kind` (bool, int,
// float; any other kind is read as a text).
inline bool EqualWhileOf(Value::Kind kind, const ValueList& x, const ValueList& y, size_t& i) {
  switch (kind) {
    case Value::Kind::Bool:
      return EqualWhileOfKind<Value::Kind::Bool>(x, y, i);
    case Value::Kind::Int:
      return EqualWhileOfKind<Value::Kind::Int>(x, y, i);
    case Value::Kind::Float:
      return EqualWhileOfKind<Value::Kind::Float>(x, y, i);
    default:
      return EqualWhileOfKind<Value::Kind::Text>(x, y, i);
  }
}

// Native equality of two values of `kind`, its text bytes counted.
inline bool SameKindEqual(Value::Kind kind, const Value& l, const Value& r) {
  uint64_t bytes = 0;
  bool equal;
  switch (kind) {
    case Value::Kind::Bool:
      equal = EqualOfKind<Value::Kind::Bool>(l, r, bytes);
      break;
    case Value::Kind::Int:
      equal = EqualOfKind<Value::Kind::Int>(l, r, bytes);
      break;
    case Value::Kind::Float:
      equal = EqualOfKind<Value::Kind::Float>(l, r, bytes);
      break;
    default:
      equal = EqualOfKind<Value::Kind::Text>(l, r, bytes);
      break;
  }
  meter::Scanned(bytes);
  return equal;
}

// Calls f on each value inside `list` that is not itself a list, to any
// depth, in order, until f returns true; whether it did. An explicit stack:
// a list nested however deeply cannot exhaust the thread's stack. Every
// element of every list entered counts as walked, as it is entered.
template <class F>
bool AnyLeaf(const ValueList& list, const F& f) {
  meter::Walked(list.size());
  std::vector<std::pair<const ValueList*, size_t>> stack{{&list, 0}};
  while (!stack.empty() && !meter::Halted()) {
    auto& [l, next] = stack.back();
    if (next == l->size()) {
      stack.pop_back();
      continue;
    }
    const Value& e = (*l)[next++];
    if (const ValueList* inner = e.if_list()) {
      meter::Walked(inner->size());
      stack.emplace_back(inner, 0);
    } else if (f(e)) {
      return true;
    }
  }
  return false;
}

// A value that is not a list becomes a one-element list; a list the
// concatenation of the flattening of its elements, to any depth.
ValueList flatten(const Value& v);
// The same, `size` being FlatSize(v): the list is allocated once, at its
// size (grown by doubling, it would hold half as much again while it
// moves), so a caller can ask whether the step may hold it first.
ValueList flatten(const Value& v, size_t size);
// The number of values the flattening of `v` holds, from a walk of it.
size_t FlatSize(const Value& v);

// The wire form of `v`, a value of `type`: written out whole, so counted
// as walked as written out.
Primitive WirePrimitive(const types::Type& type, const Value& v);

// ---- key compilers --------------------------------------------------------------

// The key of the list operator `op` ("==", "!=", "+", "-") for a list type
// and a right-hand type: the typed row (element type, op, right type) when
// the list family has one; else op alone for a right-hand list, op and the
// null byte for a right-hand null; else the error "don't know how to
// compile <left> <op> <right>". `table` null: the process's table, read
// when the compiler is called.
KeyCompiler compileArrayOpArray(std::string op, const BuiltinTable* table = nullptr);
// The key of "&&" or "||" in `family`: any, op, the right type's first
// byte, when that row exists; else "cannot find operation for <left> <op>
// <right>".
KeyCompiler compileLogicalArrayOp(char family, std::string op, const BuiltinTable* table = nullptr);

// ---- arguments ------------------------------------------------------------------

// Argument `index` resolved into *out. False when the handler must return
// *stop instead: an error, an awaited ref, or, when nothing was reported
// (the step already waits on the argument), nothing at all: the step runs
// again once the argument is delivered.
bool ResolveInto(Executor& e, const Chunk& chunk, int index, uint64_t ref, RawDataPtr* out, Outcome* stop);

// The list that a filtering call ("where", "fieldDuplicates") works on:
// argument 0 resolved into *l. False when the handler returns *stop
// instead: a typed null of its type for a null list, NotAnArray for a value
// that is no list, the list value itself for an empty list.
bool FilteredList(Executor& e, const Chunk& chunk, uint64_t ref, RawDataPtr* l, Outcome* stop);

// The count of a "sample" call: argument 0 resolved into *n; false when
// the handler returns *stop instead (as ResolveInto, or the call error
// "failed to get count for sample, incorrect type of value" for a count
// that is not an int).
bool SampleCount(Executor& e, const Chunk& chunk, uint64_t ref, int64_t* n, Outcome* stop);

// ---- block calls ----------------------------------------------------------------

// The block ref of a function primitive, or the errors `not_function` (no
// argument, or a type that is not a function's) and `no_ref`.
multierr::Result<uint64_t> BlockRefOf(const Primitive* fn, std::string_view not_function, std::string_view no_ref);
// The checksum under which the runs of the block report its first
// entrypoint's value; empty when the block has none.
std::string FirstEntrypointChecksum(const CodeV2& code, uint64_t block_ref);
// Resolves the arguments from `further` on (so that they are cached when the
// block runs), then runs the block once per argument list. False when the
// handler must return *stop: a pending or failed argument, "block function
// is nil" for a block the code does not have, or the error starting the
// runs; otherwise the handler returns nothing and `done` delivers.
bool RunPerElement(Executor& e, const Chunk& chunk, int further, uint64_t ref, uint64_t block_ref, size_t count,
                   const RunArguments& args, BlockCallCompletion done, Outcome* stop);
// One argument list per element: a value of `element_type` holding it. The
// list and the type must outlive the runs' start (pass it straight to
// RunPerElement).
RunArguments ElementArgs(const ValueList& list, const types::Type& element_type);
// The runs' errors, one per distinct text; none when there are none.
multierr::Error RunErrors(const std::vector<multierr::Error>& errors);
// What a filter keeps: the elements, or the entries, whose run (by
// position) is truthy unless `invert`, falsy if it is; in order.
ValueList KeptElements(const ValueList& list, const BlockCallResults& results, bool invert);
ValueMap KeptEntries(const ValueMap& map, const BlockCallResults& results, bool invert);
// Stores `v` for `ref` and wakes the chains waiting on it.
void Deliver(Executor* e, uint64_t ref, RawDataPtr v, bool is_static);

}  // namespace llx::builtins
