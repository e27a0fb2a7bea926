// Scalar builtin rows through the dispatch table, next to the bare work each
// one does (the floor): the comparison itself and the one bool value it
// allocates.
//
//   eq_int_int          int "==" int
//   eq_string_float     string "==" float (the float's text)
//   lt_string_int       string "<" int (the text parsed as an int)
//   eq_string_regex     string "==" regex, the pattern cached; floor:
//                       PartialMatch on a precompiled pattern
//
// Each row resolves its argument through an executor that answers at once,
// as the block executor does for a value already in its cache.
//
//   sample/100k             10 elements drawn from a list of 100,000 ints;
//                           floor: one copy of that list
//   dispatch/length         a resource "length" through runBoundFunction
//                           (the schema asked first, then the table, the
//                           result stored), the runtime a FakeRuntime;
//                           floor: the row's handler called directly
//
// At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>

#include <re2/re2.h>

#include "../ratio_reporter.h"
#include "llx/builtins/sample.h"
#include "llx/builtins/table.h"
#include "llx/rawdata.h"
#include "llx/testing/fake_runtime.h"
#include "logger/logger.h"
#include "row_bench.h"

namespace {

using bench::RunRow;
using llx::NewRawData;
using llx::RawDataPtr;
using llx::Value;

RawDataPtr Fresh(bool b) { return NewRawData(types::Bool(), Value::Bool(b)); }

void BM_EqIntInt(benchmark::State& state) {
  RunRow(state, types::code::Int, std::string("==") + types::code::Int, NewRawData(types::Int(), Value::Int(42)),
         NewRawData(types::Int(), Value::Int(42)));
}
BENCHMARK(BM_EqIntInt)->Name("eq_int_int");

void BM_EqIntIntFloor(benchmark::State& state) {
  RawDataPtr a = NewRawData(types::Int(), Value::Int(42));
  RawDataPtr b = NewRawData(types::Int(), Value::Int(42));
  for (auto _ : state) benchmark::DoNotOptimize(Fresh(*a->value.if_int() == *b->value.if_int()));
}
BENCHMARK(BM_EqIntIntFloor)->Name("eq_int_int/floor");

void BM_EqStringFloat(benchmark::State& state) {
  RunRow(state, types::code::String, std::string("==") + types::code::Float,
         NewRawData(types::String(), Value::Text("1.25")), NewRawData(types::Float(), Value::Float(1.25)));
}
BENCHMARK(BM_EqStringFloat)->Name("eq_string_float");

void BM_EqStringFloatFloor(benchmark::State& state) {
  RawDataPtr a = NewRawData(types::String(), Value::Text("1.25"));
  RawDataPtr b = NewRawData(types::Float(), Value::Float(1.25));
  for (auto _ : state) benchmark::DoNotOptimize(Fresh(*a->value.if_text() == llx::FloatString(*b->value.if_float())));
}
BENCHMARK(BM_EqStringFloatFloor)->Name("eq_string_float/floor");

void BM_LtStringInt(benchmark::State& state) {
  RunRow(state, types::code::String, std::string("<") + types::code::Int,
         NewRawData(types::String(), Value::Text("1000")), NewRawData(types::Int(), Value::Int(999)));
}
BENCHMARK(BM_LtStringInt)->Name("lt_string_int");

void BM_LtStringIntFloor(benchmark::State& state) {
  RawDataPtr a = NewRawData(types::String(), Value::Text("1000"));
  RawDataPtr b = NewRawData(types::Int(), Value::Int(999));
  for (auto _ : state) {
    const std::string& s = *a->value.if_text();
    int64_t n = 0;
    std::from_chars(s.data(), s.data() + s.size(), n);
    benchmark::DoNotOptimize(Fresh(n < *b->value.if_int()));
  }
}
BENCHMARK(BM_LtStringIntFloor)->Name("lt_string_int/floor");

void BM_EqStringRegex(benchmark::State& state) {
  RunRow(state, types::code::String, std::string("==") + types::code::Regex,
         NewRawData(types::String(), Value::Text("ethernet1/12 is up")),
         NewRawData(types::Regex(), Value::Text("ethernet[0-9]+/[0-9]+")));
}
BENCHMARK(BM_EqStringRegex)->Name("eq_string_regex");

void BM_EqStringRegexFloor(benchmark::State& state) {
  RawDataPtr a = NewRawData(types::String(), Value::Text("ethernet1/12 is up"));
  RE2 re("ethernet[0-9]+/[0-9]+");
  for (auto _ : state) benchmark::DoNotOptimize(Fresh(RE2::PartialMatch(*a->value.if_text(), re)));
}
BENCHMARK(BM_EqStringRegexFloor)->Name("eq_string_regex/floor");

const llx::ValueList& HundredThousand() {
  static const auto* list = [] {
    auto* l = new llx::ValueList();
    l->reserve(100000);
    for (int64_t i = 0; i < 100000; ++i) l->push_back(Value::Int(i));
    return l;
  }();
  return *list;
}

void BM_Sample100k(benchmark::State& state) {
  const llx::ValueList& list = HundredThousand();
  for (auto _ : state) {
    llx::ValueList picked = llx::builtins::_arraySample(list, 10);
    benchmark::DoNotOptimize(picked.data());
    if (picked.size() != 10) state.SkipWithError("not 10 elements");
  }
}
BENCHMARK(BM_Sample100k)->Name("sample/100k");

void BM_Sample100kFloor(benchmark::State& state) {
  const llx::ValueList& list = HundredThousand();
  for (auto _ : state) {
    llx::ValueList copy = list;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_Sample100kFloor)->Name("sample/100k/floor");

// A resource "users" whose schema has a "list" field, one of them bound, and
// a "length" chunk whose one argument is that list (of 100 ints).
struct LengthCall {
  LengthCall() : runtime(std::make_shared<llx::testing::FakeRuntime>()) {
    runtime->AddResource("users", {{"list", types::Array(types::Int())}, {"name", types::String()}});
    llx::ValueList values;
    for (int64_t i = 0; i < 100; ++i) values.push_back(Value::Int(i));
    list = NewRawData(types::Array(types::Int()), Value::List(std::move(values)));
    bound = NewRawData(types::Resource("users"), Value::Resource(std::make_shared<llx::MockResource>("users", "all")));
    chunk.set_id("length");
    auto* a = chunk.mutable_function()->add_args();
    a->set_type(std::string(1, types::code::Ref));
  }
  std::shared_ptr<llx::testing::FakeRuntime> runtime;
  RawDataPtr list;
  RawDataPtr bound;
  llx::builtins::Chunk chunk;
};

void BM_DispatchLength(benchmark::State& state) {
  LengthCall call;
  bench::ArgsExecutor e({call.list}, call.runtime.get());
  for (auto _ : state) {
    llx::builtins::Outcome o = llx::builtins::runBoundFunction(e, call.bound, call.chunk, 1);
    benchmark::DoNotOptimize(o);
    if (!o.value) state.SkipWithError("no value");
  }
}
BENCHMARK(BM_DispatchLength)->Name("dispatch/length");

void BM_DispatchLengthFloor(benchmark::State& state) {
  LengthCall call;
  bench::ArgsExecutor e({call.list}, call.runtime.get());
  const llx::builtins::chunkHandlerV2* row =
      llx::builtins::BuiltinFunctionsV2().Find(types::code::Resource, llx::builtins::Name("length"));
  if (row == nullptr || !row->f) {
    state.SkipWithError("no row");
    return;
  }
  for (auto _ : state) {
    llx::builtins::Outcome o = row->f(e, call.bound, call.chunk, 1);
    benchmark::DoNotOptimize(o);
    if (!o.value) state.SkipWithError("no value");
  }
}
BENCHMARK(BM_DispatchLengthFloor)->Name("dispatch/length/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The dispatch writes a trace line per call, which a provider's log level
  // filters out.
  logger::SetGlobalLevel(logger::Level::kWarn);
  return bench::RunAndPrintRatios("the bare work of the row, or the handler called directly");
}
