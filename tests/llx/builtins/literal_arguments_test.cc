// Every group's rows with their arguments in both forms compiled code gives
// them: literal primitives inside the call, and refs to computed chunks.
// Under the sanitized build a handler that keeps a pointer or view into a
// literal argument past its owner fails here, and a handler must answer
// both forms alike.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/ip.h"
#include "llx/testing/row_forms.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using llx::testing::ExpectBothForms;
using llx::testing::Forms;
using llx::testing::RowCall;
using namespace llx::testing;  // NOLINT: the value builders

RawDataPtr Dict(Value v) { return NewRawData(types::Dict(), std::move(v)); }
RawDataPtr Version(std::string s) { return NewRawData(types::Version(), Value::Text(std::move(s))); }
RawDataPtr IP(std::string_view s) { return NewRawData(types::IP(), Value::IP(ParseIP(s))); }
RawDataPtr Ints(std::vector<int64_t> xs) {
  ValueList l;
  for (int64_t x : xs) l.push_back(Value::Int(x));
  return ListOf(types::Int(), std::move(l));
}
RawDataPtr Texts(std::vector<std::string> xs) {
  ValueList l;
  for (std::string& x : xs) l.push_back(Value::Text(std::move(x)));
  return ListOf(types::String(), std::move(l));
}
// The elements are stored as plain texts; what makes them patterns is the list's declared element
// type.
RawDataPtr Patterns(std::vector<std::string> xs) {
  ValueList l;
  for (std::string& x : xs) l.push_back(Value::Text(std::move(x)));
  return ListOf(types::Regex(), std::move(l));
}
Value L(ValueList l) { return Value::List(std::move(l)); }
Value T(std::string s) { return Value::Text(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }

// ---- every row whose key names its right-hand type ---------------------------------

bool IsTypeByte(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Values of one type: what the rows of that type meet as receiver or
// argument. Empty for a type the sweep leaves out: resources, blocks,
// functions and refs, and string slices, which have no wire form (they are
// only ever a block's parameter).
std::vector<RawDataPtr> Samples(const types::Type& t) {
  // The switch below reads the first byte, so a type without bytes has to leave first.
  if (t.bytes().empty()) return {};
  // A fixed instant, so that two calls for the same type give equal samples and a failure can be
  // repeated.
  const timex_::Time noon = timex_::Time::FromUnix(1700000000, 0, timex_::Zone::UTC());
  switch (t.bytes()[0]) {
    case code::Nil:
      return {NewRawData(types::Nil())};
    case code::Empty:
      return {NewRawData(types::Empty())};
    case code::Bool:
      return {BoolData(true)};
    case code::Int:
      return {IntData(5)};
    case code::Float:
      return {FloatData(5)};
    case code::String:
      // Most samples are built around the number five so that rows mixing types find something to
      // match: "5" reads as a number, while "a5b" contains it without being one.
      return {StringData("5"), StringData("a5b")};
    case code::Regex:
      return {RegexData("5")};
    case code::Time:
      return {TimeData(noon)};
    case code::Version:
      return {Version("1.2.3")};
    case code::IP:
      return {IP("10.0.0.1/8")};
    case code::Dict:
      // A dict can hold any shape, and its rows branch on what they find, so it is sampled as a
      // text, a number, a mixed list and a map.
      return {Dict(T("5")), Dict(I(5)), Dict(L({I(5), T("5")})), Dict(Value::Map(ValueMap({{"a", I(5)}})))};
    case code::Array: {
      // The bytes after the first are the element type. A bare array byte names no element, and
      // ints are used then.
      types::Type elem = t.bytes().size() > 1 ? types::Type(t.bytes().substr(1)) : types::Int();
      // A list of any has no wire form of its own; ints stand in for it.
      if (elem.bytes() == std::string(1, code::Any)) elem = types::Int();
      // Recursion yields samples of the element type. If there are none, as for a list of blocks,
      // the list has no samples either and its rows are skipped.
      std::vector<RawDataPtr> one = Samples(elem);
      if (one.empty()) return {};
      // The first element sample appears twice so that duplicates are met, and the empty list
      // covers rows that treat having no elements apart.
      return {ListOf(elem, {one[0]->value, one[0]->value}), ListOf(elem, {})};
    }
    case code::Map:
      // The key and value types of the map asked for are not read: each map type gets this same
      // text-keyed map of ints.
      return {MapOf(types::Int(), {{"a", I(5)}, {"b", I(6)}})};
    default:
      return {};
  }
}

// Takes the rows from the table itself, so a newly added row is covered without an edit here. No
// expected value is known for a row, so the check is that its two forms agree; the tests further
// down pin the actual answers.
TEST(LiteralArguments, EveryRowWithARightHandTypeAnswersBothFormsAlike) {
  size_t rows = 0;
  // A return inside this callback skips one row; the sweep goes on with the next.
  BuiltinFunctionsV2().ForEachRow([&](char family, const std::string& key, const chunkHandlerV2& row) {
    if (!row.f) return;
    std::string_view k = key;
    types::Type receiver = types::Type::FromByte(family);
    // A key of the array family may begin with its element type. That byte completes the
    // receiver's type and is then dropped, leaving the operator at the front of k.
    if (family == code::Array && !k.empty() && IsTypeByte(k[0])) {
      receiver = types::Array(types::Type::FromByte(k[0]));
      k.remove_prefix(1);
    }
    // The operator runs up to the first byte below 0x20, and the right-hand type is all that
    // follows. For "contains" followed by an array byte and a string byte, op_end is 8 and the
    // type is the last two bytes.
    size_t op_end = 0;
    while (op_end < k.size() && !IsTypeByte(k[op_end])) ++op_end;
    if (op_end == k.size() || op_end == 0) return;  // a name alone, or no operator
    const types::Type rhs{std::string(k.substr(op_end))};
    std::vector<RawDataPtr> bounds = Samples(receiver);
    std::vector<RawDataPtr> args = Samples(rhs);
    // Counting comes after this check, so a row without samples on both sides adds nothing to the
    // total asserted at the end.
    if (bounds.empty() || args.empty()) return;
    ++rows;
    for (const RawDataPtr& b : bounds) {
      for (const RawDataPtr& a : args) {
        // The row is looked up by the whole key, not by k, which may have lost its element type.
        Forms f = RunBothForms(b, key, row.Typ, {a});
        EXPECT_EQ(f.literal, f.computed) << b->String() << " " << k.substr(0, op_end) << " " << a->String() << " ("
                                         << receiver.SafeLabel() << " family, right-hand " << rhs.SafeLabel() << ")";
        // Two answers of "none" would be equal and pass the comparison above, so that answer is
        // refused here.
        EXPECT_NE(f.literal, "none") << b->String() << " " << k.substr(0, op_end) << " " << a->String();
      }
    }
  });
  // Without a floor the sweep could pass while skipping nearly all rows, for instance if the
  // layout of the keys changed and no right-hand type were found any more.
  EXPECT_GT(rows, 400u) << "the sweep should reach most of the table";
}

// ---- rows that take their arguments by name ------------------------------------------

const types::Type kBool = types::Bool();
const types::Type kInt = types::Int();
const types::Type kText = types::String();
const types::Type kTexts = types::Array(types::String());
const types::Type kDict = types::Dict();

// Keys that are a bare name, such as "split", carry no right-hand type and are passed over by the
// sweep, so they are run here with a known answer. In the long "contains" case the part is 300 a's
// and a b, sought in 400 a's and a b. It matches at offset 100, after a hundred starts that fail
// on their last byte alone. Trimming takes its argument as a set: order and repeats in "cbcab"
// don't matter.
TEST(LiteralArguments, StringMethods) {
  ExpectBothForms({
      {"in", StringData("b"), "in", kBool, {Texts({"a", "b"})}, "true"},
      {"notIn", StringData("c"), "notIn", kBool, {Texts({"a", "b"})}, "true"},
      {"find", StringData("a1b22"), "find", kTexts, {RegexData("[0-9]+")}, "[]string [\"1\",\"22\"]"},
      {"split", StringData("a,b"), "split", kTexts, {StringData(",")}, "[]string [\"a\",\"b\"]"},
      {"trim", StringData("xxaxx"), "trim", kText, {StringData("x")}, "string \"a\""},
      {"trim an unsorted set", StringData("cabxbac"), "trim", kText, {StringData("cbcab")}, "string \"x\""},
      // A part longer than 256 bytes is sought by another search.
      {"contains a long part",
       StringData(std::string(400, 'a') + "b"),
       Op("contains", code::String),
       kBool,
       {StringData(std::string(300, 'a') + "b")},
       "true"},
      {"split at a long separator",
       StringData("a" + std::string(300, ':') + "b"),
       "split",
       kTexts,
       {StringData(std::string(300, ':'))},
       "[]string [\"a\",\"b\"]"},
      {"contains a list",
       StringData("abc"),
       Op("contains", types::Array(types::String())),
       kBool,
       {Texts({"x", "bc"})},
       "true"},
      {"contains a pattern list",
       StringData("abc"),
       Op("contains", types::Array(types::Regex())),
       kBool,
       {Patterns({"^x", "c$"})},
       "true"},
  });
}

// Bounds may be texts, which are read as numbers: 5.5 lies between "5.25" and "6". A bound that
// can't be read gives a null bool with an error, not a plain false. The time case puts its bounds
// one step to either side of the receiver.
TEST(LiteralArguments, NumericAndTimeRanges) {
  const timex_::Time noon = timex_::Time::FromUnix(1700000000, 0, timex_::Zone::UTC());
  ExpectBothForms({
      {"int in text bounds", IntData(5), "inRange", kBool, {StringData("1"), StringData("10")}, "true"},
      {"float in text bounds", FloatData(5.5), "inRange", kBool, {StringData("5.25"), StringData("6")}, "true"},
      {"text in text bounds", StringData("7"), "inRange", kBool, {StringData("8"), StringData("9")}, "false"},
      {"unparsable minimum",
       IntData(5),
       "inRange",
       kBool,
       {StringData("abc"), IntData(10)},
       "bool error: failed to parse minimum value of inRange as a number"},
      {"time", TimeData(noon), "inRange", kBool, {TimeData(noon.Add(-1)), TimeData(noon.Add(1))}, "true"},
      {"dict text", Dict(T("7")), "inRange", kBool, {StringData("1"), StringData("10")}, "true"},
  });
}

TEST(LiteralArguments, VersionsAndIPs) {
  ExpectBothForms({
      {"version in text bounds", Version("1.2.3"), "inRange", kBool, {StringData("1.0"), StringData("2.0")}, "true"},
      {"version constraint", Version("1.2.3"), "inRange", kBool, {StringData("< 1.2.0")}, "false"},
      {"ip in a network", IP("10.0.0.5"), "inRange", kBool, {StringData("10.0.0.0/8")}, "true"},
      {"ip between texts", IP("10.0.0.5"), "inRange", kBool, {StringData("10.0.0.1"), StringData("10.0.0.9")}, "true"},
  });
}

// The names of two methods read like questions, but they answer with lists of offenders. For 1, 2,
// 3 against 2, 4, containsAll gives the 4 that is missing and containsNone gives the 2 that was
// found; an empty list would mean the condition holds. A sample of zero elements is used because
// it has a single possible answer.
TEST(LiteralArguments, ListsAndMaps) {
  RawDataPtr m = MapOf(types::Int(), {{"a", I(1)}, {"b", I(2)}});
  ExpectBothForms({
      {"join", Texts({"a", "b"}), "join", kText, {StringData("-")}, "string \"a-b\""},
      {"in", Texts({"a"}), "in", kBool, {Texts({"a", "b"})}, "true"},
      {"notIn", Texts({"c"}), "notIn", kBool, {Texts({"a", "b"})}, "true"},
      {"index", Ints({4, 5}), "[]", kInt, {IntData(1)}, "int 5", "EMPTY error: called [] with wrong type ref"},
      {"sample of none", Ints({4, 5}), "sample", types::Array(types::Int()), {IntData(0)}, "[]int []"},
      {"concatenation", Ints({1}), "+", types::Array(types::Int()), {Ints({2, 3})}, "[]int [1,2,3]"},
      {"removal", Ints({1, 2, 3}), "-", types::Array(types::Int()), {Ints({2})}, "[]int [1,3]"},
      {"equal lists", Ints({1, 2}), "==", kBool, {Ints({1, 2})}, "true"},
      {"map key", m, "[]", kInt, {StringData("b")}, "int 2"},
      {"difference", Ints({1, 2, 3}), "difference", types::Array(types::Int()), {Ints({2})}, "[]int [1,3]"},
      {"containsAll", Ints({1, 2, 3}), "containsAll", types::Array(types::Int()), {Ints({2, 4})}, "[]int [4]"},
      {"containsNone", Ints({1, 2, 3}), "containsNone", types::Array(types::Int()), {Ints({2, 4})}, "[]int [2]"},
  });
}

TEST(LiteralArguments, Dicts) {
  // Ints and a text in one list, so the set operations have to compare elements of different
  // kinds: taking away 2 leaves 1 and "a".
  RawDataPtr list = Dict(L({I(1), I(2), T("a")}));
  ExpectBothForms({
      {"key",
       Dict(Value::Map(ValueMap({{"a", I(1)}}))),
       "[]",
       kDict,
       {StringData("a")},
       "dict 1",
       "EMPTY error: Called [] with wrong type ref"},
      {"contains text", Dict(T("abc")), Op("contains", code::String), kBool, {StringData("bc")}, "true"},
      {"contains pattern", Dict(T("abc")), Op("contains", code::Regex), kBool, {RegexData("b.$")}, "true"},
      {"contains a long text among texts",
       Dict(L({T("xy"), T(std::string(400, 'a') + "b")})),
       Op("contains", code::String),
       kBool,
       {StringData(std::string(300, 'a') + "b")},
       "true"},
      {"contains a pattern among texts",
       Dict(L({T("xy"), T("abc")})),
       Op("contains", code::Regex),
       kBool,
       {RegexData("b.$")},
       "true"},
      {"contains a list",
       Dict(T("abc")),
       Op("contains", types::Array(types::String())),
       kBool,
       {Texts({"x", "c"})},
       "true"},
      {"in", Dict(T("a")), "in", kBool, {Texts({"a"})}, "true"},
      {"notIn", Dict(L({T("a")})), "notIn", kBool, {Texts({"a"})}, "false"},
      {"split", Dict(T("a,b")), "split", kTexts, {StringData(",")}, "[]string [\"a\",\"b\"]"},
      {"trim", Dict(T("xax")), "trim", kText, {StringData("x")}, "string \"a\""},
      {"find", Dict(T("a1")), "find", kTexts, {RegexData("[0-9]")}, "[]string [\"1\"]"},
      {"difference", list, "difference", kDict, {Dict(L({I(2)}))}, "dict [1,\"a\"]"},
      {"containsAll", list, "containsAll", kDict, {Dict(L({I(2), I(3)}))}, "dict [3]"},
      {"containsNone", list, "containsNone", kDict, {Dict(L({T("a")}))}, "dict [\"a\"]"},
      {"sample of none", list, "sample", kDict, {IntData(0)}, "dict []"},
  });
}

// Sides longer than a few elements are grouped in tables that point into
// the lists; a literal list lives only while the handler holds it.
TEST(LiteralArguments, SetOperationsOverLongLists) {
  // Half open: range(0, 3) gives 0, 1, 2.
  auto range = [](int64_t from, int64_t to) {
    std::vector<int64_t> xs;
    for (int64_t i = from; i < to; ++i) xs.push_back(i);
    return xs;
  };
  // Writes the expected text in the form the results are printed in, so range(0, 3) under the
  // label "dict" becomes "dict [0,1,2]".
  auto shown = [](const std::string& label, const std::vector<int64_t>& xs) {
    std::string out = label + " [";
    for (size_t i = 0; i < xs.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(xs[i]);
    return out + "]";
  };
  auto texts = [](const std::vector<int64_t>& xs) {
    std::vector<std::string> out;
    for (int64_t x : xs) out.push_back("t" + std::to_string(x));
    return Texts(out);
  };
  auto dict = [](const std::vector<int64_t>& xs) {
    ValueList l;
    for (int64_t x : xs) l.push_back(I(x));
    return Dict(L(std::move(l)));
  };
  const types::Type ints = types::Array(types::Int());
  // Forty numbers each, sharing 20 to 39. The low side alone has 0 to 19 and the high side alone
  // has 40 to 59, so the difference, containsAll and containsNone answers are three separate
  // ranges and can't be mistaken for one another.
  const auto low = range(0, 40), high = range(20, 60);
  // 0, 1, 2 over and over, then 3: each found among 0 to 2 but the last.
  std::vector<int64_t> cycled;
  // Thirteen rounds of three fill 39 places and the 3 takes the fortieth. Against 0, 1, 2 a
  // handler that stopped once it had matched all the few values would wrongly answer true.
  for (int64_t i = 0; i < 39; ++i) cycled.push_back(i % 3);
  cycled.push_back(3);
  ExpectBothForms({
      {"removal", Ints(low), "-", ints, {Ints(high)}, shown("[]int", range(0, 20))},
      {"difference", Ints(low), "difference", ints, {Ints(high)}, shown("[]int", range(0, 20))},
      {"containsAll", Ints(low), "containsAll", ints, {Ints(high)}, shown("[]int", range(40, 60))},
      {"containsNone", Ints(low), "containsNone", ints, {Ints(high)}, shown("[]int", range(20, 40))},
      {"in, long receiver", texts(low), "in", kBool, {texts(range(0, 60))}, "true"},
      {"in, long argument", texts(range(0, 12)), "in", kBool, {texts(low)}, "true"},
      {"in, long receiver against a few, the first missing", texts(low), "in", kBool, {texts({1, 2, 3})}, "false"},
      {"in, long receiver against a few, the last missing", texts(cycled), "in", kBool, {texts({0, 1, 2})}, "false"},
      {"in, long receiver against a few, all found", texts(cycled), "in", kBool, {texts({3, 2, 1, 0})}, "true"},
      {"containsAll against a few", Ints(low), "containsAll", ints, {Ints({39, 5, 0, 41})}, "[]int [41]"},
      {"dict difference", dict(low), "difference", kDict, {dict(high)}, shown("dict", range(0, 20))},
      {"dict containsAll", dict(low), "containsAll", kDict, {dict(high)}, shown("dict", range(40, 60))},
      {"dict containsAll against a few", dict(low), "containsAll", kDict, {dict({39, 5, 0, 41})}, "dict [41]"},
      {"dict containsNone", dict(low), "containsNone", kDict, {dict(high)}, shown("dict", range(20, 40))},
  });
}

}  // namespace
// The rows that check what they would build against the execution's
// bounds read their arguments' sizes first: at a bound of 6 values and 8
// text bytes, each builds just within it and fails just beyond, alike in
// both forms.
TEST(LiteralArguments, RowsAtTheBoundsOfWhatTheyBuild) {
  // A list counts itself as well as its elements: five elements make 6 values and fit, six make 7
  // and fail. Texts count bytes, so "abcd" and "efgh" give 8 and fit, while joining them with "-"
  // gives 9.
  const BuildBounds small{6, 8};
  const types::Type ints = types::Array(types::Int());
  const std::string too_large = "EMPTY error: value is made of more than 6 values";
  const std::string too_long = "EMPTY error: value is a text of more than 8 bytes";
  // Splitting yields six parts and so 7 values. The pattern "x*" matches emptily at the seven
  // positions in and around "abcdef". For containsNone the number of matching pairs counts: 1, 1,
  // 1 against 1, 1 has six pairs and fails, while 1, 2 against 2, 2 has two and fits. The empty
  // text before small fills the place of the second expected text seen in the "[]" rows above, so
  // that the bounds can follow it.
  ExpectBothForms({
      {"text + text within",
       StringData("abcd"),
       Op("+", code::String),
       kText,
       {StringData("efgh")},
       "string \"abcdefgh\"",
       "",
       small},
      {"text + text beyond",
       StringData("abcd"),
       Op("+", code::String),
       kText,
       {StringData("efghi")},
       too_long,
       "",
       small},
      {"dict text + text beyond",
       Dict(T("abcd")),
       Op("+", code::String),
       kText,
       {StringData("efghi")},
       too_long,
       "",
       small},
      {"list + list within", Ints({1, 2}), "+", ints, {Ints({3, 4, 5})}, "[]int [1,2,3,4,5]", "", small},
      {"list + list beyond", Ints({1, 2}), "+", ints, {Ints({3, 4, 5, 6})}, too_large, "", small},
      {"join beyond", Texts({"abcd", "efgh"}), "join", kText, {StringData("-")}, too_long, "", small},
      {"split beyond", StringData("a,b,c,d,e,f"), "split", kTexts, {StringData(",")}, too_large, "", small},
      {"find beyond", StringData("abcdef"), "find", kTexts, {RegexData("x*")}, too_large, "", small},
      {"containsNone beyond", Ints({1, 1, 1}), "containsNone", ints, {Ints({1, 1})}, too_large, "", small},
      {"containsNone within", Ints({1, 2}), "containsNone", ints, {Ints({2, 2})}, "[]int [2,2]", "", small},
  });
}

}  // namespace llx::builtins
