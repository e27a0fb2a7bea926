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
//
// At the end the ratio ours / floor is printed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The walk writes trace lines, which a provider's log level filters out;
  // the floor writes none.
  logger::SetGlobalLevel(logger::Level::kWarn);
  return bench::RunAndPrintRatios("the same conversions with one mutex-guarded map");
}
