#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "collection_testing.h"
#include "llx/builtins/collections.h"
#include "llx/primitive.h"
#include "set_testing.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders
using Delivery = BlockRun::Delivery;

RawDataPtr Dict(Value v, multierr::Error err = {}) { return NewRawData(types::Dict(), std::move(v), std::move(err)); }
Value L(ValueList l) { return Value::List(std::move(l)); }
Value M(std::vector<ValueMap::Entry> e) { return Value::Map(ValueMap(std::move(e))); }
Value T(std::string s) { return Value::Text(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }

// A call of `id` on the dict given as argument 0, with `filter` as argument
// 1 (the block by default).
Chunk DictCall(std::string_view id, Primitive filter = BlockArg(kBlock)) {
  return CallWith(id, {Ref(FakeExecutor::ArgRef(0)), std::move(filter)});
}
// A function primitive whose value holds no ref.
Primitive NoRef() {
  Primitive p = BlockArg(kBlock);
  p.set_value("\xff");
  return p;
}
// Releases a value nested at element 0 from the top: releasing it whole
// would recurse as deep as it is nested.
void TakeApart(Value& v) {
  while (const ValueList* l = v.if_list()) {
    if (l->empty()) break;
    Value inner = (*l)[0];
    v = std::move(inner);
  }
}

// Gives the block of AddBlocks a chunk, so that the string form runs it.
void GiveChunk(FakeExecutor& e) { e.code.mutable_blocks(1)->add_chunks(); }

// The value's payload is `want` (natively equal).
void ExpectPayload(const RawDataPtr& v, const Value& want, const std::string& what) {
  ASSERT_TRUE(v) << what;
  EXPECT_TRUE(NativeEqual(v->value, want)) << what << ": " << v->String();
}

// The payload of argument `i` of each run of the fake's block calls.
std::vector<Value> RunArgs(const FakeExecutor& e, size_t i) {
  std::vector<Value> out;
  for (const auto& call : e.BlockCalls()) {
    for (const auto& args : call.arg_lists) out.push_back(args.at(i)->value);
  }
  return out;
}

// Whether the run's element (its last argument) is an int other than 0.
bool NonZero(const std::vector<RawDataPtr>& args) {
  const int64_t* i = args.back()->value.if_int();
  return i != nullptr && *i != 0;
}

// One case of a block call's edges: the dict argument 0 answers `dict`.
struct Edge {
  std::string what;
  Answer dict;
  Chunk call;
  std::string want;
};
void ExpectEdges(const std::string& id, const std::vector<Edge>& cases) {
  for (const Edge& c : cases) {
    FakeExecutor e;
    AddBlocks(e);
    e.Arg(0, c.dict);
    EXPECT_EQ(Describe(RunRow(e, code::Dict, id, Dict(Value()), c.call)), c.want) << id << ": " << c.what;
  }
}

TEST(DictBlockCalls, BlockCall) {
  // A list: one run per element, each given a dict.
  FakeExecutor e;
  AddBlocks(e);
  e.ScriptBlocks([](size_t, const std::vector<RawDataPtr>& args) {
    EXPECT_EQ(args.at(0)->Type, types::Dict());
    return TruthyRun(true);
  });
  Chunk call = CallWith("{}", {BlockArg(kBlock), IntPrimitive(7)});
  EXPECT_EQ(Describe(RunRow(e, code::Dict, "{}", Dict(L({I(1), T("a")})), call)), "later");
  ASSERT_EQ(e.BlockCalls().size(), 1u);
  EXPECT_EQ(e.BlockCalls()[0].arg_lists.size(), 2u);
  ASSERT_EQ(e.Stores().size(), 1u);
  EXPECT_EQ(e.Stores()[0].second.Result->Type, types::Array(types::Block()));
  // Anything else, null included, is one run with the dict bound and the
  // further arguments.
  for (Value payload : {Value(), T("x"), M({{"a", I(1)}})}) {
    FakeExecutor f;
    f.run_block = Outcome{IntData(5), 0, {}};
    EXPECT_EQ(Describe(RunRow(f, code::Dict, "{}", Dict(payload), call)), "int 5");
    ASSERT_EQ(f.BlockCalls().size(), 1u);
    EXPECT_EQ(f.BlockCalls()[0].block_ref, kBlock);
    EXPECT_EQ(f.BlockCalls()[0].arg_lists.at(0).size(), 1u);
  }
  FakeExecutor f;
  EXPECT_EQ(Describe(RunRow(f, code::Dict, "{}", Dict(I(1)), CallWith("{}", {}))), "fails: missing argument 1 of {}");
  EXPECT_EQ(Describe(RunRow(f, code::Dict, "{}", Dict(L({I(1)})), CallWith("{}", {}))),
            "fails: missing argument 1 of {}");
}

TEST(DictBlockCalls, WhereOverListsAndMaps) {
  for (std::string id : {"where", "$whereNot"}) {
    const bool where = id == "where";
    // A list: runs see (position, element), both dicts; kept in list order.
    FakeExecutor e;
    AddBlocks(e);
    e.Arg(0, Gives(Dict(L({I(1), I(0), I(3)}))));
    e.ScriptBlocks([](size_t, const std::vector<RawDataPtr>& args) {
      EXPECT_EQ(args.at(0)->Type, types::Dict());
      EXPECT_EQ(args.at(1)->Type, types::Dict());
      return TruthyRun(NonZero(args));
    });
    EXPECT_EQ(Describe(RunRow(e, code::Dict, id, Dict(Value()), DictCall(id))), "later") << id;
    EXPECT_EQ(RunArgs(e, 0).size(), 3u);
    EXPECT_TRUE(NativeEqual(L(RunArgs(e, 0)), L({I(0), I(1), I(2)})));
    ASSERT_EQ(e.Stores().size(), 1u);
    EXPECT_EQ(e.Stores()[0].second.Result->Type, types::Dict());
    EXPECT_FALSE(e.Stores()[0].second.IsStatic);
    ExpectPayload(e.Stores()[0].second.Result, where ? L({I(1), I(3)}) : L({I(0)}), id);
    EXPECT_EQ(e.Triggers().size(), 1u);

    // A map: runs see (key, value); kept entries keep their values.
    FakeExecutor m;
    AddBlocks(m);
    m.Arg(0, Gives(Dict(M({{"a", I(1)}, {"b", I(0)}}))));
    m.ScriptBlocks([](size_t, const std::vector<RawDataPtr>& args) {
      EXPECT_TRUE(args.at(0)->value.if_text());
      EXPECT_EQ(args.at(1)->Type, types::Dict());
      return TruthyRun(NonZero(args));
    });
    EXPECT_EQ(Describe(RunRow(m, code::Dict, id, Dict(Value()), DictCall(id))), "later");
    ASSERT_EQ(m.Stores().size(), 1u);
    EXPECT_EQ(m.Stores()[0].second.Result->Type, types::Dict());
    ExpectPayload(m.Stores()[0].second.Result, where ? M({{"a", I(1)}}) : M({{"b", I(0)}}), id);
  }

  // Empty lists and maps are returned themselves; no block runs.
  for (Value empty : {L({}), M({})}) {
    FakeExecutor e;
    AddBlocks(e);
    RawDataPtr d = Dict(empty);
    e.Arg(0, Gives(d));
    EXPECT_EQ(RunRow(e, code::Dict, "where", Dict(Value()), DictCall("where")).value, d);
    EXPECT_TRUE(e.BlockCalls().empty());
  }

  ExpectEdges("where",
              {
                  {"null", Gives(Dict(Value())), DictCall("where"), "null dict"},
                  {"a number", Gives(Dict(I(5))), DictCall("where"), "fails: failed to call dict.where on this value"},
                  {"an int32", Gives(Dict(Value::Int32(5))), DictCall("where"),
                   "fails: failed to call dict.where on this value"},
                  {"pending", Awaits(5), DictCall("where"), "awaits 5"},
                  {"list without ref", Gives(Dict(L({I(1)}))), DictCall("where", IntPrimitive(1)),
                   "fails: Failed to retrieve function reference of 'where' call"},
                  {"list, no such block", Gives(Dict(L({I(1)}))), DictCall("where", BlockArg(uint64_t{7} << 32)),
                   "fails: block function is nil"},
                  {"map with a plain ref", Gives(Dict(M({{"a", I(1)}}))), DictCall("where", Ref(kBlock)),
                   "fails: cannot call 'where' on a map without a filter function"},
                  {"map, unreadable ref", Gives(Dict(M({{"a", I(1)}}))), DictCall("where", NoRef()),
                   "fails: failed to retrieve function reference of 'where' call"},
                  {"text without ref", Gives(Dict(T("a"))), DictCall("where", IntPrimitive(1)),
                   "fails: Failed to retrieve function reference of 'where' call"},
                  {"no filter", Gives(Dict(L({I(1)}))), CallWith("where", {Ref(FakeExecutor::ArgRef(0))}),
                   "fails: missing argument 2 of where"},
              });
}

// The string form runs the block once over the text, given as a
// stringslice, and answers with the last value the run reported.
TEST(DictBlockCalls, WhereOverAText) {
  for (std::string id : {"where", "$whereNot"}) {
    FakeExecutor e;
    AddBlocks(e);
    GiveChunk(e);
    e.Arg(0, Gives(Dict(T("abc"))));
    RawDataPtr found = StringData("b");
    e.ScriptBlocks([&](size_t, const std::vector<RawDataPtr>& args) {
      EXPECT_EQ(args.at(0)->Type, types::Nil());
      EXPECT_EQ(args.at(1)->Type, types::StringSlice());
      return Reports(found);
    });
    Outcome o = RunRow(e, code::Dict, id, Dict(Value()), DictCall(id));
    EXPECT_EQ(o.value, found) << id << ": the reported value itself, inversion or not";
    EXPECT_TRUE(e.Stores().empty());
  }
  // A block without chunks is false, and nothing runs.
  FakeExecutor e;
  AddBlocks(e);
  e.Arg(0, Gives(Dict(T("abc"))));
  EXPECT_EQ(RunRow(e, code::Dict, "where", Dict(Value()), DictCall("where")).value, BoolFalseData());
  EXPECT_TRUE(e.BlockCalls().empty());

  // Reported later from another thread, twice, with an error: each report
  // is delivered.
  FakeExecutor late;
  AddBlocks(late);
  GiveChunk(late);
  late.Arg(0, Gives(Dict(T("abc"))));
  late.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) {
    BlockRun run = Reports(NewRawData(types::String(), {}, multierr::New("slow")));
    run.delivery = Delivery::Twice;
    return run;
  });
  EXPECT_EQ(Describe(RunRow(late, code::Dict, "where", Dict(Value()), DictCall("where"))), "string error: slow")
      << "twice at once: answered";
  late.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) {
    BlockRun run = Reports(StringData("b"));
    run.delivery = Delivery::Later;
    return run;
  });
  EXPECT_EQ(Describe(RunRow(late, code::Dict, "where", Dict(Value()), DictCall("where"))), "later");
  late.JoinDeliveries();
  ASSERT_EQ(late.Stores().size(), 1u);
  EXPECT_EQ(LastStored(late), "string \"b\"");
  ASSERT_EQ(late.Triggers().size(), 1u);
  EXPECT_EQ(late.Triggers()[0].first, kStepRef);
}

// Late, repeated and failing runs of the list and map forms.
TEST(DictBlockCalls, WhereLateRepeatedAndFailing) {
  for (Value payload : {L({I(1), I(0), I(3)}), M({{"a", I(1)}, {"b", I(0)}, {"c", I(3)}})}) {
    HeldExecutor e;
    AddBlocks(e);
    e.Arg(0, Gives(Dict(payload)));
    EXPECT_EQ(Describe(RunRow(e, code::Dict, "where", Dict(Value()), DictCall("where"))), "later");
    ASSERT_TRUE(e.held);
    EXPECT_TRUE(e.Stores().empty());
    std::thread([&] { e.held(Truths({true, false, true}), {multierr::New("slow"), multierr::New("slow")}); }).join();
    ASSERT_EQ(e.Stores().size(), 1u);
    EXPECT_EQ(ErrorCount(e.Stores()[0].second.Result, "slow"), 1);
    const bool list = payload.if_list() != nullptr;
    ExpectPayload(e.Stores()[0].second.Result, list ? L({I(1), I(3)}) : M({{"a", I(1)}, {"c", I(3)}}), "late");
    e.held(Truths({false, true, false}), {});
    ASSERT_EQ(e.Stores().size(), 2u);
    ExpectPayload(e.Stores()[1].second.Result, list ? L({I(0)}) : M({{"b", I(0)}}), "again");
    EXPECT_FALSE(e.Stores()[1].second.Result->Error);
    EXPECT_EQ(e.Triggers().size(), 2u);
  }
  // A run that fails to start fails the call.
  FakeExecutor f;
  AddBlocks(f);
  f.Arg(0, Gives(Dict(L({I(1), I(2)}))));
  f.ScriptBlocks([](size_t run, const std::vector<RawDataPtr>&) {
    BlockRun r = TruthyRun(true);
    if (run == 1) r.start_error = multierr::New("cannot start");
    return r;
  });
  EXPECT_EQ(Describe(RunRow(f, code::Dict, "where", Dict(Value()), DictCall("where"))), "fails: cannot start");
}

// Starts "map" over the ints `xs` with `script`; the call delivers later.
void StartMap(FakeExecutor& e, std::vector<int64_t> xs, BlockScript script) {
  AddBlocks(e);
  ValueList l;
  for (int64_t x : xs) l.push_back(I(x));
  e.Arg(0, Gives(Dict(L(std::move(l)))));
  if (script) e.ScriptBlocks(std::move(script));
  EXPECT_EQ(Describe(RunRow(e, code::Dict, "map", Dict(Value()), DictCall("map"))), "later");
}

TEST(DictBlockCalls, Map) {
  // Each run reports ten times its element, null for 2, delivered as
  // `when` says for that element.
  auto times_ten = [](std::function<Delivery(int64_t)> when) -> BlockScript {
    return [when](size_t, const std::vector<RawDataPtr>& args) {
      EXPECT_EQ(args.size(), 1u);
      EXPECT_EQ(args.at(0)->Type, types::Dict());
      const int64_t x = *args.at(0)->value.if_int();
      BlockRun run = Reports(x == 2 ? NullData(types::Int()) : IntData(x * 10));
      run.delivery = when(x);
      return run;
    };
  };
  // At once: null results are left out.
  FakeExecutor e;
  StartMap(e, {1, 2, 3}, times_ten([](int64_t) { return Delivery::AtOnce; }));
  ASSERT_EQ(e.Stores().size(), 1u);
  EXPECT_EQ(e.Stores()[0].second.Result->Type, types::Array(types::Int()));
  EXPECT_EQ(IntsOf(e.Stores()[0].second.Result), (std::vector<int64_t>{10, 30}));
  EXPECT_EQ(e.BlockCalls().size(), 3u);

  // A repeated report delivers the list again.
  FakeExecutor twice;
  StartMap(twice, {1, 2, 3}, times_ten([](int64_t x) { return x == 3 ? Delivery::Twice : Delivery::AtOnce; }));
  ASSERT_EQ(twice.Stores().size(), 2u) << "complete once the last run reported; again on its second report";
  EXPECT_EQ(IntsOf(twice.Stores()[1].second.Result), (std::vector<int64_t>{10, 30}));

  // A run that returns without reporting is still waiting: nothing is
  // delivered until it reports (later, from another thread), and then the
  // whole list comes.
  FakeExecutor later;
  StartMap(later, {1, 2, 3}, times_ten([](int64_t x) { return x == 1 ? Delivery::Later : Delivery::AtOnce; }));
  EXPECT_TRUE(later.Stores().empty()) << "no list before the last run reported";
  EXPECT_TRUE(later.Triggers().empty());
  later.JoinDeliveries();
  ASSERT_EQ(later.Stores().size(), 1u);
  EXPECT_EQ(IntsOf(later.Stores()[0].second.Result), (std::vector<int64_t>{10, 30}));
  EXPECT_EQ(later.Triggers().size(), 1u);

  // Runs that never report (nothing is delivered), and a block without
  // entrypoints or datapoints, whose runs have nothing to report: the list
  // is empty, of unset elements, at once and without runs.
  for (bool never : {true, false}) {
    FakeExecutor n;
    StartMap(n, {1, 2}, never ? times_ten([](int64_t) { return Delivery::Never; }) : BlockScript());
    EXPECT_TRUE(n.Stores().empty()) << never;
  }
  FakeExecutor silent;
  AddBlocks(silent);
  silent.code.mutable_blocks(1)->clear_entrypoints();
  silent.Arg(0, Gives(Dict(L({I(1), I(2)}))));
  Outcome o = RunRow(silent, code::Dict, "map", Dict(Value()), DictCall("map"));
  ASSERT_TRUE(o.value);
  EXPECT_EQ(o.value->Type, types::Array(types::Unset()));
  EXPECT_TRUE(IntsOf(o.value).empty());
  EXPECT_TRUE(silent.BlockCalls().empty());

  // Errors of the reported values travel on the list, once per text.
  FakeExecutor bad;
  StartMap(bad, {1, 2}, [](size_t, const std::vector<RawDataPtr>&) {
    return Reports(NewRawData(types::Int(), {}, multierr::New("bad")));
  });
  ASSERT_EQ(bad.Stores().size(), 1u);
  EXPECT_EQ(ErrorCount(bad.Stores()[0].second.Result, "bad"), 1);

  RawDataPtr empty = Dict(L({}));
  ExpectEdges("map", {
                         {"null", Gives(Dict(Value())), DictCall("map"), "null dict"},
                         {"a map", Gives(Dict(M({{"a", I(1)}}))), DictCall("map"),
                          "fails: failed to call dict.map on a non-list value"},
                         {"no ref", Gives(Dict(L({I(1)}))), DictCall("map", IntPrimitive(1)),
                          "fails: Failed to retrieve function reference of 'map' call"},
                         {"no such block", Gives(Dict(L({I(1)}))), DictCall("map", BlockArg(uint64_t{7} << 32)),
                          "fails: block function is nil"},
                         {"pending", Awaits(4), DictCall("map"), "awaits 4"},
                     });
  FakeExecutor f;
  AddBlocks(f);
  f.Arg(0, Gives(empty));
  EXPECT_EQ(RunRow(f, code::Dict, "map", Dict(Value()), DictCall("map")).value, empty);
  f.Arg(0, Gives(Dict(L({I(1), I(2)}))));
  f.ScriptBlocks([](size_t, const std::vector<RawDataPtr>& args) {
    BlockRun r = TruthyRun(true);
    if (*args.at(0)->value.if_int() == 2) r.start_error = multierr::New("cannot start");
    return r;
  });
  EXPECT_EQ(Describe(RunRow(f, code::Dict, "map", Dict(Value()), DictCall("map"))), "fails: cannot start");
}

TEST(DictBlockCalls, Recurse) {
  const Value inner_a = M({{"b", I(1)}});
  const Value inner_d = M({{"d", I(3)}});
  const Value inner_c = L({I(2), inner_d});
  const Value payload = M({{"a", inner_a}, {"c", inner_c}});
  auto keep_ints = [](Delivery d) {
    return [d](size_t, const std::vector<RawDataPtr>& args) {
      EXPECT_EQ(args.at(0)->Type, types::Dict());
      EXPECT_TRUE(args.at(0)->value.if_int());
      BlockRun run = TruthyRun(args.at(1)->value.if_int() != nullptr, d);
      return run;
    };
  };
  // Breadth-first: the outer map's values, then the map under 'a', the
  // list under 'c', and last the map inside that list; the outer map
  // itself is never tested.
  FakeExecutor e;
  AddBlocks(e);
  e.Arg(0, Gives(Dict(payload)));
  e.ScriptBlocks(keep_ints(Delivery::AtOnce));
  Outcome o = RunRow(e, code::Dict, "recurse", Dict(Value()), DictCall("recurse"));
  ExpectPayload(o.value, L({I(1), I(2), I(3)}), "kept");
  EXPECT_EQ(o.value->Type, types::Dict());
  EXPECT_TRUE(NativeEqual(L(RunArgs(e, 1)), L({inner_a, inner_c, I(1), I(2), inner_d, I(3)})));
  EXPECT_TRUE(NativeEqual(L(RunArgs(e, 0)), L({I(0), I(1), I(0), I(0), I(1), I(0)})));
  ASSERT_EQ(e.Stores().size(), 1u);
  EXPECT_EQ(e.Stores()[0].second.Result, o.value);
  EXPECT_TRUE(e.Triggers().empty());

  // Late from another thread, then twice: delivered once every container
  // has its answer, and again on every repeated answer; errors travel.
  for (Delivery d : {Delivery::Later, Delivery::Twice}) {
    FakeExecutor late;
    AddBlocks(late);
    late.Arg(0, Gives(Dict(payload)));
    late.ScriptBlocks([&](size_t run, const std::vector<RawDataPtr>& args) {
      BlockRun r = keep_ints(Delivery::AtOnce)(run, args);
      // Only the list under 'c' answers late.
      if (NativeEqual(args.at(1)->value, I(2))) r.delivery = d;
      if (run == 0) r.error = multierr::New("odd");
      return r;
    });
    Outcome first = RunRow(late, code::Dict, "recurse", Dict(Value()), DictCall("recurse"));
    late.JoinDeliveries();
    if (d == Delivery::Later) {
      EXPECT_EQ(Describe(first), "later");
      ASSERT_EQ(late.Stores().size(), 1u);
      ASSERT_EQ(late.Triggers().size(), 1u);
    } else {
      ExpectPayload(first.value, L({I(1), I(2), I(3)}), "answered at once");
      ASSERT_EQ(late.Stores().size(), 1u) << "the repeat came while the handler ran";
    }
    ExpectPayload(late.Stores().back().second.Result, L({I(1), I(2), I(3)}), "late");
    EXPECT_EQ(ErrorCount(late.Stores().back().second.Result, "odd"), 1);
  }
  // A repeated answer after the handler has answered is delivered.
  HeldExecutor held;
  AddBlocks(held);
  held.Arg(0, Gives(Dict(L({I(1), I(0)}))));
  EXPECT_EQ(Describe(RunRow(held, code::Dict, "recurse", Dict(Value()), DictCall("recurse"))), "later");
  ASSERT_TRUE(held.held);
  held.held(Truths({true, false}), {});
  held.held(Truths({false, true}), {});
  ASSERT_EQ(held.Stores().size(), 2u);
  ExpectPayload(held.Stores()[0].second.Result, L({I(1)}), "first");
  ExpectPayload(held.Stores()[1].second.Result, L({I(0)}), "again");
  EXPECT_EQ(held.Triggers().size(), 2u);

  ExpectEdges("recurse", {
                             {"scalar", Gives(Dict(I(5))), DictCall("recurse"), "dict []"},
                             {"scalar, no ref", Gives(Dict(I(5))), DictCall("recurse", IntPrimitive(1)), "dict []"},
                             {"null", Gives(Dict(Value())), DictCall("recurse"), "null dict"},
                             {"no ref", Gives(Dict(L({I(1)}))), DictCall("recurse", IntPrimitive(1)),
                              "fails: failed to retrieve function reference (in dict list query)"},
                             {"pending", Awaits(3), DictCall("recurse"), "awaits 3"},
                         });
  // A null is answered, not stored.
  FakeExecutor null;
  AddBlocks(null);
  null.Arg(0, Gives(Dict(Value())));
  EXPECT_EQ(Describe(RunRow(null, code::Dict, "recurse", Dict(Value()), DictCall("recurse"))), "null dict");
  EXPECT_TRUE(null.Stores().empty());
}

TEST(DictBlockCalls, FlatAndRecurseAreHeldToTheBoundOfValuesTheyWalk) {
  // [[1, 2], [1, 2]], one list held twice, is seven values written out:
  // walked within a bound of seven, refused before the walk within six.
  const Value pair = L({I(1), I(2)});
  const Value twice = L({pair, pair});
  for (uint64_t bound : {7u, 6u}) {
    SCOPED_TRACE(bound);
    const std::string beyond = "fails: value is made of more than 6 values";
    FakeExecutor flat;
    flat.build_bounds.nodes = bound;
    EXPECT_EQ(Describe(RunRow(flat, code::Dict, "flat", Dict(twice), CallWith("flat", {}))),
              bound == 7 ? "dict [1,2,1,2]" : beyond);

    FakeExecutor recurse;
    recurse.build_bounds.nodes = bound;
    AddBlocks(recurse);
    recurse.Arg(0, Gives(Dict(twice)));
    recurse.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) { return TruthyRun(true); });
    Outcome o = RunRow(recurse, code::Dict, "recurse", Dict(Value()), DictCall("recurse"));
    if (bound == 7) {
      ExpectPayload(o.value, L({pair, pair, I(1), I(2), I(1), I(2)}), "every descendant");
      EXPECT_EQ(recurse.BlockCalls().size(), 3u) << "the list and each of its two lists";
    } else {
      EXPECT_EQ(Describe(o), beyond);
      EXPECT_TRUE(recurse.BlockCalls().empty());
    }
  }
}

TEST(DictBlockCalls, Counting) {
  struct Case {
    Value payload;
    std::string all, any, one;
  } cases[] = {
      {L({}), "true", "false", "false"},           {M({}), "true", "false", "false"},
      {L({I(1)}), "false", "true", "true"},        {M({{"a", I(1)}}), "false", "true", "true"},
      {L({I(1), I(2)}), "false", "true", "false"}, {Value(), "null bool", "null bool", "null bool"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    auto run = [&](const std::string& id) {
      return Describe(RunRow(e, code::Dict, id, Dict(c.payload), CallWith(id, {})));
    };
    EXPECT_EQ(run("$all"), c.all);
    EXPECT_EQ(run("$none"), c.all);
    EXPECT_EQ(run("$any"), c.any);
    EXPECT_EQ(run("$one"), c.one);
  }
  FakeExecutor e;
  for (std::string id : {"$all", "$none", "$any", "$one"}) {
    EXPECT_EQ(Describe(RunRow(e, code::Dict, id, Dict(I(5)), CallWith(id, {}))),
              "fails: failed to call dict assertion on a non-list/map value");
  }
}

TEST(DictBlockCalls, SampleAndFlat) {
  auto sample = [](Value payload, Answer count) {
    FakeExecutor e;
    e.Arg(0, count);
    return RunRow(e, code::Dict, "sample", Dict(std::move(payload)), FakeExecutor::Call("sample", 1));
  };
  EXPECT_EQ(sample(Value(), Gives(StringData("x"))).value, NilData());
  EXPECT_EQ(Describe(sample(I(5), Gives(StringData("x")))),
            "fails: failed to get count for sample, incorrect type of value");
  EXPECT_EQ(Describe(sample(I(5), Gives(IntData(1)))), "fails: failed to get sample, must be an array or map");
  EXPECT_EQ(Describe(sample(L({I(1)}), Gives(NullData(types::Int())))),
            "fails: failed to get count for sample, incorrect type of value");
  Outcome some = sample(L({I(1), I(2), I(3)}), Gives(IntData(2)));
  ASSERT_TRUE(some.value);
  EXPECT_EQ(some.value->Type, types::Dict());
  EXPECT_EQ(some.value->value.if_list()->size(), 2u);
  EXPECT_EQ(sample(L({I(1), I(2)}), Gives(IntData(5))).value->value.if_list()->size(), 2u);
  EXPECT_TRUE(sample(L({I(1)}), Gives(IntData(-1))).value->value.if_list()->empty());
  Outcome entries = sample(M({{"a", I(1)}, {"b", I(2)}}), Gives(IntData(1)));
  ASSERT_TRUE(entries.value && entries.value->value.if_map());
  EXPECT_EQ(entries.value->value.if_map()->size(), 1u);

  auto flat = [](RawDataPtr bound) {
    FakeExecutor e;
    return RunRow(e, code::Dict, "flat", bound, CallWith("flat", {}));
  };
  const Value keeps = M({{"a", L({I(4)})}});
  Outcome f = flat(Dict(L({L({I(1), L({I(2)})}), I(3), keeps})));
  ExpectPayload(f.value, L({I(1), I(2), I(3), keeps}), "flat");
  EXPECT_EQ(f.value->Type, types::Dict());
  EXPECT_EQ(Describe(flat(Dict(I(1)))), "dict error: incorrect type, no array data found");
  EXPECT_EQ(Describe(flat(Dict(Value(), multierr::New("gone")))), "dict error: gone");
  EXPECT_EQ(Describe(flat(Dict(Value()))), "null dict");
  // Nested 10,000 deep.
  Value deep = I(7);
  for (int i = 0; i < 10000; ++i) deep = L({deep, I(i)});
  Outcome d = flat(Dict(deep));
  ASSERT_TRUE(d.value && d.value->value.if_list());
  EXPECT_EQ(d.value->value.if_list()->size(), 10001u);
  TakeApart(deep);
}

TEST(DictBlockCalls, ListOperations) {
  auto run = [](const std::string& id, Value payload, Answer arg) {
    FakeExecutor e;
    e.Arg(0, arg);
    return RunRow(e, code::Dict, id, Dict(std::move(payload)), FakeExecutor::Call(id, 1));
  };
  const Value mixed = L({I(1), Value::Float(1.0), T("1")});
  struct Case {
    std::string id;
    Value payload, arg, want;
  } cases[] = {
      {"difference", mixed, L({I(1)}), L({Value::Float(1.0), T("1")})},
      {"difference", L({I(1), I(2), I(1)}), L({I(2)}), L({I(1), I(1)})},
      {"difference", L({L({I(1)}), M({{"a", I(1)}})}), L({L({I(1)})}), L({M({{"a", I(1)}})})},
      {"containsAll", L({I(1)}), L({I(1), I(1)}), L({I(1)})},
      {"containsAll", L({I(1), I(2)}), L({I(2)}), L({})},
      {"containsAll", L({I(1)}), L({Value::Float(1.0), T("x")}), L({Value::Float(1.0), T("x")})},
      {"containsNone", L({I(1), I(2), I(1), T("a")}), L({I(1), T("a"), I(1)}), L({I(1), I(1), T("a")})},
      {"containsNone", L({I(1)}), L({}), L({})},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.id, c.payload, Gives(Dict(c.arg)));
    ExpectPayload(o.value, c.want, c.id);
    EXPECT_EQ(o.value->Type, types::Dict());
    // Again with a short and a long side both ways round: the sides grow
    // by ints that equal nothing in the case, which stay in the result of
    // "difference" (the payload's) and of "containsAll" (the argument's),
    // after what was there.
    for (Sides g : kGrowths) {
      const ValueList more_payload = Grown({}, g.list, [](size_t i) { return I(1000 + static_cast<int64_t>(i)); });
      const ValueList more_arg = Grown({}, g.arg, [](size_t i) { return I(2000 + static_cast<int64_t>(i)); });
      ValueList want = *c.want.if_list();
      if (c.id == "difference") want = Joined(want, more_payload);
      if (c.id == "containsAll") want = Joined(want, more_arg);
      Outcome grown =
          run(c.id, L(Joined(*c.payload.if_list(), more_payload)), Gives(Dict(L(Joined(*c.arg.if_list(), more_arg)))));
      ExpectPayload(grown.value, L(want),
                    c.id + ", grown by " + std::to_string(g.list) + " and " + std::to_string(g.arg));
    }
  }
  // The argument list is never changed.
  RawDataPtr arg = Dict(L({I(2)}));
  ExpectPayload(run("containsAll", L({I(1), I(2)}), Gives(arg)).value, L({}), "covered");
  EXPECT_TRUE(NativeEqual(arg->value, L({I(2)})));

  for (std::string id : {"difference", "containsAll", "containsNone"}) {
    EXPECT_EQ(Describe(run(id, I(1), Gives(Dict(L({}))))),
              "dict error: cannot compute difference of lists, argument is not a list");
    EXPECT_EQ(Describe(run(id, L({}), Gives(Dict(I(1))))),
              "dict error: tried to call function with a non-array, please make sure the argument is an array");
    EXPECT_EQ(Describe(run(id, L({}), Awaits(8))), "awaits 8");
    FakeExecutor e;
    EXPECT_EQ(Describe(RunRow(e, code::Dict, id, Dict(L({})), FakeExecutor::Call(id, 0))),
              "fails: Called `difference` with 0 arguments, only 1 supported.");
    EXPECT_EQ(Describe(RunRow(e, code::Dict, id, Dict(L({})), FakeExecutor::Call(id, 2))),
              "fails: called `difference` with 2 arguments, only 1 supported.");
    EXPECT_EQ(Describe(RunRow(e, code::Dict, id, Dict(Value(), multierr::New("gone")), FakeExecutor::Call(id, 2))),
              "dict error: gone");
  }
}

// The list operations on random lists of every kind against their
// definitions written out pair by pair with native equality: the same
// elements, down to which of two equal ones is kept.
TEST(DictBlockCalls, ListOperationsAgreeWithPairwiseOnMixedLists) {
  const ValueList pool = MixedPool();
  std::mt19937_64 gen(3);
  // The rows against the answers of "difference", "containsAll" and
  // "containsNone", in this order.
  auto check = [](const ValueList& list, const ValueList& arg, const Sides& sides,
                  const std::vector<ValueList>& wants) {
    const std::string ids[] = {"difference", "containsAll", "containsNone"};
    for (size_t i = 0; i < 3; ++i) {
      FakeExecutor e;
      e.Arg(0, Gives(Dict(L(arg))));
      Outcome o = RunRow(e, code::Dict, ids[i], Dict(L(list)), FakeExecutor::Call(ids[i], 1));
      EXPECT_TRUE(SameElements(o.value, wants[i])) << ids[i] << ", " << sides.list << " against " << sides.arg;
    }
  };
  for (Sides sides : kSides) {
    for (int round = 0; round < RoundsFor(sides); ++round) {
      ValueList list = DrawN(pool, sides.list, gen);
      ValueList arg = DrawN(pool, sides.arg, gen);
      check(list, arg, sides,
            {PairwiseDifference(list, arg, NativeEqual), PairwiseUncovered(list, arg, NativeEqual),
             PairwiseCommon(list, arg, NativeEqual, false)});
    }
  }
  // Lists whose groups fill tables large enough to be probed ahead, the
  // longer one on either side, and a long payload against a few whose walk
  // in "containsAll" ends at its first, a middle or its last element, or
  // goes through.
  auto check_by_key = [&](const ValueList& list, const ValueList& arg) {
    check(list, arg, Sides{list.size(), arg.size()},
          {DifferenceByKey(list, arg, NativeIntKey), UncoveredByKey(list, arg, NativeIntKey),
           CommonByKey(list, arg, NativeIntKey, false)});
  };
  for (Sides sides : {Sides{20000, 24000}, Sides{24000, 20000}}) {
    const ValueList list = LongInts(sides.list, 30000, true, gen);
    const ValueList arg = LongInts(sides.arg, 30000, true, gen);
    check_by_key(list, arg);
  }
  const ValueList list = ShuffledInts(20000, gen);
  for (const ValueList& arg : DecidedArguments(list)) {
    SCOPED_TRACE("against " + Dict(L(arg))->String());
    check_by_key(list, arg);
  }
}

}  // namespace
}  // namespace llx::builtins
