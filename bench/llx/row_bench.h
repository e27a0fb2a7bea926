// Running one row of the builtin table in a benchmark loop, with an
// executor that answers every argument at once, as the block executor does
// for a value already in its cache.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/rawdata.h"

namespace bench {

using llx::RawDataPtr;
using llx::builtins::Outcome;

// Answers argument i with values[i]; an argument primitive carries its index
// as its one value byte (none: index 0). Its runtime is `runtime` (none:
// asking for it aborts).
class ArgsExecutor final : public llx::builtins::Executor {
 public:
  explicit ArgsExecutor(std::vector<RawDataPtr> values, llx::builtins::Runtime* runtime = nullptr)
      : values_(std::move(values)), runtime_(runtime) {}
  Outcome resolveValue(const llx::Primitive& p, uint64_t) override {
    size_t i = values_.size() == 1 || p.value().empty() ? 0 : static_cast<size_t>(p.value()[0]);
    return Outcome{values_[i], 0, {}};
  }
  Outcome ensureArgsResolved(llx::builtins::ArgSpan, uint64_t) override { return Outcome{llx::NilData(), 0, {}}; }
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
  llx::builtins::Runtime& runtime() const override {
    if (runtime_ == nullptr) std::abort();
    return *runtime_;
  }

 private:
  std::vector<RawDataPtr> values_;
  llx::builtins::Runtime* runtime_;
  llx::builtins::CodeV2 code_;
};

// The row `key` of `family`, or null when the table has none (the
// benchmark is then skipped).
inline const llx::builtins::chunkHandlerV2* RowOrSkip(benchmark::State& state, char family, const std::string& key) {
  const llx::builtins::chunkHandlerV2* row = llx::builtins::BuiltinFunctionsV2().Find(family, key);
  if (row == nullptr) state.SkipWithError("no row");
  return row;
}

// The row `key` of `family` on `bound`, with one ref argument per value of
// `args`.
inline void RunRow(benchmark::State& state, char family, const std::string& key, RawDataPtr bound,
                   std::vector<RawDataPtr> args) {
  const llx::builtins::chunkHandlerV2* row = RowOrSkip(state, family, key);
  if (row == nullptr) return;
  llx::builtins::Chunk chunk;
  chunk.set_id(key);
  for (size_t i = 0; i < args.size(); ++i) {
    auto* a = chunk.mutable_function()->add_args();
    a->set_type(std::string(1, types::code::Ref));
    a->set_value(std::string(1, static_cast<char>(i)));
  }
  ArgsExecutor e(std::move(args));
  for (auto _ : state) {
    Outcome o = row->f(e, bound, chunk, 1);
    benchmark::DoNotOptimize(o);
    if (!o.value) state.SkipWithError("no value");
  }
}

// The same with one argument.
inline void RunRow(benchmark::State& state, char family, const std::string& key, RawDataPtr bound, RawDataPtr arg) {
  RunRow(state, family, key, std::move(bound), std::vector<RawDataPtr>{std::move(arg)});
}

// A row's floor in its pairwise form: each round resolves the argument
// through the same executor as RunRow does, then answers with
// pairwise(receiver elements, argument elements), an Outcome.
template <class Pairwise>
void RunPairwise(benchmark::State& state, const RawDataPtr& bound, RawDataPtr arg, const Pairwise& pairwise) {
  llx::Primitive ref;
  ref.set_type(std::string(1, types::code::Ref));
  ArgsExecutor e({std::move(arg)});
  const llx::ValueList& list = *bound->value.if_list();
  for (auto _ : state) {
    Outcome a = e.resolveValue(ref, 1);
    Outcome o = pairwise(list, *a.value->value.if_list());
    benchmark::DoNotOptimize(o);
  }
}

// The receiver's ints that equal no int of `arg`, each sought by a scan of
// `arg` that stops at the first equal one: the pairwise loop, a floor for
// a few elements against many.
inline llx::ValueList PairwiseRemoved(const llx::ValueList& list, const llx::ValueList& arg) {
  llx::ValueList out;
  for (const llx::Value& v : list) {
    const int64_t x = *v.if_int();
    bool found = false;
    for (const llx::Value& w : arg) {
      const int64_t* y = w.if_int();
      if (y != nullptr && *y == x) {
        found = true;
        break;
      }
    }
    if (!found) out.push_back(v);
  }
  return out;
}

// The argument's ints less, for each receiver int in order, the first
// remaining one equal to it, stopping once none remain: the pairwise loop
// of "containsAll".
inline llx::ValueList PairwiseUncovered(const llx::ValueList& list, const llx::ValueList& arg) {
  llx::ValueList rest = arg;
  for (const llx::Value& v : list) {
    if (rest.empty()) break;
    const int64_t x = *v.if_int();
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      const int64_t* y = it->if_int();
      if (y != nullptr && *y == x) {
        rest.erase(it);
        break;
      }
    }
  }
  return rest;
}

}  // namespace bench
