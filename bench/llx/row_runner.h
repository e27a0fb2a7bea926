// Runs one row of the process's builtin table in a benchmark loop, with
// arguments that an executor answers at once, as the block executor does
// for values already in its cache.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/rawdata.h"

namespace bench {

// Answers argument i with values[i]; an argument primitive carries its index
// as its one value byte (none: index 0).
class ArgsExecutor final : public llx::builtins::Executor {
 public:
  explicit ArgsExecutor(std::vector<llx::RawDataPtr> values) : values_(std::move(values)) {}
  llx::builtins::Outcome resolveValue(const llx::Primitive& p, uint64_t) override {
    size_t i = values_.size() == 1 || p.value().empty() ? 0 : static_cast<size_t>(p.value()[0]);
    return llx::builtins::Outcome{values_[i], 0, {}};
  }
  llx::builtins::Outcome ensureArgsResolved(llx::builtins::ArgSpan, uint64_t) override { return {}; }
  void Store(uint64_t, llx::builtins::stepCache) override {}
  void triggerChain(uint64_t, const llx::RawDataPtr&) override {}
  void triggerChainError(uint64_t, const multierr::Error&) override {}
  llx::builtins::Outcome runBlock(const llx::RawDataPtr&, const llx::Primitive&, llx::builtins::ArgSpan,
                                  uint64_t) override {
    return {};
  }
  multierr::Error runFunctionBlocks(std::vector<std::vector<llx::RawDataPtr>>, uint64_t,
                                    llx::builtins::BlockCallCompletion) override {
    return {};
  }
  multierr::Error runFunctionBlock(std::vector<llx::RawDataPtr>, uint64_t, llx::builtins::ResultFunction) override {
    return {};
  }
  llx::builtins::Outcome runResourceFunction(const llx::RawDataPtr&, const llx::builtins::Chunk&, uint64_t) override {
    return {};
  }
  llx::builtins::Outcome createResource(const std::string&, const llx::builtins::Function&, uint64_t) override {
    return {};
  }
  const llx::builtins::CodeV2& Code() const override { return code_; }
  llx::builtins::Runtime& runtime() const override { std::abort(); }

 private:
  std::vector<llx::RawDataPtr> values_;
  llx::builtins::CodeV2 code_;
};

// Runs the row `key` of `family` on `bound` with one ref argument per value
// of `args`; a row that is missing, or gives no value or an error value,
// fails the benchmark.
inline void RunRow(benchmark::State& state, char family, const std::string& key, llx::RawDataPtr bound,
                   std::vector<llx::RawDataPtr> args) {
  const llx::builtins::chunkHandlerV2* row = llx::builtins::BuiltinFunctionsV2().Find(family, key);
  if (row == nullptr) {
    state.SkipWithError("no row");
    return;
  }
  llx::builtins::Chunk chunk;
  chunk.set_id(key);
  for (size_t i = 0; i < args.size(); ++i) {
    auto* a = chunk.mutable_function()->add_args();
    a->set_type(std::string(1, types::code::Ref));
    a->set_value(std::string(1, static_cast<char>(i)));
  }
  ArgsExecutor e(std::move(args));
  for (auto _ : state) {
    llx::builtins::Outcome o = row->f(e, bound, chunk, 1);
    benchmark::DoNotOptimize(o);
    if (!o.value || o.value->Error) state.SkipWithError("no value");
  }
}

}  // namespace bench
