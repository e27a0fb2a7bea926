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
//                        budget of block runs, until its error is reported
//   bound/runaway/floor  the steps those runs make, as walk/chain/floor
//                        does them: per run its argument stored, the list
//                        read and a result made, stored and read back, in
//                        one mutex-guarded map
//   bound/runaway-where3, -where1000, -nested, -two_ifs
//                        the same over [0, 1, 2] and over 1,000 ints, 100
//                        distinct blocks each running a where over [0, 1]
//                        in the next, and a block that runs itself through
//                        two ifs
//   runaway_peak-where2, -where3, -where1000, -nested, -two_ifs
//                        the peak of heap memory (counter peak_bytes) of
//                        those runaways
//   growth-..., growth_peak-...
//                        a value doubled by 40 steps in the entry block (a
//                        text, a list, a join, a flat, a map of pairs, a
//                        recurse, ...; a text doubled to the text bound and
//                        then cut by split, lines or find): its time and
//                        peak until a bound's error ends it
//   where_1m             a where over 1,000,000 ints (delivered by a
//                        global) whose filter compares each with an int
//   where_1m/floor       the same comparison through the builtin table for
//                        each element, the kept ones appended to the
//                        result list, in one loop
//   where_1m_peak        the peak of heap memory of where_1m beyond its
//                        input list and its result
//   data_1m-...          block calls over a million elements or entries,
//                        and a map over 1,000 whose block runs a where over
//                        1,000: each must come back whole (no floor)
//   given-...            block calls over data the query was given (a
//                        literal, or fields the runtime delivers) inside the
//                        run of an if or of a block on a resource, a map of
//                        filters over lists of lists, a recurse over a
//                        document of a million values: whole at the default
//                        budget (no floor)
//
// At the end the ratio ours / floor is printed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "../heap_count.h"
#include "../ratio_reporter.h"
#include "llx/builtins/table.h"
#include "llx/code.h"
#include "llx/convert.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/execution.h"
#include "llx/testing/fake_runtime.h"
#include "llx/testing/queries.h"
#include "llx/varint.h"
#include "logger/logger.h"
#include "row_bench.h"

namespace {

constexpr int kChunks = 10000;

vindlux::llx::Primitive RefTo(uint64_t ref) {
  vindlux::llx::Primitive p;
  p.set_type(types::Ref().bytes());
  p.set_value(llx::Int2Bytes(static_cast<int64_t>(ref)));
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
    auto e = ctx->_newBlockExecutor(
        llx::MakeRef(1, 0),
        [&](const llx::RawResult& r) {
          if (r.Data && r.Data->value.if_int()) reported += *r.Data->value.if_int();
        },
        nullptr);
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
    auto e = ctx->_newBlockExecutor(
        llx::MakeRef(1, 0), [&](const llx::RawResult&) { ++reported; }, nullptr);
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

// Runs the entry block of `code` with the globals `globals` (the process's
// when null) and returns what was reported last for `checksum`.
llx::RawDataPtr RunCode(const std::shared_ptr<const vindlux::llx::CodeV2>& code, const std::string& checksum,
                        std::shared_ptr<const llx::builtins::GlobalTable> globals = nullptr,
                        const std::function<void(llx::exec::blockExecutor&)>& after = nullptr,
                        const llx::RawDataPtr& given = nullptr) {
  llx::RawDataPtr last;
  auto ctx = std::make_shared<llx::exec::YxlExecutorV2>();
  ctx->id = "bench";
  ctx->code = code;
  if (globals) ctx->globals = std::move(globals);
  // The globals stand for a field of a resource: the runtime counts what
  // it delivers as given to the execution.
  if (given) ctx->Delivered("bench", "data", given->value);
  auto e = ctx->_newBlockExecutor(
      llx::MakeRef(1, 0),
      [&](const llx::RawResult& r) {
        if (r.CodeID == checksum) last = r.Data;
      },
      nullptr);
  if (!e.ok() || !ctx->addBlockExecutor(e.value())) std::abort();
  e.value()->run();
  if (after) after(*e.value());
  return last;
}

using llx::testing::BlockArg;
using llx::testing::CodeBuilder;
using llx::testing::Ref;

vindlux::llx::Primitive Ints(int64_t n) {
  std::vector<vindlux::llx::Primitive> elements;
  for (int64_t i = 0; i < n; ++i) elements.push_back(llx::IntPrimitive(i));
  return llx::ArrayPrimitive(std::move(elements), types::Int());
}

using llx::testing::Query;

const Query& RunawayCase(int which) {
  static const Query where2 = llx::testing::SelfFilter(2), where3 = llx::testing::SelfFilter(3),
                     where1000 = llx::testing::SelfFilter(1000), nested = llx::testing::NestedFilters(100),
                     two_ifs = llx::testing::TwoIfs();
  switch (which) {
    case 2:
      return where2;
    case 3:
      return where3;
    case 1000:
      return where1000;
    case 100:
      return nested;
    default:
      return two_ifs;
  }
}

void RunawayEnds(benchmark::State& state, const Query& q) {
  llx::RawDataPtr v = RunCode(q.code, q.checksum);
  if (!v || !v->Error || !llx::testing::IsBudgetError(v->Error.Text())) {
    state.SkipWithError("the runaway did not end with the budget's error");
  }
}

void BM_RunawayOf(benchmark::State& state, int which) {
  for (auto _ : state) RunawayEnds(state, RunawayCase(which));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(llx::exec::kBlockRunFloor));
}
BENCHMARK_CAPTURE(BM_RunawayOf, where2, 2)->Name("bound/runaway-where")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunawayOf, where3, 3)->Name("bound/runaway-where3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunawayOf, where1000, 1000)->Name("bound/runaway-where1000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunawayOf, nested, 100)->Name("bound/runaway-nested")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunawayOf, two_ifs, 0)->Name("bound/runaway-two_ifs")->Unit(benchmark::kMillisecond);

void BM_RunawayPeak(benchmark::State& state, int which) {
  int64_t peak = 0;
  for (auto _ : state) peak = heap::PeakOf([&] { RunawayEnds(state, RunawayCase(which)); });
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK_CAPTURE(BM_RunawayPeak, where2, 2)->Name("runaway_peak-where2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RunawayPeak, where3, 3)->Name("runaway_peak-where3")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RunawayPeak, where1000, 1000)
    ->Name("runaway_peak-where1000")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RunawayPeak, nested, 100)
    ->Name("runaway_peak-nested")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RunawayPeak, two_ifs, 0)
    ->Name("runaway_peak-two_ifs")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Values doubled step by step in the entry block, 40 steps (a text of
// "a\n" doubled 25 times, to the text bound, before it is cut), each ending
// with a bound's error.
struct Growing {
  const char* name;
  std::function<Query()> build;  // called when the row runs
};

const std::vector<Growing>& GrowthCases() {
  using llx::testing::Cutting;
  static const auto* cases = new std::vector<Growing>{
      {"text", [] { return llx::testing::TextDoublings(40); }},
      {"dict_text", [] { return llx::testing::DictTextDoublings(40); }},
      {"join", [] { return llx::testing::JoinDoublings(40); }},
      {"list_plus", [] { return llx::testing::ListDoublings(40); }},
      {"flat", [] { return llx::testing::FlatDoublings(40); }},
      {"dict_flat", [] { return llx::testing::DictFlatDoublings(40); }},
      {"map_flat", [] { return llx::testing::MapFlatDoublings(40); }},
      {"contains_none", [] { return llx::testing::ContainsNoneSquarings(40); }},
      {"recurse", [] { return llx::testing::RecurseOfDoublings(40); }},
      {"split", [] { return llx::testing::CutDoubledText(25, Cutting::kSplit, false); }},
      {"lines", [] { return llx::testing::CutDoubledText(25, Cutting::kLines, false); }},
      {"find", [] { return llx::testing::CutDoubledText(25, Cutting::kFind, false); }},
      {"dict_split", [] { return llx::testing::CutDoubledText(25, Cutting::kSplit, true); }},
  };
  return *cases;
}

void GrowthEnds(benchmark::State& state, const Query& q) {
  llx::RawDataPtr v = RunCode(q.code, q.checksum);
  // The map of pairs may end at the budget; the others at a bound of what
  // is built.
  if (!v || !v->Error ||
      (v->Error.Text().find("value is ") == std::string::npos && !llx::testing::IsBudgetError(v->Error.Text()))) {
    state.SkipWithError("the growth did not end with a bound's error");
  }
}

void BM_Growth(benchmark::State& state, size_t which) {
  const Query q = GrowthCases()[which].build();
  for (auto _ : state) GrowthEnds(state, q);
}

void BM_GrowthPeak(benchmark::State& state, size_t which) {
  const Query q = GrowthCases()[which].build();
  int64_t peak = 0;
  for (auto _ : state) peak = heap::PeakOf([&] { GrowthEnds(state, q); });
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

[[maybe_unused]] const bool kGrowthRegistered = [] {
  for (size_t i = 0; i < GrowthCases().size(); ++i) {
    const std::string name = GrowthCases()[i].name;
    benchmark::RegisterBenchmark(("growth-" + name).c_str(), BM_Growth, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("growth_peak-" + name).c_str(), BM_GrowthPeak, i)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

void BM_RunawayFloor(benchmark::State& state) {
  // Block 1: the list, the where; block 2: the element, the where.
  const auto& code = RunawayCase(2).code;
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
    // The runs the bound allows, and the two the entry block's where makes.
    for (uint64_t run = 0; run < llx::exec::kBlockRunFloor + 2; ++run) {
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
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(llx::exec::kBlockRunFloor));
}
BENCHMARK(BM_RunawayFloor)->Name("bound/runaway/floor")->Unit(benchmark::kMillisecond);

// ---- block calls over data ------------------------------------------------------

constexpr int64_t kMillion = 1000000;

llx::RawDataPtr IntList(int64_t n) {
  llx::ValueList values;
  values.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) values.push_back(llx::Value::Int(i));
  return llx::NewRawData(types::Array(types::Int()), llx::Value::List(std::move(values)));
}

// Globals that give `value` at once ("data") or later ("late", delivered
// by the caller).
std::shared_ptr<llx::builtins::GlobalTable> Giving(llx::RawDataPtr value) {
  auto globals = std::make_shared<llx::builtins::GlobalTable>(llx::builtins::GlobalFunctionsV2());
  (*globals)["data"] = [value](llx::builtins::Executor&, const llx::builtins::Function&, uint64_t) {
    return llx::builtins::Outcome{value, 0, {}};
  };
  (*globals)["late"] = [](llx::builtins::Executor&, const llx::builtins::Function&, uint64_t) {
    return llx::builtins::Outcome{};
  };
  return globals;
}

// where(data, x => x > 499999) over the ints 0 to n - 1.
Query WhereOverInts() {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t list = b.Global(main, "data", types::Array(types::Int()));
  uint64_t filter = b.AddBlock();
  uint64_t x = b.Placeholder(filter, types::Int());
  b.Entrypoint(b.Function(filter, llx::builtins::Op(">", types::code::Int), types::Bool(), x,
                          {llx::IntPrimitive(kMillion / 2 - 1)}));
  uint64_t top =
      b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(filter)}));
  Query q;
  q.code = b.Finish();
  q.checksum = b.Checksum(top);
  return q;
}

size_t SizeOf(const llx::RawDataPtr& v) {
  if (!v || v->Error) return 0;
  if (const llx::ValueList* l = v->value.if_list()) return l->size();
  if (const llx::ValueMap* m = v->value.if_map()) return m->size();
  return 0;
}

void BM_Where1m(benchmark::State& state) {
  static const Query q = WhereOverInts();
  static const auto globals = Giving(IntList(kMillion));
  for (auto _ : state) {
    if (SizeOf(RunCode(q.code, q.checksum, globals)) != kMillion / 2) state.SkipWithError("not the kept half");
  }
  state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_Where1m)->Name("where_1m")->Unit(benchmark::kMillisecond);

void BM_Where1mFloor(benchmark::State& state) {
  const llx::RawDataPtr list = IntList(kMillion);
  const std::string key = llx::builtins::Op(">", types::code::Int);
  const llx::builtins::chunkHandlerV2* row = llx::builtins::BuiltinFunctionsV2().Find(types::code::Int, key);
  if (row == nullptr) std::abort();
  bench::ArgsExecutor e({llx::NewRawData(types::Int(), llx::Value::Int(kMillion / 2 - 1))});
  vindlux::llx::Chunk chunk;
  chunk.set_call(vindlux::llx::Chunk::FUNCTION);
  chunk.set_id(key);
  chunk.mutable_function()->set_type(types::Bool().bytes());
  *chunk.mutable_function()->add_args() = llx::IntPrimitive(kMillion / 2 - 1);
  for (auto _ : state) {
    llx::ValueList kept;
    for (const llx::Value& v : *list->value.if_list()) {
      llx::builtins::Outcome o = row->f(e, llx::NewRawData(types::Int(), v), chunk, 1);
      if (o.value && o.value->IsTruthy().value) kept.push_back(v);
    }
    llx::RawDataPtr out = llx::NewRawData(list->Type, llx::Value::List(std::move(kept)));
    if (SizeOf(out) != kMillion / 2) state.SkipWithError("not the kept half");
  }
  state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_Where1mFloor)->Name("where_1m/floor")->Unit(benchmark::kMillisecond);

void BM_Where1mPeak(benchmark::State& state) {
  static const Query q = WhereOverInts();
  static const auto globals = Giving(IntList(kMillion));
  int64_t peak = 0;
  for (auto _ : state) {
    llx::RawDataPtr result;
    heap::live = 0;
    heap::peak = 0;
    heap::counting = true;
    result = RunCode(q.code, q.checksum, globals);
    // What stays is the result; the peak beyond it is what the runs took.
    peak = heap::peak - heap::live;
    heap::counting = false;
    if (SizeOf(result) != kMillion / 2) state.SkipWithError("not the kept half");
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_Where1mPeak)->Name("where_1m_peak")->Unit(benchmark::kMillisecond)->Iterations(1);

// One block call over a million elements or entries, or the nested
// thousand by a thousand, and the size its value must have.
struct DataCase {
  Query q;
  std::shared_ptr<llx::builtins::GlobalTable> globals;
  size_t want;
  llx::RawDataPtr late;  // delivered after the run to the "late" global
  uint64_t lateRef = 0;
  llx::RawDataPtr given;  // what "data" or "late" delivers, as the runtime counts it
};

DataCase MakeDataCase(const std::string& shape) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  auto true_block = [&](int params, const types::Type& type) {
    uint64_t block = b.AddBlock();
    for (int i = 0; i < params; ++i) b.Placeholder(block, type);
    b.Entrypoint(b.Literal(block, llx::BoolPrimitive(true)));
    return block;
  };
  DataCase c;
  uint64_t top = 0;
  if (shape == "dict_where" || shape == "dict_map") {
    llx::RawDataPtr d;
    if (shape == "dict_where") {
      std::vector<llx::ValueMap::Entry> entries;
      for (int64_t i = 0; i < kMillion; ++i) entries.emplace_back("k" + std::to_string(i), llx::Value::Int(i));
      d = llx::NewRawData(types::Dict(), llx::Value::Map(llx::ValueMap(std::move(entries))));
    } else {
      d = llx::NewRawData(types::Dict(), IntList(kMillion)->value);
    }
    uint64_t dict = b.Global(main, "data", types::Dict());
    top = shape == "dict_where"
              ? b.Function(main, "where", types::Dict(), dict, {Ref(dict), BlockArg(true_block(2, types::Dict()))})
              : b.Function(main, "map", types::Array(types::Bool()), dict,
                           {Ref(dict), BlockArg(true_block(1, types::Dict()))});
    c.given = d;
    c.globals = Giving(d);
    c.want = kMillion;
  } else if (shape == "nested_1000x1000") {
    uint64_t list = b.Global(main, "data", types::Array(types::Int()));
    uint64_t outer = b.AddBlock();
    b.Placeholder(outer, types::Int());
    uint64_t where = b.Function(outer, "where", types::Array(types::Int()), list,
                                {Ref(list), BlockArg(true_block(1, types::Int()))});
    b.Entrypoint(b.Function(outer, "length", types::Int(), where));
    top = b.Function(main, "map", types::Array(types::Int()), list, {Ref(list), BlockArg(outer)});
    c.given = IntList(1000);
    c.globals = Giving(c.given);
    c.want = 1000;
  } else {
    bool late = shape == "where_delivered";
    uint64_t list = late ? b.Global(main, "late", types::Array(types::Int())) : b.Literal(main, Ints(kMillion));
    if (late) {
      c.late = IntList(kMillion);
      c.given = c.late;
      c.lateRef = list;
    }
    uint64_t filter = true_block(1, types::Int());
    if (shape == "blocks") {
      top = b.Function(main, "{}", types::Array(types::Block()), list, {BlockArg(filter)});
    } else {
      const char* id = shape == "whereNot" ? "$whereNot" : shape == "map" ? "map" : "where";
      types::Type t = shape == "map" ? types::Array(types::Bool()) : types::Array(types::Int());
      top = b.Function(main, id, t, list, {Ref(list), BlockArg(filter)});
    }
    c.globals = Giving(llx::NilData());
    c.want = shape == "whereNot" ? 0 : kMillion;
  }
  b.Entrypoint(top);
  c.q.code = b.Finish();
  c.q.checksum = b.Checksum(top);
  return c;
}

void BM_Data(benchmark::State& state, const char* shape) {
  const DataCase c = MakeDataCase(shape);
  for (auto _ : state) {
    auto deliver = [&](llx::exec::blockExecutor& e) {
      if (!c.late) return;
      e.Store(c.lateRef, {c.late, false});
      e.triggerChain(c.lateRef, c.late);
    };
    llx::RawDataPtr v = RunCode(c.q.code, c.q.checksum, c.globals, deliver, c.given);
    if (!v || v->Error || SizeOf(v) != c.want) {
      state.SkipWithError((std::string(shape) + ": not the whole result: " +
                           (v && v->Error ? v->Error.Text().substr(0, 200) : std::to_string(SizeOf(v))))
                              .c_str());
    }
  }
}
BENCHMARK_CAPTURE(BM_Data, where, "where")->Name("data_1m-where")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Data, whereNot, "whereNot")
    ->Name("data_1m-whereNot")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Data, map, "map")->Name("data_1m-map")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Data, blocks, "blocks")->Name("data_1m-blocks")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Data, where_delivered, "where_delivered")
    ->Name("data_1m-where_delivered")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Data, dict_where, "dict_where")
    ->Name("data_1m-dict_where")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Data, dict_map, "dict_map")
    ->Name("data_1m-dict_map")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Data, nested, "nested_1000x1000")
    ->Name("data_1m-nested_1000x1000")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Block calls over data the query was given, wherever they sit: inside the
// run of an `if` or of a block on a resource, a map whose block filters
// each delivered list, a recurse over a delivered document. Each must come
// back whole at the default budget.
struct GivenCase {
  const char* name;
  std::function<Query()> build;  // called when the row runs: the data is large
  size_t want;                   // the size of the value
};

const std::vector<GivenCase>& GivenCases() {
  constexpr int64_t k1500 = 1500000;
  static const auto* cases = new std::vector<GivenCase>{
      {"where_1500k_in_if_literal", [] { return llx::testing::FilterInIf(k1500, true); }, k1500 / 2},
      {"where_1500k_in_if_field", [] { return llx::testing::FilterInIf(k1500, false); }, k1500 / 2},
      {"where_1500k_in_resource_block", [] { return llx::testing::FilterInResourceBlock(k1500); }, k1500 / 2},
      {"map_of_filters_2000x1000", [] { return llx::testing::MapOfFilters(2000, 1000); }, 2000},
      {"map_of_filters_10000x1000", [] { return llx::testing::MapOfFilters(10000, 1000); }, 10000},
      {"recurse_1m_nodes", [] { return llx::testing::RecurseDocument(1000, 999); }, 1000 + 1000 * 999},
  };
  return *cases;
}

void BM_Given(benchmark::State& state, size_t which) {
  const GivenCase& c = GivenCases()[which];
  static std::vector<std::unique_ptr<const Query>> built(GivenCases().size());
  if (!built[which]) built[which] = std::make_unique<const Query>(c.build());
  const Query& q = *built[which];
  for (auto _ : state) {
    auto runtime = std::make_shared<llx::testing::FakeRuntime>();
    llx::testing::Serve(*runtime, q);
    llx::testing::ResultSink sink;
    llx::testing::Execution x(q.code, runtime, sink);
    if (x.Run()) std::abort();
    llx::RawDataPtr v = sink.Latest(q.checksum);
    if (!v || v->Error || SizeOf(v) != c.want) {
      state.SkipWithError((std::string(c.name) + ": not the whole result: " +
                           (v && v->Error ? v->Error.Text().substr(0, 200) : std::to_string(SizeOf(v))))
                              .c_str());
    }
  }
}

[[maybe_unused]] const bool kGivenRegistered = [] {
  for (size_t i = 0; i < GivenCases().size(); ++i) {
    benchmark::RegisterBenchmark((std::string("given-") + GivenCases()[i].name).c_str(), BM_Given, i)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The walk writes trace lines, which a provider's log level filters out;
  // the floor writes none.
  logger::SetGlobalLevel(logger::Level::kWarn);
  return bench::RunAndPrintRatios(
      "the same conversions with one mutex-guarded map; the layered delivery with half the layers;\n"
      "  the runaway's steps in one such map; a where's comparisons through the builtin table in one loop");
}
