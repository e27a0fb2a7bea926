// "==" and "!=" between a dict and a scalar (either side), a typed list or
// another dict.
//
// A dict's payload is whatever a document held, so the kind of the payload
// picks the scalar comparator that decides it against the typed operand,
// the same one the scalar rows use for that pair of kinds; a pairing that
// no comparator serves is unequal, never an error. A 32-bit int in a dict
// is a number only against an int.
#include "llx/builtins/collections.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_compare.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

namespace {

using Kind = Value::Kind;

// The typed side of a comparison.
enum class Typed : uint8_t { Bool, Int, Float, String, Regex };

// The comparators that decide a payload of kind `p` against a typed
// operand, one with the dict first and one with it second, so that each
// sees its operands in the row's order; none when nothing pairs them.
struct Rule {
  Comparator dict_first = nullptr;
  Comparator dict_second = nullptr;
};

Rule RuleFor(Typed t, Kind p) {
  switch (t) {
    case Typed::Bool:
      if (p == Kind::Bool) return {opBoolCmpBool, opBoolCmpBool};
      if (p == Kind::Text) return {opStringCmpBool, opBoolCmpString};
      return {};
    case Typed::Int:
      if (p == Kind::Int || p == Kind::Int32) return {opIntCmpInt, opIntCmpInt};  // the int read widens an Int32
      if (p == Kind::Float) return {opFloatCmpInt, opIntCmpFloat};
      if (p == Kind::Text) return {opStringCmpInt, opIntCmpString};
      return {};
    case Typed::Float:
      if (p == Kind::Int) return {opIntCmpFloat, opFloatCmpInt};
      if (p == Kind::Float) return {opFloatCmpFloat, opFloatCmpFloat};
      if (p == Kind::Text) return {opStringCmpFloat, opFloatCmpString};
      return {};
    case Typed::String:
      if (p == Kind::Bool) return {opBoolCmpString, opStringCmpBool};
      if (p == Kind::Int) return {opIntCmpString, opStringCmpInt};
      if (p == Kind::Float) return {opFloatCmpString, opStringCmpFloat};
      if (p == Kind::Text) return {opStringCmpString, opStringCmpString};
      return {};
    case Typed::Regex:
      if (p == Kind::Int) return {opIntCmpRegex, opRegexCmpInt};
      if (p == Kind::Float) return {opFloatCmpRegex, opRegexCmpFloat};
      if (p == Kind::Text) return {opStringCmpRegex, opRegexCmpString};
      return {};
  }
  return {};
}

template <Typed T>
BoolResult DictFirst(const Value& payload, const Value& typed) {
  Comparator cmp = RuleFor(T, payload.kind()).dict_first;
  return cmp != nullptr ? cmp(payload, typed) : false;
}

template <Typed T>
BoolResult DictSecond(const Value& typed, const Value& payload) {
  Comparator cmp = RuleFor(T, payload.kind()).dict_second;
  return cmp != nullptr ? cmp(typed, payload) : false;
}

// The comparators of the rows, by their names.
constexpr Comparator opDictCmpBool = DictFirst<Typed::Bool>;
constexpr Comparator opDictCmpInt = DictFirst<Typed::Int>;
constexpr Comparator opDictCmpFloat = DictFirst<Typed::Float>;
constexpr Comparator opDictCmpString = DictFirst<Typed::String>;
constexpr Comparator opDictCmpRegex = DictFirst<Typed::Regex>;
constexpr Comparator opBoolCmpDict = DictSecond<Typed::Bool>;
constexpr Comparator opIntCmpDict = DictSecond<Typed::Int>;
constexpr Comparator opFloatCmpDict = DictSecond<Typed::Float>;
constexpr Comparator opStringCmpDict = DictSecond<Typed::String>;
constexpr Comparator opRegexCmpDict = DictSecond<Typed::Regex>;

BoolResult opDictCmpNil(const Value& l, const Value&) { return l.is_none(); }

// The left payload is the scalar that the right dict is compared with;
// lists, maps and 32-bit ints on the left equal nothing, not even an
// identical list.
BoolResult opDictCmpDict(const Value& l, const Value& r) {
  switch (l.kind()) {
    case Kind::Bool:
      return opBoolCmpDict(l, r);
    case Kind::Int:
      return opIntCmpDict(l, r);
    case Kind::Float:
      return opFloatCmpDict(l, r);
    case Kind::Text:
      return opStringCmpDict(l, r);
    default:
      return false;
  }
}

// A dict against a list of `element`s (bound dict, argument list): a dict
// string equals a list of exactly one element that equals it; a dict list
// is compared element by element where `pairwise` (an int or float list
// never equals a dict list); anything else, a null dict among them, is
// unequal. An element that is null or not of the list's kind equals
// nothing.
BoolResult DictVsList(const RawDataPtr& dict, const RawDataPtr& list, Kind element, Comparator cmp, bool pairwise) {
  const Value* d = NativeOf(dict);
  if (d == nullptr) return false;
  auto pair = [element, cmp](const Value& payload, const Value& e) -> BoolResult {
    return e.kind() == element ? cmp(payload, e) : false;
  };
  if (d->is(Kind::Text)) {
    if (NativeOf(list) == nullptr) return false;
    const ValueList* seq = SequenceOf(list);
    if (seq == nullptr) return NotAnArray(list->Type);
    return seq->size() == 1 ? pair(*d, seq->front()) : false;
  }
  if (pairwise && d->is(Kind::List)) return CmpArraysWith(dict, list, pair);
  return false;
}

// The "==" and "!=" rows against a list of `element`s.
void ListPair(Family f, char element, Kind kind, Comparator cmp, bool pairwise) {
  RawPredicate p = [kind, cmp, pairwise](const RawDataPtr& b, const RawDataPtr& a) {
    return DictVsList(b, a, kind, cmp, pairwise);
  };
  EqPair(f, {types::Array(types::Type::FromByte(element))}, RawBoolOp(p), RawBoolNotOp(p));
}

}  // namespace

void RegisterDictEquality(TableBuilder& t) {
  namespace code = types::code;
  Family d = t.Family(code::Dict);
  EqPair(d, {code::Nil}, opDictCmpNil);        // dictCmpNilV2, dictNotNilV2
  EqPair(d, {code::Bool}, opDictCmpBool);      // dictCmpBoolV2, dictNotBoolV2
  EqPair(d, {code::Int}, opDictCmpInt);        // dictCmpIntV2, dictNotIntV2
  EqPair(d, {code::Float}, opDictCmpFloat);    // dictCmpFloatV2, dictNotFloatV2
  EqPair(d, {code::String}, opDictCmpString);  // dictCmpStringV2, dictNotStringV2
  EqPair(d, {code::Regex}, opDictCmpRegex);    // dictCmpRegexV2, dictNotRegexV2
  EqPair(d, {code::Dict}, opDictCmpDict);      // dictCmpDictV2, dictNotDictV2
  EqPair(d, {code::Array}, chunkEqFalseV2,
         chunkNeqTrueV2);  // dictCmpArrayV2, dictNotArrayV2: equal only when both are null
  ListPair(d, code::String, Kind::Text, opDictCmpString, true);  // dictCmpStringarrayV2, dictNotStringarrayV2
  ListPair(d, code::Regex, Kind::Text, opDictCmpRegex, true);    // dictCmpRegexarrayV2, dictNotRegexarrayV2
  ListPair(d, code::Bool, Kind::Bool, opDictCmpBool, true);      // dictCmpBoolarrayV2, dictNotBoolarrayV2
  ListPair(d, code::Int, Kind::Int, opDictCmpInt, false);        // dictCmpIntarrayV2, dictNotIntarrayV2
  ListPair(d, code::Float, Kind::Float, opDictCmpFloat, false);  // dictCmpFloatarrayV2, dictNotFloatarrayV2

  EqPair(t.Family(code::Bool), {code::Dict}, opBoolCmpDict);      // boolCmpDictV2, boolNotDictV2
  EqPair(t.Family(code::Int), {code::Dict}, opIntCmpDict);        // intCmpDictV2, intNotDictV2
  EqPair(t.Family(code::Float), {code::Dict}, opFloatCmpDict);    // floatCmpDictV2, floatNotDictV2
  EqPair(t.Family(code::String), {code::Dict}, opStringCmpDict);  // stringCmpDictV2, stringNotDictV2
  EqPair(t.Family(code::Regex), {code::Dict}, opRegexCmpDict);    // regexCmpDictV2, regexNotDictV2
}

}  // namespace llx::builtins
