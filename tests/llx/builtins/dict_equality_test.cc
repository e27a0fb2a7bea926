/*
 * Runs the "==" and "!=" rows that pair a dict with scalars, nulls, lists and other dicts, and
 * compares each outcome as text. RunOp turns one row into "true", "false", "awaits N" or "fails:
 * message", so errors and pending arguments are checked the same way as answers. For scalar
 * operands BothOrders folds four such runs into one verdict. Dict against dict and dict against
 * list are run in one direction, as a pair of opposite operators. The last test checks how many
 * rows are registered and how they are labelled.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "dict_testing.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/table.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// "==" and "!=" of a dict against a typed operand, in both orders, as one
// text: "T" or "F" when the four rows agree ("!=" the negation of "=="),
// else what each row gave.
std::string BothOrders(const RawDataPtr& dict, const RawDataPtr& typed) {
  // Only the first byte of the type picks the row here. That is enough for a scalar, but it would
  // drop the element type of a list, so TypedLists hands the whole type to RunOp instead.
  char rhs = typed->Type.bytes()[0];
  // The order matters to the check below: entries 0 and 1 are "==" with the dict on the left and
  // then on the right, entries 2 and 3 are "!=" in the same two orders.
  std::vector<std::string> got = {
      RunOp(code::Dict, "==", rhs, dict, Gives(typed)),
      RunOp(rhs, "==", code::Dict, typed, Gives(dict)),
      RunOp(code::Dict, "!=", rhs, dict, Gives(typed)),
      RunOp(rhs, "!=", code::Dict, typed, Gives(dict)),
  };
  // "true", "true", "false", "false" folds to "T", and the reverse folds to "F". Four identical
  // errors stop at got[0] != got[2], and the tests for "true" and "false" keep differing errors
  // from passing as a verdict.
  if (got[0] == got[1] && got[2] == got[3] && got[0] != got[2] && (got[0] == "true" || got[0] == "false") &&
      (got[2] == "true" || got[2] == "false")) {
    return got[0] == "true" ? "T" : "F";
  }
  // PatternThatDoesNotCompile spells out this joined form, so a change of separator or order has
  // to be made there too.
  return got[0] + " | " + got[1] + " | " + got[2] + " | " + got[3];
}

// The payload's kind decides how it meets the operand. The expected answers fit a comparison by
// rendered text wherever a string is involved: int 5 equals "5" but not "05", float 1.0 equals
// "1", and text "1.50" differs from float 1.5. A bool equals a bool or its exact lower-case word,
// but no number. A regex is searched for, not matched whole, so "b" is found in "abc" while "^b"
// is not.
TEST(DictEquality, PayloadAgainstTypedOperand) {
  // NaN compares unequal to itself, so the NaN pair expects "F". That verdict also needs both "!="
  // rows to answer "true".
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Holds the same 1 as the int and string operands it meets, which shows that a one-element list
  // is not unwrapped to its element.
  const Value list1 = Value::List(ValueList{Value::Int(1)});
  const Value map1 = Value::Map(ValueMap({{"a", Value::Int(1)}}));
  // want is a verdict of BothOrders. When the rows disagree, the failure prints all four answers
  // in its place, and what tells which case it was.
  struct Case {
    std::string what;
    Value payload;
    RawDataPtr typed;
    std::string want;
  } cases[] = {
      // integers
      {"5, int 5", Value::Int(5), IntData(5), "T"},
      {"5, int 6", Value::Int(5), IntData(6), "F"},
      {"5, float 5.0", Value::Int(5), FloatData(5), "T"},
      {"5, string 5", Value::Int(5), StringData("5"), "T"},
      {"5, string 05", Value::Int(5), StringData("05"), "F"},
      {"-12, string -12", Value::Int(-12), StringData("-12"), "T"},
      {"42, regex ^4", Value::Int(42), RegexData("^4"), "T"},
      {"42, regex ^2", Value::Int(42), RegexData("^2"), "F"},
      {"1, bool true", Value::Int(1), BoolData(true), "F"},
      // a 32-bit int is a number against an int only
      {"int32 5, int 5", Value::Int32(5), IntData(5), "T"},
      {"int32 -5, int -5", Value::Int32(-5), IntData(-5), "T"},
      {"int32 5, float 5.0", Value::Int32(5), FloatData(5), "F"},
      {"int32 5, string 5", Value::Int32(5), StringData("5"), "F"},
      {"int32 5, regex 5", Value::Int32(5), RegexData("5"), "F"},
      // floats
      {"5.0, int 5", Value::Float(5), IntData(5), "T"},
      {"1.0, string 1", Value::Float(1), StringData("1"), "T"},
      {"1.5, string 1.5", Value::Float(1.5), StringData("1.5"), "T"},
      {"1.5, float 1.5", Value::Float(1.5), FloatData(1.5), "T"},
      {"1.5, regex ^1\\.5$", Value::Float(1.5), RegexData("^1\\.5$"), "T"},
      {"NaN, float NaN", Value::Float(nan), FloatData(nan), "F"},
      {"NaN, int 0", Value::Float(nan), IntData(0), "F"},
      {"1.0, bool true", Value::Float(1), BoolData(true), "F"},
      // texts
      {"string 5, int 5", Value::Text("5"), IntData(5), "T"},
      {"string 05, int 5", Value::Text("05"), IntData(5), "F"},
      {"string 1.50, float 1.5", Value::Text("1.50"), FloatData(1.5), "F"},
      {"string 1.5, float 1.5", Value::Text("1.5"), FloatData(1.5), "T"},
      {"string true, bool true", Value::Text("true"), BoolData(true), "T"},
      {"string True, bool true", Value::Text("True"), BoolData(true), "F"},
      {"string false, bool false", Value::Text("false"), BoolData(false), "T"},
      {"string abc, regex b", Value::Text("abc"), RegexData("b"), "T"},
      {"string abc, regex ^b", Value::Text("abc"), RegexData("^b"), "F"},
      {"string abc, string abc", Value::Text("abc"), StringData("abc"), "T"},
      {"string abc, string abd", Value::Text("abc"), StringData("abd"), "F"},
      // bools
      {"true, bool true", Value::Bool(true), BoolData(true), "T"},
      {"true, bool false", Value::Bool(true), BoolData(false), "F"},
      {"true, string true", Value::Bool(true), StringData("true"), "T"},
      {"false, string false", Value::Bool(false), StringData("false"), "T"},
      {"false, string true", Value::Bool(false), StringData("true"), "F"},
      {"true, int 1", Value::Bool(true), IntData(1), "F"},
      {"true, regex true", Value::Bool(true), RegexData("true"), "F"},
      // lists and maps equal no scalar
      {"[1], int 1", list1, IntData(1), "F"},
      {"[1], string 1", list1, StringData("1"), "F"},
      {"{a: 1}, string a", map1, StringData("a"), "F"},
      {"{a: 1}, bool true", map1, BoolData(true), "F"},
  };
  for (const Case& c : cases) EXPECT_EQ(BothOrders(Dict(c.payload), c.typed), c.want) << c.what;
}

// Separates a missing value from a zero one, and shows that the null test comes before any look at
// the operand's type or pattern.
TEST(DictEquality, NullRules) {
  // A null on one side is unequal, on both sides equal; the comparator is
  // never reached.
  EXPECT_EQ(BothOrders(NullDict(), NullData(types::Int())), "T");
  // Zero is a value, so it differs from null whichever side holds it; the next line swaps the
  // roles.
  EXPECT_EQ(BothOrders(NullDict(), IntData(0)), "F");
  EXPECT_EQ(BothOrders(Dict(Value::Int(0)), NullData(types::Int())), "F");
  // No pattern is needed here: two nulls are equal even when the typed one is a regex.
  EXPECT_EQ(BothOrders(NullDict(), NullData(types::Regex())), "T");
  EXPECT_EQ(BothOrders(NullDict(), StringData("")), "F");
  // The null rows look at the dict alone.
  EXPECT_EQ(RunOp(code::Dict, "==", code::Nil, NullDict(), Gives(NullData(types::Nil()))), "true");
  // "!=" has a row of its own, so the negated answer is checked apart from "==".
  EXPECT_EQ(RunOp(code::Dict, "!=", code::Nil, NullDict(), Gives(NullData(types::Nil()))), "false");
  // A dict holding false is still not null, so a test of the payload's truth in place of its
  // presence would break this pair.
  EXPECT_EQ(RunOp(code::Dict, "==", code::Nil, Dict(Value::Bool(false)), Gives(NullData(types::Nil()))), "false");
  EXPECT_EQ(RunOp(code::Dict, "!=", code::Nil, Dict(Value::Bool(false)), Gives(NullData(types::Nil()))), "true");
  // The argument's resolution is passed on.
  EXPECT_EQ(RunOp(code::Dict, "==", code::Int, Dict(Value::Int(1)), Awaits(7)), "awaits 7");
  // The same with the operands swapped: the int is bound, the dict is the argument, and its
  // failure comes out unchanged.
  EXPECT_EQ(RunOp(code::Int, "!=", code::Dict, IntData(1), Fails("boom")), "fails: boom");
}

// A bad pattern is an error, not a mismatch. If it were taken as "no match", "!=" would answer
// "true" and hide the mistake.
TEST(DictEquality, PatternThatDoesNotCompile) {
  const std::string fails = "fails: Failed to compile regular expression: (";
  // All four rows fail alike, so got[0] equals got[2] and BothOrders returns the joined texts and
  // no verdict.
  EXPECT_EQ(BothOrders(Dict(Value::Text("abc")), RegexData("(")),
            fails + " | " + fails + " | " + fails + " | " + fails);
  // A numeric payload gives the same error, so the pattern is compiled for numbers as well as for
  // texts.
  EXPECT_EQ(RunOp(code::Dict, "!=", code::Regex, Dict(Value::Int(1)), Gives(RegexData("("))), fails);
}

// Operand order counts here: int 5 on the left equals int32 5 on the right, but int32 5 on the
// left does not equal int 5. BothOrders would report such a pair as a disagreement, so each case
// names its left and right and is run one way.
TEST(DictEquality, DictAgainstDict) {
  // This value and the map below serve as both sides of their case and still expect false: between
  // two dicts, lists and maps are unequal even with the same content.
  const Value list = Value::List(ValueList{Value::Int(1), Value::Text("a")});
  const Value map = Value::Map(ValueMap({{"a", Value::Int(1)}}));
  struct Case {
    std::string what;
    RawDataPtr left, right;
    bool equal;
  } cases[] = {
      {"5, string 5", Dict(Value::Int(5)), Dict(Value::Text("5")), true},
      {"string 5, 5", Dict(Value::Text("5")), Dict(Value::Int(5)), true},
      {"5, 5.0", Dict(Value::Int(5)), Dict(Value::Float(5)), true},
      {"5, int32 5", Dict(Value::Int(5)), Dict(Value::Int32(5)), true},
      {"int32 5, 5", Dict(Value::Int32(5)), Dict(Value::Int(5)), false},
      {"1.0, string 1", Dict(Value::Float(1)), Dict(Value::Text("1")), true},
      {"true, string true", Dict(Value::Bool(true)), Dict(Value::Text("true")), true},
      {"string true, true", Dict(Value::Text("true")), Dict(Value::Bool(true)), true},
      {"true, 1", Dict(Value::Bool(true)), Dict(Value::Int(1)), false},
      {"string a, string a", Dict(Value::Text("a")), Dict(Value::Text("a")), true},
      {"equal lists", Dict(list), Dict(list), false},
      {"equal maps", Dict(map), Dict(map), false},
      {"null, null", NullDict(), NullDict(), true},
      {"null, 5", NullDict(), Dict(Value::Int(5)), false},
      {"5, null", Dict(Value::Int(5)), NullDict(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunOp(code::Dict, "==", code::Dict, c.left, Gives(c.right)), c.equal ? "true" : "false") << c.what;
    // Expects the exact opposite of the line above, the null cases included, so a change to one
    // operator's row has to be carried over to the other.
    EXPECT_EQ(RunOp(code::Dict, "!=", code::Dict, c.left, Gives(c.right)), c.equal ? "false" : "true") << c.what;
  }
}

// There are two ways to be equal. A dict text can equal the sole element of a list: "x" equals [x]
// but not [x, x]. A dict list can equal a list of strings, regexes or bools of the same length,
// position by position, so [a, b] differs from [b, a]. Other scalar payloads get no such shortcut:
// int 1 differs from []int [1], and true from []bool [true]. Unlike the scalar rows, a null dict
// and a null []string are unequal.
TEST(DictEquality, TypedLists) {
  // The elements are given as plain values beside the declared element type, so a case can put an
  // int into a []string and show that it equals nothing.
  auto list_of = [](char elem, ValueList v) { return ListOf(types::Type::FromByte(elem), std::move(v)); };
  // A null of the list type, as distinct from an empty list: an empty dict list equals an empty
  // []string but no null one.
  auto null_list = [](char elem) { return NullData(types::Array(types::Type::FromByte(elem))); };
  const Value ab = Value::List(ValueList{Value::Text("a"), Value::Text("b")});
  struct Case {
    std::string what;
    RawDataPtr dict, list;
    bool equal;
  } cases[] = {
      // lists of ints and floats equal a dict text of one element only
      {"[1], []int [1]", Dict(Value::List(ValueList{Value::Int(1)})), list_of(code::Int, {Value::Int(1)}), false},
      {"string 1, []int [1]", Dict(Value::Text("1")), list_of(code::Int, {Value::Int(1)}), true},
      {"string 1, []int [1, 2]", Dict(Value::Text("1")), list_of(code::Int, {Value::Int(1), Value::Int(2)}), false},
      {"1, []int [1]", Dict(Value::Int(1)), list_of(code::Int, {Value::Int(1)}), false},
      {"string 1.5, []float [1.5]", Dict(Value::Text("1.5")), list_of(code::Float, {Value::Float(1.5)}), true},
      {"string 1, []float [1.0]", Dict(Value::Text("1")), list_of(code::Float, {Value::Float(1)}), true},
      {"[1.5], []float [1.5]", Dict(Value::List(ValueList{Value::Float(1.5)})),
       list_of(code::Float, {Value::Float(1.5)}), false},
      // lists of strings, regexes and bools also element by element
      {"[a, b], []string [a, b]", Dict(ab), list_of(code::String, {Value::Text("a"), Value::Text("b")}), true},
      {"[a, b], []string [b, a]", Dict(ab), list_of(code::String, {Value::Text("b"), Value::Text("a")}), false},
      {"[a, b], []string [a]", Dict(ab), list_of(code::String, {Value::Text("a")}), false},
      {"[], []string []", Dict(Value::List(ValueList{})), list_of(code::String, {}), true},
      {"[1], []string [1]", Dict(Value::List(ValueList{Value::Int(1)})), list_of(code::String, {Value::Text("1")}),
       true},
      {"[[a]], []string [a]", Dict(Value::List(ValueList{ab})), list_of(code::String, {Value::Text("a")}), false},
      {"string x, []string [x]", Dict(Value::Text("x")), list_of(code::String, {Value::Text("x")}), true},
      {"string x, []string [x, x]", Dict(Value::Text("x")), list_of(code::String, {Value::Text("x"), Value::Text("x")}),
       false},
      {"[a], null []string", Dict(Value::List(ValueList{Value::Text("a")})), null_list(code::String), false},
      {"string x, null []string", Dict(Value::Text("x")), null_list(code::String), false},
      {"null, null []string", NullDict(), null_list(code::String), false},
      {"null, []string []", NullDict(), list_of(code::String, {}), false},
      {"{a: 1}, []string [a]", Dict(Value::Map(ValueMap({{"a", Value::Int(1)}}))),
       list_of(code::String, {Value::Text("a")}), false},
      {"[abc], []regex [b]", Dict(Value::List(ValueList{Value::Text("abc")})), list_of(code::Regex, {Value::Text("b")}),
       true},
      {"[42], []regex [^4]", Dict(Value::List(ValueList{Value::Int(42)})), list_of(code::Regex, {Value::Text("^4")}),
       true},
      {"string abc, []regex [^a]", Dict(Value::Text("abc")), list_of(code::Regex, {Value::Text("^a")}), true},
      {"string abc, []regex [^b]", Dict(Value::Text("abc")), list_of(code::Regex, {Value::Text("^b")}), false},
      {"[true, string false], []bool [true, false]",
       Dict(Value::List(ValueList{Value::Bool(true), Value::Text("false")})),
       list_of(code::Bool, {Value::Bool(true), Value::Bool(false)}), true},
      {"string true, []bool [true]", Dict(Value::Text("true")), list_of(code::Bool, {Value::Bool(true)}), true},
      {"string true, []bool [false]", Dict(Value::Text("true")), list_of(code::Bool, {Value::Bool(false)}), false},
      {"true, []bool [true]", Dict(Value::Bool(true)), list_of(code::Bool, {Value::Bool(true)}), false},
      // an element that is null or of another kind equals nothing
      {"string x, []string [null]", Dict(Value::Text("x")), list_of(code::String, {Value()}), false},
      {"string 1, []string [int 1]", Dict(Value::Text("1")), list_of(code::String, {Value::Int(1)}), false},
      {"[null], []string [null]", Dict(Value::List(ValueList{Value()})), list_of(code::String, {Value()}), false},
  };
  for (const Case& c : cases) {
    // The full list type is the key, element type included. With code::Array alone the row would
    // be the one tested in UntypedListEqualOnlyBetweenTwoNulls, which gives other answers.
    EXPECT_EQ(RunOp(code::Dict, "==", c.list->Type, c.dict, Gives(c.list)), c.equal ? "true" : "false") << c.what;
    EXPECT_EQ(RunOp(code::Dict, "!=", c.list->Type, c.dict, Gives(c.list)), c.equal ? "false" : "true") << c.what;
  }
  // A pattern that does not compile, once it is matched.
  EXPECT_EQ(RunOp(code::Dict, "==", types::Array(types::Regex()), Dict(Value::Text("a")),
                  Gives(list_of(code::Regex, {Value::Text("(")}))),
            "fails: Failed to compile regular expression: (");
}

// When the key is the bare array code, the content plays no part and only nullness decides.
TEST(DictEquality, UntypedListEqualOnlyBetweenTwoNulls) {
  const RawDataPtr list = ListOf(types::Int(), {Value::Int(1)});
  const RawDataPtr null_list = NullData(types::Array(types::Int()));
  // Holds the same single int as the list above, so the "false" that follows cannot come from
  // differing elements.
  const RawDataPtr dict = Dict(Value::List(ValueList{Value::Int(1)}));
  EXPECT_EQ(RunOp(code::Dict, "==", code::Array, dict, Gives(list)), "false");
  EXPECT_EQ(RunOp(code::Dict, "!=", code::Array, dict, Gives(list)), "true");
  // Two nulls are equal here, while TypedLists expects a null dict and a null []string to differ.
  EXPECT_EQ(RunOp(code::Dict, "==", code::Array, NullDict(), Gives(null_list)), "true");
  EXPECT_EQ(RunOp(code::Dict, "!=", code::Array, NullDict(), Gives(null_list)), "false");
  // With just one null the answer is "false", whichever side it is on.
  EXPECT_EQ(RunOp(code::Dict, "==", code::Array, NullDict(), Gives(list)), "false");
  EXPECT_EQ(RunOp(code::Dict, "==", code::Array, dict, Gives(null_list)), "false");
}

// The 26 dict rows are two operators times thirteen right operands: five scalars, nil, dict, the
// bare array and five typed lists. The five scalar families add two rows each for the swapped
// order, which makes 36. A new pairing has to be added to these counts.
TEST(DictEquality, RowsAndLabels) {
  // 36 rows, each labelled with its operator, none with a result type.
  ExpectRows(RegisterDictEquality,
             {{code::Dict, 26}, {code::Bool, 2}, {code::Int, 2}, {code::Float, 2}, {code::String, 2}, {code::Regex, 2}},
             [](char, const std::string& key) {
               // The key begins with the operator, and both operators are two characters long, so
               // the first two characters are the expected label.
               return RowShape{key.substr(0, 2), {}};
             });
  // Looks in the table that BuiltinFunctionsV2 returns, once for a typed-list key and once for a
  // row with the dict on the right.
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Dict, Op("==", types::Array(types::String()))), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Regex, Op("!=", code::Dict)), nullptr);
}

}  // namespace
}  // namespace llx::builtins
