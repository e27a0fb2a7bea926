// List builtins through the dispatch table, next to the bare work of each
// (the floor), measured in the same run:
//
//   unique_ints, duplicates_ints        10,000 elements; floor: a
//   unique_strings, duplicates_strings  std::unordered_set of the same
//                                       elements (texts as views)
//   contains_none_ints                  10,000 elements; floor: a set of
//                                       the argument's elements, probed
//                                       with each element of the receiver
//   remove_ints_100k                    []int "-" []int, 100,000 elements
//                                       each, half of them removed; floor
//                                       as contains_none_ints
//   in_strings_100k                     "in" of 100,000 texts, all found
//                                       among 100,000; floor as
//                                       contains_none_ints, over the texts
//   remove_ints_1x100k, remove_ints_4x100k
//                                       one and four ints "-" 100,000
//                                       distinct ints, each found (at 1/2 of
//                                       the argument; at 1/5 to 4/5); floor:
//                                       each element's scan of the argument
//                                       that stops at the first equal one
//   in_strings_1x100k, in_strings_4x100k
//                                       "in" of one and of four texts among
//                                       100,000, found at the same places;
//                                       floor as remove_ints_1x100k, over
//                                       the texts
//   in_strings_1mx3_first, in_strings_1mx3_last
//                                       "in" of 1,000,000 texts (three
//                                       over and over, then a fourth)
//                                       against 3 that lack the first one,
//                                       or the last; floor: the pairwise
//                                       loop of "in", the argument
//                                       resolved by the same executor
//   contains_all_ints_1mx3_first, contains_all_ints_1mx3_last
//                                       "containsAll" of the ints 0 to
//                                       999,999 against 3 that the first
//                                       three cover, or only the last;
//                                       floor: the pairwise loop that stops
//                                       once none are left, resolved alike
//   difference_1m_shuffled, contains_none_1m_shuffled,
//   contains_all_1m_shuffled            the typed set operations over
//                                       1,000,000 distinct ints in shuffled
//                                       order each, half of them matched;
//                                       floor: a std::unordered_set of the
//                                       argument's ints probed with each
//                                       receiver int, the kept elements
//                                       copied into the result list (for
//                                       "containsAll" a std::unordered_map
//                                       whose probes mark the ints matched,
//                                       and the argument's ints not marked
//                                       are kept)
//   eq_int_lists                        []int "==" []int (equal lists);
//                                       floor: std::equal over the two
//                                       lists' int payloads
//   contains_all_1m_peak                the peak of heap memory (counter
//                                       peak_bytes) that "containsAll" takes
//                                       over 1,000,000 distinct ints, half
//                                       of them matched; floor:
//                                       "containsNone" on the same lists
//
// Arguments are answered at once, as for values already in the executor's
// cache. At the end the ratios ours / floor are printed.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "../heap_count.h"
#include "../ratio_reporter.h"
#include "llx/builtins/table.h"
#include "llx/rawdata.h"
#include "llx/testing/fake_executor.h"
#include "row_bench.h"

namespace {

using llx::NewRawData;
using llx::RawDataPtr;
using llx::Value;
using llx::ValueList;
namespace code = types::code;

constexpr int kSize = 10000;

// Ints drawn from [0, kSize / 2): about half of them repeat.
ValueList IntElements(uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int64_t> pick(0, kSize / 2 - 1);
  ValueList v;
  for (int i = 0; i < kSize; ++i) v.push_back(Value::Int(pick(gen)));
  return v;
}

ValueList TextElements(uint64_t seed) {
  ValueList out;
  for (const Value& v : IntElements(seed)) out.push_back(Value::Text("interface-" + std::to_string(*v.if_int())));
  return out;
}

RawDataPtr ListData(char elem, ValueList v) {
  return NewRawData(types::Array(types::Type::FromByte(elem)), Value::List(std::move(v)));
}

void RunRow(benchmark::State& state, const std::string& key, const RawDataPtr& bound, const RawDataPtr& arg) {
  const llx::builtins::chunkHandlerV2* row = llx::builtins::BuiltinFunctionsV2().Find(code::Array, key);
  if (row == nullptr) {
    state.SkipWithError("no row");
    return;
  }
  llx::testing::FakeExecutor e;
  e.Arg(0, llx::testing::Gives(arg));
  llx::builtins::Chunk chunk = llx::testing::FakeExecutor::Call(key, arg ? 1 : 0);
  for (auto _ : state) {
    llx::builtins::Outcome o = row->f(e, bound, chunk, llx::testing::kStepRef);
    benchmark::DoNotOptimize(o);
    if (!o.value) state.SkipWithError("no value");
  }
}

template <class Key, class Read>
void SetFloor(benchmark::State& state, const ValueList& elements, const Read& read) {
  for (auto _ : state) {
    std::unordered_set<Key> seen;
    seen.reserve(elements.size());
    for (const Value& v : elements) seen.insert(read(v));
    benchmark::DoNotOptimize(seen);
  }
}

const ValueList& Ints() {
  static const ValueList v = IntElements(1);
  return v;
}
const ValueList& Texts() {
  static const ValueList v = TextElements(2);
  return v;
}
auto ReadInt = [](const Value& v) { return *v.if_int(); };
auto ReadText = [](const Value& v) { return std::string_view(*v.if_text()); };

void BM_UniqueInts(benchmark::State& s) { RunRow(s, "unique", ListData(code::Int, Ints()), nullptr); }
BENCHMARK(BM_UniqueInts)->Name("unique_ints");
void BM_UniqueIntsFloor(benchmark::State& s) { SetFloor<int64_t>(s, Ints(), ReadInt); }
BENCHMARK(BM_UniqueIntsFloor)->Name("unique_ints/floor");

void BM_DuplicatesInts(benchmark::State& s) { RunRow(s, "duplicates", ListData(code::Int, Ints()), nullptr); }
BENCHMARK(BM_DuplicatesInts)->Name("duplicates_ints");
void BM_DuplicatesIntsFloor(benchmark::State& s) { SetFloor<int64_t>(s, Ints(), ReadInt); }
BENCHMARK(BM_DuplicatesIntsFloor)->Name("duplicates_ints/floor");

void BM_UniqueStrings(benchmark::State& s) { RunRow(s, "unique", ListData(code::String, Texts()), nullptr); }
BENCHMARK(BM_UniqueStrings)->Name("unique_strings");
void BM_UniqueStringsFloor(benchmark::State& s) { SetFloor<std::string_view>(s, Texts(), ReadText); }
BENCHMARK(BM_UniqueStringsFloor)->Name("unique_strings/floor");

void BM_DuplicatesStrings(benchmark::State& s) { RunRow(s, "duplicates", ListData(code::String, Texts()), nullptr); }
BENCHMARK(BM_DuplicatesStrings)->Name("duplicates_strings");
void BM_DuplicatesStringsFloor(benchmark::State& s) { SetFloor<std::string_view>(s, Texts(), ReadText); }
BENCHMARK(BM_DuplicatesStringsFloor)->Name("duplicates_strings/floor");

const ValueList& Others() {
  static const ValueList v = [] {
    ValueList out;
    for (const Value& x : IntElements(3)) out.push_back(Value::Int(*x.if_int() + kSize / 4));
    return out;
  }();
  return v;
}

void BM_ContainsNone(benchmark::State& s) {
  RunRow(s, "containsNone", ListData(code::Int, Ints()), ListData(code::Int, Others()));
}
BENCHMARK(BM_ContainsNone)->Name("contains_none_ints");
void BM_ContainsNoneFloor(benchmark::State& s) {
  for (auto _ : s) {
    std::unordered_set<int64_t> arg;
    arg.reserve(Others().size());
    for (const Value& v : Others()) arg.insert(*v.if_int());
    size_t hits = 0;
    for (const Value& v : Ints()) hits += arg.count(*v.if_int());
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_ContainsNoneFloor)->Name("contains_none_ints/floor");

// Half of the argument's values are among the receiver's, which draws from
// [0, kBig / 2), so that each list holds repeats.
constexpr int kBig = 100000;
ValueList BigInts(uint64_t seed, int64_t offset) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int64_t> pick(0, kBig / 2 - 1);
  ValueList v;
  for (int i = 0; i < kBig; ++i) v.push_back(Value::Int(pick(gen) + offset));
  return v;
}
const ValueList& BigReceiver() {
  static const ValueList v = BigInts(4, 0);
  return v;
}
const ValueList& BigArgument() {
  static const ValueList v = BigInts(5, kBig / 4);
  return v;
}

template <class Key, class Read>
void ProbeFloor(benchmark::State& state, const ValueList& list, const ValueList& arg, const Read& read) {
  for (auto _ : state) {
    std::unordered_set<Key> in_arg;
    in_arg.reserve(arg.size());
    for (const Value& v : arg) in_arg.insert(read(v));
    size_t hits = 0;
    for (const Value& v : list) hits += in_arg.count(read(v));
    benchmark::DoNotOptimize(hits);
  }
}

void BM_RemoveInts(benchmark::State& s) {
  RunRow(s, "-", ListData(code::Int, BigReceiver()), ListData(code::Int, BigArgument()));
}
BENCHMARK(BM_RemoveInts)->Name("remove_ints_100k");
void BM_RemoveIntsFloor(benchmark::State& s) { ProbeFloor<int64_t>(s, BigReceiver(), BigArgument(), ReadInt); }
BENCHMARK(BM_RemoveIntsFloor)->Name("remove_ints_100k/floor");

// Every receiver text is among the argument's, so "in" looks at each.
const ValueList& NamesWithin() {
  static const ValueList v = [] {
    ValueList out;
    for (int i = 0; i < kBig; ++i) out.push_back(Value::Text("interface-" + std::to_string(i)));
    return out;
  }();
  return v;
}
const ValueList& NamesSought() {
  static const ValueList v = [] {
    ValueList out = NamesWithin();
    std::shuffle(out.begin(), out.end(), std::mt19937_64(6));
    return out;
  }();
  return v;
}

void BM_InStrings(benchmark::State& s) {
  RunRow(s, "in", ListData(code::String, NamesSought()), ListData(code::String, NamesWithin()));
}
BENCHMARK(BM_InStrings)->Name("in_strings_100k");
void BM_InStringsFloor(benchmark::State& s) { ProbeFloor<std::string_view>(s, NamesSought(), NamesWithin(), ReadText); }
BENCHMARK(BM_InStringsFloor)->Name("in_strings_100k/floor");

// A few elements against 100,000 distinct ones, each element found at a
// given share of the argument: the pairwise scan stops early there, and so
// must the row. Row and floor read the very same argument list, so that
// where it lies in memory weighs on both alike.
const RawDataPtr& DistinctInts() {
  static const RawDataPtr v = [] {
    ValueList out;
    for (int i = 0; i < kBig; ++i) out.push_back(Value::Int(i));
    return ListData(code::Int, std::move(out));
  }();
  return v;
}
const RawDataPtr& Names() {
  static const RawDataPtr v = ListData(code::String, NamesWithin());
  return v;
}
// The elements of `within` at 1/2 of it (one) or at 1/5 to 4/5 (four).
ValueList FewOf(const RawDataPtr& within, int n) {
  const ValueList& all = *within->value.if_list();
  ValueList out;
  for (int i = 1; i <= n; ++i) out.push_back(all[all.size() * i / (n + 1)]);
  return out;
}

void BM_RemoveFew(benchmark::State& s, int n) {
  RunRow(s, "-", ListData(code::Int, FewOf(DistinctInts(), n)), DistinctInts());
}
void BM_RemoveFewFloor(benchmark::State& s, int n) {
  const ValueList list = FewOf(DistinctInts(), n);
  const ValueList& arg = *DistinctInts()->value.if_list();
  for (auto _ : s) {
    ValueList out = bench::PairwiseRemoved(list, arg);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_RemoveFew, 1, 1)->Name("remove_ints_1x100k");
BENCHMARK_CAPTURE(BM_RemoveFewFloor, 1, 1)->Name("remove_ints_1x100k/floor");
BENCHMARK_CAPTURE(BM_RemoveFew, 4, 4)->Name("remove_ints_4x100k");
BENCHMARK_CAPTURE(BM_RemoveFewFloor, 4, 4)->Name("remove_ints_4x100k/floor");

// Whether each receiver text is among the argument's, each sought by a
// scan that stops at the first equal one, the whole stopping at the first
// text not found: the pairwise loop of "in".
bool PairwiseIn(const ValueList& list, const ValueList& arg) {
  for (const Value& v : list) {
    const std::string& x = *v.if_text();
    bool found = false;
    for (const Value& w : arg) {
      const std::string* y = w.if_text();
      if (y != nullptr && *y == x) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

void BM_InFew(benchmark::State& s, int n) { RunRow(s, "in", ListData(code::String, FewOf(Names(), n)), Names()); }
void BM_InFewFloor(benchmark::State& s, int n) {
  const ValueList list = FewOf(Names(), n);
  const ValueList& arg = *Names()->value.if_list();
  for (auto _ : s) {
    bool all = PairwiseIn(list, arg);
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK_CAPTURE(BM_InFew, 1, 1)->Name("in_strings_1x100k");
BENCHMARK_CAPTURE(BM_InFewFloor, 1, 1)->Name("in_strings_1x100k/floor");
BENCHMARK_CAPTURE(BM_InFew, 4, 4)->Name("in_strings_4x100k");
BENCHMARK_CAPTURE(BM_InFewFloor, 4, 4)->Name("in_strings_4x100k/floor");

// 1,000,000 distinct ints each; the argument's second half is not in the
// receiver.
constexpr int kHuge = 1000000;
const ValueList& HugeInts(int64_t offset) {
  static const ValueList receiver = [] {
    ValueList v;
    for (int i = 0; i < kHuge; ++i) v.push_back(Value::Int(i));
    return v;
  }();
  static const ValueList argument = [] {
    ValueList v;
    for (int i = 0; i < kHuge; ++i) v.push_back(Value::Int(i + kHuge / 2));
    return v;
  }();
  return offset == 0 ? receiver : argument;
}

// 1,000,000 elements against 3, the element that decides the answer
// first or last: "in" of texts whose first or last one the argument
// lacks, and "containsAll" of 3 ints covered by the receiver's first
// three or only once its last one is reached. The pairwise loop stops
// at that element, and so must the row. Each floor is that loop, run
// with the argument resolved by the same executor as the row's: where
// the loop stops at once, the call's own cost is most of the figure.
// Both take the executor of row_bench.h, which answers at once and keeps
// no record of the calls.

// The receiver of "in": three texts over and over, then a fourth.
const RawDataPtr& CycledNames() {
  static const RawDataPtr v = [] {
    ValueList out;
    out.reserve(kHuge);
    for (int i = 0; i + 1 < kHuge; ++i) out.push_back(Value::Text("interface-" + std::to_string(i % 3)));
    out.push_back(Value::Text("interface-3"));
    return ListData(code::String, std::move(out));
  }();
  return v;
}
RawDataPtr NamesOf(std::initializer_list<int> ids) {
  ValueList out;
  for (int id : ids) out.push_back(Value::Text("interface-" + std::to_string(id)));
  return ListData(code::String, std::move(out));
}
// The argument of "in" that lacks the receiver's first text, or its last.
const RawDataPtr& NamesDecidedAt(bool first) {
  static const RawDataPtr lacks_first = NamesOf({1, 2, 3});
  static const RawDataPtr lacks_last = NamesOf({0, 1, 2});
  return first ? lacks_first : lacks_last;
}
// The receiver of "containsAll": the ints 0 to 999,999.
const RawDataPtr& MillionInts() {
  static const RawDataPtr v = ListData(code::Int, HugeInts(0));
  return v;
}
// The argument of "containsAll" that the receiver covers with its first
// three ints, or only with its last.
const RawDataPtr& IntsDecidedAt(bool first) {
  static const RawDataPtr by_first = ListData(code::Int, {Value::Int(0), Value::Int(1), Value::Int(2)});
  static const RawDataPtr by_last = ListData(code::Int, {Value::Int(0), Value::Int(1), Value::Int(kHuge - 1)});
  return first ? by_first : by_last;
}

void BM_InDecided(benchmark::State& s, bool first) {
  bench::RunRow(s, code::Array, "in", CycledNames(), NamesDecidedAt(first));
}
void BM_InDecidedFloor(benchmark::State& s, bool first) {
  bench::RunPairwise(s, CycledNames(), NamesDecidedAt(first), [](const ValueList& list, const ValueList& arg) {
    return llx::builtins::Outcome{PairwiseIn(list, arg) ? llx::BoolTrueData() : llx::BoolFalseData(), 0, {}};
  });
}
void BM_ContainsAllDecided(benchmark::State& s, bool first) {
  bench::RunRow(s, code::Array, "containsAll", MillionInts(), IntsDecidedAt(first));
}
void BM_ContainsAllDecidedFloor(benchmark::State& s, bool first) {
  bench::RunPairwise(s, MillionInts(), IntsDecidedAt(first), [](const ValueList& list, const ValueList& arg) {
    return llx::builtins::Outcome{ListData(code::Int, bench::PairwiseUncovered(list, arg)), 0, {}};
  });
}
BENCHMARK_CAPTURE(BM_InDecided, first, true)->Name("in_strings_1mx3_first");
BENCHMARK_CAPTURE(BM_InDecidedFloor, first, true)->Name("in_strings_1mx3_first/floor");
BENCHMARK_CAPTURE(BM_InDecided, last, false)->Name("in_strings_1mx3_last");
BENCHMARK_CAPTURE(BM_InDecidedFloor, last, false)->Name("in_strings_1mx3_last/floor");
BENCHMARK_CAPTURE(BM_ContainsAllDecided, first, true)->Name("contains_all_ints_1mx3_first");
BENCHMARK_CAPTURE(BM_ContainsAllDecidedFloor, first, true)->Name("contains_all_ints_1mx3_first/floor");
BENCHMARK_CAPTURE(BM_ContainsAllDecided, last, false)->Name("contains_all_ints_1mx3_last");
BENCHMARK_CAPTURE(BM_ContainsAllDecidedFloor, last, false)->Name("contains_all_ints_1mx3_last/floor");

void PeakOfRow(benchmark::State& state, const std::string& key) {
  const llx::builtins::chunkHandlerV2* row = llx::builtins::BuiltinFunctionsV2().Find(code::Array, key);
  if (row == nullptr) {
    state.SkipWithError("no row");
    return;
  }
  RawDataPtr bound = ListData(code::Int, HugeInts(0));
  llx::testing::FakeExecutor e;
  e.Arg(0, llx::testing::Gives(ListData(code::Int, HugeInts(kHuge / 2))));
  llx::builtins::Chunk chunk = llx::testing::FakeExecutor::Call(key, 1);
  int64_t peak = 0;
  for (auto _ : state) {
    peak = heap::PeakOf([&] {
      llx::builtins::Outcome o = row->f(e, bound, chunk, llx::testing::kStepRef);
      benchmark::DoNotOptimize(o);
      if (!o.value || o.value->value.if_list()->size() != kHuge / 2) state.SkipWithError("not the expected result");
    });
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

void BM_ContainsAllPeak(benchmark::State& s) { PeakOfRow(s, "containsAll"); }
BENCHMARK(BM_ContainsAllPeak)->Name("contains_all_1m_peak")->Unit(benchmark::kMillisecond);
void BM_ContainsAllPeakFloor(benchmark::State& s) { PeakOfRow(s, "containsNone"); }
BENCHMARK(BM_ContainsAllPeakFloor)->Name("contains_all_1m_peak/floor")->Unit(benchmark::kMillisecond);

// The same lists in shuffled order, so that neither the row's groups nor
// the floor's set are visited in the order they were filled.
const ValueList& ShuffledHugeInts(int64_t offset) {
  static const ValueList receiver = [] {
    ValueList v = HugeInts(0);
    std::shuffle(v.begin(), v.end(), std::mt19937_64(8));
    return v;
  }();
  static const ValueList argument = [] {
    ValueList v = HugeInts(kHuge / 2);
    std::shuffle(v.begin(), v.end(), std::mt19937_64(9));
    return v;
  }();
  return offset == 0 ? receiver : argument;
}

void BM_ShuffledSetOperation(benchmark::State& s, const char* key) {
  RunRow(s, key, ListData(code::Int, ShuffledHugeInts(0)), ListData(code::Int, ShuffledHugeInts(kHuge / 2)));
}
// Receiver ints kept by whether the argument holds them.
void BM_ShuffledProbeFloor(benchmark::State& s, bool keep_found) {
  const ValueList& list = ShuffledHugeInts(0);
  const ValueList& arg = ShuffledHugeInts(kHuge / 2);
  for (auto _ : s) {
    std::unordered_set<int64_t> in_arg;
    in_arg.reserve(arg.size());
    for (const Value& v : arg) in_arg.insert(*v.if_int());
    ValueList out;
    for (const Value& v : list) {
      if (in_arg.count(*v.if_int()) == (keep_found ? 1u : 0u)) out.push_back(v);
    }
    benchmark::DoNotOptimize(out);
  }
}
// The argument's ints that no receiver int matched: each probe marks the
// int it finds (taking it out of a set would free a node per match, which
// the row does not).
void BM_ShuffledUnmatchedFloor(benchmark::State& s) {
  const ValueList& list = ShuffledHugeInts(0);
  const ValueList& arg = ShuffledHugeInts(kHuge / 2);
  for (auto _ : s) {
    std::unordered_map<int64_t, bool> matched;
    matched.reserve(arg.size());
    for (const Value& v : arg) matched.emplace(*v.if_int(), false);
    for (const Value& v : list) {
      auto it = matched.find(*v.if_int());
      if (it != matched.end()) it->second = true;
    }
    ValueList out;
    for (const Value& v : arg) {
      if (!matched.find(*v.if_int())->second) out.push_back(v);
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_ShuffledSetOperation, difference, "difference")
    ->Name("difference_1m_shuffled")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShuffledProbeFloor, difference, false)
    ->Name("difference_1m_shuffled/floor")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShuffledSetOperation, contains_none, "containsNone")
    ->Name("contains_none_1m_shuffled")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShuffledProbeFloor, contains_none, true)
    ->Name("contains_none_1m_shuffled/floor")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShuffledSetOperation, contains_all, "containsAll")
    ->Name("contains_all_1m_shuffled")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShuffledUnmatchedFloor)->Name("contains_all_1m_shuffled/floor")->Unit(benchmark::kMillisecond);

void BM_EqIntLists(benchmark::State& s) {
  RunRow(s, llx::builtins::Elem(code::Int, "==", types::Array(types::Int())), ListData(code::Int, Ints()),
         ListData(code::Int, Ints()));
}
BENCHMARK(BM_EqIntLists)->Name("eq_int_lists");
void BM_EqIntListsFloor(benchmark::State& s) {
  const ValueList a = Ints();
  const ValueList b = Ints();
  for (auto _ : s) {
    bool eq = std::equal(a.begin(), a.end(), b.begin(), b.end(),
                         [](const Value& x, const Value& y) { return *x.if_int() == *y.if_int(); });
    benchmark::DoNotOptimize(eq);
  }
}
BENCHMARK(BM_EqIntListsFloor)->Name("eq_int_lists/floor");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return bench::RunAndPrintRatios(
      "a hash set of the same elements, the pairwise scan for a few elements, or std::equal over the payloads; for "
      "the peak, \"containsNone\" on the same lists");
}
