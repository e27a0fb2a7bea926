// Code from a host that would make the executor work without end, allocate
// without bound or repeat work on every report: each ends, as a reported or
// returned error where the code is broken, through the process's global
// functions and builtin table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/exec/fixture.h"

namespace llx::testing {
namespace {

namespace code = types::code;
using builtins::Op;

class Bounds : public QuietExecTest {};

TEST_F(Bounds, ASelfRecursiveFilterEndsAtTheLimitOfBlockRuns) {
  // where over [0, 1] whose filter runs the same where again: two runs at
  // every level, so the depth limit alone would allow 2^100 of them.
  uint64_t list = b.Literal(main, ArrayPrimitive({Int(0), Int(1)}, types::Int()));
  uint64_t filter = b.AddBlock();
  b.Placeholder(filter, types::Int());
  b.Entrypoint(b.Function(filter, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(filter)}));
  uint64_t top =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(filter)}));
  Make();
  // The default limit ends it the same way, after millions of runs
  // (seconds under the sanitizers).
  x->ctx->blockRunFloor = 5000;
  x->ctx->blockRunsPerValue = 0;
  ASSERT_FALSE(x->Run());
  RawDataPtr v = sink.Latest(b.Checksum(top));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->Error);
  EXPECT_NE(v->Error.Text().find("a step of the query did more work than 5000 block runs"), std::string::npos);
}

TEST_F(Bounds, ALayeredDeliveryReportsEachStepAFewTimes) {
  // a_k = a_{k-1} + b_{k-1} and b_k = a_{k-1} - b_{k-1}, every step an
  // entrypoint, a_0 and b_0 fields delivered after the run: each step is
  // reached along 2^k paths, and walked once.
  constexpr int kLayers = 28;
  runtime->AddResource("r", {{"a", types::Int()}, {"b", types::Int()}});
  runtime->OnCreate("r", {Created("r", "1")});
  runtime->OnWatch("a", {Watch::When::Held, {Update{Value::Int(1), {}}}, {}});
  runtime->OnWatch("b", {Watch::When::Held, {Update{Value::Int(2), {}}}, {}});
  uint64_t r = b.Global(main, "r", types::Resource("r"));
  uint64_t a = b.Entrypoint(b.Function(main, "a", types::Int(), r));
  uint64_t bb = b.Entrypoint(b.Function(main, "b", types::Int(), r));
  uint64_t want_a = 1, want_b = 2;  // unsigned: the arithmetic wraps
  for (int k = 1; k <= kLayers; ++k) {
    uint64_t next_a = b.Entrypoint(b.Function(main, Op("+", code::Int), types::Int(), a, {Ref(bb)}));
    uint64_t next_b = b.Entrypoint(b.Function(main, Op("-", code::Int), types::Int(), a, {Ref(bb)}));
    a = next_a;
    bb = next_b;
    uint64_t wa = want_a + want_b, wb = want_a - want_b;
    want_a = wa;
    want_b = wb;
  }
  Start();
  size_t before = sink.Log().size();
  runtime->Release();
  runtime->Join();
  EXPECT_EQ(Sum(a), "int " + std::to_string(static_cast<int64_t>(want_a)));
  EXPECT_EQ(Sum(bb), "int " + std::to_string(static_cast<int64_t>(want_b)));
  const size_t steps = 2 * (kLayers + 1);
  EXPECT_LE(sink.Log().size() - before, 3 * steps);
}

TEST_F(Bounds, ParametersBeyondTheBlocksChunksFailConstruction) {
  const std::string want = "block 2 declares 2147483647 parameters but holds 1 chunks";
  // The entry block.
  {
    CodeBuilder cb;
    uint64_t m = cb.AddBlock();
    cb.Entrypoint(cb.Literal(m, Int(1)));
    cb.mutable_code()->mutable_blocks(0)->set_parameters(INT_MAX);
    ResultSink s;
    Execution ex(cb.Finish(), runtime, s);
    EXPECT_EQ(ex.Run().Text(), "block 1 declares 2147483647 parameters but holds 1 chunks");
    EXPECT_TRUE(s.Log().empty());
  }
  // A called block: the call fails with the error.
  uint64_t inner = b.AddSingleValueBlock();
  b.Entrypoint(b.Literal(inner, Int(1)));
  b.mutable_code()->mutable_blocks(1)->set_parameters(INT_MAX);
  uint64_t call = b.Entrypoint(
      b.Global(main, "if", types::Int(), {BoolPrimitive(true), BlockArg(inner), ArrayPrimitive({}, types::Any())}));
  Start();
  EXPECT_EQ(Sum(call), "EMPTY error: " + want);
}

TEST_F(Bounds, RepeatedReportsOfOneCodeIdThroughNestedRunsEnd) {
  // Two entrypoints share a checksum, so every run reports two values under
  // it; a datapoint runs the block again inside itself until the depth limit.
  uint64_t one = b.Entrypoint(b.Literal(main, Int(1)));
  uint64_t two = b.Entrypoint(b.Literal(main, Int(2)));
  (*b.mutable_code()->mutable_checksums())[two] = b.Checksum(one);
  uint64_t again =
      b.Datapoint(b.Global(main, "switch", types::Block(),
                           {UnsetPrimitive(), BoolPrimitive(true), BlockArg(main), ArrayPrimitive({}, types::Any())}));
  Start();
  RawDataPtr v = sink.Latest(b.Checksum(again));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->Error);
  EXPECT_NE(v->Error.Text().find("block calls are nested deeper than 100 levels"), std::string::npos);
  // Each nesting adds a report per level above it, no more.
  EXPECT_LE(sink.Log().size(), static_cast<size_t>(2 * exec::kMaxBlockDepth * exec::kMaxBlockDepth));
}

}  // namespace
}  // namespace llx::testing
