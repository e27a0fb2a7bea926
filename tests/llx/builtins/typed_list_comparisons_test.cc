/*
 * Pins how typed lists compare with scalars, with other lists, and with null and empty. Each row
 * is run through a fake executor, and the table-driven cases check "!=" next to "==" as its strict
 * opposite. A list equals a scalar only when it holds exactly one element equal to it, whichever
 * side is bound. Null and empty checks look at the bound list alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "collection_testing.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// Swaps true and false and passes other text through, so a failure would be expected to read the
// same for both operators.
std::string Negated(const std::string& s) { return s == "true" ? "false" : s == "false" ? "true" : s; }

// "==" and, as its exact negation, "!=".
void ExpectEq(char family, const std::string& eq_key, const std::string& ne_key, const RawDataPtr& bound,
              const RawDataPtr& arg, const std::string& want, const std::string& what) {
  // One executor serves both runs, so the two operators see the same argument. The key selects the
  // row, while the call carries only the operator as its name.
  FakeExecutor e;
  e.Arg(0, Gives(arg));
  EXPECT_EQ(Describe(RunRow(e, family, eq_key, bound, FakeExecutor::Call("==", 1))), want) << what;
  EXPECT_EQ(Describe(RunRow(e, family, ne_key, bound, FakeExecutor::Call("!=", 1))), Negated(want)) << what;
}

TEST(TypedListComparisons, ListAgainstScalarInBothOrders) {
  // Numbers meet strings through their text: int 1 equals "1" but not "01", and float 1.0 is
  // written "1", so "1.0" is unequal. A regex may match anywhere in the element's text, so "1"
  // fits 10 and "^0" does not. Two regexes compare by their pattern text. Negative zero equals
  // zero, and NaN equals nothing.
  struct Pair {
    char elem, scalar;
    Value element;  // equals `equal`
    RawDataPtr equal, unequal;
  } pairs[] = {
      {code::Bool, code::Bool, Value::Bool(true), BoolData(true), BoolData(false)},
      {code::Bool, code::String, Value::Bool(true), StringData("true"), StringData("True")},
      {code::Int, code::Int, Value::Int(5), IntData(5), IntData(6)},
      {code::Int, code::Float, Value::Int(1), FloatData(1.0), FloatData(1.5)},
      {code::Int, code::String, Value::Int(1), StringData("1"), StringData("01")},
      {code::Int, code::Regex, Value::Int(10), RegexData("1"), RegexData("^0")},
      {code::Float, code::Int, Value::Float(1.0), IntData(1), IntData(2)},
      {code::Float, code::Float, Value::Float(-0.0), FloatData(0.0), FloatData(std::nan(""))},
      {code::Float, code::String, Value::Float(1.0), StringData("1"), StringData("1.0")},
      {code::Float, code::Regex, Value::Float(1.5), RegexData("\\.5"), RegexData("^2")},
      {code::String, code::Bool, Value::Text("false"), BoolData(false), BoolData(true)},
      {code::String, code::Int, Value::Text("1"), IntData(1), IntData(2)},
      {code::String, code::Float, Value::Text("1"), FloatData(1.0), FloatData(1.5)},
      {code::String, code::String, Value::Text("a"), StringData("a"), StringData("b")},
      {code::String, code::Regex, Value::Text("xxabcxx"), RegexData("a.c"), RegexData("^a.c$")},
      {code::Regex, code::Regex, Value::Text("a.c"), RegexData("a.c"), RegexData("a..c")},
  };
  // 16 type pairs with 7 cases each, run in both orders and with both operators, make 448 row
  // runs.
  for (const Pair& p : pairs) {
    const types::Type list_type = ListOf(p.elem);
    const std::string name = list_type.Label() + " against " + types::Type::FromByte(p.scalar).Label();
    // Two equal elements already make the list unequal, as do an empty list and a null on either
    // side or inside the list. No null counts as equal to anything here.
    struct Case {
      std::string what;
      RawDataPtr list, scalar;
      std::string want;
    } cases[] = {
        {"one equal element", List(list_type, {p.element}), p.equal, "true"},
        {"one unequal element", List(list_type, {p.element}), p.unequal, "false"},
        {"two equal elements", List(list_type, {p.element, p.element}), p.equal, "false"},
        {"empty list", List(list_type, {}), p.equal, "false"},
        {"null list", NullList(p.elem), p.equal, "false"},
        {"null scalar", List(list_type, {p.element}), NullData(types::Type::FromByte(p.scalar)), "false"},
        {"null element", List(list_type, {Value()}), p.equal, "false"},
    };
    for (const Case& c : cases) {
      // The list is bound, so the row stands in the array family and its key needs the element
      // type in front: for int against int that is 0x05, "==", 0x05.
      ExpectEq(code::Array, Elem(p.elem, "==", p.scalar), Elem(p.elem, "!=", p.scalar), c.list, c.scalar, c.want,
               name + ", list bound: " + c.what);
      // With the scalar bound, the row stands in the scalar's family and the list type follows the
      // operator. The expected result is the same, so both orders must agree.
      ExpectEq(p.scalar, Op("==", list_type), Op("!=", list_type), c.scalar, c.list, c.want,
               name + ", scalar bound: " + c.what);
    }
  }
  // A pattern that does not compile fails the call; an element of another
  // kind than the row's too.
  FakeExecutor e;
  // A lone "(" is an unclosed group, and the error repeats the pattern.
  e.Arg(0, Gives(RegexData("(")));
  EXPECT_EQ(Describe(RunRow(e, code::Array, Elem(code::String, "==", code::Regex), Strings({"a"}),
                            FakeExecutor::Call("==", 1))),
            "fails: Failed to compile regular expression: (");
  e.Arg(0, Gives(IntData(1)));
  // The list claims to hold ints but contains the text "1". It is not converted, although a string
  // list with that element would equal the int 1; the mismatch fails the call and names the left
  // operand.
  EXPECT_EQ(
      Describe(RunRow(e, code::Array, Elem(code::Int, "==", code::Int),
                      Odd(ListOf(code::Int), Value::List(ValueList{Value::Text("1")})), FakeExecutor::Call("==", 1))),
      "fails: incorrect internal data type for left operand, expected int");
}

TEST(TypedListComparisons, ListAgainstList) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto of = [](char elem, ValueList v) { return List(ListOf(elem), std::move(v)); };
  // Lists are equal when they have the same length and their elements match pairwise in order. Two
  // null lists are equal, but null and empty are not. A null element equals not even another null,
  // and a list holding NaN is unequal to a list with the same content. Patterns are not applied:
  // "a.c" against "abc" is false.
  struct Case {
    std::string what;
    char elem;
    RawDataPtr left, right;
    std::string want;
  } cases[] = {
      {"ints", code::Int, Ints({1, 2}), Ints({1, 2}), "true"},
      {"ints reversed", code::Int, Ints({1, 2}), Ints({2, 1}), "false"},
      {"lengths", code::Int, Ints({1}), Ints({1, 1}), "false"},
      {"empty", code::Int, Ints({}), Ints({}), "true"},
      {"null and null", code::Int, NullList(code::Int), NullList(code::Int), "true"},
      {"null and empty", code::Int, NullList(code::Int), Ints({}), "false"},
      {"NaN", code::Float, of(code::Float, {Value::Float(nan)}), of(code::Float, {Value::Float(nan)}), "false"},
      {"floats", code::Float, of(code::Float, {Value::Float(0.0)}), of(code::Float, {Value::Float(-0.0)}), "true"},
      {"bools", code::Bool, of(code::Bool, {Value::Bool(true)}), of(code::Bool, {Value::Bool(false)}), "false"},
      {"strings", code::String, Strings({"a", "b"}), Strings({"a", "b"}), "true"},
      {"patterns by text", code::Regex, of(code::Regex, {Value::Text("a.c")}), of(code::Regex, {Value::Text("abc")}),
       "false"},
      {"null elements", code::Int, of(code::Int, {Value()}), of(code::Int, {Value()}), "false"},
  };
  for (const Case& c : cases) {
    const types::Type list = ListOf(c.elem);
    // Here the key names the element type and then the whole type of the right side, as in 0x05,
    // "==", 0x19, 0x05 for two int lists.
    ExpectEq(code::Array, Elem(c.elem, "==", list), Elem(c.elem, "!=", list), c.left, c.right, c.want, c.what);
  }
}

TEST(TypedListComparisons, NullAndEmpty) {
  // A null list equals both nil and empty, whereas a list without elements equals only empty. The
  // list [0] shows that the number of elements counts, not whether they are zero.
  struct Case {
    std::string what;
    RawDataPtr list;
    std::string eq_nil, ne_nil, eq_empty, ne_empty;
  } cases[] = {
      {"null", NullList(code::Int), "true", "false", "true", "false"},
      {"empty", Ints({}), "false", "true", "true", "false"},
      {"[0]", Ints({0}), "false", "true", "false", "true"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    // The call declares one argument, but none is set on the executor, because these rows must
    // answer from the bound list alone.
    auto run = [&](const std::string& key) {
      return Describe(RunRow(e, code::Array, key, c.list, FakeExecutor::Call(key, 1)));
    };
    EXPECT_EQ(run(Op("==", code::Nil)), c.eq_nil) << c.what;
    EXPECT_EQ(run(Op("!=", code::Nil)), c.ne_nil) << c.what;
    EXPECT_EQ(run(Op("==", code::Empty)), c.eq_empty) << c.what;
    EXPECT_EQ(run(Op("!=", code::Empty)), c.ne_empty) << c.what;
    EXPECT_TRUE(e.Resolutions().empty()) << "the argument is never looked at";
  }
  // Checks identity and not just the value: the row has to return the shared true object.
  FakeExecutor e;
  EXPECT_EQ(RunRow(e, code::Array, Op("==", code::Nil), NullList(code::Int), FakeExecutor::Call("==", 1)).value,
            BoolTrueData());
}

}  // namespace
}  // namespace llx::builtins
