// The work a row does on what it is given is counted in the thread's meter
// (llx/meter.h), so that the executor holds a query that repeats it to its
// budget: each row that walks, compares, hashes or scans its input, run on
// an input of n elements or bytes, counts at least n.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "collection_testing.h"
#include "dict_testing.h"
#include "llx/meter.h"
#include "llx/primitive.h"
#include "row_call.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// Both the size of the inputs and the least work a row must count, so the two change together.
constexpr int64_t kN = 10000;

// [from, from + n) as a list of ints.
RawDataPtr Range(int64_t from, int64_t n) {
  // Distinct, rising values: Range(0, kN) and Range(kN, kN) share no element, and -1 is in
  // neither.
  std::vector<int64_t> xs;
  for (int64_t i = 0; i < n; ++i) xs.push_back(from + i);
  return Ints(std::move(xs));
}
// n texts, each `of(i)`.
RawDataPtr Texts(int64_t n, const std::function<std::string(int64_t)>& of) {
  std::vector<std::string> xs;
  for (int64_t i = 0; i < n; ++i) xs.push_back(of(i));
  return Strings(std::move(xs));
}
// kN bytes of letters (no digit, no comma, no newline).
std::string Letters() {
  // Grows by ten bytes at a time, which lands exactly on kN because 10000 is a multiple of ten;
  // another kN could overshoot by up to nine bytes.
  std::string s;
  while (s.size() < static_cast<size_t>(kN)) s += "abcdefghij";
  return s;
}
// A list holding one list: the values below the top one.
Value Nested(int64_t n) { return Value::List({Range(0, n)->value}); }
// `lists` lists of n / lists ints each, starting at `from`.
Value ListsOfInts(int lists, int64_t from) {
  // The division rounds down: 9 lists get 1111 ints each, 9999 in all, so the two operands of the
  // dict difference hold 19998 between them.
  ValueList out;
  // List i starts at from + i * kN, so lists within one value do not overlap. Starting at 0 and at
  // kN, list i of the second value equals list i + 1 of the first, which leaves the difference
  // only the list that starts at 0.
  for (int i = 0; i < lists; ++i) out.push_back(Range(from + i * kN, kN / lists)->value);
  return Value::List(std::move(out));
}
RawDataPtr Entries(int64_t n) {
  std::vector<std::pair<std::string, int64_t>> entries;
  // The index makes each key distinct, so the map really holds n entries.
  for (int64_t i = 0; i < n; ++i) entries.emplace_back("k" + std::to_string(i), i);
  return IntMap(std::move(entries));
}
// For types whose value is held as text, such as versions and string slices.
RawDataPtr Typed(const types::Type& t, std::string s) { return NewRawData(t, Value::Text(std::move(s))); }

// Runs whose entrypoint reports the run's index.
BlockRun ReportsIndex(size_t run, const std::vector<RawDataPtr>&) {
  // Each run reports a different int, so fieldDuplicates has kN distinct values to look through
  // and finds no pair.
  return Reports(IntData(static_cast<int64_t>(run)));
}

// Each case is run once, and the growth of the thread's meter across the call is held against kN.
// What the row answers is not compared, only that the row exists.
TEST(MeterCounts, RowsCountTheWorkTheirInputTakes) {
  const std::string letters = Letters();
  const types::Type list_of_lists = types::Array(ListOf(code::Int));
  // Many inputs are chosen so that a row cannot stop early: -1 is not in the list it is compared
  // with, the letters hold no comma to split at and no digit to find, and containsAll seeks the
  // last two of kN ints. The text for "string < int" is 10000 zeros and a 7, so its value is small
  // but its length is not.
  struct Case {
    std::string what;
    char family;
    // The row's key in the table, which may encode the right-hand type after the operator; the
    // chunk's id is taken from it by NameOf.
    std::string key;
    // The receiver. For where, fieldDuplicates and recurse it is a small placeholder, because
    // those calls read their input from ref 0.
    RawDataPtr bound;
    std::vector<Answer> args;  // the chunk's ref arguments, unless `call` is set
    // The chunk's arguments in full, for calls that mix refs with a literal or a block. Entry i of
    // args still scripts what ref i answers.
    std::vector<Primitive> call = {};
    // For keys and values, whose effort shows in the values they place. Other cases leave this
    // false, so that building a result cannot make up for work on the input that was not counted.
    bool made = false;  // the row's work is the value it makes: its values count
  } cases[] = {
      // The shared walkers.
      {"native equality per element (where with a literal)",
       code::Array,
       "where",
       Ints({}),
       {Gives(Range(0, kN))},
       {Ref(FakeExecutor::ArgRef(0)), IntPrimitive(-1)}},
      {"equality of nested lists",
       code::Array,
       "==",
       NewRawData(list_of_lists, Nested(kN)),
       {Gives(NewRawData(list_of_lists, Nested(kN)))}},
      {"flattening", code::Array, "flat", NewRawData(list_of_lists, Nested(kN)), {}},
      {"the hash of nested values (dict difference)",
       code::Dict,
       "difference",
       Dict(ListsOfInts(9, 0)),
       {Gives(Dict(ListsOfInts(9, kN)))}},
      {"a search of nested lists (dict contains)",
       code::Dict,
       Op("contains", code::String),
       Dict(Nested(kN)),
       {Gives(StringData("x"))}},
      // The key tables and set operations.
      {"unique", code::Array, "unique", Range(0, kN), {}},
      {"duplicates of texts", code::Array, "duplicates", Texts(kN, [](int64_t i) { return std::to_string(i); }), {}},
      {"difference of two long lists", code::Array, "difference", Range(0, kN), {Gives(Range(kN, kN))}},
      {"difference: a few sought in many", code::Array, "difference", Ints({-1, -2, -3}), {Gives(Range(0, kN))}},
      {"containsAll: a few among many", code::Array, "containsAll", Range(0, kN), {Gives(Ints({kN - 2, kN - 1}))}},
      {"containsAll: many for one", code::Array, "containsAll", Ints({kN - 1}), {Gives(Range(0, kN))}},
      {"containsNone: a few against many", code::Array, "containsNone", Ints({-1, -2}), {Gives(Range(0, kN))}},
      {"in: many among a few",
       code::Array,
       "in",
       Texts(kN, [](int64_t i) { return std::string(1, static_cast<char>('a' + i % 3)); }),
       {Gives(Strings({"a", "b", "c"}))}},
      {"in: many among many",
       code::Array,
       "in",
       Texts(kN, [](int64_t i) { return std::to_string(i); }),
       {Gives(Texts(kN, [](int64_t i) { return std::to_string(i); }))}},
      {"a text in a list", code::String, "in", StringData("x"), {Gives(Texts(kN, [](int64_t) { return "yy"; }))}},
      {"fieldDuplicates",
       code::Array,
       "fieldDuplicates",
       Ints({}),
       {Gives(Range(0, kN))},
       {Ref(FakeExecutor::ArgRef(0)), BlockArg(kBlock)}},
      // The text scanners.
      {"contains a text", code::String, Op("contains", code::String), StringData(letters), {Gives(StringData("xy"))}},
      {"contains a match", code::String, Op("contains", code::Regex), StringData(letters), {Gives(RegexData("x+y"))}},
      {"contains one of a list",
       code::String,
       Op("contains", types::Array(types::Int())),
       StringData(""),
       {Gives(Range(0, kN))}},
      {"find", code::String, "find", StringData(letters), {Gives(RegexData("[0-9]+"))}},
      {"split", code::String, "split", StringData(letters), {Gives(StringData(","))}},
      {"downcase", code::String, "downcase", StringData(letters), {}},
      {"camelcase", code::String, "camelcase", StringData(letters), {}},
      {"trim", code::String, "trim", StringData(letters), {}},
      {"string == string", code::String, Op("==", code::String), StringData(letters), {Gives(StringData(letters))}},
      {"string < string", code::String, Op("<", code::String), StringData(letters), {Gives(StringData(letters))}},
      {"string < int", code::String, Op("<", code::Int), StringData(std::string(kN, '0') + "7"), {Gives(IntData(5))}},
      {"dict < dict", code::Dict, Op("<", code::Dict), Dict(Value::Text(letters)), {Gives(Dict(Value::Text(letters)))}},
      {"version < version",
       code::Version,
       Op("<", code::Version),
       Typed(types::Version(), "1." + letters),
       {Gives(Typed(types::Version(), "1." + letters))}},
      {"version inRange",
       code::Version,
       "inRange",
       Typed(types::Version(), "1.2.3"),
       {Gives(StringData(std::string(kN, ' ') + "1.0"))}},
      {"stringslice == []string",
       code::StringSlice,
       Op("==", types::Array(types::String())),
       Typed(types::StringSlice(), "x"),
       {Gives(Texts(kN, [](int64_t) { return "yy"; }))}},
      {"parse.duration",
       code::Resource,
       Prefixed(code::Resource, "parse.duration"),
       NullData(types::Nil()),
       {},
       {StringPrimitive(std::string(kN, '9') + "s")}},
      // The rows' own loops.
      {"join", code::Array, "join", Range(0, kN), {}},
      {"sample", code::Array, "sample", Range(0, kN), {Gives(IntData(1))}},
      {"[]int == []int", code::Array, Elem(code::Int, "==", ListOf(code::Int)), Range(0, kN), {Gives(Range(0, kN))}},
      {"recurse",
       code::Dict,
       "recurse",
       Dict(Value()),
       {Gives(Dict(Range(0, kN)->value))},
       {Ref(FakeExecutor::ArgRef(0)), BlockArg(kBlock)}},
      {"map keys", code::Map, "keys", Entries(kN), {}, {}, true},
      {"dict values", code::Dict, "values", Dict(Entries(kN)->value), {}, {}, true},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    // Done for every case, so that those passing kBlock have a block to refer to; the others
    // ignore it.
    AddBlocks(e);
    e.ScriptBlocks(ReportsIndex);
    for (size_t i = 0; i < c.args.size(); ++i) e.Arg(static_cast<int>(i), c.args[i]);
    const std::string id = testrows::NameOf(c.key);
    // Without explicit arguments the chunk gets one ref per scripted answer: "difference" has one
    // answer and so one ref, "flat" has none.
    Chunk call = c.call.empty() ? FakeExecutor::Call(id, static_cast<int>(c.args.size())) : CallWith(id, c.call);
    // A copy, because the thread's counts go on changing during the call; bound by reference, it
    // would equal the later reading and the work would come out as 0.
    const meter::Counts before = meter::Here();
    Outcome o = RunRow(e, c.family, c.key, c.bound, call);
    const meter::Counts& after = meter::Here();
    // Only differences count, since the meter still holds what earlier cases and the making of the
    // inputs added. The sum is taken before Describe is called, so writing out the outcome cannot
    // add to it.
    const uint64_t work = (after.walked - before.walked) + (after.hashed - before.hashed) +
                          (after.scanned - before.scanned) + (c.made ? after.values - before.values : 0);
    // Tells a mistyped key from a row that counts too little. Other failures are let through, as a
    // row may reject its input after reading it.
    EXPECT_NE(Describe(o), "fails: no row") << c.what;
    // The outcome can spell out thousands of elements, so the message keeps its first 80 bytes.
    EXPECT_GE(work, static_cast<uint64_t>(kN)) << c.what << " (" << Describe(o).substr(0, 80) << ")";
  }
}

}  // namespace
}  // namespace llx::builtins
