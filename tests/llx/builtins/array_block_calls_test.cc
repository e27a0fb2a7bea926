/*
 * Runs the list members that take a block, the counting members and "sample" against a scripted
 * executor, and compares each outcome in the text form that Describe gives. A call can answer at
 * once, fail, wait for another reference ("awaits N") or answer "later". For block runs, "later"
 * means that the value reaches the executor through Stores and is announced through Triggers.
 * FakeExecutor runs scripted blocks inside the call, while HeldExecutor keeps the completion so
 * that a test can fire it by hand, from another thread or more than once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "collection_testing.h"
#include "llx/builtins/collections.h"
#include "llx/primitive.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// A call of `id` on the list given as argument 0, the block as argument 1.
Chunk ListCall(std::string_view id, uint64_t block = kBlock) {
  // The list is a reference to argument 0, not the receiver. Tests that use this call therefore
  // pass an empty receiver to RunRow and supply the real list with Arg(0, ...).
  return CallWith(id, {Ref(FakeExecutor::ArgRef(0)), BlockArg(block)});
}

TEST(ArrayBlockCalls, BlockListCollectsBlockValuesAndErrors) {
  FakeExecutor e;
  AddBlocks(e);
  e.ScriptBlocks([](size_t run, const std::vector<RawDataPtr>& args) {
    EXPECT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0]->Type, types::Int());
    // Runs count from 0, so only the run for element 2 is clean. The runs for 1 and 3 both report
    // "bad", which gives the error count below two equal texts to fold into one.
    return Reports(IntData(*args[0]->value.if_int() * 10), run == 1 ? "" : "bad");
  });
  Chunk call = CallWith("{}", {BlockArg(kBlock)});
  // The runs finish inside this call, yet the answer is still "later": the value has to be read
  // from Stores.
  EXPECT_EQ(Describe(RunRow(e, code::Array, "{}", Ints({1, 2, 3}), call)), "later");
  ASSERT_EQ(e.Stores().size(), 1u);
  auto [ref, entry] = e.Stores()[0];
  EXPECT_EQ(ref, kStepRef);
  EXPECT_TRUE(entry.IsStatic);
  EXPECT_EQ(entry.Result->Type, types::Array(types::Block()));
  ASSERT_EQ(entry.Result->value.if_list()->size(), 3u);
  // The element for input 2: its block value holds the entrypoint "e" with 2 * 10 = 20.
  const ValueMap* second = (*entry.Result->value.if_list())[1].if_map();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->Find("e"), nullptr);
  EXPECT_EQ(*second->Find("e")->if_data()->value.if_int(), 20);
  EXPECT_NE(second->Find("__t"), nullptr);
  EXPECT_EQ(ErrorCount(entry.Result, "bad"), 1) << "one error per distinct text";
  ASSERT_EQ(e.Triggers().size(), 1u);
  // The trigger must carry the stored object itself, not an equal one.
  EXPECT_EQ(e.Triggers()[0].second, entry.Result);

  // None of these cases starts a run, so each gets its answer straight from the call. An empty
  // list gives an empty list of blocks and a null list a null, while a wrong receiver or block
  // argument fails the call.
  struct Case {
    std::string what;
    RawDataPtr list;
    Chunk call;
    std::string want;
  } cases[] = {
      {"empty", Ints({}), call, "[]block []"},
      {"null", NullList(code::Int), call, "null int"},
      {"not a list", Odd(ListOf(code::Int), Value::Int(1)), call, "fails: failed to typecast []int into array"},
      {"not a block", Ints({1}), CallWith("{}", {IntPrimitive(1)}), "fails: called block with wrong function type"},
      {"no ref", Ints({1}), CallWith("{}", {[] {
                                       Primitive p = BlockArg(kBlock);
                                       p.set_value("\xff");
                                       return p;
                                     }()}),
       "fails: cannot retrieve function reference on block call"},
      {"no such block", Ints({1}), CallWith("{}", {BlockArg(uint64_t{9} << 32)}), "fails: block function is nil"},
  };
  for (const Case& c : cases) {
    // A fresh executor for each case keeps stores and scripts from leaking into the next one.
    FakeExecutor f;
    AddBlocks(f);
    EXPECT_EQ(Describe(RunRow(f, code::Array, "{}", c.list, c.call)), c.want) << c.what;
  }
}

TEST(ArrayBlockCalls, WholeListBlockGoesToRunBlock) {
  FakeExecutor e;
  // The outcome that the executor hands back when asked to run one block. The call must pass it on
  // unchanged.
  e.run_block = Outcome{IntData(5), 0, {}};
  Chunk call = CallWith("${}", {BlockArg(kBlock), IntPrimitive(7)});
  // The receiver is null and the block still runs, in contrast to "{}", where a null list ends the
  // call before any run.
  EXPECT_EQ(Describe(RunRow(e, code::Array, "${}", NullList(code::Int), call)), "int 5");
  ASSERT_EQ(e.BlockCalls().size(), 1u);
  EXPECT_EQ(e.BlockCalls()[0].block_ref, kBlock);
  EXPECT_EQ(Describe(RunRow(e, code::Array, "${}", Ints({1}), CallWith("${}", {IntPrimitive(1)}))),
            "fails: called block with wrong function type");
}

// "where", "$whereNot" and "map" over [1, 2, 3] whose runs are truthy for
// 1 and 3; the completion comes as each case says.
TEST(ArrayBlockCalls, LateResultsAreNeverLost) {
  const auto results = Truths({true, false, true});
  // Two errors with one text, so the stored value must show "slow" once.
  const std::vector<multierr::Error> errors = {multierr::New("slow"), multierr::New("slow")};
  for (std::string id : {"where", "$whereNot"}) {
    // Elements 1 and 3 have truthy runs. "where" keeps these, and "$whereNot" keeps what is left,
    // which is 2.
    const std::vector<int64_t> kept = id == "where" ? std::vector<int64_t>{1, 3} : std::vector<int64_t>{2};
    // At once, inside runFunctionBlocks.
    {
      FakeExecutor e;
      AddBlocks(e);
      e.Arg(0, Gives(Ints({1, 2, 3})));
      // Run 1 belongs to element 2, so this gives the same verdicts as the results list above.
      e.ScriptBlocks([](size_t run, const std::vector<RawDataPtr>&) { return TruthyRun(run != 1); });
      EXPECT_EQ(Describe(RunRow(e, code::Array, id, Ints({}), ListCall(id))), "later") << id;
      ASSERT_EQ(e.Stores().size(), 1u) << id;
      // Filter results are stored as not static, while the block list of "{}" is stored as static.
      EXPECT_FALSE(e.Stores()[0].second.IsStatic);
      EXPECT_EQ(IntsOf(e.Stores()[0].second.Result), kept) << id;
      EXPECT_EQ(e.Triggers().size(), 1u);
    }
    // Later, from another thread, then again with other results: the second
    // value replaces the first. The run errors travel on the value.
    {
      HeldExecutor e;
      AddBlocks(e);
      e.Arg(0, Gives(Ints({1, 2, 3})));
      EXPECT_EQ(Describe(RunRow(e, code::Array, id, Ints({}), ListCall(id))), "later");
      ASSERT_TRUE(e.held);
      // The executor got the block's reference and one argument list for each of the three
      // elements, but has not completed, so nothing may be stored yet.
      EXPECT_EQ(e.held_ref, kBlock);
      ASSERT_EQ(e.lists.size(), 3u);
      EXPECT_TRUE(e.Stores().empty());
      // Joining at once makes the stores of the other thread visible to the checks below and keeps
      // the captured locals alive for as long as the thread runs.
      std::thread([&] { e.held(results, errors); }).join();
      ASSERT_EQ(e.Stores().size(), 1u);
      EXPECT_EQ(IntsOf(e.Stores()[0].second.Result), kept) << id;
      EXPECT_EQ(ErrorCount(e.Stores()[0].second.Result, "slow"), 1) << id;
      // With every run falsy, "where" keeps nothing and "$whereNot" keeps all three. This
      // completion brings no errors, so "slow" from the first must not linger on the new value.
      e.held(Truths({false, false, false}), {});
      ASSERT_EQ(e.Stores().size(), 2u);
      EXPECT_EQ(IntsOf(e.Stores()[1].second.Result),
                (id == "where" ? std::vector<int64_t>{} : std::vector<int64_t>{1, 2, 3}));
      EXPECT_FALSE(e.Stores()[1].second.Result->Error);
      EXPECT_EQ(e.Triggers().size(), 2u);
    }
  }
  // "map": the first entrypoint's values, in run order; a run without one
  // adds nothing.
  HeldExecutor e;
  AddBlocks(e);
  e.Arg(0, Gives(Ints({1, 2, 3})));
  EXPECT_EQ(Describe(RunRow(e, code::Array, "map", Ints({}), ListCall("map"))), "later");
  ASSERT_TRUE(e.held);
  // The middle run has only "x", which is not the first entrypoint. It is skipped rather than
  // filled with a null, so three runs give a list of two.
  std::vector<arrayBlockCallResult> mapped = {
      {{{"e", StringData("one")}}, {}}, {{{"x", IntData(0)}}, {}}, {{{"e", StringData("three")}}, {}}};
  std::thread([&] { e.held(mapped, errors); }).join();
  ASSERT_EQ(e.Stores().size(), 1u);
  EXPECT_EQ(Describe(Outcome{e.Stores()[0].second.Result, 0, {}}), "[]string error: 1 error occurred:\n\t* slow\n");
  EXPECT_EQ(e.Stores()[0].second.Result->value.if_list()->size(), 2u);
  // A completion with a single result that lacks "e" leaves no value to take an element type from,
  // hence a list of unset elements.
  e.held({{{{"x", IntData(1)}}, {}}}, {});
  EXPECT_EQ(e.Stores()[1].second.Result->Type, types::Array(types::Unset())) << "no run had the checksum";
  EXPECT_TRUE(e.Stores()[1].second.Result->value.if_list()->empty());
}

TEST(ArrayBlockCalls, WhereAndMapEdges) {
  // The integer 2 appears twice beside the float 2.0, so a literal filter on 2 shows that
  // duplicates are kept and that kinds are not mixed.
  RawDataPtr anys = List(ListOf(code::Any), {Value::Int(1), Value::Int(2), Value::Float(2.0), Value::Int(2)});
  const types::Type declared = ListOf(code::String);
  Chunk literal = CallWith("where", {Ref(FakeExecutor::ArgRef(0)), IntPrimitive(2)});
  Chunk mapped = ListCall("map");
  // A null or empty list has no runs to show what "map" would produce. The type declared on the
  // call is then the only source for the result type, so an int list gives []string.
  mapped.mutable_function()->set_type(declared.bytes());
  struct Case {
    std::string what, id;
    Answer list;
    Chunk call;
    std::string want;
  } cases[] = {
      {"null list", "where", Gives(NullList(code::Int)), ListCall("where"), "null []int"},
      {"not a list", "where", Gives(IntData(1)), ListCall("where"), "fails: failed to typecast int into array"},
      {"pending list", "where", Awaits(5), ListCall("where"), "awaits 5"},
      {"list on its way", "where", NothingYet(), ListCall("where"), "later"},
      {"no ref", "where", Gives(Ints({1})),
       CallWith("where", {Ref(FakeExecutor::ArgRef(0)),
                          [] {
                            Primitive p = BlockArg(kBlock);
                            p.set_value("");
                            return p;
                          }()}),
       "fails: Failed to retrieve function reference of 'where' call"},
      {"no such block", "$whereNot", Gives(Ints({1})), ListCall("$whereNot", uint64_t{7} << 32),
       "fails: block function is nil"},
      {"map of null", "map", Gives(NullList(code::Int)), mapped, "null []string"},
      {"map of empty", "map", Gives(Ints({})), mapped, "[]string []"},
      {"map without block", "map", Gives(Ints({1})), CallWith("map", {Ref(FakeExecutor::ArgRef(0)), IntPrimitive(1)}),
       "fails: Failed to retrieve function reference of 'map' call"},
      {"map, no such block", "map", Gives(Ints({1})), ListCall("map", uint64_t{7} << 32),
       "fails: block function is nil"},
  };
  for (const Case& c : cases) {
    // Only argument 0 carries the list under test. The receiver handed to RunRow stays empty, so
    // an answer taken from it would show.
    FakeExecutor e;
    AddBlocks(e);
    e.Arg(0, c.list);
    EXPECT_EQ(Describe(RunRow(e, code::Array, c.id, Ints({}), c.call)), c.want) << c.what;
  }

  // An empty list is returned itself; no block runs.
  FakeExecutor e;
  AddBlocks(e);
  RawDataPtr empty = Ints({});
  e.Arg(0, Gives(empty));
  EXPECT_EQ(RunRow(e, code::Array, "where", Ints({}), ListCall("where")).value, empty);
  EXPECT_TRUE(e.BlockCalls().empty());

  // A literal filter keeps the elements of its own kind and value; with
  // "$whereNot" the others.
  e.Arg(0, Gives(anys));
  Outcome kept = RunRow(e, code::Array, "where", Ints({}), literal);
  ASSERT_TRUE(kept.value);
  EXPECT_EQ(kept.value->Type, ListOf(code::Any));
  EXPECT_TRUE(NativeEqual(kept.value->value, Value::List(ValueList{Value::Int(2), Value::Int(2)})));
  // The same chunk is used again, so its id has to follow the member being run.
  literal.set_id("$whereNot");
  Outcome rest = RunRow(e, code::Array, "$whereNot", Ints({}), literal);
  ASSERT_TRUE(rest.value);
  EXPECT_TRUE(NativeEqual(rest.value->value, Value::List(ValueList{Value::Int(1), Value::Float(2.0)})));

  // Further arguments are resolved before the runs start; a pending one
  // stops the call.
  FakeExecutor p;
  AddBlocks(p);
  p.Arg(0, Gives(Ints({1})));
  p.Arg(2, Awaits(42));
  Chunk further = CallWith("where", {Ref(FakeExecutor::ArgRef(0)), BlockArg(kBlock), Ref(FakeExecutor::ArgRef(2))});
  EXPECT_EQ(Describe(RunRow(p, code::Array, "where", Ints({}), further)), "awaits 42");
  EXPECT_TRUE(p.BlockCalls().empty());

  // A block without entrypoints reports nothing: "map" gives the empty
  // list of unset elements.
  FakeExecutor n;
  // Two bare blocks take the place of AddBlocks, so that kBlock still finds a block but one with
  // no entrypoints.
  n.code.add_blocks();
  n.code.add_blocks();
  n.Arg(0, Gives(Ints({1, 2})));
  n.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) { return BlockRun{}; });
  EXPECT_EQ(Describe(RunRow(n, code::Array, "map", Ints({}), ListCall("map"))), "later");
  ASSERT_EQ(n.Stores().size(), 1u);
  EXPECT_EQ(n.Stores()[0].second.Result->Type, types::Array(types::Unset()));
  EXPECT_TRUE(n.Stores()[0].second.Result->value.if_list()->empty());
}

// These members look only at how many elements the list has. "$all" and "$none" hold for no
// elements, "$any" for at least one and "$one" for exactly one. "$all" being true for an empty
// list and false for [1] makes sense for a list of the elements that failed the check.
TEST(ArrayBlockCalls, CountingMembers) {
  struct Case {
    RawDataPtr list;
    std::string all, none, any, one;
  } cases[] = {
      {Ints({}), "true", "true", "false", "false"},
      {Ints({1}), "false", "false", "true", "true"},
      {Ints({1, 2}), "false", "false", "true", "false"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    std::string got[4];
    const char* ids[] = {"$all", "$none", "$any", "$one"};
    for (int i = 0; i < 4; ++i)
      got[i] = Describe(RunRow(e, code::Array, ids[i], c.list, FakeExecutor::Call(ids[i], 0)));
    EXPECT_EQ(got[0], c.all);
    EXPECT_EQ(got[1], c.none);
    EXPECT_EQ(got[2], c.any);
    EXPECT_EQ(got[3], c.one);
  }
  FakeExecutor e;
  for (const char* id : {"$all", "$none", "$any", "$one"}) {
    // A null list gives a bool value that carries an error, whereas a value that is no list fails
    // the call itself.
    EXPECT_EQ(Describe(RunRow(e, code::Array, id, NullList(code::Int), FakeExecutor::Call(id, 0))),
              "bool error: failed to validate all entries (list is null)");
    EXPECT_EQ(Describe(RunRow(e, code::Array, id, Odd(ListOf(code::Int), Value::Int(1)), FakeExecutor::Call(id, 0))),
              "fails: failed to typecast []int into array");
  }
}

TEST(ArrayBlockCalls, Sample) {
  RawDataPtr five = Ints({1, 2, 3, 4, 5});
  // Takes the count as an Answer, not a number, so that a case can also supply a wrong type or a
  // count that has not arrived.
  auto sample = [&](const RawDataPtr& list, Answer count) {
    FakeExecutor e;
    e.Arg(0, count);
    return RunRow(e, code::Array, "sample", list, FakeExecutor::Call("sample", 1));
  };
  for (int64_t n : {-1, 0}) EXPECT_EQ(Describe(sample(five, Gives(IntData(n)))), "[]int []") << n;
  // Five elements give 5 * 4 = 20 ordered pairs but only 10 unordered ones. Seeing more than 10 in
  // 200 draws therefore shows that the order varies as well as the choice.
  std::set<std::vector<int64_t>> seen;
  for (int i = 0; i < 200; ++i) {
    std::vector<int64_t> two = IntsOf(sample(five, Gives(IntData(2))).value);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(two[0], two[1]) << "drawn without replacement";
    seen.insert(two);
  }
  EXPECT_GT(seen.size(), 10u) << "ordered pairs of five: 20 are possible";
  // A count beyond the length is cut to it: asking for 10 of 5 gives every element once. Sorting
  // removes the random order before comparing.
  std::vector<int64_t> all = IntsOf(sample(five, Gives(IntData(10))).value);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(IntsOf(five), (std::vector<int64_t>{1, 2, 3, 4, 5})) << "the receiver is never changed";

  // The count is a text, which fails for a real list. A null receiver must answer before the
  // count's type is checked.
  EXPECT_EQ(sample(NullList(code::Int), Gives(StringData("x"))).value, NilData());
  EXPECT_EQ(Describe(sample(five, Gives(StringData("2")))),
            "fails: failed to get count for sample, incorrect type of value");
  // A null of type int is refused like a text, so the declared type alone is not enough.
  EXPECT_EQ(Describe(sample(five, Gives(NullData(types::Int())))),
            "fails: failed to get count for sample, incorrect type of value");
  EXPECT_EQ(Describe(sample(Odd(ListOf(code::Int), Value::Int(1)), Gives(IntData(1)))),
            "fails: can't run sample on data, it's not a list");
  EXPECT_EQ(Describe(sample(five, NothingYet())), "later");
}

}  // namespace
}  // namespace llx::builtins
