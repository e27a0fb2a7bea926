// Block runs cost what their work costs: runs that iterate data are never
// refused, runs inside runs are bounded however they multiply, and a run
// that can no longer be delivered to is not kept.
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

namespace llx::testing {
namespace {

namespace code = types::code;
using builtins::Op;

constexpr int64_t kElements = 3000;

class Runs : public QuietExecTest {
 protected:
  static Primitive Ints(int64_t n) {
    std::vector<Primitive> elements;
    for (int64_t i = 0; i < n; ++i) elements.push_back(Int(i));
    return ArrayPrimitive(std::move(elements), types::Int());
  }
  static Value IntValues(int64_t n) {
    ValueList values;
    for (int64_t i = 0; i < n; ++i) values.push_back(Value::Int(i));
    return Value::List(std::move(values));
  }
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
  // The number of elements (or entries) of the value reported for `ref`,
  // or -1 with the value's text when it is no list or map or failed.
  std::string Size(const ResultSink& s, uint64_t ref) const {
    RawDataPtr v = s.Latest(b.Checksum(ref));
    if (!v || v->Error) return s.Text(b.Checksum(ref));
    if (const ValueList* l = v->value.if_list()) return std::to_string(l->size());
    if (const ValueMap* m = v->value.if_map()) return std::to_string(m->size());
    return s.Text(b.Checksum(ref));
  }
  // Runs the code so far at the bound `bound` into `s`.
  std::unique_ptr<Execution> RunAt(uint64_t bound, ResultSink& s) {
    auto ex = std::make_unique<Execution>(b.Finish(), runtime, s);
    ex->ctx->maxBlockRuns = bound;
    multierr::Error err = ex->Run();
    EXPECT_FALSE(err) << err.Text();
    return ex;
  }
};

TEST_F(Runs, RunsOverDataAreNeverRefused) {
  // With no runs inside runs allowed at all, every run the entry block's own
  // calls make over thousands of elements still comes back right.
  struct Case {
    const char* name;
    std::function<uint64_t()> build;  // the ref whose value counts
    std::string want;
  };
  const std::string half = std::to_string(kElements / 2);
  const std::string all = std::to_string(kElements);
  auto list_call = [this](const char* id, const types::Type& type, uint64_t list) {
    return b.Entrypoint(
        b.Function(main, id, type, list, {Ref(list), BlockArg(Filter(types::Int()))}));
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
       [&] { return list_call("where", types::Array(types::Int()), b.Literal(main, Ints(kElements))); },
       half},
      {"$whereNot over a literal list",
       [&] {
         return list_call("$whereNot", types::Array(types::Int()), b.Literal(main, Ints(kElements)));
       },
       half},
      {"map over a literal list",
       [&] { return list_call("map", types::Array(types::Bool()), b.Literal(main, Ints(kElements))); },
       all},
      {"{} over a literal list",
       [&] {
         uint64_t list = b.Literal(main, Ints(kElements));
         return b.Entrypoint(b.Function(main, "{}", types::Array(types::Block()), list,
                                            {BlockArg(Filter(types::Int()))}));
       },
       all},
      {"where over a list delivered later",
       [&] {
         runtime->AddResource("r", {{"l", types::Array(types::Int())}});
         runtime->OnCreate("r", {Created("r", "1")});
         runtime->OnWatch("l", {Watch::When::Later, {Update{IntValues(kElements), {}}}, {}});
         uint64_t r = b.Global(main, "r", types::Resource("r"));
         return list_call("where", types::Array(types::Int()), b.Function(main, "l", types::Array(types::Int()), r));
       },
       half},
      {"dict where over a map's entries",
       [&] {
         std::vector<ValueMap::Entry> entries;
         for (int64_t i = 0; i < kElements; ++i) entries.emplace_back("k" + std::to_string(i), Value::Int(i));
         uint64_t d = dict_field(Value::Map(ValueMap(std::move(entries))));
         return b.Entrypoint(
             b.Function(main, "where", types::Dict(), d, {Ref(d), BlockArg(Filter(types::Dict(), 2))}));
       },
       all},
      {"dict map over a list",
       [&] {
         uint64_t d = dict_field(IntValues(kElements));
         return b.Entrypoint(b.Function(main, "map", types::Array(types::Bool()), d,
                                            {Ref(d), BlockArg(Filter(types::Dict()))}));
       },
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b = CodeBuilder();
    main = b.AddBlock();
    runtime = std::make_shared<FakeRuntime>();
    uint64_t ref = c.build();
    ResultSink s;
    auto ex = RunAt(0, s);
    ASSERT_TRUE(s.WaitFor(b.Checksum(ref)));
    runtime->Join();
    EXPECT_EQ(Size(s, ref), c.want);
  }
}

TEST_F(Runs, RunsInsideRunsCountUpToTheBound) {
  // map over n elements whose block runs a where over n: n * n runs inside
  // runs, which the bound allows exactly.
  constexpr int64_t n = 30;
  uint64_t list = b.Literal(main, Ints(n));
  uint64_t inner = b.AddBlock();
  b.Placeholder(inner, types::Int());
  b.Entrypoint(b.Literal(inner, BoolPrimitive(true)));
  uint64_t outer = b.AddBlock();
  b.Placeholder(outer, types::Int());
  uint64_t where = b.Function(outer, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(inner)});
  b.Entrypoint(b.Function(outer, "length", types::Int(), where));
  uint64_t top = b.Entrypoint(
      b.Function(main, "map", types::Array(types::Int()), list, {Ref(list), BlockArg(outer)}));
  for (uint64_t bound : {uint64_t{n * n}, uint64_t{n * n - 1}}) {
    SCOPED_TRACE(bound);
    ResultSink s;
    auto ex = RunAt(bound, s);
    RawDataPtr v = s.Latest(b.Checksum(top));
    ASSERT_TRUE(v);
    if (bound == n * n) {
      EXPECT_EQ(Size(s, top), std::to_string(n));
      const int64_t* last = v->value.if_list()->back().if_int();
      ASSERT_TRUE(last);
      EXPECT_EQ(*last, n) << "each where keeps the whole list";
    } else {
      ASSERT_TRUE(v->Error);
      EXPECT_NE(v->Error.Text().find("the query made more than " + std::to_string(bound) + " block runs"),
                std::string::npos);
    }
  }
  EXPECT_GE(exec::kMaxBlockRuns, 1000u * 1000u) << "a thousand filters over a thousand elements each";
}

TEST_F(Runs, RunawayRunsEndWithTheBound) {
  struct Case {
    const char* name;
    int64_t elements;
    int blocks;  // 0: the filter runs its own where
  };
  const Case cases[] = {
      {"a where whose filter runs itself, over [0,1]", 2, 0},
      {"a where whose filter runs itself, over [0,1,2]", 3, 0},
      {"100 nested blocks, each a where over [0,1] in the next", 2, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b = CodeBuilder();
    main = b.AddBlock();
    uint64_t list = b.Literal(main, Ints(c.elements));
    uint64_t first = b.AddBlock();
    uint64_t block = first;
    for (int k = 1; k < std::max(c.blocks, 1); ++k) {
      uint64_t next = b.AddBlock();
      b.Placeholder(block, types::Int());
      b.Entrypoint(b.Function(block, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(next)}));
      block = next;
    }
    b.Placeholder(block, types::Int());
    if (c.blocks == 0) {
      b.Entrypoint(b.Function(block, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(first)}));
    } else {
      b.Entrypoint(b.Literal(block, BoolPrimitive(true)));
    }
    uint64_t top =
        b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(first)}));
    ResultSink s;
    auto ex = RunAt(5000, s);
    RawDataPtr v = s.Latest(b.Checksum(top));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Error);
    EXPECT_NE(v->Error.Text().find("the query made more than 5000 block runs"), std::string::npos)
        << v->Error.Text().substr(0, 500);
  }
}

TEST_F(Runs, FinishedRunsAreReleasedAndWaitingOnesKept) {
  // A filter over thousands of elements keeps none of its runs; a filter
  // whose block watches a field keeps each run, and the field's value,
  // delivered after the run, reaches them.
  runtime->AddResource("r", {{"f", types::Int()}, {"l", types::Array(types::Int())}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("f", {Watch::When::Held, {Update{Value::Int(2), {}}}, {}});
  runtime->OnWatch("l", {Watch::When::Sync, {Update{IntValues(3), {}}}, {}});
  uint64_t r = b.Global(main, "r", types::Resource("r"));
  uint64_t list = b.Literal(main, Ints(kElements));
  uint64_t many =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(Filter(types::Int()))}));
  uint64_t three = b.Function(main, "l", types::Array(types::Int()), r);
  uint64_t block = b.AddBlock();
  uint64_t p = b.Placeholder(block, types::Int());
  uint64_t f = b.Function(block, "f", types::Int(), r);
  b.Entrypoint(b.Function(block, Op("<", code::Int), types::Bool(), p, {Ref(f)}));
  uint64_t watched =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), three, {Ref(three), BlockArg(block)}));
  Start();
  EXPECT_EQ(Size(sink, many), std::to_string(kElements / 2));
  EXPECT_EQ(x->ctx->registeredCount(), 1u + 3u) << "the entry block and the three watching runs";
  EXPECT_EQ(Sum(watched), "none");
  runtime->Release();
  runtime->Join();
  EXPECT_EQ(Sum(watched), "[]int [0,1]");
  EXPECT_EQ(x->ctx->registeredCount(), 4u);
}

}  // namespace
}  // namespace llx::testing
