// Members of the dict family that read a dict without running a block:
// "[]", "first", "last", "length", the emptiness tests, "inRange", the
// string methods, "keys", "values", "contains", "in", "notIn".
//
// A dict holding a text reaches the string family's handlers with the dict
// as their receiver; one holding a list or a map reaches the list and map
// handlers where those answer as a dict must. The searches of "contains"
// walk nested lists without recursion (AnyLeaf): no payload, however deep,
// can exhaust the thread's stack.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llx/builtins/collections.h"
#include "llx/builtins/dict.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_compare.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_patterns.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/list_handlers.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/string_methods.h"
#include "llx/varint.h"

namespace llx::builtins {

namespace dict {

Kind KindOf(const Value& payload) {
  switch (payload.kind()) {
    case Value::Kind::None:
      return Kind::Null;
    case Value::Kind::Bool:
      return Kind::Bool;
    case Value::Kind::Int:
      return Kind::Int;
    case Value::Kind::Int32:
      return Kind::Int32;
    case Value::Kind::Float:
      return Kind::Float;
    case Value::Kind::Text:
      return Kind::String;
    case Value::Kind::List:
      return Kind::List;
    case Value::Kind::Map:
      return Kind::Map;
    default:
      return Kind::Other;
  }
}

}  // namespace dict

// ---- the searches of "contains" ---------------------------------------------------
//
// A text payload is tested; a list is searched element by element, to any
// depth; anything else (maps included) holds nothing.

namespace {

template <class Test>
bool AnyText(const Value& payload, const Test& test) {
  if (const std::string* s = payload.if_text()) return test(std::string_view(*s));
  const ValueList* list = payload.if_list();
  return list != nullptr && AnyLeaf(*list, [&test](const Value& v) {
           const std::string* s = v.if_text();
           return s != nullptr && test(std::string_view(*s));
         });
}

}  // namespace

bool anyContainsString(const Value& payload, std::string_view text) {
  return AnyText(payload, [text](std::string_view s) { return TextContains(s, text); });
}

bool anyContainsRegex(const Value& payload, const RE2& re) {
  return AnyText(payload, [&re](std::string_view s) { return Search(re, s); });
}

BoolResult anyContainsAny(const Value& payload, const Value& other) {
  switch (dict::KindOf(other)) {
    case dict::Kind::String:
      return anyContainsString(payload, *other.if_text());
    case dict::Kind::Int:
      return anyContainsString(payload, IntText(*other.if_int()));
    case dict::Kind::Float:
      return anyContainsString(payload, FloatString(*other.if_float()));
    default:
      return false;
  }
}

namespace {

using dict::Kind;
using dict::KindOf;

multierr::Error Unsupported(std::string_view what) {
  return multierr::New("dict value does not support " + std::string(what));
}
multierr::Error NoField(std::string_view name) { return Unsupported("field `" + std::string(name) + "`"); }

// ---- access -------------------------------------------------------------------------

std::string IndexError(int64_t index, int64_t n) {
  return "array index out of bound (trying to access element " + std::to_string(index) +
         ", max: " + std::to_string(n - 1) + ")";
}

// The key or index is read from the chunk as it stands: a computed one (a
// ref) is the wrong type here.
Outcome dictGetIndexV2(Executor&, const RawDataPtr& bound, const Chunk& chunk, uint64_t) {
  const Kind kind = KindOf(bound);
  if (kind == Kind::Null) return Done(TypedNull(bound->Type));
  if (kind != Kind::Map && kind != Kind::List) return Fail(Unsupported("accessor `[]`"));
  const auto& args = chunk.function().args();
  if (args.size() != 1) {
    return Fail(multierr::New("Called [] with " + std::to_string(args.size()) + " arguments, only 1 supported."));
  }
  const Primitive& arg = args[0];
  const types::Type& want = kind == Kind::Map ? types::String() : types::Int();
  if (arg.type() != want.bytes()) {
    return Fail(multierr::New("Called [] with wrong type " + types::Type(arg.type()).SafeLabel()));
  }
  if (kind == Kind::Map) {
    const Value* v = bound->value.if_map()->Find(arg.value());
    return Done(v == nullptr ? TypedNull(bound->Type) : NewRawData(bound->Type, *v));
  }
  multierr::Result<int64_t> index = bytes2int(arg.value());
  if (!index.ok()) return Fail(index.error());
  const ValueList& list = *bound->value.if_list();
  const int64_t n = static_cast<int64_t>(list.size());
  int64_t i = *index;
  // Compared with -n, never negated: the smallest int has no negation.
  if (i < 0) {
    if (i < -n) return Fail(multierr::New(IndexError(i, n)));
    i += n;
  }
  if (i >= n) return Fail(multierr::New(IndexError(i, n)));
  return Done(NewRawData(bound->Type, list[static_cast<size_t>(i)]));
}

// Map values by their smallest or largest key (the map is sorted by its
// keys' bytes); anything without a first or last is a typed null.
template <bool kFirst>
Outcome dictGetEndV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const Value* v = nullptr;
  if (const ValueMap* m = KindOf(bound) == Kind::Map ? bound->value.if_map() : nullptr; m && !m->empty()) {
    v = kFirst ? &m->entries().front().second : &m->entries().back().second;
  } else if (const ValueList* l = KindOf(bound) == Kind::List ? bound->value.if_list() : nullptr; l && !l->empty()) {
    v = kFirst ? &l->front() : &l->back();
  }
  return Done(v == nullptr ? TypedNull(bound->Type) : NewRawData(bound->Type, *v));
}

// The size of a map, list or text payload; none for other kinds.
std::optional<size_t> SizeOf(const RawDataPtr& bound) {
  switch (KindOf(bound)) {
    case Kind::Map:
      return bound->value.if_map()->size();
    case Kind::List:
      return bound->value.if_list()->size();
    case Kind::String:
      return bound->value.if_text()->size();
    default:
      return std::nullopt;
  }
}

Outcome dictLengthV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (KindOf(bound) == Kind::Null) return Done(TypedNull(bound->Type));
  std::optional<size_t> n = SizeOf(bound);
  if (!n) return Fail(Unsupported("`length`"));
  return Done(NewRawData(types::Int(), Value::Int(static_cast<int64_t>(*n))));
}

// ---- emptiness ------------------------------------------------------------------------

Outcome dictCmpEmpty(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (KindOf(bound) == Kind::Null) return Done(BoolTrueData());
  std::optional<size_t> n = SizeOf(bound);
  return Done(n ? FreshBool(*n == 0) : BoolFalseData());
}

Outcome dictNotEmpty(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (KindOf(bound) == Kind::Null) return Done(BoolFalseData());
  std::optional<size_t> n = SizeOf(bound);
  return Done(n ? FreshBool(*n != 0) : BoolTrueData());
}

Outcome dictNotEmptyV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (KindOf(bound) == Kind::Null) return Done(BoolFalseData());
  std::optional<size_t> n = SizeOf(bound);
  if (!n) return Fail(NoField("notEmpty"));
  return Done(FreshBool(*n != 0));
}

// ---- numbers and texts ------------------------------------------------------------------

Outcome dictInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  switch (KindOf(bound)) {
    case Kind::Null:
      return Done(BoolFalseData());
    case Kind::Int:
      return int64InRange(e, *bound->value.if_int(), chunk, ref);
    case Kind::Float:
      return float64InRange(e, *bound->value.if_float(), chunk, ref);
    case Kind::String:
      return stringInRange(e, bound, chunk, ref);
    default:
      return Fail(Unsupported("`inRange`"));
  }
}

// A string method `name` served by `method` on a text payload.
Handler TextMethod(std::string name, Outcome (*method)(Executor&, const RawDataPtr&, const Chunk&, uint64_t)) {
  return [name = std::move(name), method](Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
    if (KindOf(bound) != Kind::String) return Fail(NoField(name));
    return method(e, bound, chunk, ref);
  };
}

Outcome dictKeysV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  switch (KindOf(bound)) {
    case Kind::Null:
      return Done(ErrorValue(types::Array(types::Dict()), "Failed to get keys of `null`"));
    case Kind::Map:
      return mapKeysV2(e, bound, chunk, ref);
    default:
      return Fail(NoField("keys"));
  }
}

Outcome dictValuesV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const types::Type type = types::Array(types::Dict());
  switch (KindOf(bound)) {
    case Kind::Null:
      return Done(ErrorValue(type, "Failed to get values of `null`"));
    case Kind::Map: {
      ValueList values;
      values.reserve(bound->value.if_map()->size());
      for (const auto& [k, v] : *bound->value.if_map()) values.push_back(v);
      return Done(NewRawData(type, Value::List(std::move(values))));
    }
    default:
      return Fail(NoField("values"));
  }
}

// ---- "contains", "in", "notIn" ---------------------------------------------------------

// "contains" with one value: a null argument is never contained; else
// search(payload, argument).
using PayloadSearch = BoolResult (*)(const Value& payload, const Value& arg);
template <PayloadSearch kSearch>
Outcome ContainsOne(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  RawDataPtr arg;
  Outcome stop;
  if (!ResolveInto(e, chunk, 0, ref, &arg, &stop)) return stop;
  if (NativeOf(arg) == nullptr) return Done(BoolFalseData());
  BoolResult found = kSearch(bound ? bound->value : Value(), arg->value);
  if (!found.ok()) return Fail(found.error());
  return Done(FreshBool(*found));
}

BoolResult SearchString(const Value& payload, const Value& arg) {
  auto s = operand::Text::Read(arg);
  if (!s) return WrongOperand(false, operand::Text::kLabel);
  return anyContainsString(payload, *s);
}

BoolResult SearchInt(const Value& payload, const Value& arg) {
  const int64_t* i = arg.if_int();
  if (i == nullptr) return WrongOperand(false, operand::Int::kLabel);
  return anyContainsString(payload, IntText(*i));
}

BoolResult SearchRegex(const Value& payload, const Value& arg) {
  auto pattern = operand::Pattern::Read(arg);
  if (!pattern) return WrongOperand(false, operand::Pattern::kLabel);
  auto re = CompilePattern(*pattern);
  if (!re.ok()) return re.error();
  return anyContainsRegex(payload, **re);
}

// "contains" with a list: a text payload holds some element by `test`.
template <ElementTest kTest>
Outcome ContainsAny(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (KindOf(bound) != Kind::String) return Fail(NoField("contains"));
  return stringContainsArrayOther(e, bound, chunk, ref, kTest);
}

template <bool kIn>
Outcome dictInOrNot(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  switch (KindOf(bound)) {
    case Kind::List:
      return kIn ? anyArrayInStringArray(e, bound, chunk, ref) : anyArrayNotInStringArray(e, bound, chunk, ref);
    case Kind::String:
      return kIn ? stringInArray(e, bound, chunk, ref) : stringNotInArray(e, bound, chunk, ref);
    default:
      return Fail(NoField("in"));
  }
}

}  // namespace

void RegisterDictMembers(TableBuilder& t) {
  namespace code = types::code;
  using types::Array;
  Family d = t.Family(code::Dict);
  d.Row(Name("[]"), dictGetIndexV2);
  d.Row(Name("first"), dictGetEndV2<true>);  // dictGetFirstIndexV2
  d.Row(Name("last"), dictGetEndV2<false>);  // dictGetLastIndexV2
  d.Row(Name("length"), dictLengthV2);
  d.Row(Name("inRange"), dictInRange);
  d.Row(Op("==", code::Empty), dictCmpEmpty, "==");
  d.Row(Op("!=", code::Empty), dictNotEmpty, "!=");
  d.Row(Name("notEmpty"), dictNotEmptyV2);
  d.Row(Name("camelcase"), TextMethod("camelcase", stringCamelcaseV2), "camelcase");  // dictCamelcaseV2
  d.Row(Name("downcase"), TextMethod("downcase", stringDowncaseV2), "downcase");      // dictDowncaseV2
  d.Row(Name("upcase"), TextMethod("upcase", stringUpcaseV2), "upcase");              // dictUpcaseV2
  d.Row(Name("lines"), TextMethod("lines", stringLinesV2), "lines");                  // dictLinesV2
  d.Row(Name("split"), TextMethod("split", stringSplitV2), "split");                  // dictSplitV2
  d.Row(Name("trim"), TextMethod("trim", stringTrimV2), "trim");                      // dictTrimV2
  d.Row(Name("find"), TextMethod("find", stringFindV2), "find");                      // dictFindV2
  d.Row(Name("keys"), dictKeysV2, "keys");
  d.Row(Name("values"), dictValuesV2, "values");
  d.Row(Op("contains", code::String), ContainsOne<SearchString>, "contains");  // dictContainsStringV2
  d.Row(Op("contains", code::Int), ContainsOne<SearchInt>, "contains");        // dictContainsIntV2
  d.Row(Op("contains", code::Regex), ContainsOne<SearchRegex>, "contains");    // dictContainsRegex
  d.Row(Op("contains", code::Dict), ContainsOne<anyContainsAny>, "contains");  // dictContainsDict
  d.Row(Op("contains", Array(types::String())), ContainsAny<opStringContainsString>,
        "contains");  // dictContainsArrayStringV2
  d.Row(Op("contains", Array(types::Int())), ContainsAny<opStringContainsInt>, "contains");  // dictContainsArrayIntV2
  d.Row(Op("contains", Array(types::Regex())), ContainsAny<opStringContainsRegex>,
        "contains");  // dictContainsArrayRegex
  d.Row(Op("contains", Array(types::Dict())), ContainsAny<opStringContainsString>,
        "contains");                                  // dictContainsArrayDict
  d.Row(Name("in"), dictInOrNot<true>, "in");         // dictIn
  d.Row(Name("notIn"), dictInOrNot<false>, "notIn");  // dictNotIn
}

}  // namespace llx::builtins
