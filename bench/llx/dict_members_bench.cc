// Dict members through the dispatch table, next to a floor measured in the
// same run:
//
//   dict_contains_text      dict "contains" string over a payload of 1 MiB
//                           of texts in nested lists, the text absent (the
//                           whole payload is searched); floor: the same walk
//                           with an explicit stack and std::string_view::find
//   dict_map                dict "map" over 10,000 elements whose block
//                           reports its element; floor: the list family's
//                           "map" over the same elements, by the same block
//
// The executor answers arguments at once and runs each block by reporting
// its argument at once, so what is measured is the rows' own work. At the
// end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../ratio_reporter.h"
#include "llx/builtins/table.h"
#include "llx/code.h"
#include "llx/primitive.h"
#include "llx/rawdata.h"
#include "llx/varint.h"
#include "row_bench.h"

namespace {

using llx::NewRawData;
using llx::RawDataPtr;
using llx::Value;
using llx::ValueList;
using llx::builtins::Outcome;
namespace code = types::code;

constexpr uint64_t kBlock = uint64_t{2} << 32;

// Argument 0 is `arg`; every block run reports its first argument under
// the block's one entrypoint ("e"), before the run returns.
class RunningExecutor final : public llx::builtins::Executor {
 public:
  explicit RunningExecutor(RawDataPtr arg) : arg_(std::move(arg)) {
    code_.add_blocks();
    auto* b = code_.add_blocks();
    b->add_entrypoints(kBlock | 1);
    b->add_chunks();
    (*code_.mutable_checksums())[kBlock | 1] = "e";
  }
  Outcome resolveValue(const llx::Primitive&, uint64_t) override { return Outcome{arg_, 0, {}}; }
  Outcome ensureArgsResolved(llx::builtins::ArgSpan, uint64_t) override { return Outcome{llx::NilData(), 0, {}}; }
  void Store(uint64_t, llx::builtins::stepCache entry) override { stored = std::move(entry.Result); }
  void triggerChain(uint64_t, const RawDataPtr&) override {}
  void triggerChainError(uint64_t, const multierr::Error&) override {}
  Outcome runBlock(const RawDataPtr&, const llx::Primitive&, llx::builtins::ArgSpan, uint64_t) override { return {}; }
  multierr::Error runFunctionBlocks(std::vector<std::vector<RawDataPtr>> lists, uint64_t,
                                    llx::builtins::BlockCallCompletion done) override {
    std::vector<llx::builtins::arrayBlockCallResult> results(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) results[i].entrypoints.emplace("e", std::move(lists[i][0]));
    done(llx::builtins::ListedBlockCallResults(results), {});
    return {};
  }
  multierr::Error runFunctionBlock(std::vector<RawDataPtr> args, uint64_t,
                                   llx::builtins::ResultFunction on_result) override {
    on_result(llx::RawResult{std::move(args[0]), "e", 0});
    return {};
  }
  Outcome runResourceFunction(const RawDataPtr&, const llx::builtins::Chunk&, uint64_t) override { return {}; }
  Outcome createResource(const std::string&, const llx::builtins::Function&, uint64_t) override { return {}; }
  const llx::builtins::CodeV2& Code() const override { return code_; }
  llx::builtins::Runtime& runtime() const override { std::abort(); }

  RawDataPtr stored;

 private:
  RawDataPtr arg_;
  llx::builtins::CodeV2 code_;
};

// Runs the row `key` of `family` on `bound` with a ref argument 0 and the
// block as argument 1; `delivered` says whether the result is stored
// rather than returned.
void RunRow(benchmark::State& state, char family, const std::string& key, const RawDataPtr& bound,
            const RawDataPtr& arg, bool delivered) {
  const llx::builtins::chunkHandlerV2* row = bench::RowOrSkip(state, family, key);
  if (row == nullptr) return;
  llx::builtins::Chunk chunk;
  chunk.set_id(key);
  llx::Primitive* list = chunk.mutable_function()->add_args();
  list->set_type(types::Ref().bytes());
  list->set_value(llx::Int2Bytes(3));
  *chunk.mutable_function()->add_args() = llx::FunctionPrimitive(kBlock);
  RunningExecutor e(arg);
  for (auto _ : state) {
    Outcome o = row->f(e, bound, chunk, 1);
    benchmark::DoNotOptimize(o);
    if (delivered ? !e.stored : !o.value) state.SkipWithError("no value");
    e.stored.reset();
  }
}

// About 1 MiB of 64-byte texts, four levels of lists deep.
Value Payload() {
  ValueList outer;
  for (int i = 0; i < 16; ++i) {
    ValueList mid;
    for (int j = 0; j < 32; ++j) {
      ValueList inner;
      for (int k = 0; k < 32; ++k) {
        std::string s = "interface ethernet1/" + std::to_string(i * 1024 + j * 32 + k) + " zone trust ";
        s.resize(64, '.');
        inner.push_back(Value::Text(std::move(s)));
      }
      mid.push_back(Value::List(std::move(inner)));
    }
    outer.push_back(Value::List(ValueList{Value::List(std::move(mid))}));
  }
  return Value::List(std::move(outer));
}

const Value& Texts() {
  static const Value v = Payload();
  return v;
}
constexpr std::string_view kAbsent = "zone untrust";

void BM_ContainsText(benchmark::State& s) {
  RunRow(s, code::Dict, llx::builtins::Op("contains", code::String), NewRawData(types::Dict(), Texts()),
         NewRawData(types::String(), Value::Text(std::string(kAbsent))), false);
}
BENCHMARK(BM_ContainsText)->Name("dict_contains_text");
void BM_ContainsTextFloor(benchmark::State& s) {
  for (auto _ : s) {
    bool found = false;
    std::vector<std::pair<const ValueList*, size_t>> stack{{Texts().if_list(), 0}};
    while (!stack.empty() && !found) {
      auto& [list, next] = stack.back();
      if (next == list->size()) {
        stack.pop_back();
        continue;
      }
      const Value& v = (*list)[next++];
      if (const std::string* t = v.if_text()) {
        found = std::string_view(*t).find(kAbsent) != std::string_view::npos;
      } else if (const ValueList* l = v.if_list()) {
        stack.emplace_back(l, 0);
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ContainsTextFloor)->Name("dict_contains_text/floor");

const ValueList& Elements() {
  static const ValueList v = [] {
    ValueList out;
    for (int64_t i = 0; i < 10000; ++i) out.push_back(Value::Int(i));
    return out;
  }();
  return v;
}

void BM_Map(benchmark::State& s) {
  RunRow(s, code::Dict, "map", NewRawData(types::Dict()), NewRawData(types::Dict(), Value::List(Elements())), true);
}
BENCHMARK(BM_Map)->Name("dict_map");
void BM_MapFloor(benchmark::State& s) {
  const types::Type ints = types::Array(types::Int());
  RunRow(s, code::Array, "map", NewRawData(ints), NewRawData(ints, Value::List(Elements())), true);
}
BENCHMARK(BM_MapFloor)->Name("dict_map/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios("the same walk with string_view::find, or the list family's map");
}
