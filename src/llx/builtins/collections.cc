/*
 * Gives the list and map builtins one shared way to read types, compare, hash and flatten values,
 * and run a block per element. Equality and hashing are twin recursive walks over a value's kinds:
 * they share one depth limit and must change together, or grouping by hash would separate equal
 * values. Both walks, and flattening, charge the thread's meter and stop early once it is halted,
 * so a result from a halted thread is partial. The argument helpers report through a bool and an
 * Outcome that the handler returns as it is. A block call goes from finding the block, through
 * resolving the remaining arguments, to starting the runs; the completion then filters by the
 * results and delivers.
 */
#include "llx/builtins/collections.h"

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_text.h"
#include "llx/code.h"
#include "llx/convert.h"
#include "llx/meter.h"
#include "llx/primitive.h"
#include "utils/multierr/errors.h"

namespace llx::builtins {

// ---- lists and maps -------------------------------------------------------------

types::Type ElementType(const types::Type& list) {
  // A list type is one code byte followed by the element type, so the element is whatever follows
  // byte 0. The size test turns a bare list code, or no bytes at all, into an unset type.
  return list.size() < 2 ? types::Type() : types::Type(list.bytes().substr(1));
}

types::Type MapValueType(const types::Type& map) {
  // The value type starts at byte 2, after the map code and the key byte. With only those two
  // bytes there is no value type, and the result is unset.
  return map.size() < 3 ? types::Type() : types::Type(map.bytes().substr(2));
}

multierr::Error NotAnArray(const types::Type& t) {
  return multierr::New("failed to typecast " + t.SafeLabel() + " into array");
}

multierr::Error NotAMap(const types::Type& t) {
  return multierr::New("failed to typecast " + t.SafeLabel() + " into map");
}

RawDataPtr NullCarrying(const types::Type& type, const RawDataPtr& from) {
  return NewRawData(type, {}, from ? from->Error : multierr::Error());
}

Outcome Quantify(const RawDataPtr& bound, std::optional<size_t> size, std::string_view what,
                 multierr::Error (*not_one)(const types::Type&), bool (*passes)(size_t)) {
  // Null has to be tested before the size: a null receiver may have no size either, and would
  // otherwise end as a failed call instead of a bool value that carries an error.
  if (NativeOf(bound) == nullptr) {
    return Done(ErrorValue(types::Bool(), "failed to validate all entries (" + std::string(what) + " is null)"));
  }
  if (!size) return Fail(not_one(bound->Type));
  return Done(passes(*size) ? BoolTrueData() : BoolFalseData());
}

// ---- equality -------------------------------------------------------------------

namespace {

// How deep the equality and the hash walk: as deep as executed code may
// build (values decoded from the wire nest less).
constexpr int Deepest = static_cast<int>(kMaxBuiltDepth);

// Declared ahead because EntriesEqual and EqualAt call each other for nested maps.
bool EqualAt(const Value& a, const Value& b, int depth);

// The two overloads let one EntriesEqual serve text-keyed and int-keyed tables.
bool KeysEqual(const std::string& a, const std::string& b) { return TextsEqual(a, b); }
bool KeysEqual(int64_t a, int64_t b) { return a == b; }

template <class Entries>
bool EntriesEqual(const Entries& x, const Entries& y, int depth) {
  // Equal sizes are what allow the loop to test only i against its end. Entries are paired by
  // position, which relies on both tables keeping their keys in the same order.
  if (x.size() != y.size()) return false;
  meter::Walked(x.size());
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    // This true only ends the walk; it says nothing about the entries not yet compared.
    if (meter::Halted()) return true;
    if (!KeysEqual(i->first, j->first) || !EqualAt(i->second, j->second, depth + 1)) return false;
  }
  return true;
}

bool EqualAt(const Value& a, const Value& b, int depth) {
  using K = Value::Kind;
  // Past this test both values have the same kind, so one switch picks the accessor for both. It
  // also keeps number kinds apart: an Int 1 and an Int32 1 are unequal.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::None:
      return true;
    case K::Bool:
      return *a.if_bool() == *b.if_bool();
    case K::Int:
      return *a.if_int() == *b.if_int();
    case K::Int32:
      return *a.if_int32() == *b.if_int32();
    case K::Uint:
      return *a.if_uint() == *b.if_uint();
    case K::Float:
      return *a.if_float() == *b.if_float();
    case K::Text:
      return TextsEqual(*a.if_text(), *b.if_text());
    case K::Bytes:
      return TextsEqual(*a.if_bytes(), *b.if_bytes());
    case K::Time: {
      // A value of kind Time can still have no time behind it, hence the null tests here that the
      // other scalar kinds do without.
      const timex_::Time* x = a.if_time();
      const timex_::Time* y = b.if_time();
      return x != nullptr && y != nullptr && x->Unix() == y->Unix() && x->Nanosecond() == y->Nanosecond();
    }
    case K::IP: {
      const RawIP& x = *a.if_ip();
      const RawIP& y = *b.if_ip();
      return x.PrefixLength() == y.PrefixLength() && x.Equal(y.bytes());
    }
    case K::Resource:
      return a.if_resource() == b.if_resource();
    case K::List: {
      // The top value is at depth 0, so containers at depths 0 to Deepest - 1 are entered. At
      // Deepest even two empty lists are unequal.
      if (depth >= Deepest) return false;
      const ValueList& x = *a.if_list();
      const ValueList& y = *b.if_list();
      if (x.size() != y.size()) return false;
      // A parent counts its children, and a child does not count itself. Comparing two equal lists
      // of 3 ints through NativeEqual thus counts 1 for the top and 3 here, 4 in all.
      meter::Walked(x.size());
      for (size_t i = 0; i < x.size(); ++i) {
        if (meter::Halted()) return true;
        if (!EqualAt(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case K::Map:
      return depth < Deepest && EntriesEqual(*a.if_map(), *b.if_map(), depth);
    case K::IntMap:
      return depth < Deepest && EntriesEqual(*a.if_int_map(), *b.if_int_map(), depth);
    case K::Data: {
      if (depth >= Deepest) return false;
      const RawData& x = *a.if_data();
      const RawData& y = *b.if_data();
      meter::Walked(1);
      // The types must match as well as the values, so nulls of two different types are unequal
      // when wrapped as Data.
      return x.Type == y.Type && EqualAt(x.value, y.value, depth + 1);
    }
  }
  return false;
}

}  // namespace

// Scalars are answered directly. Containers are compared with themselves in full, without a
// shortcut for identical addresses, because only the walk finds a NaN inside: a list holding 1 and
// NaN gives false.
bool EqualsItself(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Float:
      return !std::isnan(*v.if_float());
    case K::Time:
      return v.if_time() != nullptr;
    case K::List:
    case K::Map:
    case K::IntMap:
    case K::Data:
      return EqualAt(v, v, 0);
    default:
      return true;
  }
}

namespace {

// The seed is shifted and mixed into each step, so the order of the calls matters; lists are
// hashed in element order, just as equality pairs them.
size_t Combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

// Mirrors EqualAt: whatever it tells apart may hash alike, but what it finds
// equal hashes alike, down to the depth where it stops finding anything
// equal.
size_t HashAt(const Value& v, int depth) {
  using K = Value::Kind;
  const auto kind = static_cast<size_t>(v.kind());
  switch (v.kind()) {
    case K::None:
      return kind;
    case K::Bool:
      return Combine(kind, *v.if_bool() ? 1 : 0);
    case K::Int:
      // Int and Text leave the kind out of their hash. A clash with another kind is allowed, since
      // EqualAt tells the kinds apart.
      return std::hash<int64_t>{}(*v.if_int());
    case K::Int32:
      return Combine(kind, std::hash<int32_t>{}(*v.if_int32()));
    case K::Uint:
      return Combine(kind, std::hash<uint64_t>{}(*v.if_uint()));
    case K::Float: {
      const double f = *v.if_float();
      return Combine(kind, std::hash<double>{}(f == 0 ? 0.0 : f));  // 0 and -0 alike
    }
    case K::Text:
      return TextHash(*v.if_text());
    case K::Bytes:
      return Combine(kind, TextHash(*v.if_bytes()));
    case K::Time: {
      const timex_::Time* t = v.if_time();
      if (t == nullptr) return kind;
      return Combine(Combine(kind, std::hash<int64_t>{}(t->Unix())), t->Nanosecond());
    }
    case K::IP: {
      // An IPv4 address and its IPv4-mapped form are equal: both by the
      // 16-byte form, where there is one.
      const RawIP& ip = *v.if_ip();
      std::string wide = ip.To16();
      return Combine(Combine(kind, std::hash<int32_t>{}(ip.PrefixLength())),
                     std::hash<std::string_view>{}(wide.empty() ? ip.bytes() : wide));
    }
    case K::Resource:
      return Combine(kind, std::hash<const void*>{}(v.if_resource()));
    case K::List: {
      // The limit must be the same as in EqualAt. From this depth on containers equal nothing, so
      // a hash of the kind alone breaks no agreement.
      if (depth >= Deepest) return kind;
      size_t h = Combine(kind, v.if_list()->size());
      meter::Walked(v.if_list()->size());
      for (const Value& e : *v.if_list()) {
        if (meter::Halted()) break;
        h = Combine(h, HashAt(e, depth + 1));
      }
      return h;
    }
    case K::Map: {
      if (depth >= Deepest) return kind;
      size_t h = Combine(kind, v.if_map()->size());
      meter::Walked(v.if_map()->size());
      for (const auto& [k, e] : *v.if_map()) {
        if (meter::Halted()) break;
        // Key and value are both mixed in, in table order, matching the pairwise walk of
        // EntriesEqual.
        h = Combine(Combine(h, TextHash(k)), HashAt(e, depth + 1));
      }
      return h;
    }
    case K::IntMap: {
      if (depth >= Deepest) return kind;
      size_t h = Combine(kind, v.if_int_map()->size());
      meter::Walked(v.if_int_map()->size());
      for (const auto& [k, e] : *v.if_int_map()) {
        if (meter::Halted()) break;
        h = Combine(Combine(h, std::hash<int64_t>{}(k)), HashAt(e, depth + 1));
      }
      return h;
    }
    case K::Data: {
      if (depth >= Deepest) return kind;
      const RawData& d = *v.if_data();
      meter::Walked(1);
      return Combine(Combine(kind, std::hash<std::string_view>{}(d.Type.bytes())), HashAt(d.value, depth + 1));
    }
  }
  return kind;
}

}  // namespace

// The top pair has no parent to count it, so it is counted here.
bool NativeEqual(const Value& a, const Value& b) {
  meter::Walked(1);
  return EqualAt(a, b, 0);
}

bool NativeEqualWalked(const Value& a, const Value& b) { return EqualAt(a, b, 0); }

size_t NativeHash(const Value& v) {
  meter::Walked(1);
  return HashAt(v, 0);
}

BoolResult cmpArrays(const RawDataPtr& left, const RawDataPtr& right, const ElementCmp& cmp) {
  return CmpArraysWith(left, right, cmp);
}

// Empty inner lists add nothing: a list of 1, an inner list of 2 and an empty list, and 3 has size
// 3. The callback returns false so that AnyLeaf goes on to the end.
size_t FlatSize(const Value& v) {
  const ValueList* top = v.if_list();
  if (top == nullptr) return 1;
  size_t n = 0;
  AnyLeaf(*top, [&n](const Value&) {
    ++n;
    return false;
  });
  return n;
}

ValueList flatten(const Value& v) { return flatten(v, FlatSize(v)); }

// The size only sets the reservation; a wrong one changes the allocation, not the elements
// returned.
ValueList flatten(const Value& v, size_t size) {
  ValueList out;
  const ValueList* top = v.if_list();
  if (top == nullptr) {
    out.push_back(v);
    return out;
  }
  out.reserve(size);
  AnyLeaf(*top, [&out](const Value& e) {
    out.push_back(e);
    return false;
  });
  return out;
}

Primitive WirePrimitive(const types::Type& type, const Value& v) {
  // Counted before the conversion, so the meter knows the cost before the work is done.
  meter::Walked(v.written_nodes());
  vindlux::llx::Result wire;
  RawData{type, v, {}}.Result(&wire);
  return std::move(*wire.mutable_data());
}

// ---- arguments ------------------------------------------------------------------

bool ResolveInto(Executor& e, const Chunk& chunk, int index, uint64_t ref, RawDataPtr* out, Outcome* stop) {
  Outcome o = ResolveArg(e, chunk, index, ref);
  if (Stopped(o)) {
    *stop = PassOn(o);
    return false;
  }
  if (!o.value) {
    *stop = Outcome{};
    return false;
  }
  *out = std::move(o.value);
  return true;
}

bool FilteredList(Executor& e, const Chunk& chunk, uint64_t ref, RawDataPtr* l, Outcome* stop) {
  if (!ResolveInto(e, chunk, 0, ref, l, stop)) return false;
  const RawDataPtr& v = *l;
  // SequenceOf is also null for a null list, so this test comes first to keep null from being
  // reported as a failed typecast. On a false return *l may already be set; only the return value
  // tells whether to go on.
  if (NativeOf(v) == nullptr) {
    *stop = Done(TypedNull(v->Type));
  } else if (const ValueList* list = SequenceOf(v); list == nullptr) {
    *stop = Fail(NotAnArray(v->Type));
  } else if (list->empty()) {
    *stop = Done(v);
  } else {
    return true;
  }
  return false;
}

bool SampleCount(Executor& e, const Chunk& chunk, uint64_t ref, int64_t* n, Outcome* stop) {
  RawDataPtr count;
  if (!ResolveInto(e, chunk, 0, ref, &count, stop)) return false;
  // A null count lands in the same error as one of the wrong kind. Zero and negative counts pass
  // through unchanged, so their range is the caller's concern.
  const int64_t* i = count->value.if_int();
  if (i == nullptr) {
    *stop = Fail(multierr::New("failed to get count for sample, incorrect type of value"));
    return false;
  }
  *n = *i;
  return true;
}

// ---- block calls ----------------------------------------------------------------

multierr::Result<uint64_t> BlockRefOf(const Primitive* fn, std::string_view not_function, std::string_view no_ref) {
  // The emptiness test must precede the read of the first type byte.
  if (fn == nullptr || fn->type().empty() || fn->type()[0] != types::code::Function) {
    return multierr::New(std::string(not_function));
  }
  RefResult r = RefV2(*fn);
  if (!r.ok) return multierr::New(std::string(no_ref));
  return r.ref;
}

std::string FirstEntrypointChecksum(const CodeV2& code, uint64_t block_ref) {
  const vindlux::llx::Block* block = llx::Block(code, block_ref);
  if (block == nullptr || block->entrypoints().empty()) return {};
  auto it = code.checksums().find(block->entrypoints(0));
  // An entrypoint without a recorded checksum gives the same empty text as a block without
  // entrypoints.
  return it == code.checksums().end() ? std::string() : it->second;
}

bool RunPerElement(Executor& e, const Chunk& chunk, int further, uint64_t ref, uint64_t block_ref, size_t count,
                   const RunArguments& args, BlockCallCompletion done, Outcome* stop) {
  // Must come before the runs start: a pending argument makes the step run again later, and runs
  // already started would then be started twice.
  Outcome pending = e.ensureArgsResolved(Args(chunk.function().args(), further), ref);
  if (Stopped(pending)) {
    *stop = PassOn(pending);
    return false;
  }
  if (llx::Block(e.Code(), block_ref) == nullptr) {
    *stop = Fail(multierr::New("block function is nil"));
    return false;
  }
  if (multierr::Error err = e.RunFunctionBlocksWith(count, args, block_ref, std::move(done))) {
    *stop = Fail(std::move(err));
    return false;
  }
  return true;
}

RunArguments ElementArgs(const ValueList& list, const types::Type& element_type) {
  // Two references: small enough for the function to hold without an
  // allocation of its own.
  return [&list, &element_type](size_t i) { return std::vector<RawDataPtr>{NewRawData(element_type, list[i])}; };
}

multierr::Error RunErrors(const std::vector<multierr::Error>& errors) { return multierr::Errors(errors).Deduplicate(); }

ValueList KeptElements(const ValueList& list, const BlockCallResults& results, bool invert) {
  ValueList kept;
  // Bounded by both sizes: with 3 elements and 2 results the third element is dropped, whether or
  // not the filter is inverted.
  for (size_t j = 0; j < results.size() && j < list.size(); ++j) {
    if (results.Truthy(j) != invert) kept.push_back(list[j]);
  }
  return kept;
}

ValueMap KeptEntries(const ValueMap& map, const BlockCallResults& results, bool invert) {
  std::vector<ValueMap::Entry> kept;
  for (size_t i = 0; i < results.size() && i < map.size(); ++i) {
    if (results.Truthy(i) != invert) kept.push_back(map.entries()[i]);
  }
  // Dropping entries leaves the rest in their order, so the kept ones are still sorted, as
  // FromSorted needs.
  return ValueMap::FromSorted(std::move(kept));
}

void Deliver(Executor* e, uint64_t ref, RawDataPtr v, bool is_static) {
  // Stored before the chains are triggered, so that a step woken by the trigger finds the value
  // under its ref.
  e->Store(ref, stepCache{v, is_static});
  e->triggerChain(ref, v);
}

}  // namespace llx::builtins
