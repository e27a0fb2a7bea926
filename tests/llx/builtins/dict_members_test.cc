/*
 * Runs single rows of the dict family on null, scalar, text, list and map payloads and checks what
 * comes back, usually through its text description. DictRun feeds a row scripted argument answers
 * while RunWith hands it literal primitives, and both build a new executor per call, so cases
 * share no state. Expected texts come in three kinds: a plain value, an error carried by a typed
 * value ("bool error: ..."), and a call that fails outright ("fails: ..."). The closing test
 * leaves behaviour aside and checks how the rows are registered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "collection_testing.h"
#include "llx/builtins/collections.h"
#include "llx/builtins/dict.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_patterns.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/row_groups.h"
#include "llx/primitive.h"
#include "row_call.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// The payload alone decides how a dict row behaves, so the static type stays dict whatever is put
// in. A default Value() makes the null dict.
RawDataPtr Dict(Value v) { return NewRawData(types::Dict(), std::move(v)); }
Value L(ValueList l) { return Value::List(std::move(l)); }
// Entries may be passed in any order, since the rows under test see them sorted by key: b before a
// here still makes a the first.
Value M(std::vector<ValueMap::Entry> e) { return Value::Map(ValueMap(std::move(e))); }
Value T(std::string s) { return Value::Text(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }

// A list nested `depth` levels deep around `inner`.
Value Nested(size_t depth, Value inner) {
  // Each round wraps the value so far in a one-element list, so Nested(2, x) is [[x]] and depth 0
  // returns the inner value as it is.
  Value v = std::move(inner);
  for (size_t i = 0; i < depth; ++i) v = L({v});
  return v;
}

// The outcome of the dict row `key` on `payload`, the chunk's id being
// `id`, with the scripted arguments.
std::string DictRun(const std::string& key, const std::string& id, Value payload, std::vector<Answer> args = {}) {
  // The key picks the row and the id is the name the call carries. They differ for operator rows,
  // whose key also encodes the operand type. The call is built with as many argument references as
  // there are scripted answers, so reference i meets answer i.
  FakeExecutor e;
  for (size_t i = 0; i < args.size(); ++i) e.Arg(static_cast<int>(i), args[i]);
  return Describe(
      RunRow(e, code::Dict, key, Dict(std::move(payload)), FakeExecutor::Call(id, static_cast<int>(args.size()))));
}
// The same with literal argument primitives.
std::string RunWith(const std::string& key, Value payload, std::vector<Primitive> args) {
  // No argument is scripted here, so the row has to work from the primitives in the call itself.
  // The key doubles as the call's name.
  FakeExecutor e;
  return Describe(RunRow(e, code::Dict, key, Dict(std::move(payload)), CallWith(key, std::move(args))));
}

// A list of n elements accepts indexes from -n to n-1, a negative one counting from the end: with
// three elements, -3 is element 0 and -1 is element 2. The failure text quotes the index as the
// caller gave it and n-1 as the maximum, which makes it -1 for an empty list.
TEST(DictMembers, Access) {
  const Value three = L({I(10), I(20), I(30)});
  // The smallest int64 has no positive counterpart, so an index check that negates its input would
  // overflow on it. The two extremes also show an index being narrowed before its range is tested.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // The order of checks shows in the cases: a null payload answers null even without an argument,
  // whereas a list without one fails on the argument count. A key missing from a map gives a null
  // dict, but an index outside a list fails. Indexes and keys must be literals of the type that
  // fits the payload, so a reference is refused even on a map.
  struct Case {
    std::string what;
    Value payload;
    std::vector<Primitive> args;
    std::string want;
  } cases[] = {
      {"first", three, {IntPrimitive(0)}, "dict 10"},
      {"from the end", three, {IntPrimitive(-3)}, "dict 10"},
      {"last from the end", three, {IntPrimitive(-1)}, "dict 30"},
      {"too far back",
       three,
       {IntPrimitive(-4)},
       "fails: array index out of bound (trying to access element -4, max: 2)"},
      {"too far", three, {IntPrimitive(3)}, "fails: array index out of bound (trying to access element 3, max: 2)"},
      {"empty list", L({}), {IntPrimitive(0)}, "fails: array index out of bound (trying to access element 0, max: -1)"},
      {"smallest int",
       three,
       {IntPrimitive(kMin)},
       "fails: array index out of bound (trying to access element " + std::to_string(kMin) + ", max: 2)"},
      {"largest int",
       three,
       {IntPrimitive(kMax)},
       "fails: array index out of bound (trying to access element " + std::to_string(kMax) + ", max: 2)"},
      {"key", M({{"a", I(1)}}), {StringPrimitive("a")}, "dict 1"},
      {"absent key", M({{"a", I(1)}}), {StringPrimitive("b")}, "null dict"},
      {"computed key", M({{"a", I(1)}}), {Ref(FakeExecutor::ArgRef(0))}, "fails: Called [] with wrong type ref"},
      {"text key on a list", three, {StringPrimitive("a")}, "fails: Called [] with wrong type string"},
      {"no argument", three, {}, "fails: Called [] with 0 arguments, only 1 supported."},
      {"two arguments",
       M({}),
       {StringPrimitive("a"), StringPrimitive("b")},
       "fails: Called [] with 2 arguments, only 1 supported."},
      {"null", Value(), {}, "null dict"},
      {"text", T("abc"), {IntPrimitive(0)}, "fails: dict value does not support accessor `[]`"},
      {"int32", Value::Int32(1), {IntPrimitive(0)}, "fails: dict value does not support accessor `[]`"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunWith("[]", c.payload, c.args), c.want) << c.what;

  // For a map, first and last go by key order, not by the order of insertion: {b: 1, a: 2} starts
  // with 2 and ends with 1. Unlike `[]`, these two answer a null dict for empty lists and maps and
  // for text.
  struct End {
    Value payload;
    std::string first, last;
  } ends[] = {
      {M({{"b", I(1)}, {"a", I(2)}}), "dict 2", "dict 1"},
      {three, "dict 10", "dict 30"},
      {M({}), "null dict", "null dict"},
      {L({}), "null dict", "null dict"},
      {Value(), "null dict", "null dict"},
      {T("x"), "null dict", "null dict"},
  };
  for (const End& c : ends) {
    EXPECT_EQ(DictRun("first", "first", c.payload), c.first);
    EXPECT_EQ(DictRun("last", "last", c.payload), c.last);
  }
}

TEST(DictMembers, SizesAndEmptiness) {
  // Text is measured in bytes: é takes two in UTF-8, so "éa" has length 3. Its literal is split in
  // two because an "a" right after \xa9 would be read as one more hex digit. The length of null is
  // a null dict, not 0, although null does count as empty.
  struct Case {
    Value payload;
    // The comparison `!= empty` and the field `notEmpty` are separate rows. They agree on null,
    // text, lists and maps but part on numbers and bools, where the comparison says true, even for
    // 0 and false, and the field fails.
    std::string length, empty, not_empty, not_empty_v2;
  } cases[] = {
      {Value(), "null dict", "true", "false", "false"},
      {M({}), "int 0", "true", "false", "false"},
      {M({{"a", I(1)}}), "int 1", "false", "true", "true"},
      {L({I(1), I(2)}), "int 2", "false", "true", "true"},
      {T(""), "int 0", "true", "false", "false"},
      {T("\xc3\xa9"
         "a"),
       "int 3", "false", "true", "true"},
      {I(0), "fails: dict value does not support `length`", "false", "true",
       "fails: dict value does not support field `notEmpty`"},
      {Value::Bool(false), "fails: dict value does not support `length`", "false", "true",
       "fails: dict value does not support field `notEmpty`"},
      {Value::Int32(0), "fails: dict value does not support `length`", "false", "true",
       "fails: dict value does not support field `notEmpty`"},
  };
  for (const Case& c : cases) {
    // Kept as the failure message, because the cases have no name of their own.
    std::string shown = Dict(c.payload)->String();
    EXPECT_EQ(DictRun("length", "length", c.payload), c.length) << shown;
    EXPECT_EQ(DictRun(Op("==", code::Empty), "==", c.payload), c.empty) << shown;
    EXPECT_EQ(DictRun(Op("!=", code::Empty), "!=", c.payload), c.not_empty) << shown;
    EXPECT_EQ(DictRun("notEmpty", "notEmpty", c.payload), c.not_empty_v2) << shown;
  }
  // The null's answers are the shared bools; a sized payload's new ones.
  FakeExecutor e;
  // These compare pointers rather than contents. Both answers are true and would read the same
  // through DictRun, so the outcome's value is checked directly.
  EXPECT_EQ(RunRow(e, code::Dict, Op("==", code::Empty), Dict(Value()), CallWith("==", {})).value, BoolTrueData());
  EXPECT_NE(RunRow(e, code::Dict, Op("==", code::Empty), Dict(M({})), CallWith("==", {})).value, BoolTrueData());
}

TEST(DictMembers, InRangeAndStringMethods) {
  // The range is 1 to 3 for all payloads. Text is parsed as a number first, so "2" is inside and
  // "3.5" outside, while "x" yields an error value instead of a failed call. Null is simply not in
  // range, and lists and int32 payloads are refused.
  const Answer one = Gives(IntData(1)), three = Gives(IntData(3));
  struct Case {
    Value payload;
    std::string want;
  } ranges[] = {
      {I(2), "true"},
      {I(4), "false"},
      {Value::Float(2.5), "true"},
      {T("2"), "true"},
      {T("3.5"), "false"},
      {T("x"), "bool error: can only check `inRange` on numbers"},
      {Value(), "false"},
      {L({}), "fails: dict value does not support `inRange`"},
      {Value::Int32(2), "fails: dict value does not support `inRange`"},
  };
  for (const Case& c : ranges) EXPECT_EQ(DictRun("inRange", "inRange", c.payload, {one, three}), c.want) << c.want;

  // A text payload reaches the string family's handler; anything else,
  // null included, is refused by name.
  struct Method {
    // The argument of trim is a set of characters, not a prefix or suffix: "hd" takes the h off
    // the front and the d off the end of "hello World". The pattern "o." given to find matches "o
    // " and then "or", from left to right.
    std::string name;
    std::vector<Answer> args;
    std::string on_text;
  } methods[] = {
      {"camelcase", {}, "string \"helloWorld\""},
      {"downcase", {}, "string \"hello world\""},
      {"upcase", {}, "string \"HELLO WORLD\""},
      {"lines", {}, "[]string [\"hello World\"]"},
      {"split", {Gives(StringData(" "))}, "[]string [\"hello\",\"World\"]"},
      {"trim", {Gives(StringData("hd"))}, "string \"ello Worl\""},
      {"find", {Gives(RegexData("o."))}, "[]string [\"o \",\"or\"]"},
  };
  for (const Method& m : methods) {
    EXPECT_EQ(DictRun(m.name, m.name, T("hello World"), m.args), m.on_text) << m.name;
    // The refused payloads get the same valid arguments as the text did, so the failure can only
    // come from the payload. A list holding a text is refused too: these methods do not reach into
    // lists.
    for (Value other : {Value(), I(1), L({T("a")})}) {
      EXPECT_EQ(DictRun(m.name, m.name, other, m.args), "fails: dict value does not support field `" + m.name + "`")
          << m.name;
    }
  }
}

TEST(DictMembers, KeysAndValues) {
  FakeExecutor e;
  // RunRow is used directly because the static type of the result matters here: keys are an array
  // of string, values an array of dict. Both follow key order, so position i in one belongs to
  // position i in the other.
  Outcome keys = RunRow(e, code::Dict, "keys", Dict(M({{"b", I(1)}, {"a", T("x")}})), CallWith("keys", {}));
  ASSERT_TRUE(keys.value);
  EXPECT_EQ(keys.value->Type, types::Array(types::String()));
  EXPECT_TRUE(NativeEqual(keys.value->value, L({T("a"), T("b")})));
  Outcome values = RunRow(e, code::Dict, "values", Dict(M({{"b", I(1)}, {"a", T("x")}})), CallWith("values", {}));
  ASSERT_TRUE(values.value);
  EXPECT_EQ(values.value->Type, types::Array(types::Dict()));
  EXPECT_TRUE(NativeEqual(values.value->value, L({T("x"), I(1)})));

  // Null gives an error value typed []dict for both rows, even though keys of a map are typed
  // []string. Payloads that are neither null nor a map fail the call instead.
  EXPECT_EQ(DictRun("keys", "keys", Value()), "[]dict error: Failed to get keys of `null`");
  EXPECT_EQ(DictRun("values", "values", Value()), "[]dict error: Failed to get values of `null`");
  EXPECT_EQ(DictRun("keys", "keys", L({})), "fails: dict value does not support field `keys`");
  EXPECT_EQ(DictRun("values", "values", T("a")), "fails: dict value does not support field `values`");
}

TEST(DictMembers, Contains) {
  using types::Array;
  // Holds text at the top, text one list deeper, and text inside a map. The search goes down
  // through lists but does not enter maps, so "x" is found and "8080" is not.
  const Value nested = L({T("a"), L({T("xy")}), M({{"k", T("port 8080")}})});
  // A number is turned into text and looked for in text: 8080 is found in "port 8080" but not in a
  // list holding the int 8080. Float 1.0 is written as "1", so it is found in "v1". With an array
  // argument one matching element is enough, but the payload must then be text. In an array of
  // dicts a number matches nothing, although a single dict number does.
  struct Case {
    std::string what, key;
    Value payload;
    // A whole answer rather than a value, so that a case can also script an argument that is still
    // pending.
    Answer arg;
    std::string want;
  } cases[] = {
      {"text in a text", Op("contains", code::String), T("hello"), Gives(StringData("ell")), "true"},
      {"empty text", Op("contains", code::String), T(""), Gives(StringData("")), "true"},
      {"nested list", Op("contains", code::String), nested, Gives(StringData("x")), "true"},
      {"never in a map", Op("contains", code::String), M({{"a", T("x")}}), Gives(StringData("x")), "false"},
      {"map inside a list", Op("contains", code::String), nested, Gives(StringData("8080")), "false"},
      {"null argument", Op("contains", code::String), T("a"), Gives(NullData(types::String())), "false"},
      {"null payload", Op("contains", code::String), Value(), Gives(StringData("")), "false"},
      {"pending", Op("contains", code::String), T("a"), Awaits(9), "awaits 9"},
      {"int as text", Op("contains", code::Int), T("port 8080"), Gives(IntData(8080)), "true"},
      {"int nested", Op("contains", code::Int), L({I(8080)}), Gives(IntData(8080)), "false"},
      {"regex", Op("contains", code::Regex), nested, Gives(RegexData("^x.$")), "true"},
      {"regex misses", Op("contains", code::Regex), nested, Gives(RegexData("^y")), "false"},
      {"bad pattern", Op("contains", code::Regex), T("a"), Gives(RegexData("(")),
       "fails: Failed to compile regular expression: ("},
      {"dict text", Op("contains", code::Dict), nested, Gives(Dict(T("y"))), "true"},
      {"dict int", Op("contains", code::Dict), T("a12"), Gives(Dict(I(12))), "true"},
      {"dict float", Op("contains", code::Dict), T("v1"), Gives(Dict(Value::Float(1.0))), "true"},
      {"dict bool", Op("contains", code::Dict), T("true"), Gives(Dict(Value::Bool(true))), "false"},
      {"dict int32", Op("contains", code::Dict), T("a12"), Gives(Dict(Value::Int32(12))), "false"},
      {"[]string", Op("contains", Array(types::String())), T("hello"), Gives(Strings({"x", "ll"})), "true"},
      {"[]int", Op("contains", Array(types::Int())), T("a12"), Gives(Ints({3, 12})), "true"},
      {"[]regex", Op("contains", Array(types::Regex())), T("hello"),
       Gives(ListOf(types::Regex(), {T("^z"), T("l+o$")})), "true"},
      {"[]regex, bad", Op("contains", Array(types::Regex())), T("hello"), Gives(ListOf(types::Regex(), {T("[")})),
       "fails: Failed to compile regular expression: ["},
      {"[]dict of a number", Op("contains", Array(types::Dict())), T("a1"), Gives(ListOf(types::Dict(), {I(1)})),
       "false"},
      {"[]dict of a text", Op("contains", Array(types::Dict())), T("a1"), Gives(ListOf(types::Dict(), {T("1")})),
       "true"},
      {"list on a list", Op("contains", Array(types::String())), L({T("a")}), Gives(Strings({"a"})),
       "fails: dict value does not support field `contains`"},
      {"list on null", Op("contains", Array(types::Int())), Value(), Gives(Ints({1})),
       "fails: dict value does not support field `contains`"},
  };
  // The rows share the name contains and are told apart by the argument type in the key, so the
  // key varies per case while the call's name stays fixed.
  for (const Case& c : cases) EXPECT_EQ(DictRun(c.key, "contains", c.payload, {c.arg}), c.want) << c.what;
}

TEST(DictMembers, ContainsWalksDeepListsWithoutRecursion) {
  // Ten thousand levels, so a search that called itself once per level would use that many stack
  // frames. The helpers are called first, then the row built on the same search.
  Value deep = Nested(10000, T("needle"));
  EXPECT_TRUE(anyContainsString(deep, "eed"));
  EXPECT_FALSE(anyContainsString(deep, "hay"));
  // The pattern has to match the end of "needle", where "dle" fits it.
  auto re = CompilePattern("d+le$");
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(anyContainsRegex(deep, **re));
  BoolResult any = anyContainsAny(deep, T("need"));
  ASSERT_TRUE(any.ok());
  EXPECT_TRUE(*any);
  EXPECT_EQ(DictRun(Op("contains", code::String), "contains", deep, {Gives(StringData("needle"))}), "true");
  // Taken apart from the top: releasing it whole would recurse as deep as
  // it is nested.
  while (const ValueList* l = deep.if_list()) {
    // The inner value is taken out before deep is overwritten, because the assignment may free the
    // list that l points into. The loop stops once deep holds the text, which is no list.
    Value inner = l->front();
    deep = std::move(inner);
  }
}

TEST(DictMembers, InAndNotIn) {
  // For a list payload `in` asks whether every element is among these two, and an int element
  // counts as absent. `notIn` is its plain negation: [a, c] answers true although a is among them,
  // so true does not mean that none are. Null and numbers fail both.
  const Answer ab = Gives(Strings({"a", "b"}));
  struct Case {
    Value payload;
    std::string in, not_in;
  } cases[] = {
      {L({T("a"), T("b")}), "true", "false"},
      {L({T("a"), T("c")}), "false", "true"},
      {L({T("a"), I(1)}), "false", "true"},
      {T("b"), "true", "false"},
      {T("c"), "false", "true"},
      {I(5), "fails: dict value does not support field `in`", "fails: dict value does not support field `in`"},
      {Value(), "fails: dict value does not support field `in`", "fails: dict value does not support field `in`"},
  };
  for (const Case& c : cases) {
    std::string shown = Dict(c.payload)->String();
    EXPECT_EQ(DictRun("in", "in", c.payload, {ab}), c.in) << shown;
    EXPECT_EQ(DictRun("notIn", "notIn", c.payload, {ab}), c.not_in) << shown;
  }
}

// Row counts and labels of the dict members and block calls: every row in
// the dict family, with a handler, no declared type, and the label its
// table gives it.
TEST(DictRows, CountsAndLabels) {
  struct Group {
    std::string name;
    void (*add)(TableBuilder&);
    size_t rows;
    // A row whose name is missing from this set must have an empty label.
    std::set<std::string> labelled;  // names labelled with themselves
  } groups[] = {
      {"members",
       RegisterDictMembers,
       27,
       {"camelcase", "downcase", "upcase", "lines", "split", "trim", "find", "keys", "values", "contains", "in",
        "notIn", "==", "!="}},
      {"block calls", RegisterDictBlockCalls, 14, {"where", "recurse", "sample"}},
  };
  for (const Group& g : groups) {
    // Each group is registered in a table of its own, so the counts are not mixed with other
    // groups. Comparing both the total and the dict count with the same number shows that the
    // group adds nothing to another family.
    TableBuilder t;
    g.add(t);
    auto table = t.Freeze();
    EXPECT_EQ(table->Count(), g.rows) << g.name;
    EXPECT_EQ(table->Count(code::Dict), g.rows) << g.name;
    for (const auto& [key, row] : *table->Family(code::Dict)) {
      // Rows that differ only in operand type reduce to one name here, so the single entry
      // "contains" covers all its overloads.
      std::string name = testrows::NameOf(key);
      EXPECT_EQ(row.Label, g.labelled.contains(name) ? name : "") << g.name << " " << key;
      EXPECT_TRUE(row.f) << key;
      EXPECT_TRUE(row.Typ.NotSet()) << key;
      EXPECT_FALSE(row.Compiler) << key;
    }
  }
  TableBuilder t;
  RegisterDictMembers(t);
  auto table = t.Freeze();
  EXPECT_EQ(table->Count(code::Dict), 27u);
  // The count alone would still fit if one overload were swapped for another row, so the eight
  // contains keys are looked up one by one.
  for (const std::string& contains :
       {Op("contains", code::String), Op("contains", code::Int), Op("contains", code::Regex),
        Op("contains", code::Dict), Op("contains", types::Array(types::String())),
        Op("contains", types::Array(types::Int())), Op("contains", types::Array(types::Regex())),
        Op("contains", types::Array(types::Dict()))}) {
    EXPECT_NE(table->Find(code::Dict, contains), nullptr);
  }
}

}  // namespace
}  // namespace llx::builtins
