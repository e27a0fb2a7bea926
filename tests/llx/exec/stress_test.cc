// Many threads delivering into one execution while chains of block calls
// run: meant for the ThreadSanitizer and AddressSanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/exec/fixture.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

using builtins::Op;
using Stress = ExecTest;

TEST_F(Stress, UpdatesFromSeveralThreadsIntoChainedBlockCalls) {
  constexpr int kFields = 4;
  constexpr int kUpdates = 100;
  constexpr int kChain = 20;
  std::map<std::string, types::Type> fields;
  for (int i = 0; i < kFields; ++i) fields["f" + std::to_string(i)] = types::Int();
  runtime->AddResource("r", fields);
  runtime->OnCreate("r", {Created("r", "1")});

  // A block that adds one to its argument, and one that runs it on its
  // argument (a block call inside a block call).
  uint64_t plus = b.AddSingleValueBlock();
  uint64_t p = b.Placeholder(plus, types::Int());
  b.Entrypoint(b.Global(plus, "sum", types::Int(), {Ref(p), Int(1)}));
  uint64_t nest = b.AddSingleValueBlock();
  uint64_t q = b.Placeholder(nest, types::Int());
  b.Entrypoint(b.Global(nest, "call", types::Int(), {BlockArg(plus), Ref(q)}));

  uint64_t r = b.Global(main, "r", types::Resource("r"));
  std::vector<uint64_t> ends;
  for (int i = 0; i < kFields; ++i) {
    Watch w{Watch::When::Later, {}, {}};
    for (int u = 1; u <= kUpdates; ++u) w.updates.push_back(Update{Value::Int(u), {}});
    runtime->OnWatch("f" + std::to_string(i), w);
    uint64_t last = b.Function(main, "f" + std::to_string(i), types::Int(), r);
    for (int k = 0; k < kChain; ++k) last = b.Global(main, "call", types::Int(), {BlockArg(nest), Ref(last)});
    ends.push_back(b.Entrypoint(last));
    // Block calls over several lists beside them.
    b.Entrypoint(b.Global(main, "each", types::Array(types::Any()), {BlockArg(plus), Int(8)}));
  }
  Start();
  for (uint64_t end : ends) ASSERT_TRUE(Wait(end)) << end;
  runtime->Join();
  // Each chain is computed from the first update its field delivered.
  for (uint64_t end : ends) EXPECT_EQ(Sum(end), "int " + std::to_string(1 + kChain)) << end;
  EXPECT_EQ(runtime->Watches().size(), static_cast<size_t>(kFields));
}

TEST_F(Stress, ALateValueTravelsUpFortyLevelsOfBlockCallsFromAnotherThread) {
  // Each level a block of its own that runs the next one (the process's
  // "if"); the innermost reads a field that a thread of the runtime delivers
  // after the run. The report goes up through every level's run and
  // collector, and none of them holds a lock while it does.
  constexpr int kLevels = 40;
  test_functions = false;
  runtime->AddResource("r", {{"f", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("f", {Watch::When::Held, {Update{Value::Int(1), {}}, Update{Value::Int(7), {}}}, {}});
  std::vector<uint64_t> blocks;
  for (int i = 0; i < kLevels; ++i) blocks.push_back(b.AddSingleValueBlock());
  b.Entrypoint(b.Function(blocks.back(), "f", types::Int(), b.Global(blocks.back(), "r", types::Resource("r"))));
  const Primitive no_args = ArrayPrimitive({}, types::Any());
  for (int i = kLevels - 2; i >= 0; --i) {
    b.Entrypoint(b.Global(blocks[i], "if", types::Int(), {BoolPrimitive(true), BlockArg(blocks[i + 1]), no_args}));
  }
  uint64_t top = b.Entrypoint(b.Global(main, "if", types::Int(), {BoolPrimitive(true), BlockArg(blocks[0]), no_args}));
  // Beside it, a chain of steps on the top's value.
  uint64_t twice = b.Entrypoint(b.Function(main, Op("+", types::code::Int), types::Int(), top, {Ref(top)}));
  Start();
  EXPECT_EQ(Count(top), 0u);
  runtime->Release();
  runtime->Join();
  // Every update replaces the value on its way up; the step on it was
  // computed from the first.
  EXPECT_EQ(Sum(top), "int 7");
  EXPECT_EQ(Sum(twice), "int 2");
}

// The runs of a where read two fields that two threads of the runtime
// deliver while the where still runs: each run gets both values, whichever
// way it read them (at once, waiting, kept and run again).
TEST_F(Stress, ManyRunsReadTwoFieldsThatThreadsDeliverMeanwhile) {
  constexpr int64_t kElements = 2000;
  runtime->AddResource("r", {{"f", types::Int()}, {"g", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("f", {Watch::When::Later, {Update{Value::Int(900), {}}}, {}});
  runtime->OnWatch("g", {Watch::When::Later, {Update{Value::Int(600), {}}}, {}});
  uint64_t r = b.Entrypoint(b.Global(main, "r", types::Resource("r")));
  uint64_t list = b.Literal(main, IntsLiteral(kElements));
  uint64_t block = b.AddBlock();
  uint64_t p = b.Placeholder(block, types::Int());
  uint64_t f = b.Function(block, "f", types::Int(), r);
  uint64_t g = b.Function(block, "g", types::Int(), r);
  uint64_t both = b.Global(block, "sum", types::Int(), {Ref(f), Ref(g)});
  b.Entrypoint(b.Function(block, Op("<", types::code::Int), types::Bool(), p, {Ref(both)}));
  uint64_t kept =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(block)}));
  Start();
  runtime->Join();
  std::string want = "[]int [";
  for (int i = 0; i < 1500; ++i) want += (i == 0 ? "" : ",") + std::to_string(i);
  EXPECT_EQ(Sum(kept), want + "]");
  // A run woken on one thread while another registers the field's watch
  // watches it on its own.
  std::set<std::string> watched;
  for (const auto& w : runtime->Watches()) watched.insert(w.field);
  EXPECT_EQ(watched, (std::set<std::string>{"f", "g"}));
}

// A field delivered at once and again by another thread while the runs of
// a where read it: a run takes the value it reads, and what it computed from
// it stays, so the runs before the second value keep theirs and the runs
// after take the new one.
TEST_F(Stress, AValueDeliveredWhileTheRunsReadTheFieldReachesTheRunsBeforeIt) {
  constexpr int64_t kElements = 5000;
  runtime->AddResource("r", {{"f", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("f",
                   {Watch::When::Later, {Update{Value::Int(kElements), {}}, Update{Value::Int(0), {}}}, {}, {}, 1});
  uint64_t r = b.Entrypoint(b.Global(main, "r", types::Resource("r")));
  uint64_t list = b.Literal(main, IntsLiteral(kElements));
  uint64_t block = b.AddBlock();
  uint64_t p = b.Placeholder(block, types::Int());
  uint64_t f = b.Function(block, "f", types::Int(), r);
  b.Entrypoint(b.Function(block, Op("<", types::code::Int), types::Bool(), p, {Ref(f)}));
  uint64_t kept =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(block)}));
  Start();
  runtime->Join();
  // The elements kept are those of the runs before the second value: the
  // first k, for some k.
  const std::string got = Sum(kept);
  const size_t n = static_cast<size_t>(std::count(got.begin(), got.end(), ',')) + (got == "[]int []" ? 0 : 1);
  std::string want = "[]int [";
  for (size_t i = 0; i < n; ++i) want += (i == 0 ? "" : ",") + std::to_string(i);
  EXPECT_EQ(got, want + "]");
}

}  // namespace
}  // namespace llx::testing
