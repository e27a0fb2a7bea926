// "==" and "!=" between a list of bools, ints, floats, strings or regexes
// and a list of the same elements or one scalar (the list on either side),
// and the list tests against null and empty.
//
// A list equals a scalar only when it holds exactly one element and that
// element equals the scalar by the scalar comparators; a null list or a
// null scalar equals nothing. A null element equals nothing either.
#include "llx/builtins/collections.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_compare.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

namespace {

BoolResult PresentEqual(Comparator cmp, const Value& element, const Value& scalar) {
  if (element.is_none() || scalar.is_none()) return false;
  return cmp(element, scalar);
}

// The single-element rule, the element first for the comparator whichever
// side the list is on.
BoolResult OneElementEquals(Comparator cmp, const RawDataPtr& list, const RawDataPtr& scalar) {
  const Value* s = NativeOf(scalar);
  if (NativeOf(list) == nullptr || s == nullptr) return false;
  const ValueList* seq = SequenceOf(list);
  if (seq == nullptr) return NotAnArray(list->Type);
  if (seq->size() != 1) return false;
  return PresentEqual(cmp, seq->front(), *s);
}

// The four rows of one pair: list bound ("==", "!=" under element type, op,
// scalar type) and scalar bound (under op, list type, in the scalar's
// family).
void listScalarPair(TableBuilder& t, char elem, char scalar, Comparator cmp) {
  RawPredicate list_bound = [cmp](const RawDataPtr& b, const RawDataPtr& a) { return OneElementEquals(cmp, b, a); };
  RawPredicate scalar_bound = [cmp](const RawDataPtr& b, const RawDataPtr& a) { return OneElementEquals(cmp, a, b); };
  const types::Type list = types::Array(types::Type::FromByte(elem));
  Family array = t.Family(types::code::Array);
  array.Row(Elem(elem, "==", scalar), RawBoolOp(list_bound), "==");
  array.Row(Elem(elem, "!=", scalar), RawBoolNotOp(list_bound), "!=");
  EqPair(t.Family(scalar), {list}, RawBoolOp(scalar_bound), RawBoolNotOp(scalar_bound));
}

// The native kind of the elements of a list of `elem`.
Value::Kind KindOf(char elem) {
  switch (elem) {
    case types::code::Bool:
      return Value::Kind::Bool;
    case types::code::Int:
      return Value::Kind::Int;
    case types::code::Float:
      return Value::Kind::Float;
    default:
      return Value::Kind::Text;
  }
}

// The two rows of lists of `elem` on both sides, whose comparator is the
// equality of two values of `elem`. Two elements of the row's own kind
// compare as that comparator compares them, natively, without the call per
// element that long lists would pay; any other pair goes to the comparator.
void listListPair(TableBuilder& t, char elem, Comparator cmp) {
  RawPredicate same = [cmp, kind = KindOf(elem)](const RawDataPtr& b, const RawDataPtr& a) -> BoolResult {
    // Two lists of the row's kind throughout are decided here; the first
    // pair of another kind hands the whole comparison to the general path.
    const ValueList* x = SequenceOf(b);
    const ValueList* y = SequenceOf(a);
    if (x != nullptr && y != nullptr && x->size() == y->size()) {
      size_t i = 0;
      if (!EqualWhileOf(kind, *x, *y, i)) return false;
      if (i == x->size()) return true;
    }
    return CmpArraysWith(b, a, [cmp, kind](const Value& l, const Value& r) -> BoolResult {
      if (l.kind() == kind && r.kind() == kind) return SameKindEqual(kind, l, r);
      return PresentEqual(cmp, l, r);
    });
  };
  const types::Type list = types::Array(types::Type::FromByte(elem));
  Family array = t.Family(types::code::Array);
  array.Row(Elem(elem, "==", list), RawBoolOp(same), "==");
  array.Row(Elem(elem, "!=", list), RawBoolNotOp(same), "!=");
}

bool Absent(const RawDataPtr& bound) { return NativeOf(bound) == nullptr; }

Outcome arrayCmpNilV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Done(Absent(bound) ? BoolTrueData() : BoolFalseData());
}
Outcome arrayNotNilV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Done(Absent(bound) ? BoolFalseData() : BoolTrueData());
}
// A present value that is not a list counts as not empty.
Outcome arrayCmpEmpty(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (Absent(bound)) return Done(BoolTrueData());
  const ValueList* seq = SequenceOf(bound);
  return Done(FreshBool(seq != nullptr && seq->empty()));
}
Outcome arrayNotEmpty(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (Absent(bound)) return Done(BoolFalseData());
  const ValueList* seq = SequenceOf(bound);
  return Done(FreshBool(seq == nullptr || !seq->empty()));
}

}  // namespace

void RegisterTypedListComparisons(TableBuilder& t) {
  namespace code = types::code;
  listListPair(t, code::Bool, opBoolCmpBool);        // boolarrayCmpBoolarrayV2, boolarrayNotBoolarrayV2
  listListPair(t, code::Int, opIntCmpInt);           // intarrayCmpIntarrayV2, intarrayNotIntarrayV2
  listListPair(t, code::Float, opFloatCmpFloat);     // floatarrayCmpFloatarrayV2, floatarrayNotFloatarrayV2
  listListPair(t, code::String, opStringCmpString);  // stringarrayCmpStringarrayV2, stringarrayNotStringarrayV2
  listListPair(t, code::Regex, opStringCmpString);   // stringarrayCmpStringarrayV2 on the pattern texts

  listScalarPair(t, code::Bool, code::Bool, opBoolCmpBool);          // boolarrayCmpBoolV2, boolCmpBoolarrayV2
  listScalarPair(t, code::Bool, code::String, opBoolCmpString);      // boolarrayCmpStringV2, stringCmpBoolarrayV2
  listScalarPair(t, code::Int, code::Int, opIntCmpInt);              // intarrayCmpIntV2, intCmpIntarrayV2
  listScalarPair(t, code::Int, code::Float, opIntCmpFloat);          // intarrayCmpFloatV2, floatCmpIntarrayV2
  listScalarPair(t, code::Int, code::String, opIntCmpString);        // intarrayCmpStringV2, stringCmpIntarrayV2
  listScalarPair(t, code::Int, code::Regex, opIntCmpRegex);          // intarrayCmpRegexV2, regexCmpIntarrayV2
  listScalarPair(t, code::Float, code::Int, opFloatCmpInt);          // floatarrayCmpIntV2, intCmpFloatarrayV2
  listScalarPair(t, code::Float, code::Float, opFloatCmpFloat);      // floatarrayCmpFloatV2, floatCmpFloatarrayV2
  listScalarPair(t, code::Float, code::String, opFloatCmpString);    // floatarrayCmpStringV2, stringCmpFloatarrayV2
  listScalarPair(t, code::Float, code::Regex, opFloatCmpRegex);      // floatarrayCmpRegexV2, regexCmpFloatarrayV2
  listScalarPair(t, code::String, code::Bool, opStringCmpBool);      // stringarrayCmpBoolV2, boolCmpStringarrayV2
  listScalarPair(t, code::String, code::Int, opStringCmpInt);        // stringarrayCmpIntV2, intCmpStringarrayV2
  listScalarPair(t, code::String, code::Float, opStringCmpFloat);    // stringarrayCmpFloatV2, floatCmpStringarrayV2
  listScalarPair(t, code::String, code::String, opStringCmpString);  // stringarrayCmpStringV2, stringCmpStringarrayV2
  listScalarPair(t, code::String, code::Regex, opStringCmpRegex);    // stringarrayCmpRegexV2, regexCmpStringarrayV2
  listScalarPair(t, code::Regex, code::Regex, opStringCmpString);    // stringarrayCmpStringV2, stringCmpStringarrayV2

  Family a = t.Family(code::Array);
  a.Row(Op("==", code::Nil), arrayCmpNilV2);
  a.Row(Op("!=", code::Nil), arrayNotNilV2);
  a.Row(Op("==", code::Empty), arrayCmpEmpty);
  a.Row(Op("!=", code::Empty), arrayNotEmpty);
}

}  // namespace llx::builtins
