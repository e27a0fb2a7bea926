// The budget of executed code at the default settings, on queries of the
// shapes hosts run (llx::testing queries, run with the fake runtime): how
// long each takes and the peak of heap memory it takes beyond the data it
// was given (the `_peak` twin of each row, counter peak_bytes), and whether
// it ended as it must. A row that did not is reported as an error that
// says how it ended, after how long.
//
//   linear-..., linear_peak-...
//                 work linear in what the query was given, however many
//                 block calls pass over it: six wheres over a million
//                 delivered ints, a chain of three wheres and three maps
//                 over them, fifteen wheres over 100,000 literals, a map of
//                 each to five ints then flat and where, the lines of a
//                 delivered text of 50 MiB filtered, `r { l }` and `[r.l]`
//                 of 2^24 + 8 delivered ints, a map over 2,000 literals
//                 whose block filters 1,000 beside a field of a million
//                 ints after it or before it: whole
//   whole-..., whole_peak-...
//                 the same of what hosts run: 100,000 delivered rules kept
//                 by a member of a delivered dict read in every run, a map
//                 over 1,000 literals of the length of a delivered member
//                 of a million, 2,000,000 delivered lines each split, 300
//                 wheres over 100,000 delivered ints, six wheres and a map
//                 over a delivered member of a million, 100,000 delivered
//                 dicts kept and mapped by their members, "unique",
//                 "duplicates", "difference", "containsAll",
//                 "containsNone", "keys" and "values" over a million
//                 delivered, a delivered text of 8 MiB cut into pieces of 4
//                 bytes by split(",") and by lines and filtered, a where
//                 over 1,000 delivered lists of 1,000 whose block filters
//                 each: whole
//   bulkhead-..., bulkhead_peak-...
//                 steps beside each other: a where over 100,000 literals
//                 beside a filter that runs itself, before it and after it
//                 in the code (the where whole, the runaway with the
//                 budget's error), and two maps over 1,000 literals whose
//                 blocks filter 1,000 (1,001,000 runs each), either first:
//                 both whole
//   budget-..., budget_peak-...
//                 work that builds more than the query was given, each
//                 value within the bounds: x + x over a list of 1,000 texts
//                 of 32 MiB, a where whose block makes `[big].flat()` and a
//                 map whose block makes `big + [1]` of 2^23 ints, split("")
//                 of four texts of 8 MiB (no block run), a block that makes
//                 a resource of its own values in each run and runs itself
//                 twice: the budget's error
//   runaway-..., runaway_peak-...
//                 the same of what hosts run: a filter that runs itself and
//                 reads a delivered field in every run, [l, l] forty times
//                 then l == l (the bound of values' error), contains("zz")
//                 in a computed text of 64 MiB in each of 20,000 runs,
//                 duplicates of 2^23 computed ints in each of 1,000 runs,
//                 the values of a delivered dict of a million in each of
//                 1,000 runs of a map, a filter that runs itself beside a
//                 delivered text of 32 MiB, and beside 62 more block calls:
//                 the budget's error
//   texts-..., texts_peak-...
//                 texts given count by their bytes wherever they sit: a
//                 delivered text cut into 3,000,000 and 4,194,304 pieces of
//                 3 letters and a separator by lines (filtered) and by
//                 split(",") (mapped), the lines of each of one, 96 and 768
//                 delivered texts of 96 MiB in all, the lines of a text of
//                 32 MiB in a delivered dict, filtered, and t + "!" and
//                 [t, "!"].join("") of a delivered text of 96 MiB: whole
//   pool-..., pool_peak-...
//                 work beyond what was given, spread over many steps or
//                 hidden in the code's length or a resource's arguments:
//                 10, 30 and 100 steps each a filter that runs itself, 30
//                 maps over the same 1,000 literals whose block filters
//                 1,000 (1,001,000 runs each), ten steps each duplicates()
//                 of 2^23 computed ints, a filter that runs itself whose
//                 block holds 100,000 chunks, a block that creates a
//                 resource in each run, whose field is a list of 100,000,
//                 and runs itself twice, a map over 1,000 literals creating
//                 a resource of 100,000 literal ints in each run: the
//                 budget's error; 400 wheres over a delivered list of
//                 100,000, each within its passes: the execution's total
//   nesting-..., nesting_peak-...
//                 l = [l] 400,000 times: the depth bound's error
//   cutshort-..., cutshort_peak-...
//                 one call that would go on for minutes: a find whose
//                 every search reads to the end of a text of "a" (128 KiB
//                 and 512 KiB computed, 1 MiB delivered at once and
//                 later), unique of 2,048 and 8,192 refs to a text of 64
//                 MiB, in and == of 262,144 refs to a text of 16 MiB that
//                 differs at its end: the budget's error
//   regex-..., regex_peak-...
//                 contains(/a[ab]{m}c/) over a computed text of 64 MiB (m
//                 25, 200, 900) and a delivered one of 8 MiB (m 900, at
//                 once and later), a map of 1,000 runs each compiling a
//                 pattern of its own (that fails to compile, or does), 256
//                 steps each searching a delivered text of 2 MiB with a
//                 pattern of its own: the budget's error; find(/\d+/) over a delivered text of 50
//                 MiB of 6,553,600 numbers, and contains(/foo.*bar/) over
//                 it: whole
//   field_read_10k-field_1m, field_read_10k/floor (and their _peak twins)
//                 a where over 10,000 literals whose block reads a field
//                 and compares its length, the field of a million ints, and
//                 of 10 (the floor): reading a field costs a run the same
//                 whatever the field holds
//   later_wheres_K-later, later_wheres_K/floor (and their _peak twins)
//                 K wheres (10, 30, 64, 300) over a field of 100,000 ints
//                 that the runtime delivers 200 ms after its watch, on its
//                 own thread, against the same over the field delivered at
//                 once: whole, each delivery waking each where once
//   field_compare_N-delivered, -later, field_compare_N/floor (and _peak)
//                 `l.where(x => s.name == "n")` over a delivered field of N
//                 ints (300,000 and a million), s another resource than the
//                 one delivering l, its name delivered at once or 200 ms
//                 later, against `l.where(x => x == 5)`: whole, each run
//                 kept for the name's next delivery as a small record
//                 (these two kinds, floors too, run in a process that has
//                 started a thread, as a provider's has)
//   at_bound_8-texts, at_bound_8-lists, at_bound_8/floor (and _peak)
//                 eight executions at once, each on a thread of its own,
//                 of a map over 1,000 literal texts of 32 MiB making x + x
//                 in each run, or over 100 ints making `big + [1]` of 2^23
//                 ints, against one of the texts alone: each ends with the
//                 memory's error, its own or the process's, and the peak
//                 stays within the process's bound (4 GiB at most) and a
//                 tenth
//   runaways_16-at_once, runaways_16/floor
//                 sixteen executions at once of a filter that runs itself
//                 and reads a delivered field in every run, against one
//                 alone: each ends with the budget's error, or the
//                 process's memory's, which sixteen of them reach
//   end_latency-<trigger>_<shape>, end_latency/floor
//                 how long an execution takes to end after a cancel
//                 (from the call), its processor time (in processor
//                 time, past the limit) or its deadline (from the
//                 deadline), 200 ms after it started, while it runs a
//                 filter that runs itself (runs), one long find (call) or
//                 a filter that runs itself woken by a delivery on the
//                 runtime's thread (delivery), the budget widened 64
//                 times so that only the trigger ends it; the floor is 10
//                 ms asleep, the most it may take
//   upcase-six_steps_64mib, upcase-two_steps_64mib (and their _peak twins)
//                 six steps, and two, each upcase() of the same computed
//                 text of 64 MiB of invalid bytes (each written as U+FFFD,
//                 3 bytes) compared with a literal: the three that run
//                 first whole and the others refused for memory before
//                 they make their text, and both whole
//   total_runs-patterns_64, total_runs/floor, total_runs_x8-patterns_64,
//   total_runs_x8/floor (and their _peak twins)
//                 64 steps each searching a delivered text of 2 MiB with a
//                 pattern of its own, a[ab]{20}c|zz<i>, against block runs
//                 worth the execution's total (400 wheres over a delivered
//                 list of 100,000), in one execution and in 8 at once (each
//                 on a thread of its own, with its runtime and sink; the
//                 row's time is the whole): each ends by the total, in
//                 about the time the runs take
//
// At the end the ratio ours / floor is printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../heap_count.h"
#include "../ratio_reporter.h"
#include "llx/exec/budget.h"
#include "llx/testing/execution.h"
#include "llx/testing/fake_runtime.h"
#include "llx/testing/queries.h"
#include "logger/logger.h"

namespace {

using llx::testing::Query;

constexpr int64_t kMillion = 1000000;

// A step's value that holds the budget's error.
const std::string kOverBudget = "the budget's error";

struct Case {
  const char* name;
  std::function<Query()> build;  // called when the row runs: the data is large
  // The Ending of the value under the query's checksum, then of each step
  // in its `beside` (kOverBudget: the budget's error). None: a runaway,
  // whose values hold the budget's error, or `error` when given.
  std::vector<std::string> want;
  std::string error = "";
  // Run in a process that has started a thread, floor and row alike: a
  // delivery later comes on the runtime's own, and from then on the
  // process's shared counts and locks take their atomic paths (a provider
  // always has threads).
  bool threaded = false;
  // How many executions of the query run at once, each on a thread and
  // with a runtime of its own, as a provider runs its clients' queries:
  // each must end as the row wants.
  int atOnce = 1;
};

// What ManyResources keeps of 100,000 and of 20,000: the ids i with
// i % 7 == 3 and i % 5 != 0.
const std::string kItems100k = "11429: x/3..x/99998";
const std::string kItems20k = "2285: x/3..x/19988";

const std::vector<Case>& Cases() {
  using namespace llx::testing;
  constexpr int64_t kLines = 2000000, kTextBytes = int64_t{50} << 20;
  constexpr int64_t kUnbounded = (int64_t{1} << 24) + 8;
  // The lines' first and last: 23 and 28 bytes, "a" and "b".
  static const std::string lines = "2000000: \"" + std::string(23, 'a') + "\"..\"" + std::string(28, 'b') + "\"";
  static const std::string unbounded = std::to_string(kUnbounded);
  // The total's error.
  static const std::string total = "the query did more work than 33554432 block runs";
  static const auto* cases = new std::vector<Case>{
      {"linear-six_wheres_1m", [] { return SeparateFilters(kMillion, 6, false); }, {"499995: 0..499994"}},
      {"linear-chain_1m", [] { return FilterChain(kMillion); }, {"1000000: 3..1000002"}},
      {"linear-fifteen_wheres_100k_literal", [] { return SeparateFilters(100000, 15, true); }, {"49986: 0..49985"}},
      {"linear-map_flat_where_1m", [] { return FlatOfFives(kMillion); }, {"5000000: 0..999999"}},
      {"linear-lines_50mib", [=] { return LongLines(kTextBytes, kLines); }, {lines}},
      {"linear-resource_block_16m",
       [=] { return FieldInResourceBlock(kUnbounded); },
       {unbounded + ": 0.." + std::to_string(kUnbounded - 1)}},
      {"linear-list_of_field_16m",
       [=] { return FieldInList(kUnbounded); },
       {"1: [" + unbounded + "]..[" + unbounded + "]"}},
      {"linear-map_of_filters_field_after",
       [] { return MapOfFiltersBesideField(2000, 1000, kMillion, false); },
       {"2000: [500]..[500]"}},
      {"linear-map_of_filters_field_before",
       [] { return MapOfFiltersBesideField(2000, 1000, kMillion, true); },
       {"2000: [500]..[500]"}},

      {"whole-rules_by_config_100k", [] { return FilterByConfig(100000, 10000); }, {"100000: 0..99999"}},
      {"whole-member_length_per_run_1m", [] { return MapOfMemberLength(1000, kMillion); }, {"1000: 1000000..1000000"}},
      {"whole-lines_split_2m", [] { return SplitLines(2000000); }, {"2000000: [4]..[4]"}},
      {"whole-three_hundred_wheres_100k", [] { return SeparateFilters(100000, 300, false); }, {"49701: 0..49700"}},
      {"whole-member_wheres_and_map_1m", [] { return MemberFilters(kMillion, 6); }, {"1000000: 1..1000000"}},
      {"whole-dicts_by_member_100k", [] { return DictsByMember(100000); }, {"50000: 100000..199998"}},
      {"whole-unique_1m", [] { return OverDelivered("unique", kMillion); }, {"500000: 0..499999"}},
      {"whole-duplicates_1m", [] { return OverDelivered("duplicates", kMillion); }, {"500000: 0..499999"}},
      {"whole-difference_1m", [] { return OverDelivered("difference", kMillion); }, {"500000: 0..249999"}},
      {"whole-contains_all_1m", [] { return OverDelivered("containsAll", kMillion); }, {"250000: 500000..749999"}},
      {"whole-contains_none_1m", [] { return OverDelivered("containsNone", kMillion); }, {"500000: 250000..499999"}},
      {"whole-keys_1m", [] { return OverDelivered("keys", kMillion); }, {"1000000: \"k0\"..\"k999999\""}},
      {"whole-values_1m", [] { return OverDelivered("values", kMillion); }, {"1000000: 0..999999"}},
      {"whole-split_pieces_8mib", [] { return FilterOfPieces(8 << 20, false); }, {"838861: \"abcd\"..\"abcd\""}},
      {"whole-lines_pieces_8mib", [] { return FilterOfPieces(8 << 20, true); }, {"838861: \"abcd\"..\"abcd\""}},
      {"whole-filter_of_filters_1000x1000", [] { return FilterOfFilters(1000, 1000); }, {"1000: [1000]..[1000]"}},

      {"bulkhead-filter_then_runaway",
       [] { return FilterBesideRunaway(100000, false); },
       {"50000: 0..49999", kOverBudget}},
      {"bulkhead-runaway_then_filter",
       [] { return FilterBesideRunaway(100000, true); },
       {"50000: 0..49999", kOverBudget}},
      {"bulkhead-two_maps_of_filters",
       [] { return TwoMapsOfFilters(1000, 1000, false); },
       {"1000: [500]..[500]", "1000: [499]..[499]"}},
      {"bulkhead-two_maps_of_filters_swapped",
       [] { return TwoMapsOfFilters(1000, 1000, true); },
       {"1000: [500]..[500]", "1000: [499]..[499]"}},

      {"budget-map_doubled_texts", [] { return MapOfDoubledTexts(1000, 24); }, {}},
      {"budget-where_flat_big", [] { return FilterOfFlatBig(100, 22); }, {}},
      {"budget-map_plus_big", [] { return MapOfGrownBig(100, 22); }, {}},
      {"budget-split_four_8mib", [] { return SplitTexts(4, 22); }, {}},
      {"budget-resource_per_run", [] { return ResourcePerRun(64, SIZE_MAX); }, {}},

      {"runaway-self_filter_reading_field", [] { return SelfFilterReadingField(); }, {}},
      {"runaway-pairs_compared", [] { return PairDoublingsCompared(40); }, {}, "value is made of more than "},
      {"runaway-contains_64mib_per_run", [] { return ScanOfDoubledText(20000, 25); }, {}},
      {"runaway-duplicates_8m_per_run", [] { return DuplicatesOfDoubledList(1000, 22); }, {}},
      {"runaway-values_1m_per_run", [] { return ValuesPerRun(1000, kMillion); }, {}},
      {"runaway-self_filter_beside_32mib", [] { return SelfFilterBesideText(32 << 20, 0); }, {}},
      {"runaway-self_filter_beside_32mib_62_calls", [] { return SelfFilterBesideText(32 << 20, 62); }, {}},

      {"field_read_10k/floor", [] { return FieldReadPerRun(10000, 10); }, {"10000: 0..9999"}},
      {"field_read_10k-field_1m", [] { return FieldReadPerRun(10000, kMillion); }, {"10000: 0..9999"}},

      {"later_wheres_10/floor", [] { return SeparateFilters(100000, 10, false); }, {"49991: 0..49990"}, "", true},
      {"later_wheres_10-later",
       [] { return DeliveredLater(SeparateFilters(100000, 10, false), {"l"}); },
       {"49991: 0..49990"},
       "",
       true},
      {"later_wheres_30/floor", [] { return SeparateFilters(100000, 30, false); }, {"49971: 0..49970"}, "", true},
      {"later_wheres_30-later",
       [] { return DeliveredLater(SeparateFilters(100000, 30, false), {"l"}); },
       {"49971: 0..49970"},
       "",
       true},
      {"later_wheres_64/floor", [] { return SeparateFilters(100000, 64, false); }, {"49937: 0..49936"}, "", true},
      {"later_wheres_64-later",
       [] { return DeliveredLater(SeparateFilters(100000, 64, false), {"l"}); },
       {"49937: 0..49936"},
       "",
       true},
      {"later_wheres_300/floor", [] { return SeparateFilters(100000, 300, false); }, {"49701: 0..49700"}, "", true},
      {"later_wheres_300-later",
       [] { return DeliveredLater(SeparateFilters(100000, 300, false), {"l"}); },
       {"49701: 0..49700"},
       "",
       true},
      {"field_compare_300k/floor", [] { return FilterByLiteral(300000); }, {"1: 5..5"}, "", true},
      {"field_compare_300k-delivered", [] { return FilterByOtherField(300000); }, {"300000: 0..299999"}, "", true},
      {"field_compare_300k-later",
       [] { return DeliveredLater(FilterByOtherField(300000), {"name"}); },
       {"300000: 0..299999"},
       "",
       true},
      {"field_compare_1m/floor", [] { return FilterByLiteral(kMillion); }, {"1: 5..5"}, "", true},
      {"field_compare_1m-delivered", [] { return FilterByOtherField(kMillion); }, {"1000000: 0..999999"}, "", true},
      {"field_compare_1m-later",
       [] { return DeliveredLater(FilterByOtherField(kMillion), {"name"}); },
       {"1000000: 0..999999"},
       "",
       true},
      {"texts-lines_of_4_bytes_3m", [] { return ShortPieces(3000000, true); }, {"3000000: \"abc\"..\"xyz\""}},
      {"texts-split_into_4_bytes_3m", [] { return ShortPieces(3000000, false); }, {"3000000: 3..3"}},
      {"texts-lines_of_4_bytes_16mib",
       [] { return ShortPieces(int64_t{1} << 22, true); },
       {"4194304: \"abc\"..\"xyz\""}},
      {"texts-split_into_4_bytes_16mib", [] { return ShortPieces(int64_t{1} << 22, false); }, {"4194304: 3..3"}},
      {"texts-lines_of_one_text_96mib", [] { return LinesOfEachText(1, 96 << 14, 63); }, {"1: [1572864]..[1572864]"}},
      {"texts-lines_of_96_texts_96mib", [] { return LinesOfEachText(96, 1 << 14, 63); }, {"96: [16384]..[16384]"}},
      {"texts-lines_of_768_texts_96mib", [] { return LinesOfEachText(768, 1 << 11, 63); }, {"768: [2048]..[2048]"}},
      {"texts-lines_of_dict_member_32mib",
       [] { return LinesOfMember(int64_t{1} << 22); },
       {"4194304: \"aaaaaaa\"..\"jjjjjjj\""}},
      {"texts-plus_of_96mib", [] { return GivenTextGrown(int64_t{96} << 20, false); }, {"<100663297 bytes>"}},
      {"texts-join_of_96mib", [] { return GivenTextGrown(int64_t{96} << 20, true); }, {"<100663297 bytes>"}},
      {"pool-ten_runaway_steps", [] { return RunawaySteps(10); }, {}},
      {"pool-thirty_runaway_steps", [] { return RunawaySteps(30); }, {}},
      {"pool-hundred_runaway_steps", [] { return RunawaySteps(100); }, {}},
      {"pool-thirty_maps_of_filters", [] { return StepsOfMapsOfFilters(30, 1000, 1000); }, {}},
      {"pool-ten_duplicates_8m", [] { return DuplicatesSteps(10, 23); }, {}},
      {"pool-self_filter_block_of_100k", [] { return FilterOfLongBlock(2, 100000, true); }, {}},
      {"pool-resource_per_run_field_100k", [] { return ResourcePerRun(100000, SIZE_MAX); }, {}},
      {"pool-resource_of_100k_per_run", [] { return ResourceOfListPerRun(1000, 100000); }, {}},
      {"pool-four_hundred_wheres_100k",
       [] { return SeparateFilters(100000, 400, false); },
       {},
       "the query did more work than 33554432 block runs"},
      {"nesting-lists_400k", [] { return NestedLists(400000); }, {}, "value is nested deeper than 512 levels"},

      {"cutshort-find_128kib", [] { return LongCallOver(LongCall::kFind, 128 << 10, 0, false); }, {}},
      {"cutshort-find_512kib", [] { return LongCallOver(LongCall::kFind, 512 << 10, 0, false); }, {}},
      {"cutshort-find_1mib_delivered", [] { return LongCallOver(LongCall::kFind, 1 << 20, 0, true); }, {}},
      {"cutshort-find_1mib_later",
       [] { return DeliveredLater(LongCallOver(LongCall::kFind, 1 << 20, 0, true), {"t"}); },
       {},
       "",
       true},
      {"cutshort-unique_2048_refs_64mib", [] { return LongCallOver(LongCall::kHash, 64 << 20, 2048, false); }, {}},
      {"cutshort-unique_8192_refs_64mib", [] { return LongCallOver(LongCall::kHash, 64 << 20, 8192, false); }, {}},
      {"cutshort-unique_8192_refs_64mib_later",
       [] { return DeliveredLater(LongCallOver(LongCall::kHash, 64 << 20, 8192, true), {"t"}); },
       {},
       "",
       true},
      {"cutshort-in_262144_refs_16mib", [] { return LongCallOver(LongCall::kScan, 16 << 20, 262144, false); }, {}},
      {"cutshort-in_262144_refs_16mib_delivered",
       [] { return LongCallOver(LongCall::kScan, 16 << 20, 262144, true); },
       {}},
      {"cutshort-equal_262144_refs_16mib",
       [] { return LongCallOver(LongCall::kCompare, 16 << 20, 262144, false); },
       {}},
      {"regex-contains_64mib_m25", [] { return LongCallOver(LongCall::kPattern, 64 << 20, 25, false); }, {}},
      {"regex-contains_64mib_m200", [] { return LongCallOver(LongCall::kPattern, 64 << 20, 200, false); }, {}},
      {"regex-contains_64mib_m900", [] { return LongCallOver(LongCall::kPattern, 64 << 20, 900, false); }, {}},
      {"regex-contains_8mib_m900_delivered", [] { return LongCallOver(LongCall::kPattern, 8 << 20, 900, true); }, {}},
      {"regex-contains_8mib_m900_later",
       [] { return DeliveredLater(LongCallOver(LongCall::kPattern, 8 << 20, 900, true), {"t"}); },
       {},
       "",
       true},
      {"regex-failing_pattern_per_run_1000", [] { return PatternPerRun(1000, 1000); }, {}},
      {"regex-pattern_per_run_1000", [] { return PatternPerRun(1000, 1); }, {}},
      {"regex-contains_256_steps_2mib",
       [] { return PatternSteps(256, 2 << 20); },
       {},
       "the query did more work than 33554432 block runs"},
      {"regex-find_digits_50mib",
       [] { return PatternOverDigits(50 << 20, true); },
       {"6553600: \"1234567\"..\"1234567\""}},
      {"regex-contains_foo_bar_50mib", [] { return PatternOverDigits(50 << 20, false); }, {"false"}},

      // Each delivery runs the map that reads the field again: a hundred
      // thousand of them are more than its own and a floor.
      {"deliveries-int_100k_later",
       [] { return FieldDeliveredManyTimes(100000, 100, false); },
       {"100: 0..99", "99999", kOverBudget},
       "",
       true},
      {"deliveries-int_10k_later",
       [] { return FieldDeliveredManyTimes(10000, 100, false); },
       {"100: 0..99", "9999", "100: 9999..9999"},
       "",
       true},
      {"deliveries-list_3k_later",
       [] { return FieldDeliveredManyTimes(3000, 100, true); },
       {"100: 1..100", "3000: 0..2999", "100: [3000]..[3000]"},
       "",
       true},
      {"items-100k_three_fields_at_once", [] { return ManyResources(100000, true); }, {kItems100k}},
      {"items-100k_three_fields_later",
       [] { return ItemFieldsLater(ManyResources(100000, true), 1); },
       {kItems100k},
       "",
       true},
      {"items-100k_three_fields_later_twice",
       [] { return ItemFieldsLater(ManyResources(100000, true), 2); },
       {kItems100k},
       "",
       true},
      {"items-100k_one_field_later",
       [] { return ItemFieldsLater(ManyResources(100000, false), 1); },
       {"100000: x/0..x/99999"},
       "",
       true},
      {"items-20k_three_fields_at_once", [] { return ManyResources(20000, true); }, {kItems20k}},
      {"items-20k_three_fields_later",
       [] { return ItemFieldsLater(ManyResources(20000, true), 1); },
       {kItems20k},
       "",
       true},
      {"refs-block_call_naming_100k", [] { return BlockCallNamingRefs(1000, 100000); }, {"1000: 0..999"}},
      {"refs-block_call_naming_none", [] { return BlockCallNamingRefs(1000, 0); }, {"1000: 0..999"}},
      {"steps-literals_1m", [] { return ManyLiteralSteps(1000000); }, {"5: 0..4", "1"}},
      {"at_bound_8/floor", [] { return MapOfDoubledTexts(1000, 24); }, {}, "holds more than ", true},
      {"at_bound_8-texts", [] { return MapOfDoubledTexts(1000, 24); }, {}, "holds more than ", true, 8},
      {"at_bound_8-lists", [] { return MapOfGrownBig(100, 22); }, {}, "holds more than ", true, 8},
      {"runaways_16/floor", [] { return SelfFilterReadingField(); }, {}, "", true},
      {"runaways_16-at_once", [] { return SelfFilterReadingField(); }, {}, "", true, 16},
      {"upcase-six_steps_64mib",
       [] { return TextMethodSteps("upcase", 6, 25); },
       {"false", kOverBudget, kOverBudget, kOverBudget, "false", "false"}},
      {"upcase-two_steps_64mib", [] { return TextMethodSteps("upcase", 2, 25); }, {"false", "false"}},
      {"total_runs/floor", [] { return SeparateFilters(100000, 400, false); }, {}, total},
      {"total_runs-patterns_64", [] { return PatternSteps(64, 2 << 20); }, {}, total},
      {"total_runs_x8/floor", [] { return SeparateFilters(100000, 400, false); }, {}, total, false, 8},
      {"total_runs_x8-patterns_64", [] { return PatternSteps(64, 2 << 20); }, {}, total, false, 8},
  };
  return *cases;
}

// How the query ended, when not as `c` wants; empty when it did.
std::string Missed(const Case& c, const Query& q, const llx::testing::ResultSink& sink) {
  using llx::testing::Ending;
  const std::vector<llx::RawResult> log = sink.Latests();
  const std::string got = Ending(sink.Latest(q.checksum));
  if (c.want.empty()) {
    std::string error = c.error.empty() ? llx::testing::BudgetErrorAmong(log) : llx::testing::ErrorAmong(log, c.error);
    // Executions at once may meet the process's bound of memory first.
    if (error.empty() && c.error.empty() && c.atOnce > 1) {
      error = llx::testing::ErrorAmong(log, "the process holds more than ");
    }
    return error.empty() ? "did not end with " + (c.error.empty() ? kOverBudget : "\"" + c.error + "\"") + ": " + got
                         : "";
  }
  std::vector<std::string> points = {q.checksum};
  points.insert(points.end(), q.beside.begin(), q.beside.end());
  bool runaway_beside = false;
  for (size_t i = 0; i < c.want.size() && i < points.size(); ++i) {
    const std::string ending = Ending(sink.Latest(points[i]));
    const std::string which = i == 0 ? "" : "the step beside it: ";
    if (c.want[i] == kOverBudget) {
      runaway_beside = true;
      if (!llx::testing::IsBudgetError(ending)) return which + "not the budget's error: " + ending;
    } else if (ending != c.want[i]) {
      return which + "not whole: " + ending;
    }
  }
  const std::string error = llx::testing::ErrorAmong(log);
  return runaway_beside || error.empty() ? "" : "an error among its values: " + error;
}

// Runs `q` once with a runtime of its own; how it missed what `c` wants,
// or empty. `runs` receives what the budget charged, in runs' worth: the
// row's figure that is the same on every machine.
std::string RunAlone(const Case& c, const Query& q, benchmark::State* timed = nullptr, double* runs = nullptr) {
  auto runtime = std::make_shared<llx::testing::FakeRuntime>();
  llx::testing::Serve(*runtime, q);
  // A host that keeps each point's latest value: a field delivered many
  // times reports millions of values.
  auto sink = std::make_unique<llx::testing::ResultSink>(false);
  {
    llx::testing::Execution x(q.code, runtime, *sink);
    try {
      if (multierr::Error err = x.Run()) return "did not run: " + err.Text();
    } catch (const std::exception& e) {
      return std::string("threw: ") + e.what();
    }
    // What the runtime delivers later reaches the execution while it lives.
    llx::testing::ReleaseHeld(*runtime, q);
    runtime->Join();
    if (runs != nullptr) {
      *runs = static_cast<double>(x.ctx->budget().Spent()) / static_cast<double>(llx::exec::price::kRun);
    }
  }
  // Checking what came, and letting go of what the host kept of it (a
  // million points, for some rows), is the test host's work.
  if (timed != nullptr) timed->PauseTiming();
  std::string missed = Missed(c, q, *sink);
  sink.reset();
  runtime.reset();
  if (timed != nullptr) timed->ResumeTiming();
  return missed;
}

// Runs `q` as many times at once as `c` says; how the first that missed
// what `c` wants missed it, or empty. Alone, the host's own work is left
// out of `timed` and `runs` receives the work charged; at once, every
// execution is timed whole and `runs` is left as it was.
std::string RunOnce(const Case& c, const Query& q, benchmark::State* timed = nullptr, double* runs = nullptr) {
  if (c.atOnce <= 1) return RunAlone(c, q, timed, runs);
  std::vector<std::string> missed(static_cast<size_t>(c.atOnce));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < missed.size(); ++i) threads.emplace_back([&, i] { missed[i] = RunAlone(c, q); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < missed.size(); ++i) {
    if (!missed[i].empty())
      return "execution " + std::to_string(i + 1) + " of " + std::to_string(c.atOnce) + ": " + missed[i];
  }
  return "";
}

void Report(benchmark::State& state, const Case& c, const std::string& missed, double seconds, int64_t peak) {
  if (missed.empty()) return;
  char figures[96];
  if (peak >= 0) {
    std::snprintf(figures, sizeof figures, " (after %.2f s, peak %.0f MiB)", seconds, peak / 1048576.0);
  } else {
    std::snprintf(figures, sizeof figures, " (after %.2f s)", seconds);
  }
  state.SkipWithError((std::string(c.name) + ": " + missed.substr(0, 240) + figures).c_str());
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes the process one that has started a thread (see Case::threaded).
void StartAThread() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
}

void BM_Case(benchmark::State& state, size_t which) {
  const Case& c = Cases()[which];
  if (c.threaded) StartAThread();
  const Query q = c.build();
  double runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string missed = RunOnce(c, q, &state, &runs);
    Report(state, c, missed, Since(start), -1);
    if (!missed.empty()) break;
  }
  // What docs/bounds.md quotes beside the row's time: the work as priced.
  state.counters["runs"] = runs;
}

void BM_CasePeak(benchmark::State& state, size_t which) {
  const Case& c = Cases()[which];
  if (c.threaded) StartAThread();
  const Query q = c.build();
  int64_t peak = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string missed;
    peak = heap::PeakOf([&] { missed = RunOnce(c, q); });
    Report(state, c, missed, Since(start), peak);
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

// ---- the ends of an execution: how long after the trigger it ends -------------------

enum class Trigger { kCancel, kProcessorTime, kDeadline };
// What runs away when the trigger comes: block runs, one long call, or
// block runs woken by a delivery on the runtime's thread.
enum class Shape { kRuns, kCall, kDelivery };

// The trigger comes this long after the execution starts (its processor
// time, for kProcessorTime).
constexpr std::chrono::milliseconds kTriggerAfter{200};

Query ShapeOf(Shape shape) {
  using namespace llx::testing;
  switch (shape) {
    case Shape::kRuns:
      return SelfFilter(2);
    case Shape::kCall:
      return LongCallOver(LongCall::kFind, 1 << 20, 0, false);
    case Shape::kDelivery:
      return DeliveredLater(SelfFilterReadingField(), {"name"}, std::chrono::milliseconds(1));
  }
  return {};
}

// Seconds from the trigger to the report of the query's error. The budget
// is widened 64 times, so that only the trigger ends the runaway.
double EndLatency(Trigger trigger, const Query& q, std::string* missed) {
  auto runtime = std::make_shared<llx::testing::FakeRuntime>();
  llx::testing::Serve(*runtime, q);
  llx::testing::ResultSink sink;
  llx::testing::Execution x(q.code, runtime, sink);
  x.ctx->blockRunFloor *= 64;
  x.ctx->blockRunPool *= 64;
  x.ctx->blockRunTotal *= 64;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  if (trigger == Trigger::kProcessorTime) x.ctx->processorTime = kTriggerAfter;
  if (trigger == Trigger::kDeadline) x.ctx->deadline = start + kTriggerAfter;
  std::thread run([&] {
    if (multierr::Error err = x.Run()) *missed = "did not run: " + err.Text();
  });
  Clock::time_point cancelled;
  if (trigger == Trigger::kCancel) {
    std::this_thread::sleep_for(kTriggerAfter);
    cancelled = Clock::now();
    x.ctx->Cancel();
  }
  const bool ended = sink.WaitFor(q.checksum, 1, std::chrono::seconds(60));
  const Clock::time_point end = Clock::now();
  run.join();
  runtime->Join();
  if (!ended) *missed = "did not end within 60 s";
  const std::string got = llx::testing::Ending(sink.Latest(q.checksum));
  const char* error = trigger == Trigger::kCancel          ? "the query was cancelled"
                      : trigger == Trigger::kProcessorTime ? "s of processor time"
                                                           : "the query ran past its deadline";
  if (missed->empty() && got.find(error) == std::string::npos) *missed = "ended otherwise: " + got;
  switch (trigger) {
    case Trigger::kCancel:
      return std::chrono::duration<double>(end - cancelled).count();
    case Trigger::kDeadline:
      return std::chrono::duration<double>(end - x.ctx->deadline).count();
    case Trigger::kProcessorTime:
      // In processor time: what the execution spent past its limit, on a
      // machine whose load may hold its threads up.
      return std::max(0.0, (static_cast<double>(x.ctx->budget().Time()) -
                            std::chrono::duration<double, std::nano>(kTriggerAfter).count()) /
                               1e9);
  }
  return 0;
}

void BM_EndLatency(benchmark::State& state, Trigger trigger, Shape shape) {
  StartAThread();
  const Query q = ShapeOf(shape);
  for (auto _ : state) {
    std::string missed;
    const double seconds = EndLatency(trigger, q, &missed);
    if (!missed.empty()) {
      state.SkipWithError(missed.substr(0, 240).c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
}

// The most an end may take: 10 ms, asleep.
void BM_EndLatencyFloor(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.SetIterationTime(Since(start));
  }
}

[[maybe_unused]] const bool kEndsRegistered = [] {
  const std::pair<Trigger, const char*> triggers[] = {
      {Trigger::kCancel, "cancel"}, {Trigger::kProcessorTime, "processor_time"}, {Trigger::kDeadline, "deadline"}};
  const std::pair<Shape, const char*> shapes[] = {
      {Shape::kRuns, "runs"}, {Shape::kCall, "call"}, {Shape::kDelivery, "delivery"}};
  for (const auto& [trigger, t] : triggers) {
    for (const auto& [shape, s] : shapes) {
      const std::string name = std::string("end_latency-") + t + "_" + s;
      benchmark::RegisterBenchmark(name.c_str(), BM_EndLatency, trigger, shape)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }
  benchmark::RegisterBenchmark("end_latency/floor", BM_EndLatencyFloor)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  return true;
}();

[[maybe_unused]] const bool kRegistered = [] {
  for (size_t i = 0; i < Cases().size(); ++i) {
    const std::string name = Cases()[i].name;
    // The peak's twin: "_peak" after the part that names the floor.
    const size_t cut = std::min(name.find('-'), name.find('/'));
    const std::string peak = name.substr(0, cut) + "_peak" + name.substr(cut);
    benchmark::internal::Benchmark* time = benchmark::RegisterBenchmark(name.c_str(), BM_Case, i);
    benchmark::internal::Benchmark* space = benchmark::RegisterBenchmark(peak.c_str(), BM_CasePeak, i);
    time->Unit(benchmark::kMillisecond);
    space->Unit(benchmark::kMillisecond)->Iterations(1);
    // The field reads take tens of milliseconds and are compared with each
    // other: as many runs as the library takes for a steady figure. The
    // others take seconds: one run each.
    if (name.rfind("field_read_", 0) != 0) time->Iterations(1);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The runs write trace lines, which a provider's log level filters out.
  logger::SetGlobalLevel(logger::Level::kWarn);
  return bench::RunAndPrintRatios("a field of 10 ints read in each run of the same where");
}
