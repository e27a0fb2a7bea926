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
// as the block executor does for a value already in its cache. At the end
// the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include <re2/re2.h>

#include "llx/rawdata.h"
#include "../ratio_reporter.h"
#include "row_bench.h"

namespace {

using llx::NewRawData;
using llx::RawDataPtr;
using llx::Value;
using bench::RunRow;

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
