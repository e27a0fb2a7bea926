// Dict operators through the dispatch table, each next to its floor
// measured in the same run (the members and block calls are in
// dict_members_bench.cc):
//
//   eq_dict_int        dict "==" int (a dict holding an int); floor: the
//                      int "==" int row, the same work on typed values
//   list_ops_100k-difference, list_ops_100k-contains_all
//                      "difference" and "containsAll" of two dicts holding
//                      100,000 ints each, half of the argument's values
//                      among the payload's; floor: a std::unordered_set of
//                      the argument's ints, probed with each payload int
//   list_ops_1x100k-difference, list_ops_4x100k-difference
//                      "difference" of a dict holding one and four ints
//                      against one holding 100,000 distinct ints, each
//                      found (at 1/2 of the argument; at 1/5 to 4/5);
//                      floor: each payload int's scan of the argument that
//                      stops at the first equal one
//   list_ops_1mx3_first-contains_all, list_ops_1mx3_last-contains_all
//                      "containsAll" of a dict holding 1,000,000 distinct
//                      ints against one holding 3, covered by the first
//                      three payload ints or only by the last; floor: the
//                      pairwise loop that stops once none are left, the
//                      argument resolved by the same executor
//
// Arguments are answered at once, as for values already in the executor's
// cache. At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_set>

#include "../ratio_reporter.h"
#include "llx/builtins/table.h"
#include "llx/rawdata.h"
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

constexpr int kBig = 100000;
// kBig ints from [offset, offset + kBig / 2): each list holds repeats.
llx::ValueList BigInts(uint64_t seed, int64_t offset) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int64_t> pick(0, kBig / 2 - 1);
  llx::ValueList v;
  for (int i = 0; i < kBig; ++i) v.push_back(Value::Int(pick(gen) + offset));
  return v;
}
const llx::ValueList& Payload() {
  static const llx::ValueList v = BigInts(1, 0);
  return v;
}
const llx::ValueList& Argument() {
  static const llx::ValueList v = BigInts(2, kBig / 4);
  return v;
}

void ListOperation(benchmark::State& state, const std::string& id) {
  RunRow(state, code::Dict, id, NewRawData(types::Dict(), Value::List(Payload())),
         NewRawData(types::Dict(), Value::List(Argument())));
}
void BM_DictDifference(benchmark::State& state) { ListOperation(state, "difference"); }
BENCHMARK(BM_DictDifference)->Name("list_ops_100k-difference");
void BM_DictContainsAll(benchmark::State& state) { ListOperation(state, "containsAll"); }
BENCHMARK(BM_DictContainsAll)->Name("list_ops_100k-contains_all");

void BM_ListOpsFloor(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_set<int64_t> in_arg;
    in_arg.reserve(Argument().size());
    for (const Value& v : Argument()) in_arg.insert(*v.if_int());
    size_t hits = 0;
    for (const Value& v : Payload()) hits += in_arg.count(*v.if_int());
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_ListOpsFloor)->Name("list_ops_100k/floor");

// Row and floor read the very same argument list, so that where it lies
// in memory weighs on both alike.
const llx::RawDataPtr& Distinct() {
  static const llx::RawDataPtr v = [] {
    llx::ValueList out;
    for (int i = 0; i < kBig; ++i) out.push_back(Value::Int(i));
    return NewRawData(types::Dict(), Value::List(std::move(out)));
  }();
  return v;
}
// The elements of Distinct() at 1/2 of it (one) or at 1/5 to 4/5 (four).
llx::ValueList Few(int n) {
  const llx::ValueList& all = *Distinct()->value.if_list();
  llx::ValueList out;
  for (int i = 1; i <= n; ++i) out.push_back(all[all.size() * i / (n + 1)]);
  return out;
}

void BM_DictDifferenceFew(benchmark::State& state, int n) {
  RunRow(state, code::Dict, "difference", NewRawData(types::Dict(), Value::List(Few(n))), Distinct());
}
void BM_DictDifferenceFewFloor(benchmark::State& state, int n) {
  const llx::ValueList payload = Few(n);
  for (auto _ : state) {
    llx::ValueList out = bench::PairwiseRemoved(payload, *Distinct()->value.if_list());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_DictDifferenceFew, 1, 1)->Name("list_ops_1x100k-difference");
BENCHMARK_CAPTURE(BM_DictDifferenceFewFloor, 1, 1)->Name("list_ops_1x100k/floor");
BENCHMARK_CAPTURE(BM_DictDifferenceFew, 4, 4)->Name("list_ops_4x100k-difference");
BENCHMARK_CAPTURE(BM_DictDifferenceFewFloor, 4, 4)->Name("list_ops_4x100k/floor");

// "containsAll" of a dict holding the ints 0 to 999,999 against one
// holding 3 that its first three ints cover, or only its last: the
// pairwise loop stops there, and so must the row. Its floor is that loop
// with the argument resolved by the same executor as the row's.
constexpr int kMillion = 1000000;
const llx::RawDataPtr& MillionInts() {
  static const llx::RawDataPtr v = [] {
    llx::ValueList out;
    out.reserve(kMillion);
    for (int i = 0; i < kMillion; ++i) out.push_back(Value::Int(i));
    return NewRawData(types::Dict(), Value::List(std::move(out)));
  }();
  return v;
}
const llx::RawDataPtr& CoveredAt(bool first) {
  static const llx::RawDataPtr by_first =
      NewRawData(types::Dict(), Value::List({Value::Int(0), Value::Int(1), Value::Int(2)}));
  static const llx::RawDataPtr by_last =
      NewRawData(types::Dict(), Value::List({Value::Int(0), Value::Int(1), Value::Int(kMillion - 1)}));
  return first ? by_first : by_last;
}
void BM_DictContainsAllDecided(benchmark::State& state, bool first) {
  RunRow(state, code::Dict, "containsAll", MillionInts(), CoveredAt(first));
}
void BM_DictContainsAllDecidedFloor(benchmark::State& state, bool first) {
  bench::RunPairwise(state, MillionInts(), CoveredAt(first), [](const llx::ValueList& list, const llx::ValueList& arg) {
    return llx::builtins::Outcome{NewRawData(types::Dict(), Value::List(bench::PairwiseUncovered(list, arg))), 0, {}};
  });
}
BENCHMARK_CAPTURE(BM_DictContainsAllDecided, first, true)->Name("list_ops_1mx3_first-contains_all");
BENCHMARK_CAPTURE(BM_DictContainsAllDecidedFloor, first, true)->Name("list_ops_1mx3_first/floor");
BENCHMARK_CAPTURE(BM_DictContainsAllDecided, last, false)->Name("list_ops_1mx3_last-contains_all");
BENCHMARK_CAPTURE(BM_DictContainsAllDecidedFloor, last, false)->Name("list_ops_1mx3_last/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios(
      "the typed or bare work of the same answer; a set of the same ints, or their pairwise scan for a few");
}
