// Block runs cost what their work costs: runs that iterate what the query
// was given stay within its budget wherever they sit, runs that multiply
// meet it, and a run that can no longer be delivered to is not kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/exec/fixture.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

namespace code = types::code;
using builtins::Op;

constexpr int64_t kElements = 3000;

class Runs : public QuietExecTest {
 protected:
  static Primitive Ints(int64_t n) { return IntsLiteral(n); }
  // A block of one parameter of `type` whose entrypoint is `param < half`
  // for ints, a literal true otherwise.
  uint64_t Filter(const types::Type& type, int params = 1) {
    uint64_t block = b.AddBlock();
    uint64_t p = 0;
    for (int i = 0; i < params; ++i) p = b.Placeholder(block, type);
    if (type == types::Int()) {
      b.Entrypoint(b.Function(block, Op("<", code::Int), types::Bool(), p, {Int(kElements / 2)}));
    } else {
      b.Entrypoint(b.Literal(block, BoolPrimitive(true)));
    }
    return block;
  }
  // The number of elements (or entries) of the value reported under
  // `checksum`, or the value's text when it is no list or map or failed.
  static std::string Size(const ResultSink& s, const std::string& checksum) {
    RawDataPtr v = s.Latest(checksum);
    if (!v || v->Error) return s.Text(checksum).substr(0, 300);
    if (const ValueList* l = v->value.if_list()) return std::to_string(l->size());
    if (const ValueMap* m = v->value.if_map()) return std::to_string(m->size());
    return s.Text(checksum);
  }
  // The code so far with `top` as its last entrypoint.
  Query Of(uint64_t top) {
    b.Entrypoint(top);
    Query q;
    q.code = b.Finish();
    q.checksum = b.Checksum(top);
    return q;
  }
  // Runs `q` at a budget of `floor` runs and `per_value` for each value
  // given, into `s`.
  std::unique_ptr<Execution> RunAt(const Query& q, uint64_t floor, uint64_t per_value, ResultSink& s) {
    auto ex = std::make_unique<Execution>(q.code, runtime, s);
    ex->ctx->blockRunFloor = floor;
    ex->ctx->blockRunsPerValue = per_value;
    multierr::Error err = ex->Run();
    EXPECT_FALSE(err) << err.Text();
    return ex;
  }
};

TEST_F(Runs, RunsOverDataStayWithinWhatTheyWereGiven) {
  // No floor and two passes over what was given: every block call over the
  // query's data, wherever it sits, still comes back right, since it makes
  // one run per value it iterates and little besides.
  struct Case {
    const char* name;
    std::function<Query()> build;
    std::string want;  // the size of the value
  };
  const std::string half = std::to_string(kElements / 2);
  const std::string all = std::to_string(kElements);
  auto list_call = [this](const char* id, const types::Type& type, uint64_t list) {
    return Of(b.Function(main, id, type, list, {Ref(list), BlockArg(Filter(types::Int()))}));
  };
  auto dict_field = [this](Value v) {
    runtime->AddResource("r", {{"d", types::Dict()}, {"l", types::Array(types::Int())}});
    runtime->OnCreate("r", {Created("r", "1")});
    runtime->OnWatch("d", {Watch::When::Later, {Update{std::move(v), {}}}, {}});
    uint64_t r = b.Global(main, "r", types::Resource("r"));
    return b.Function(main, "d", types::Dict(), r);
  };
  std::vector<Case> cases = {
      {"where over a literal list",
       [&] { return list_call("where", types::Array(types::Int()), b.Literal(main, Ints(kElements))); }, half},
      {"$whereNot over a literal list",
       [&] { return list_call("$whereNot", types::Array(types::Int()), b.Literal(main, Ints(kElements))); }, half},
      {"map over a literal list",
       [&] { return list_call("map", types::Array(types::Bool()), b.Literal(main, Ints(kElements))); }, all},
      {"{} over a literal list",
       [&] {
         uint64_t list = b.Literal(main, Ints(kElements));
         return Of(b.Function(main, "{}", types::Array(types::Block()), list, {BlockArg(Filter(types::Int()))}));
       },
       all},
      {"where over a list delivered later",
       [&] {
         runtime->AddResource("r", {{"l", types::Array(types::Int())}});
         runtime->OnCreate("r", {Created("r", "1")});
         runtime->OnWatch("l", {Watch::When::Later, {Update{IntsValue(kElements), {}}}, {}});
         uint64_t r = b.Global(main, "r", types::Resource("r"));
         return list_call("where", types::Array(types::Int()), b.Function(main, "l", types::Array(types::Int()), r));
       },
       half},
      {"dict where over a map's entries",
       [&] {
         std::vector<ValueMap::Entry> entries;
         for (int64_t i = 0; i < kElements; ++i) entries.emplace_back("k" + std::to_string(i), Value::Int(i));
         uint64_t d = dict_field(Value::Map(ValueMap(std::move(entries))));
         return Of(b.Function(main, "where", types::Dict(), d, {Ref(d), BlockArg(Filter(types::Dict(), 2))}));
       },
       all},
      {"dict map over a list",
       [&] {
         uint64_t d = dict_field(IntsValue(kElements));
         return Of(b.Function(main, "map", types::Array(types::Bool()), d, {Ref(d), BlockArg(Filter(types::Dict()))}));
       },
       all},
      {"where over a literal list in the run of an if", [] { return FilterInIf(kElements, true); }, half},
      {"where over a field in the run of an if", [] { return FilterInIf(kElements, false); }, half},
      {"where over a field in the run of a block on its resource", [] { return FilterInResourceBlock(kElements); },
       half},
      {"map over a field of lists, filtering each", [] { return MapOfFilters(60, 50); }, "60"},
      {"dict recurse over a document", [] { return RecurseDocument(60, 50); }, std::to_string(60 + 60 * 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b = CodeBuilder();
    main = b.AddBlock();
    runtime = std::make_shared<FakeRuntime>();
    Query q = c.build();
    if (!q.fields.empty()) Serve(*runtime, q);
    ResultSink s;
    auto ex = RunAt(q, 0, 2, s);
    ASSERT_TRUE(s.WaitFor(q.checksum));
    runtime->Join();
    EXPECT_EQ(Size(s, q.checksum), c.want);
  }
}

TEST_F(Runs, EveryRunCountsAgainstTheBudget) {
  // map over n elements whose block runs a where over n: n + n * n runs
  // and n + 1 block calls, which a floor of that many and a few more (for
  // the lists the runs make) allows, and one of a run fewer does not.
  constexpr int64_t n = 30;
  uint64_t list = b.Literal(main, Ints(n));
  uint64_t inner = b.AddBlock();
  b.Placeholder(inner, types::Int());
  b.Entrypoint(b.Literal(inner, BoolPrimitive(true)));
  uint64_t outer = b.AddBlock();
  b.Placeholder(outer, types::Int());
  uint64_t where = b.Function(outer, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(inner)});
  b.Entrypoint(b.Function(outer, "length", types::Int(), where));
  Query q = Of(b.Function(main, "map", types::Array(types::Int()), list, {Ref(list), BlockArg(outer)}));
  constexpr uint64_t kRuns = n + n * n;
  for (uint64_t floor : {kRuns + kRuns / 10, kRuns - 1}) {
    SCOPED_TRACE(floor);
    ResultSink s;
    auto ex = RunAt(q, floor, 0, s);
    RawDataPtr v = s.Latest(q.checksum);
    ASSERT_TRUE(v);
    if (floor > kRuns) {
      EXPECT_EQ(Size(s, q.checksum), std::to_string(n));
      const int64_t* last = v->value.if_list()->back().if_int();
      ASSERT_TRUE(last);
      EXPECT_EQ(*last, n) << "each where keeps the whole list";
    } else {
      ASSERT_TRUE(v->Error);
      EXPECT_NE(v->Error.Text().find("a step of the query did more work than " + std::to_string(floor) + " block runs"),
                std::string::npos)
          << v->Error.Text().substr(0, 300);
    }
  }
  EXPECT_GE(exec::kBlockRunFloor, 1000u + 1000u * 1000u) << "a map over a thousand literals filtering a thousand";
}

TEST_F(Runs, RunawaysEndWithTheBudget) {
  // At a small floor and the default runs per value, so that the budget is
  // the floor plus what the literals add.
  struct Case {
    const char* name;
    Query q;
  };
  const Case cases[] = {
      {"a where whose filter runs itself, over [0,1]", SelfFilter(2)},
      {"a where whose filter runs itself, over [0,1,2]", SelfFilter(3)},
      {"a where whose filter runs itself, over 1,000 elements", SelfFilter(1000)},
      {"100 nested blocks, each a where over [0,1] in the next", NestedFilters(100)},
      {"a block that runs itself through two ifs", TwoIfs()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultSink s;
    auto ex = RunAt(c.q, 5000, exec::kBlockRunsPerValue, s);
    const uint64_t allowed = ex->ctx->budget().AllowedRuns();
    EXPECT_GE(allowed, 5000u);
    RawDataPtr v = s.Latest(c.q.checksum);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Error);
    EXPECT_NE(v->Error.Text().find("a step of the query did more work than " + std::to_string(allowed) + " block runs"),
              std::string::npos)
        << v->Error.Text().substr(0, 500);
  }
}

TEST_F(Runs, FinishedRunsAreReleasedAndWaitingOnesKept) {
  // A filter over thousands of elements keeps none of its runs; a filter
  // whose block watches a field keeps each run, and the field's value,
  // delivered after the run, reaches them. A run that waits on a field
  // keeps the tables its delivery needs, not its executor: the three
  // share the one watch of the field.
  runtime->AddResource("r", {{"f", types::Int()}, {"l", types::Array(types::Int())}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("f", {Watch::When::Held, {Update{Value::Int(2), {}}}, {}});
  runtime->OnWatch("l", {Watch::When::Sync, {Update{IntsValue(3), {}}}, {}});
  uint64_t r = b.Global(main, "r", types::Resource("r"));
  uint64_t list = b.Literal(main, Ints(kElements));
  uint64_t many = b.Entrypoint(
      b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(Filter(types::Int()))}));
  uint64_t three = b.Function(main, "l", types::Array(types::Int()), r);
  uint64_t block = b.AddBlock();
  uint64_t p = b.Placeholder(block, types::Int());
  uint64_t f = b.Function(block, "f", types::Int(), r);
  b.Entrypoint(b.Function(block, Op("<", code::Int), types::Bool(), p, {Ref(f)}));
  uint64_t watched =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), three, {Ref(three), BlockArg(block)}));
  Start();
  EXPECT_EQ(Size(sink, b.Checksum(many)), std::to_string(kElements / 2));
  EXPECT_EQ(x->ctx->RegisteredCount(), 1u) << "the entry block alone";
  EXPECT_EQ(Sum(watched), "none");
  auto watches = runtime->Watches();
  EXPECT_EQ(std::count_if(watches.begin(), watches.end(), [](const auto& w) { return w.field == "f"; }), 1);
  runtime->Release();
  runtime->Join();
  EXPECT_EQ(Sum(watched), "[]int [0,1]");
  EXPECT_EQ(x->ctx->RegisteredCount(), 1u);
}

TEST_F(Runs, ABlockCallRefusedHalfWayLetsGoOfTheRunsItKept) {
  // A where whose block watches a field delivered later keeps each run;
  // refused by the budget half-way, it fails at once, and the runs it made
  // are released, so that the field's delivery completes nothing: no
  // collector is left waiting. The field's one watch is the execution's,
  // released with it.
  runtime->AddResource("r", {{"f", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("f", {Watch::When::Held, {Update{Value::Int(2), {}}}, {}});
  uint64_t r = b.Entrypoint(b.Global(main, "r", types::Resource("r")));
  uint64_t list = b.Literal(main, Ints(kElements));
  uint64_t block = b.AddBlock();
  uint64_t p = b.Placeholder(block, types::Int());
  uint64_t f = b.Function(block, "f", types::Int(), r);
  b.Entrypoint(b.Function(block, Op("<", code::Int), types::Bool(), p, {Ref(f)}));
  Query q = Of(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(block)}));
  ResultSink s;
  auto ex = RunAt(q, 1000, 0, s);
  const std::string refused = s.Text(q.checksum);
  EXPECT_NE(refused.find("a step of the query did more work than 1000 block runs"), std::string::npos) << refused;
  EXPECT_EQ(ex->ctx->RegisteredCount(), 1u) << "the entry block alone";
  const auto watches = runtime->Watches();
  ASSERT_EQ(watches.size(), 1u);
  const size_t reports = s.Log().size();
  runtime->Release();
  runtime->Join();
  EXPECT_EQ(s.Text(q.checksum), refused);
  EXPECT_EQ(s.Log().size(), reports) << "nothing reached the runs";
  EXPECT_TRUE(runtime->Unregistered().empty());
  ASSERT_FALSE(ex->Unregister());
  EXPECT_EQ(runtime->Unregistered(), std::vector<std::string>{watches[0].watcher_id});
}

TEST_F(Runs, ARunWhoseWatchFailsIsReleased) {
  // Nothing comes through a watch that failed for good (unlike one that is
  // not ready yet): each run of the filter reports the error and is let go.
  runtime->AddResource("r", {{"f", types::Int()}, {"l", types::Array(types::Int())}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("f", {Watch::When::Sync, {}, multierr::New("no such field")});
  runtime->OnWatch("l", {Watch::When::Sync, {Update{IntsValue(3), {}}}, {}});
  uint64_t r = b.Global(main, "r", types::Resource("r"));
  uint64_t list = b.Function(main, "l", types::Array(types::Int()), r);
  uint64_t block = b.AddBlock();
  uint64_t p = b.Placeholder(block, types::Int());
  uint64_t f = b.Function(block, "f", types::Int(), r);
  b.Entrypoint(b.Function(block, Op("<", code::Int), types::Bool(), p, {Ref(f)}));
  uint64_t top = b.Entrypoint(b.Function(main, "map", types::Array(types::Bool()), list, {Ref(list), BlockArg(block)}));
  Start();
  EXPECT_EQ(runtime->Watches().size(), 1u + 3u);
  EXPECT_EQ(x->ctx->RegisteredCount(), 1u) << "the entry block alone";
  EXPECT_NE(Sum(top).find("no such field"), std::string::npos) << Sum(top);
}

}  // namespace
}  // namespace llx::testing
