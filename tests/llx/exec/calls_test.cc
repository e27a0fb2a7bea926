// Steps, global calls, resource creation and block calls.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "llx/exec/fixture.h"

namespace llx::testing {
namespace {

using Calls = ExecTest;

// The keys of a block value's map, in order.
std::vector<std::string> Keys(const RawDataPtr& d) {
  std::vector<std::string> keys;
  // A null pointer and a value that is not a map both give an empty list, so a comparison against
  // expected keys fails instead of crashing.
  if (!d || !d->value.if_map()) return keys;
  for (const auto& [k, v] : *d->value.if_map()) keys.push_back(k);
  return keys;
}

// Gives a non-owning pointer, so the caller keeps the RawDataPtr in a local while using it. A null
// block value, a value that is not a map, a missing key and an entry that holds no data all give
// nullptr; a test that must tell them apart asserts on the block value first.
const RawData* Entry(const RawDataPtr& d, const std::string& key) {
  if (!d || !d->value.if_map()) return nullptr;
  const Value* v = d->value.if_map()->Find(key);
  return v ? v->if_data() : nullptr;
}

TEST_F(Calls, PropertiesResolveThroughTheirPrimitive) {
  uint64_t p = b.Entrypoint(b.Property(main, "limit", types::Int()));
  Make();
  // The property is set between Make() and Run() because the execution has to exist before its
  // context can be filled, and has to see the value when it resolves the point.
  x->ctx->props["limit"] = Int(9);
  ASSERT_FALSE(x->Run());
  EXPECT_EQ(Sum(p), "int 9");
}

TEST_F(Calls, ArgumentPairsBecomeTheResourcesArgumentMap) {
  runtime->OnCreate("r", {Created("r", "1")});
  uint64_t one = b.Literal(main, Str("from a ref"));
  // The key "name" comes twice, first with a referenced value and then with a literal. The later
  // pair wins, so the map ends with "literal".
  b.Entrypoint(b.Global(main, "r", types::Resource("r"), {Str("name"), Ref(one), Str("name"), Str("literal")}));
  // Five arguments make two pairs; the trailing "c" has no value and is dropped, which leaves a
  // map of size 2.
  b.Entrypoint(b.Global(main, "r", types::Resource("r"), {Str("a"), Int(1), Str("b"), Int(2), Str("c")}));
  uint64_t bad = b.Entrypoint(b.Global(main, "r", types::Resource("r"), {Int(1), Int(2)}));
  b.Entrypoint(b.Global(main, "r", types::Resource("r")));
  Start();
  auto creates = runtime->Creates();
  // Four calls but three creations: the one with an integer key fails while its arguments are read
  // and never reaches the runtime.
  ASSERT_EQ(creates.size(), 3u);
  // Entrypoints are walked highest first.
  EXPECT_FALSE(creates[0].args.has_value());
  // Walking backwards, the call without arguments comes first, the one with "a" and "b" second and
  // the one with "name" last, so the indexes here run opposite to the declarations.
  ASSERT_TRUE(creates[1].args.has_value());
  EXPECT_EQ(creates[1].args->size(), 2u);
  EXPECT_EQ(creates[1].args->at("b").value(), Int(2).value());
  ASSERT_TRUE(creates[2].args.has_value());
  EXPECT_EQ(creates[2].args->at("name").value(), "literal");
  EXPECT_EQ(Sum(bad), "EMPTY error: incorrect argument type (caller keys should always be strings)");
}

TEST_F(Calls, AFailedCreationIsCachedAsATypedStaticError) {
  uint64_t nope = b.Entrypoint(b.Global(main, "nope", types::Resource("nope")));
  Start();
  EXPECT_EQ(Sum(nope), "EMPTY error: no such resource: nope");
  auto cached = x->entry->results().Load(nope);
  ASSERT_TRUE(cached);
  // The cached result keeps the declared type although it has no value.
  EXPECT_EQ(cached->Result->Type, types::Resource("nope"));
  EXPECT_EQ(cached->Result->Error.Text(), "no such resource: nope");
  EXPECT_TRUE(cached->IsStatic);
}

TEST_F(Calls, BlockOnATypedNullIsATypedNullAndOnNullItRuns) {
  uint64_t inner = b.AddBlock();
  uint64_t p = b.Entrypoint(b.Placeholder(inner, types::Nil()));
  uint64_t step = b.Entrypoint(b.Literal(main, Int(0)));
  Start();
  // runBlock is called directly, with the finished literal's ref standing in for the calling step.
  // A null that has a type comes straight back as the outcome's value, with that type kept.
  builtins::Outcome o = x->entry->runBlock(NewRawData(types::String()), BlockArg(inner), {}, step);
  ASSERT_TRUE(o.value);
  EXPECT_EQ(o.value->Type, types::String());
  EXPECT_TRUE(o.value->value.is_none());

  // The nil type is treated differently: the block does run. The outcome is then empty, with no
  // value, error or awaited ref, and the block value reaches the sink under the step's checksum.
  o = x->entry->runBlock(NilData(), BlockArg(inner), {}, step);
  EXPECT_FALSE(o.value || o.error || o.awaited);
  RawDataPtr bv = sink.Latest(b.Checksum(step));
  ASSERT_TRUE(Entry(bv, b.Checksum(p)));
  EXPECT_EQ(Entry(bv, b.Checksum(p))->Type, types::Nil());
}

TEST_F(Calls, ASingleValueBlockGivesItsFirstEntrypointsValue) {
  uint64_t inner = b.AddSingleValueBlock();
  uint64_t p = b.Placeholder(inner, types::Int());
  // The first argument after the block binds to the placeholder, so the first call gives 41 + 1 =
  // 42.
  b.Entrypoint(b.Global(inner, "sum", types::Int(), {Ref(p), Int(1)}));
  uint64_t call = b.Entrypoint(b.Global(main, "call", types::Int(), {BlockArg(inner), Int(41)}));
  // Extra arguments are ignored.
  uint64_t extra = b.Entrypoint(b.Global(main, "call", types::Int(), {BlockArg(inner), Int(1), Int(100)}));
  Start();
  EXPECT_EQ(Sum(call), "int 42");
  EXPECT_EQ(Sum(extra), "int 2");
}

TEST_F(Calls, ABlockValueHoldsEveryPointTruthSuccessAndTheResource) {
  runtime->OnCreate("r", {Created("r", "7")});
  uint64_t inner = b.AddBlock();
  // The placeholder is not an entrypoint, so the resource shows up in the block value only under
  // "_".
  b.Placeholder(inner, types::Resource("r"));
  uint64_t yes = b.Entrypoint(b.Literal(inner, BoolPrimitive(true)));
  uint64_t no = b.Entrypoint(b.Literal(inner, BoolPrimitive(false)));
  uint64_t quiet = b.AddBlock();
  // This block has a datapoint and no entrypoint, so nothing in it can make its truth false.
  uint64_t data = b.Datapoint(b.Literal(quiet, Int(3)));

  uint64_t r = b.Global(main, "r", types::Resource("r"));
  uint64_t on_r = b.Entrypoint(b.Function(main, "{}", types::Block(), r, {BlockArg(inner)}));
  uint64_t plain = b.Entrypoint(b.Global(main, "call", types::Block(), {BlockArg(quiet)}));
  Start();

  RawDataPtr bv = sink.Latest(b.Checksum(on_r));
  ASSERT_TRUE(bv);
  EXPECT_EQ(bv->Type, types::Block());
  std::vector<std::string> want = {b.Checksum(yes), b.Checksum(no), "_", "__s", "__t"};
  // Keys() returns map order, and where the checksums fall among the underscore keys is not fixed,
  // so the expected list is sorted to match.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Keys(bv), want);
  // One false entrypoint out of two is enough to make the truth false, yet it is not an error, as
  // the last check on this value shows.
  EXPECT_EQ(Entry(bv, "__t")->value.as_bool(), false);
  EXPECT_EQ(Entry(bv, "_")->value.if_resource()->YxlID(), "7");
  EXPECT_FALSE(bv->Error);

  RawDataPtr q = sink.Latest(b.Checksum(plain));
  ASSERT_TRUE(Entry(q, b.Checksum(data)));
  EXPECT_EQ(Entry(q, "__t")->value.as_bool(), true);
  EXPECT_EQ(Entry(q, "__s")->Type, types::Nil());
  EXPECT_EQ(Entry(q, "_"), nullptr);
}

TEST_F(Calls, ABlockValueCarriesTheRunsErrorsOncePerText) {
  uint64_t inner = b.AddBlock();
  uint64_t f1 = b.Entrypoint(b.Global(inner, "fail", types::Int()));
  // The extra argument makes this a second call that fails with the same text, so the error list
  // must merge two failures into one line.
  uint64_t f2 = b.Entrypoint(b.Global(inner, "fail", types::Int(), {Int(1)}));
  uint64_t call = b.Entrypoint(b.Global(main, "call", types::Block(), {BlockArg(inner)}));
  Start();
  RawDataPtr bv = sink.Latest(b.Checksum(call));
  ASSERT_TRUE(bv);
  EXPECT_EQ(bv->Error.Text(), "1 error occurred:\n\t* failed on purpose\n");
  // A failed point still has its entry in the map.
  ASSERT_TRUE(Entry(bv, b.Checksum(f1)));
  ASSERT_TRUE(Entry(bv, b.Checksum(f2)));
}

// A later report of a run's point replaces the earlier one, its error too:
// the block value carries the errors of what the points hold now.
TEST(CallsLater, ABlockValueCarriesOnlyTheErrorsThePointsHoldNow) {
  struct Case {
    const char* name;
    std::vector<Update> updates;
    std::string want;  // the block value's error at the end
  };
  const Case cases[] = {
      {"an error replaced by another",
       {{Value(), multierr::New("first")}, {Value(), multierr::New("second")}},
       "1 error occurred:\n\t* second\n"},
      {"an error replaced by a value", {{Value(), multierr::New("first")}, {Value::Int(5), {}}}, ""},
      {"a value replaced by an error",
       {{Value::Int(5), {}}, {Value(), multierr::New("late")}},
       "1 error occurred:\n\t* late\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = std::make_shared<FakeRuntime>();
    runtime->AddResource("r", {{"f", types::Int()}});
    runtime->OnCreate("r", {Created("r", "1")});
    // Held updates wait for Release(), so the run's other entrypoint can finish while this field
    // is still open.
    runtime->OnWatch("f", {Watch::When::Held, c.updates, {}});
    CodeBuilder b;
    uint64_t main = b.AddBlock();
    uint64_t r = b.Global(main, "r", types::Resource("r"));
    uint64_t inner = b.AddBlock();
    uint64_t on = b.Placeholder(inner, types::Resource("r"));
    b.Entrypoint(b.Function(inner, "f", types::Int(), on));
    b.Entrypoint(b.Literal(inner, Int(1)));
    TestFunctions fns;
    ResultSink sink;
    uint64_t call = b.Entrypoint(b.Function(main, "{}", types::Block(), r, {BlockArg(inner)}));
    {
      // The execution lives in an inner scope so that it is destroyed before the sink and the
      // functions it uses.
      Execution x(b.Finish(), runtime, sink);
      x.ctx->globals = fns.table;
      x.ctx->dispatch = TestDispatch;
      ASSERT_FALSE(x.Run());
      // The updates are let go, then both sources of threads are joined, so that Latest() reads
      // the final block value and not one in between.
      runtime->Release();
      runtime->Join();
      fns.Join();
      RawDataPtr bv = sink.Latest(b.Checksum(call));
      ASSERT_TRUE(bv);
      EXPECT_EQ(bv->Error ? bv->Error.Text() : "", c.want);
    }
  }
}

TEST_F(Calls, RunsOverListsCompleteOnceInArgumentOrder) {
  struct Case {
    int lists;
    bool quiet_block;  // no entrypoints and no datapoints
    std::string want;
  };
  const Case cases[] = {
      {3, false, "[]any{0, 1, 2}"},  // runs report in reverse, from other threads
      {0, false, "[]any{}"},
      {2, true, "[]any{<nil>, <nil>}"},
  };
  for (const Case& c : cases) {
    CodeBuilder cb;
    uint64_t m = cb.AddBlock();
    uint64_t inner = cb.AddBlock();
    uint64_t p = cb.Placeholder(inner, types::Int());
    // Without this entrypoint the block has only its placeholder, and each run over it contributes
    // a nil to the list.
    if (!c.quiet_block) cb.Entrypoint(cb.Global(inner, "later", types::Int(), {Ref(p)}));
    uint64_t each = cb.Entrypoint(cb.Global(m, "each", types::Array(types::Any()), {BlockArg(inner), Int(c.lists)}));
    TestFunctions f;
    f.later_delay = std::chrono::milliseconds(60);
    ResultSink s;
    {
      Execution ex(cb.Finish(), runtime, s);
      ex.ctx->globals = f.table;
      ASSERT_FALSE(ex.Run());
      // Results come from other threads, so Run() may return before the list is there. Waiting and
      // joining happen while the execution is still alive.
      ASSERT_TRUE(s.WaitFor(cb.Checksum(each))) << c.lists;
      f.Join();
    }
    // One completion is expected whatever the number of runs, also for the empty list, where no
    // run exists to trigger it.
    EXPECT_EQ(f.Completions(), 1) << c.lists;
    RawDataPtr list = s.Latest(cb.Checksum(each));
    ASSERT_TRUE(list);
    EXPECT_EQ(ValueLiteral(list->value), c.want) << c.lists;
  }
}

TEST_F(Calls, OneThousandChainedBlockCallsRun) {
  uint64_t inner = b.AddSingleValueBlock();
  uint64_t p = b.Placeholder(inner, types::Int());
  b.Entrypoint(b.Global(inner, "sum", types::Int(), {Ref(p), Int(1)}));
  uint64_t last = b.Literal(main, Int(0));
  // Each call takes the previous call's ref as its argument, so the value grows by one per link,
  // from 0 to 1000.
  for (int i = 0; i < 1000; ++i) last = b.Global(main, "call", types::Int(), {BlockArg(inner), Ref(last)});
  // Only the last call is an entrypoint; the other 999 run because it depends on them.
  b.Entrypoint(last);
  Start();
  EXPECT_EQ(Sum(last), "int 1000");
  // Exactly one sum per link shows that no block is run again while the chain resolves.
  EXPECT_EQ(fns.Calls("sum"), 1000);
}

}  // namespace
}  // namespace llx::testing
