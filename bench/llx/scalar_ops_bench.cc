// Arithmetic and logic rows through the dispatch table, next to the bare
// work each one does (the floor): the operation itself and the one result
// value it allocates.
//
//   int_plus_int       int "+" int
//   time_times_float   time "*" float (a date read as a duration, times
//                      1.5); the floor builds the same time value
//   and_int_string     int "&&" string, a paired row: both sides resolved
//
// Each row resolves its argument through an executor that answers at once.
// At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "../ratio_reporter.h"
#include "llx/rawdata.h"
#include "row_bench.h"
#include "utils/timex/time.h"

namespace {

using bench::RunRow;
using llx::NewRawData;
using llx::RawDataPtr;
using llx::Value;
namespace code = types::code;

void BM_IntPlusInt(benchmark::State& state) {
  RunRow(state, code::Int, std::string("+") + code::Int, NewRawData(types::Int(), Value::Int(40)),
         NewRawData(types::Int(), Value::Int(2)));
}
BENCHMARK(BM_IntPlusInt)->Name("int_plus_int");

void BM_IntPlusIntFloor(benchmark::State& state) {
  RawDataPtr a = NewRawData(types::Int(), Value::Int(40));
  RawDataPtr b = NewRawData(types::Int(), Value::Int(2));
  for (auto _ : state) {
    uint64_t sum = static_cast<uint64_t>(*a->value.if_int()) + static_cast<uint64_t>(*b->value.if_int());
    benchmark::DoNotOptimize(NewRawData(types::Int(), Value::Int(static_cast<int64_t>(sum))));
  }
}
BENCHMARK(BM_IntPlusIntFloor)->Name("int_plus_int/floor");

RawDataPtr Date() {
  return NewRawData(types::Time(), Value::Time(timex_::Time::FromUnix(1700000000, 0, timex_::Zone::UTC())));
}

void BM_TimeTimesFloat(benchmark::State& state) {
  RunRow(state, code::Time, std::string("*") + code::Float, Date(), NewRawData(types::Float(), Value::Float(1.5)));
}
BENCHMARK(BM_TimeTimesFloat)->Name("time_times_float");

void BM_TimeTimesFloatFloor(benchmark::State& state) {
  RawDataPtr a = Date();
  RawDataPtr b = NewRawData(types::Float(), Value::Float(1.5));
  for (auto _ : state) {
    int64_t d = a->value.if_time()->Unix() - timex_::kYearZeroUnix;
    auto seconds = static_cast<int64_t>(static_cast<double>(d) * *b->value.if_float());
    benchmark::DoNotOptimize(NewRawData(
        types::Time(), Value::Time(timex_::Time::FromUnix(seconds + timex_::kYearZeroUnix, 0, timex_::Zone::Local()))));
  }
}
BENCHMARK(BM_TimeTimesFloatFloor)->Name("time_times_float/floor");

void BM_AndIntString(benchmark::State& state) {
  RunRow(state, code::Int, std::string("&&") + code::String, NewRawData(types::Int(), Value::Int(1)),
         NewRawData(types::String(), Value::Text("up")));
}
BENCHMARK(BM_AndIntString)->Name("and_int_string");

void BM_AndIntStringFloor(benchmark::State& state) {
  RawDataPtr a = NewRawData(types::Int(), Value::Int(1));
  RawDataPtr b = NewRawData(types::String(), Value::Text("up"));
  for (auto _ : state) {
    bool both = *a->value.if_int() != 0 && !b->value.if_text()->empty();
    benchmark::DoNotOptimize(NewRawData(types::Bool(), Value::Bool(both)));
  }
}
BENCHMARK(BM_AndIntStringFloor)->Name("and_int_string/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios("the operation and its one result value");
}
