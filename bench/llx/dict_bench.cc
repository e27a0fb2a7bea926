// Dict operators through the dispatch table, each next to its floor
// measured in the same run (the members and block calls are in
// dict_members_bench.cc):
//
//   eq_dict_int        dict "==" int (a dict holding an int); floor: the
//                      int "==" int row, the same work on typed values
//
// Arguments are answered at once, as for values already in the executor's
// cache. At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <string>

#include "llx/builtins/table.h"
#include "llx/rawdata.h"
#include "../ratio_reporter.h"
#include "row_bench.h"

namespace {

using bench::RunRow;
using llx::NewRawData;
using llx::Value;
namespace code = types::code;

void BM_EqDictInt(benchmark::State& state) {
  RunRow(state, code::Dict, llx::builtins::Op("==", code::Int), NewRawData(types::Dict(), Value::Int(42)),
         NewRawData(types::Int(), Value::Int(42)));
}
BENCHMARK(BM_EqDictInt)->Name("eq_dict_int");

void BM_EqDictIntFloor(benchmark::State& state) {
  RunRow(state, code::Int, llx::builtins::Op("==", code::Int), NewRawData(types::Int(), Value::Int(42)),
         NewRawData(types::Int(), Value::Int(42)));
}
BENCHMARK(BM_EqDictIntFloor)->Name("eq_dict_int/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios("the typed or bare work of the same answer");
}
