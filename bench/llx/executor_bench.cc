// The block executor's chain walk, next to the same conversions with one
// mutex-guarded map for the results (the floor).
//
//   walk/chain        a new execution of a block of 10,000 chunks, each a
//                     ref to the one before it (the first an int literal),
//                     run from the last: one walk down the awaited refs and
//                     back up the waiters, every value cached and the last
//                     one reported
//   walk/chain/floor  the same conversions in the order the walk finishes
//                     them (the literal decoded, each ref's bytes read),
//                     each result stored in and read from an unordered_map
//                     under a mutex
//   walk/layered       a block of 28 layers a_k = a_{k-1} + b_{k-1},
//                      b_k = a_{k-1} - b_{k-1}, every step an entrypoint,
//                      a_0 and b_0 delivered after the run: the run and
//                      both deliveries (each step is reached along 2^k
//                      paths and walked once)
//   walk/layered/floor the same with 14 layers: linear work gives a ratio
//                      near 2, work per path 2^14
//   bound/runaway-where  a where over [0, 1] whose filter block runs the
//                        same where again: a new execution at the default
//                        bound of block runs, until its error is reported
//   bound/runaway/floor  the steps those runs make, as walk/chain/floor
//                        does them: per run its argument stored, the list
//                        read and a result made, stored and read back, in
//                        one mutex-guarded map
//
// At the end the ratio ours / floor is printed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "llx/builtins/table.h"
#include "llx/code.h"
#include "llx/convert.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "logger/logger.h"
#include "../ratio_reporter.h"

namespace {

constexpr int kChunks = 10000;

vindlux::llx::Primitive RefTo(uint64_t ref) {
  vindlux::llx::Primitive p;
  p.set_type(types::Ref().bytes());
  p.set_value(llx::int2bytes(static_cast<int64_t>(ref)));
  return p;
}

const std::shared_ptr<const vindlux::llx::CodeV2>& Chain() {
  static const auto* code = [] {
    auto c = std::make_shared<vindlux::llx::CodeV2>();
    auto [block, ref] = llx::AddBlock(c.get());
    vindlux::llx::Chunk first;
    *first.mutable_primitive() = llx::IntPrimitive(1);
    if (llx::AddChunk(block, c.get(), ref, first)) std::abort();
    for (int i = 1; i < kChunks; ++i) {
      vindlux::llx::Chunk next;
      *next.mutable_primitive() = RefTo(ref + static_cast<uint64_t>(i));
      if (llx::AddChunk(block, c.get(), ref, next)) std::abort();
    }
    block->add_entrypoints(ref + kChunks);
    return new std::shared_ptr<const vindlux::llx::CodeV2>(std::move(c));
  }();
  return *code;
}

void BM_Chain(benchmark::State& state) {
  const auto& code = Chain();
  int64_t reported = 0;
  for (auto _ : state) {
    auto ctx = std::make_shared<llx::exec::YxlExecutorV2>();
    ctx->id = "bench";
    ctx->code = code;
    auto e = ctx->_newBlockExecutor(llx::MakeRef(1, 0), [&](const llx::RawResult& r) {
      if (r.Data && r.Data->value.if_int()) reported += *r.Data->value.if_int();
    }, nullptr);
    if (!e.ok() || !ctx->addBlockExecutor(e.value())) std::abort();
    e.value()->run();
  }
  if (reported != static_cast<int64_t>(state.iterations())) std::abort();
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_Chain)->Name("walk/chain");

void BM_ChainFloor(benchmark::State& state) {
  const auto& code = Chain();
  const vindlux::llx::Block& block = code->blocks(0);
  const uint64_t base = llx::MakeRef(1, 0);
  for (auto _ : state) {
    std::mutex mu;
    std::unordered_map<uint64_t, llx::RawDataPtr> results;
    for (int i = 0; i < kChunks; ++i) {
      const vindlux::llx::Primitive& p = block.chunks(i).primitive();
      llx::RawDataPtr value;
      if (i == 0) {
        value = llx::PrimitiveRawData(p);
      } else {
        auto source = llx::bytes2int(p.value());
        if (!source.ok()) std::abort();
        std::lock_guard<std::mutex> l(mu);
        value = results.at(static_cast<uint64_t>(source.value()));
      }
      std::lock_guard<std::mutex> l(mu);
      results.emplace(base + static_cast<uint64_t>(i) + 1, std::move(value));
    }
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_ChainFloor)->Name("walk/chain/floor");

// The layered block, a_0 and b_0 steps that a global delivers later.
struct Layered {
  std::shared_ptr<const vindlux::llx::CodeV2> code;
  uint64_t a0 = 0, b0 = 0;
};

Layered MakeLayered(int layers) {
  auto c = std::make_shared<vindlux::llx::CodeV2>();
  auto [added, added_ref] = llx::AddBlock(c.get());
  // Named apart: lambdas capture variables, not structured bindings.
  auto* block = added;
  const uint64_t ref = added_ref;
  uint64_t last = ref;
  auto add = [&](vindlux::llx::Chunk chunk) {
    if (llx::AddChunk(block, c.get(), ref, std::move(chunk))) std::abort();
    ++last;
    block->add_entrypoints(last);
    return last;
  };
  auto late = [&] {
    vindlux::llx::Chunk chunk;
    chunk.set_call(vindlux::llx::Chunk::FUNCTION);
    chunk.set_id("late");
    return add(std::move(chunk));
  };
  auto op = [&](const char* name, uint64_t left, uint64_t right) {
    vindlux::llx::Chunk chunk;
    chunk.set_call(vindlux::llx::Chunk::FUNCTION);
    chunk.set_id(llx::builtins::Op(name, types::code::Int));
    chunk.mutable_function()->set_type(types::Int().bytes());
    chunk.mutable_function()->set_binding(left);
    *chunk.mutable_function()->add_args() = RefTo(right);
    return add(std::move(chunk));
  };
  Layered out;
  uint64_t a = out.a0 = late();
  uint64_t b = out.b0 = late();
  for (int k = 0; k < layers; ++k) {
    uint64_t next_a = op("+", a, b);
    uint64_t next_b = op("-", a, b);
    a = next_a;
    b = next_b;
  }
  out.code = std::move(c);
  return out;
}

void Layers(benchmark::State& state, int layers) {
  static const Layered big = MakeLayered(28);
  static const Layered small = MakeLayered(14);
  const Layered& l = layers == 28 ? big : small;
  auto globals = std::make_shared<llx::builtins::GlobalTable>();
  (*globals)["late"] = [](llx::builtins::Executor&, const llx::builtins::Function&, uint64_t) {
    return llx::builtins::Outcome{};
  };
  const llx::RawDataPtr one = llx::NewRawData(types::Int(), llx::Value::Int(1));
  const llx::RawDataPtr two = llx::NewRawData(types::Int(), llx::Value::Int(2));
  int64_t reported = 0;
  for (auto _ : state) {
    auto ctx = std::make_shared<llx::exec::YxlExecutorV2>();
    ctx->id = "bench";
    ctx->code = l.code;
    ctx->globals = globals;
    auto e = ctx->_newBlockExecutor(llx::MakeRef(1, 0), [&](const llx::RawResult&) { ++reported; }, nullptr);
    if (!e.ok() || !ctx->addBlockExecutor(e.value())) std::abort();
    e.value()->run();
    e.value()->Store(l.a0, {one, false});
    e.value()->triggerChain(l.a0, one);
    e.value()->Store(l.b0, {two, false});
    e.value()->triggerChain(l.b0, two);
  }
  benchmark::DoNotOptimize(reported);
}
void BM_Layered(benchmark::State& state) { Layers(state, 28); }
BENCHMARK(BM_Layered)->Name("walk/layered");

void BM_LayeredFloor(benchmark::State& state) { Layers(state, 14); }
BENCHMARK(BM_LayeredFloor)->Name("walk/layered/floor");

// where over the list [0, 1] in block 1, its filter block 2 running the
// same where: every run starts two more, until the bound ends them.
const std::shared_ptr<const vindlux::llx::CodeV2>& Runaway() {
  static const auto* code = [] {
    auto c = std::make_shared<vindlux::llx::CodeV2>();
    auto [main_block, main_ref] = llx::AddBlock(c.get());
    vindlux::llx::Chunk list;
    *list.mutable_primitive() =
        llx::ArrayPrimitive({llx::IntPrimitive(0), llx::IntPrimitive(1)}, types::Int());
    if (llx::AddChunk(main_block, c.get(), main_ref, list)) std::abort();
    const uint64_t list_ref = main_ref + 1;
    // Named apart: lambdas capture variables, not structured bindings.
    auto [added, added_ref] = llx::AddBlock(c.get());
    auto* filter_block = added;
    const uint64_t filter_ref = added_ref;
    if (llx::AddArgumentPlaceholder(filter_block, c.get(), filter_ref, types::Int(), "element")) std::abort();
    auto where = [&](vindlux::llx::Block* block, uint64_t block_ref) {
      vindlux::llx::Chunk chunk;
      chunk.set_call(vindlux::llx::Chunk::FUNCTION);
      chunk.set_id("where");
      chunk.mutable_function()->set_type(types::Array(types::Int()).bytes());
      chunk.mutable_function()->set_binding(list_ref);
      *chunk.mutable_function()->add_args() = RefTo(list_ref);
      *chunk.mutable_function()->add_args() = llx::FunctionPrimitive(filter_ref);
      if (llx::AddChunk(block, c.get(), block_ref, chunk)) std::abort();
      block->add_entrypoints(llx::TailRef(*c, block_ref));
    };
    where(filter_block, filter_ref);
    where(main_block, main_ref);
    return new std::shared_ptr<const vindlux::llx::CodeV2>(std::move(c));
  }();
  return *code;
}

void BM_Runaway(benchmark::State& state) {
  const auto& code = Runaway();
  const std::string want = "the query made more than " + std::to_string(llx::exec::kMaxBlockRuns) + " block runs";
  for (auto _ : state) {
    bool failed = false;
    auto ctx = std::make_shared<llx::exec::YxlExecutorV2>();
    ctx->id = "bench";
    ctx->code = code;
    auto e = ctx->_newBlockExecutor(llx::MakeRef(1, 0), [&](const llx::RawResult& r) {
      if (r.Data && r.Data->Error && r.Data->Error.Text().find(want) != std::string::npos) failed = true;
    }, nullptr);
    if (!e.ok() || !ctx->addBlockExecutor(e.value())) std::abort();
    e.value()->run();
    if (!failed) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(llx::exec::kMaxBlockRuns));
}
BENCHMARK(BM_Runaway)->Name("bound/runaway-where")->Unit(benchmark::kMillisecond);

void BM_RunawayFloor(benchmark::State& state) {
  const auto& code = Runaway();
  const vindlux::llx::Block& main_block = code->blocks(0);
  const uint64_t list_ref = llx::MakeRef(1, 1);
  const uint64_t element_ref = llx::MakeRef(2, 1);
  const uint64_t where_ref = llx::MakeRef(2, 2);
  for (auto _ : state) {
    std::mutex mu;
    std::unordered_map<uint64_t, llx::RawDataPtr> results;
    {
      std::lock_guard<std::mutex> l(mu);
      results.emplace(list_ref, llx::PrimitiveRawData(main_block.chunks(0).primitive()));
    }
    for (uint64_t run = 0; run < llx::exec::kMaxBlockRuns; ++run) {
      const uint64_t base = run << 40;
      llx::RawDataPtr element = llx::NewRawData(types::Int(), llx::Value::Int(static_cast<int64_t>(run & 1)));
      llx::RawDataPtr list;
      {
        std::lock_guard<std::mutex> l(mu);
        results.emplace(base | element_ref, std::move(element));
        list = results.at(list_ref);
      }
      llx::RawDataPtr kept = llx::NewRawData(list->Type, list->value);
      std::lock_guard<std::mutex> l(mu);
      results.emplace(base | where_ref, std::move(kept));
      benchmark::DoNotOptimize(results.at(base | where_ref));
    }
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(llx::exec::kMaxBlockRuns));
}
BENCHMARK(BM_RunawayFloor)->Name("bound/runaway/floor")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The walk writes trace lines, which a provider's log level filters out;
  // the floor writes none.
  logger::SetGlobalLevel(logger::Level::kWarn);
  return bench::RunAndPrintRatios(
      "the same conversions with one mutex-guarded map; the layered delivery with half the layers;\n"
      "  the runaway's steps in one such map");
}
