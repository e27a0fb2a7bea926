/*
 * Runs the rows a map value answers through RunRow and compares each outcome, written as text by
 * Describe, with the text wanted. A FakeExecutor plays the running query: a test scripts what
 * argument ref 0 answers before the call and reads stores, triggers and block calls from it
 * afterwards. A row that cannot answer at once is described as "later", and its result then turns
 * up among the executor's stores. Maps from IntMap are the good input, while IntKeyed and typed
 * data without a value give the failing and null cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "collection_testing.h"
#include "llx/primitive.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// A map of ints keyed by ints: the map rows treat it as no map.
RawDataPtr IntKeyed() {
  return NewRawData(types::Map(types::Int(), types::Int()), Value::IntMap(IntValueMap({{1, Value::Int(2)}})));
}

// Joins the keys in the map's own iteration order: {a, c} gives "ac" and an empty map gives "".
// Null data, or a value that is no string-keyed map, gives "not a map", so it cannot pass for an
// empty one. The tests keep keys one letter long so that the joined text is unambiguous.
std::string Keys(const RawDataPtr& v) {
  if (!v || !v->value.if_map()) return "not a map";
  std::string out;
  for (const auto& [k, x] : *v->value.if_map()) out += k;
  return out;
}

// The null map is called with no argument and still answers a null int, while the same call on a
// map with entries fails on its argument count: the null check comes first.
TEST(MapMembers, IndexAndTests) {
  RawDataPtr ab = IntMap({{"a", 1}, {"b", 2}});
  struct Case {
    std::string what;
    RawDataPtr map;
    std::vector<Primitive> args;
    // What ref 0 answers; cases that pass literals or no argument leave it empty.
    Answer ref;
    std::string want;
  } cases[] = {
      {"present", ab, {StringPrimitive("b")}, {}, "int 2"},
      {"absent", ab, {StringPrimitive("z")}, {}, "null int"},
      {"null map", NewRawData(MapOf(types::Int())), {}, {}, "null int"},
      {"by ref", ab, {Ref(FakeExecutor::ArgRef(0))}, Gives(StringData("a")), "int 1"},
      {"ref to an int", ab, {Ref(FakeExecutor::ArgRef(0))}, Gives(IntData(1)), "fails: Called [] with wrong type int"},
      {"ref on its way", ab, {Ref(FakeExecutor::ArgRef(0))}, NothingYet(), "later"},
      {"ref pending", ab, {Ref(FakeExecutor::ArgRef(0))}, Awaits(3), "awaits 3"},
      {"int literal", ab, {IntPrimitive(1)}, {}, "fails: Called [] with wrong type int"},
      {"no argument", ab, {}, {}, "fails: Called [] with 0 arguments, only 1 supported."},
      {"two",
       ab,
       {StringPrimitive("a"), StringPrimitive("b")},
       {},
       "fails: Called [] with 2 arguments, only 1 supported."},
      {"int keys", IntKeyed(), {StringPrimitive("1")}, {}, "fails: failed to typecast map[int]int into map"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    e.Arg(0, c.ref);
    EXPECT_EQ(Describe(RunRow(e, code::Map, "[]", c.map, CallWith("[]", c.args))), c.want) << c.what;
  }

  struct Test {
    std::string what;
    RawDataPtr map;
    // A null map equals both nil and empty, while a map without entries equals only empty. The
    // int-keyed map holds an entry and still equals both, since these comparisons find no map in
    // it; length reports the failed cast instead.
    std::string eq_nil, ne_nil, eq_empty, ne_empty, length;
  } tests[] = {
      {"entries", ab, "false", "true", "false", "true", "int 2"},
      {"empty", IntMap({}), "false", "true", "true", "false", "int 0"},
      {"null", NewRawData(MapOf(types::Int())), "true", "false", "true", "false", "null int"},
      {"int keys", IntKeyed(), "true", "false", "true", "false", "fails: failed to typecast map[int]int into map"},
  };
  for (const Test& t : tests) {
    FakeExecutor e;
    // The five calls of a case share one executor, so the check on Resolutions below covers them
    // all.
    auto run = [&](const std::string& key) {
      return Describe(RunRow(e, code::Map, key, t.map, FakeExecutor::Call(key, 1)));
    };
    EXPECT_EQ(run(Op("==", code::Nil)), t.eq_nil) << t.what;
    EXPECT_EQ(run(Op("!=", code::Nil)), t.ne_nil) << t.what;
    EXPECT_EQ(run(Op("==", code::Empty)), t.eq_empty) << t.what;
    EXPECT_EQ(run(Op("!=", code::Empty)), t.ne_empty) << t.what;
    EXPECT_EQ(run("length"), t.length) << t.what;
    // Each call carries an argument ref that was given no answer. The key and the bound map decide
    // these rows, so nothing may be resolved.
    EXPECT_TRUE(e.Resolutions().empty()) << t.what;
  }
}

TEST(MapMembers, WhereWithLateRunsAndErrors) {
  RawDataPtr abc = IntMap({{"a", 1}, {"b", 2}, {"c", 3}});
  const types::Type bound_type = MapOf(types::Int());
  Chunk call = CallWith("where", {Ref(FakeExecutor::ArgRef(0)), BlockArg(kBlock)});
  for (bool invert : {false, true}) {
    const std::string id = invert ? "$whereNot" : "where";
    call.set_id(id);
    // Keeps the callback for the block runs in held, so that the test decides when the runs report
    // and with what.
    HeldExecutor e;
    AddBlocks(e);
    e.Arg(0, Gives(abc));
    EXPECT_EQ(Describe(RunRow(e, code::Map, id, NewRawData(bound_type), call)), "later") << id;
    ASSERT_TRUE(e.held);
    // One argument list per entry, the key first and then the value: the second list is "b", 2.
    ASSERT_EQ(e.lists.size(), 3u);
    EXPECT_EQ(Describe(Outcome{e.lists[1][0], 0, {}}), "string \"b\"");
    EXPECT_EQ(Describe(Outcome{e.lists[1][1], 0, {}}), "int 2");
    // The runs report from another thread, and the join makes sure the store is there before it is
    // read. With a and c truthy, where keeps "ac" and $whereNot keeps "b".
    std::thread([&] { e.held(Truths({true, false, true}), {multierr::New("late"), multierr::New("late")}); }).join();
    ASSERT_EQ(e.Stores().size(), 1u);
    EXPECT_EQ(Keys(e.Stores()[0].second.Result), invert ? "b" : "ac");
    EXPECT_EQ(e.Stores()[0].second.Result->Type, bound_type);
    // Two runs gave the same error text, and the result carries it once.
    EXPECT_EQ(ErrorCount(e.Stores()[0].second.Result, "late"), 1);
    EXPECT_FALSE(e.Stores()[0].second.IsStatic);
    // A later report recomputes: the new value replaces the old.
    e.held(Truths({false, false, false}), {});
    ASSERT_EQ(e.Stores().size(), 2u);
    EXPECT_EQ(Keys(e.Stores()[1].second.Result), invert ? "abc" : "");
    EXPECT_EQ(e.Triggers().size(), 2u);
  }

  // A block that reports nothing keeps every entry for "where".
  FakeExecutor n;
  n.code.add_blocks();
  n.code.add_blocks();
  n.Arg(0, Gives(abc));
  n.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) { return BlockRun{}; });
  // The loop above left the id at "$whereNot", and the cases below copy this chunk.
  call.set_id("where");
  EXPECT_EQ(Describe(RunRow(n, code::Map, "where", NewRawData(bound_type), call)), "later");
  EXPECT_EQ(Keys(n.Stores().at(0).second.Result), "abc");

  RawDataPtr empty = IntMap({});
  struct Case {
    std::string what;
    Answer map;
    Chunk call;
    // The null map case wants the argument's type, map[string]string, although the bound value is
    // typed as a map of ints.
    std::string want;
  } cases[] = {
      {"null map", Gives(NewRawData(MapOf(types::String()))), call, "null map[string]string"},
      {"int keys", Gives(IntKeyed()), call, "fails: failed to typecast map[int]int into map"},
      {"not a map", Gives(IntData(1)), call, "fails: failed to typecast int into map"},
      {"no filter", Gives(abc), CallWith("where", {Ref(FakeExecutor::ArgRef(0))}),
       "fails: cannot call 'where' on a map without a filter function"},
      {"a literal filter", Gives(abc), CallWith("where", {Ref(FakeExecutor::ArgRef(0)), IntPrimitive(1)}),
       "fails: cannot call 'where' on a map without a filter function"},
      {"no such block", Gives(abc), CallWith("where", {Ref(FakeExecutor::ArgRef(0)), BlockArg(uint64_t{8} << 32)}),
       "fails: block function is nil"},
      {"map on its way", NothingYet(), call, "later"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    AddBlocks(e);
    e.Arg(0, c.map);
    EXPECT_EQ(Describe(RunRow(e, code::Map, "where", NewRawData(bound_type), c.call)), c.want) << c.what;
    // Each of these is settled, or still waiting for its map, before a block is run.
    EXPECT_TRUE(e.BlockCalls().empty()) << c.what;
  }
  FakeExecutor e;
  // No blocks are added here although the call names one: an empty map is answered without needing
  // its filter.
  e.Arg(0, Gives(empty));
  EXPECT_EQ(RunRow(e, code::Map, "where", NewRawData(bound_type), call).value, empty);
}

TEST(MapMembers, CountsSamplesBlocksKeysValues) {
  RawDataPtr ab = IntMap({{"a", 1}, {"b", 2}});
  RawDataPtr null_map = NewRawData(MapOf(types::Int()));
  struct Case {
    std::string what, id;
    RawDataPtr map;
    // The quantifier calls pass no block, so the bound map's entries decide: two make $all false
    // and $one false, none makes $all true. A type followed by "error:" is a result that carries
    // an error, while "fails:" is a call that gave none.
    std::string want;
  } cases[] = {
      {"two entries", "$all", ab, "false"},
      {"two entries", "$none", ab, "false"},
      {"two entries", "$any", ab, "true"},
      {"two entries", "$one", ab, "false"},
      {"empty", "$all", IntMap({}), "true"},
      {"one", "$one", IntMap({{"a", 1}}), "true"},
      {"null", "$any", null_map, "bool error: failed to validate all entries (map is null)"},
      {"int keys", "$one", IntKeyed(), "fails: failed to typecast map[int]int into map"},
      {"keys", "keys", ab, "[]string [\"a\",\"b\"]"},
      {"keys of null", "keys", null_map, "[]dict error: Failed to get keys of `null`"},
      {"keys, int keys", "keys", IntKeyed(), "fails: failed to typecast map[int]int into map"},
      {"values", "values", ab, "[]int [1,2]"},
      {"values of null", "values", null_map, "[]int error: Failed to get values of `null`"},
      {"values, int keys", "values", IntKeyed(), "fails: failed to typecast map[int]int into map"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    EXPECT_EQ(Describe(RunRow(e, code::Map, c.id, c.map, FakeExecutor::Call(c.id, 0))), c.want)
        << c.what << " " << c.id;
  }

  auto sample = [](const RawDataPtr& m, Answer n) {
    FakeExecutor e;
    e.Arg(0, n);
    return RunRow(e, code::Map, "sample", m, FakeExecutor::Call("sample", 1));
  };
  EXPECT_EQ(Keys(sample(ab, Gives(IntData(5))).value), "ab");
  EXPECT_EQ(Keys(sample(ab, Gives(IntData(0))).value), "");
  // A negative count acts like zero and gives an empty map, not null: Keys would say "not a map"
  // for that.
  EXPECT_EQ(Keys(sample(ab, Gives(IntData(-2))).value), "");
  EXPECT_EQ(sample(ab, Gives(IntData(1))).value->Type, MapOf(types::Int()));
  bool saw[2] = {false, false};
  // With even draws, the chance that 100 samples of one entry miss either key is 2 in 2^100, so a
  // failure here means the choice is not random.
  for (int i = 0; i < 100; ++i) {
    std::string k = Keys(sample(ab, Gives(IntData(1))).value);
    // Must stop the test on failure, because the next line reads k[0] and uses it as an index: 'a'
    // gives 0 and 'b' gives 1.
    ASSERT_EQ(k.size(), 1u);
    saw[k[0] - 'a'] = true;
  }
  EXPECT_TRUE(saw[0] && saw[1]) << "either entry is drawn";
  EXPECT_EQ(Keys(ab), "ab") << "the bound map keeps its entries";
  // The count is a text, which fails on a map with entries just below; a null map answers nil
  // without minding it.
  EXPECT_EQ(sample(null_map, Gives(StringData("x"))).value, NilData());
  EXPECT_EQ(Describe(sample(ab, Gives(StringData("1")))),
            "fails: failed to get count for sample, incorrect type of value");
  EXPECT_EQ(Describe(sample(IntKeyed(), Gives(IntData(1)))), "fails: can't run sample on data, it's not a map");
  EXPECT_EQ(Describe(sample(ab, NothingYet())), "later");

  FakeExecutor e;
  e.run_block = Outcome{IntData(9), 0, {}};
  EXPECT_EQ(Describe(RunRow(e, code::Map, "{}", ab, CallWith("{}", {BlockArg(kBlock)}))), "int 9");
  ASSERT_EQ(e.BlockCalls().size(), 1u);
  EXPECT_EQ(e.BlockCalls()[0].block_ref, kBlock);
  EXPECT_EQ(Describe(RunRow(e, code::Map, "{}", ab, CallWith("{}", {}))), "fails: missing argument 1 of {}");
}

}  // namespace
}  // namespace llx::builtins
