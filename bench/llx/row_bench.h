// Running one row of the builtin table in a benchmark loop, with an
// executor that answers every argument at once with one value, as the block
// executor does for a value already in its cache.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/rawdata.h"

namespace bench {

using llx::RawDataPtr;
using llx::builtins::Outcome;

// Answers every argument with one value.
class OneValueExecutor final : public llx::builtins::Executor {
 public:
  explicit OneValueExecutor(RawDataPtr v) : v_(std::move(v)) {}
  Outcome resolveValue(const llx::Primitive&, uint64_t) override { return Outcome{v_, 0, {}}; }
  Outcome ensureArgsResolved(llx::builtins::ArgSpan, uint64_t) override { return {}; }
  void Store(uint64_t, llx::builtins::stepCache) override {}
  void triggerChain(uint64_t, const RawDataPtr&) override {}
  void triggerChainError(uint64_t, const multierr::Error&) override {}
  Outcome runBlock(const RawDataPtr&, const llx::Primitive&, llx::builtins::ArgSpan, uint64_t) override { return {}; }
  multierr::Error runFunctionBlocks(std::vector<std::vector<RawDataPtr>>, uint64_t,
                                    llx::builtins::BlockCallCompletion) override {
    return {};
  }
  multierr::Error runFunctionBlock(std::vector<RawDataPtr>, uint64_t, llx::builtins::ResultFunction) override {
    return {};
  }
  Outcome runResourceFunction(const RawDataPtr&, const llx::builtins::Chunk&, uint64_t) override { return {}; }
  Outcome createResource(const std::string&, const llx::builtins::Function&, uint64_t) override { return {}; }
  const llx::builtins::CodeV2& Code() const override { return code_; }
  llx::builtins::Runtime& runtime() const override { std::abort(); }

 private:
  RawDataPtr v_;
  llx::builtins::CodeV2 code_;
};

inline void RunRow(benchmark::State& state, char family, const std::string& key, RawDataPtr bound, RawDataPtr arg) {
  const llx::builtins::chunkHandlerV2* row = llx::builtins::BuiltinFunctionsV2().Find(family, key);
  if (row == nullptr) {
    state.SkipWithError("no row");
    return;
  }
  OneValueExecutor e(std::move(arg));
  llx::builtins::Chunk chunk;
  chunk.set_id(key);
  chunk.mutable_function()->add_args()->set_type(std::string(1, types::code::Ref));
  for (auto _ : state) {
    Outcome o = row->f(e, bound, chunk, 1);
    benchmark::DoNotOptimize(o);
    if (!o.value) state.SkipWithError("no value");
  }
}

}  // namespace bench
