// "==" and "!=" between scalars: the comparators, the null and emptiness
// tests, and their rows.
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_compare.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_patterns.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"
#include "llx/primitive.h"

namespace llx::builtins {

using operand::Bool;
using operand::Float;
using operand::Int;
using operand::Pattern;
using operand::Text;
using operand::Time;

// ---- comparators ------------------------------------------------------------------

namespace {

// An int meets a float as the nearest double.
bool IntEqualsFloat(int64_t i, double f) { return static_cast<double>(i) == f; }

// Exact and case-sensitive: the text "true" equals true and "false" equals false. Any other text,
// such as "True", "1" or the empty text, equals neither, so a text can be unequal to both bools at
// once.
bool TextEqualsBool(std::string_view s, bool b) { return b ? s == "true" : s == "false"; }

}  // namespace

BoolResult opBoolCmpBool(const Value& l, const Value& r) {
  return WithOperands<Bool, Bool>(l, r, [](bool a, bool b) -> BoolResult { return a == b; });
}

// Compares all 64 bits without conversion, so 9007199254740993 and 9007199254740992 differ here,
// although the first of them equals the float 9007199254740992.0 in opIntCmpFloat.
BoolResult opIntCmpInt(const Value& l, const Value& r) {
  return WithOperands<Int, Int>(l, r, [](int64_t a, int64_t b) -> BoolResult { return a == b; });
}

// Plain IEEE-754 equality with no tolerance: NaN is unequal even to itself, 0.0 equals -0.0, and
// 0.1 + 0.2 does not equal 0.3.
BoolResult opFloatCmpFloat(const Value& l, const Value& r) {
  return WithOperands<Float, Float>(l, r, [](double a, double b) -> BoolResult { return a == b; });
}

// Also serves regex against regex, where both sides are compared as plain text and nothing is
// matched.
BoolResult opStringCmpString(const Value& l, const Value& r) {
  return WithOperands<Text, Text>(
      l, r, [](std::string_view a, std::string_view b) -> BoolResult { return TextsEqual(a, b); });
}

BoolResult opTimeCmpTime(const Value& l, const Value& r) {
  return WithOperands<Time, Time>(l, r, [](const timex_::Time* a, const timex_::Time* b) -> BoolResult {
    // Operands arrive as pointers, and null is a time without a value: two nulls are equal, one
    // null is unequal to every time. Both tests must stay ahead of the dereferences below.
    if (a == nullptr) return b == nullptr;
    if (b == nullptr) return false;
    // The two never times stand for "never", whichever way.
    if (IsNeverTime(*a) && IsNeverTime(*b)) return true;
    // Reached only when at most one side is a never time.
    return a->Equal(*b);
  });
}

// The int is rounded to the nearest double first, so above 2^53 different ints can equal the same
// float: 9007199254740993 and 9007199254740992 both equal 9007199254740992.0.
BoolResult opIntCmpFloat(const Value& l, const Value& r) {
  return WithOperands<Int, Float>(l, r, [](int64_t a, double b) -> BoolResult { return IntEqualsFloat(a, b); });
}

// Hands its operands over swapped, so the int is again the side that is converted and the answer
// agrees with opIntCmpFloat.
BoolResult opFloatCmpInt(const Value& l, const Value& r) {
  return WithOperands<Float, Int>(l, r, [](double a, int64_t b) -> BoolResult { return IntEqualsFloat(b, a); });
}

// The int is written out by IntText and compared as text; the string is never parsed. A string
// that spells the same number in another way than IntText does is therefore unequal.
BoolResult opStringCmpInt(const Value& l, const Value& r) {
  return WithOperands<Text, Int>(l, r, [](std::string_view a, int64_t b) -> BoolResult { return a == IntText(b); });
}

BoolResult opIntCmpString(const Value& l, const Value& r) {
  return WithOperands<Int, Text>(l, r, [](int64_t a, std::string_view b) -> BoolResult { return b == IntText(a); });
}

// As with ints, the number becomes text and not the reverse, so the string has to be exactly what
// FloatString writes for that float.
BoolResult opStringCmpFloat(const Value& l, const Value& r) {
  return WithOperands<Text, Float>(l, r,
                                   [](std::string_view a, double b) -> BoolResult { return a == FloatString(b); });
}

BoolResult opFloatCmpString(const Value& l, const Value& r) {
  return WithOperands<Float, Text>(l, r,
                                   [](double a, std::string_view b) -> BoolResult { return b == FloatString(a); });
}

BoolResult opStringCmpBool(const Value& l, const Value& r) {
  return WithOperands<Text, Bool>(l, r, [](std::string_view a, bool b) -> BoolResult { return TextEqualsBool(a, b); });
}

BoolResult opBoolCmpString(const Value& l, const Value& r) {
  return WithOperands<Bool, Text>(l, r, [](bool a, std::string_view b) -> BoolResult { return TextEqualsBool(b, a); });
}

// Equality with a pattern means that the pattern matches. PatternMatches takes the pattern first,
// so this function and opRegexCmpString differ only in the order in which they receive their
// operands.
BoolResult opStringCmpRegex(const Value& l, const Value& r) {
  return WithOperands<Text, Pattern>(
      l, r, [](std::string_view text, std::string_view pattern) { return PatternMatches(pattern, text); });
}

BoolResult opRegexCmpString(const Value& l, const Value& r) {
  return WithOperands<Pattern, Text>(
      l, r, [](std::string_view pattern, std::string_view text) { return PatternMatches(pattern, text); });
}

// The pattern is run against the IntText form, the same text that opIntCmpString compares with, so
// both rows see an int alike.
BoolResult opRegexCmpInt(const Value& l, const Value& r) {
  return WithOperands<Pattern, Int>(
      l, r, [](std::string_view pattern, int64_t i) { return PatternMatches(pattern, IntText(i)); });
}

BoolResult opIntCmpRegex(const Value& l, const Value& r) {
  return WithOperands<Int, Pattern>(
      l, r, [](int64_t i, std::string_view pattern) { return PatternMatches(pattern, IntText(i)); });
}

// Matches against the FloatString form, so a pattern has to be written for that spelling of the
// number.
BoolResult opRegexCmpFloat(const Value& l, const Value& r) {
  return WithOperands<Pattern, Float>(
      l, r, [](std::string_view pattern, double f) { return PatternMatches(pattern, FloatString(f)); });
}

BoolResult opFloatCmpRegex(const Value& l, const Value& r) {
  return WithOperands<Float, Pattern>(
      l, r, [](double f, std::string_view pattern) { return PatternMatches(pattern, FloatString(f)); });
}

// Only the left value counts; the right one is ignored. The rows use this for null and for empty
// alike, which means that false, like 0 and 0.0 below, is a value and not empty.
BoolResult opBoolCmpNil(const Value& l, const Value&) { return l.is_none(); }
BoolResult opIntCmpNil(const Value& l, const Value&) { return l.is_none(); }
BoolResult opFloatCmpNil(const Value& l, const Value&) { return l.is_none(); }
// Looks at presence and not at content, which is why the regex, version and ip rows can share it.
// An empty string is present, so it is not null, though it is empty by Emptiness.
BoolResult opStringCmpNil(const Value& l, const Value&) { return l.is_none(); }

// Works on the raw data and not on a Value, because a time can be null in two ways: there is no
// native value at all, or there is a time operand whose pointer is null. Both answer true.
BoolResult opTimeCmpNil(const RawDataPtr& bound, const RawDataPtr&) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return true;
  auto t = Time::Read(*v);
  // A value that does not read as a time is reported as a wrong operand, not passed off as null or
  // as not null.
  if (!t) return WrongOperand(true, Time::kLabel);
  return *t == nullptr;
}

// ---- emptiness ----------------------------------------------------------------------

namespace {

// "==" and "!=" empty: the argument is never looked at. Text (a string,
// regex or version) is empty without bytes; an ip value without address.
Outcome Emptiness(const RawDataPtr& bound, bool want_empty) {
  const Value* v = NativeOf(bound);
  // A missing value counts as empty, so "==" gives true and "!=" gives false. Returning here also
  // keeps the null pointer from the reads below.
  if (v == nullptr) return Done(want_empty ? BoolTrueData() : BoolFalseData());
  bool empty;
  if (const std::string* s = v->if_text()) {
    empty = s->empty();
  } else if (const RawIP* ip = v->if_ip()) {
    empty = ip->bytes().empty();
  } else {
    return Fail(WrongOperand(true, Text::kLabel));
  }
  // One comparison answers both operators: for the text "a", empty is false, so "==" (want_empty
  // true) gives false and "!=" (want_empty false) gives true.
  return Done(FreshBool(empty == want_empty));
}

Outcome stringCmpEmptyV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) { return Emptiness(bound, true); }
Outcome stringNotEmptyV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) { return Emptiness(bound, false); }

}  // namespace

// ---- rows -------------------------------------------------------------------------

void RegisterScalarEquality(TableBuilder& t) {
  namespace code = types::code;
  // The string, regex, version and ip families share this pair of handlers.
  const Handler is_empty = stringCmpEmptyV2;
  const Handler not_empty = stringNotEmptyV2;

  Family b = t.Family(code::Bool);
  EqPair(b, {code::Bool}, opBoolCmpBool);             // boolCmpBoolV2, boolNotBoolV2
  EqPair(b, {code::String}, opBoolCmpString);         // boolCmpStringV2, boolNotStringV2
  EqPair(b, {code::Nil, code::Empty}, opBoolCmpNil);  // boolCmpNilV2, boolNotNilV2

  // Ints and floats have no rows against bool in this group; only strings compare with bools
  // across kinds.
  Family i = t.Family(code::Int);
  EqPair(i, {code::Int}, opIntCmpInt);               // intCmpIntV2, intNotIntV2
  EqPair(i, {code::Float}, opIntCmpFloat);           // intCmpFloatV2, intNotFloatV2
  EqPair(i, {code::String}, opIntCmpString);         // intCmpStringV2, intNotStringV2
  EqPair(i, {code::Regex}, opIntCmpRegex);           // intCmpRegexV2, intNotRegexV2
  EqPair(i, {code::Nil, code::Empty}, opIntCmpNil);  // intCmpNilV2, intNotNilV2

  Family f = t.Family(code::Float);
  EqPair(f, {code::Int}, opFloatCmpInt);               // floatCmpIntV2, floatNotIntV2
  EqPair(f, {code::Float}, opFloatCmpFloat);           // floatCmpFloatV2, floatNotFloatV2
  EqPair(f, {code::String}, opFloatCmpString);         // floatCmpStringV2, floatNotStringV2
  EqPair(f, {code::Regex}, opFloatCmpRegex);           // floatCmpRegexV2, floatNotRegexV2
  EqPair(f, {code::Nil, code::Empty}, opFloatCmpNil);  // floatCmpNilV2, floatNotNilV2

  Family s = t.Family(code::String);
  EqPair(s, {code::String}, opStringCmpString);   // stringCmpStringV2, stringNotStringV2
  EqPair(s, {code::Regex}, opStringCmpRegex);     // stringCmpRegexV2, stringNotRegexV2
  EqPair(s, {code::Bool}, opStringCmpBool);       // stringCmpBoolV2, stringNotBoolV2
  EqPair(s, {code::Int}, opStringCmpInt);         // stringCmpIntV2, stringNotIntV2
  EqPair(s, {code::Float}, opStringCmpFloat);     // stringCmpFloatV2, stringNotFloatV2
  // Null and empty need separate rows here, unlike for numbers: the empty string is unequal to
  // null but equal to empty.
  EqPair(s, {code::Nil}, opStringCmpNil);         // stringCmpNilV2, stringNotNilV2
  EqPair(s, {code::Empty}, is_empty, not_empty);  // stringCmpEmptyV2, stringNotEmptyV2

  // Two patterns are equal by their texts, never by what they match.
  Family r = t.Family(code::Regex);
  EqPair(r, {code::Regex}, opStringCmpString);    // stringCmpStringV2, stringNotStringV2
  // Against a string the pattern is matched, against another regex it is not: a.c equals the
  // string "abc", but not the regex abc.
  EqPair(r, {code::String}, opRegexCmpString);    // regexCmpStringV2, regexNotStringV2
  EqPair(r, {code::Int}, opRegexCmpInt);          // regexCmpIntV2, regexNotIntV2
  EqPair(r, {code::Float}, opRegexCmpFloat);      // regexCmpFloatV2, regexNotFloatV2
  EqPair(r, {code::Nil}, opStringCmpNil);         // stringCmpNilV2, stringNotNilV2
  EqPair(r, {code::Empty}, is_empty, not_empty);  // stringCmpEmptyV2, stringNotEmptyV2

  Family tm = t.Family(code::Time);
  EqPair(tm, {code::Time}, opTimeCmpTime);  // timeCmpTimeV2, timeNotTimeV2
  // opTimeCmpNil takes raw data, so it is wrapped explicitly, once for "==" and once negated for
  // "!=".
  EqPair(tm, {code::Nil, code::Empty}, RawBoolOp(opTimeCmpNil),
         RawBoolNotOp(opTimeCmpNil));  // timeCmpNilV2, timeNotNilV2

  // Only the null and empty rows of these two families are added here. Emptiness reads a version
  // as text and an ip by its address bytes, so one handler pair fits both.
  for (char family : {code::Version, code::IP}) {
    EqPair(t.Family(family), {code::Nil}, opStringCmpNil);         // stringCmpNilV2, stringNotNilV2
    EqPair(t.Family(family), {code::Empty}, is_empty, not_empty);  // stringCmpEmptyV2, stringNotEmptyV2
  }
}

}  // namespace llx::builtins
