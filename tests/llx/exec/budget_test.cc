// The budget at bounds about 1024 times smaller than the defaults, over
// data about 1000 times smaller than the benchmark's rows
// (bench/llx/budget_bench.cc), so that each row stands where its
// benchmark stands against the default bounds: work that follows what the
// query was given runs whole, however many block calls pass over it; each
// step of the entry block has its own budget, whatever the steps beside it
// do; work that outgrows what was given ends with the budget's error (or a
// bound's), nothing thrown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "llx/convert.h"
#include "llx/exec/budget.h"
#include "llx/exec/fixture.h"
#include "llx/meter.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

constexpr uint64_t kFloor = exec::kBlockRunFloor / 1024;
constexpr uint64_t kPasses = exec::kBlockRunsPerValue;
constexpr uint64_t kPool = exec::kBlockRunPool / 1024;
constexpr uint64_t kTotal = exec::kBlockRunTotal / 1024;
constexpr uint64_t kHeldBytes = exec::kHeldBytes / 1024;
constexpr uint64_t kNodes = kMaxValueNodes / 1024;
constexpr uint64_t kTextBytes = kMaxTextBytes / 1024;
constexpr uint64_t kResources = 1024;
// The distinct resources "r2" the runtime has: a query that makes one in
// every run ends when they run out even if the budget never stops it, and
// the budget must stop it before.
constexpr size_t kMadeMost = 2 * kResources;

// A step's value that is the budget's error.
const std::string kOverBudget = "the budget's error";

struct Row {
  const char* name;
  std::function<Query()> build;
  // The Ending of the value under the query's checksum, then of each step
  // in its `beside`: kOverBudget for one that holds the budget's error.
  std::vector<std::string> want;
};

struct Runaway {
  const char* name;
  std::function<Query()> build;
  // What an error among the reported values holds; empty: the budget's.
  std::string error = "";
  // Every step's value (the checksum's and those beside it) holds the
  // budget's error.
  bool every = false;
};

class WorkBudget : public QuietExecTest {
 protected:
  struct Ran {
    std::vector<RawDataPtr> values;  // under the checksum, then each of `beside`
    std::vector<RawResult> log;      // every report
    std::string error;               // the first among the values last reported
    std::string overBudget;          // the budget's error, when one of them is
    size_t creates = 0;              // of "r2"
    uint64_t spent = 0;              // the work charged, in units
  };

  // Each row with a runtime of its own, so that what it created is its own.
  static Ran RunSmall(const Query& q) {
    auto served = std::make_shared<FakeRuntime>();
    Serve(*served, q);
    ResultSink s;
    Execution ex(q.code, served, s);
    ex.ctx->blockRunFloor = kFloor;
    ex.ctx->blockRunsPerValue = kPasses;
    ex.ctx->blockRunPool = kPool;
    ex.ctx->blockRunTotal = kTotal;
    ex.ctx->heldBytes = kHeldBytes;
    ex.ctx->createdResources = kResources;
    ex.ctx->buildBounds.nodes = kNodes;
    ex.ctx->buildBounds.text_bytes = kTextBytes;
    multierr::Error err;
    EXPECT_NO_THROW(err = ex.Run());
    EXPECT_FALSE(err) << err.Text();
    // What the runtime delivers later reaches the execution while it lives.
    ReleaseHeld(*served, q);
    served->Join();
    Ran out;
    out.spent = ex.ctx->budget().Spent();
    std::vector<std::string> points = {q.checksum};
    points.insert(points.end(), q.beside.begin(), q.beside.end());
    for (const std::string& p : points) {
      EXPECT_TRUE(s.WaitFor(p));
      out.values.push_back(s.Latest(p));
    }
    out.log = s.Log();
    out.error = ErrorAmong(out.log);
    out.overBudget = BudgetErrorAmong(out.log);
    for (const FakeRuntime::CreateCall& c : served->Creates()) out.creates += c.name == "r2" ? 1 : 0;
    return out;
  }

  // That `row` ended as it must, before the runtime's resources ran out.
  static void Ended(const Runaway& row, const Ran& ran) {
    if (row.error.empty()) {
      EXPECT_NE(ran.overBudget, "") << Ending(ran.values[0]);
    } else {
      EXPECT_NE(ErrorAmong(ran.log, row.error), "") << Ending(ran.values[0]) << " " << ran.overBudget;
    }
    for (size_t i = 0; row.every && i < ran.values.size(); ++i) {
      EXPECT_TRUE(IsBudgetError(Ending(ran.values[i]))) << i << ": " << Ending(ran.values[i]);
    }
    EXPECT_LT(ran.creates, kMadeMost);
  }

  static void Check(const Row& row, const Ran& ran) {
    ASSERT_EQ(ran.values.size(), row.want.size());
    for (size_t i = 0; i < row.want.size(); ++i) {
      SCOPED_TRACE(i == 0 ? "the query's value" : "the step beside it, " + std::to_string(i));
      const std::string got = Ending(ran.values[i]);
      if (row.want[i] == kOverBudget) {
        EXPECT_TRUE(IsBudgetError(got)) << got;
      } else {
        EXPECT_EQ(got, row.want[i]);
      }
    }
  }
};

// A list of `n` values from `first` to `last` as Ending writes it.
std::string Listed(int64_t n, const std::string& first, const std::string& last) {
  return std::to_string(n) + ": " + first + ".." + last;
}
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Each row's work follows what it was given, the floor alone could not pay
// for most of them, and every value it builds is within the bounds: it
// runs whole, no error among its values.
TEST_F(WorkBudget, WorkThatFollowsWhatWasGivenRunsWhole) {
  const std::vector<Row> rows = {
      // Six steps of 1,000 runs over a field, and six in a chain.
      {"six wheres over a field", [] { return SeparateFilters(1000, 6, false); }, {"495: 0..494"}},
      {"where, map, where, map, where, map", [] { return FilterChain(1000); }, {"1000: 3..1002"}},
      {"fifteen wheres over a literal", [] { return SeparateFilters(400, 15, true); }, {"186: 0..185"}},
      // The where makes five runs per int given: four passes and the floor.
      {"map to five, flat, where", [] { return FlatOfFives(1000); }, {"5000: 0..999"}},
      {"lines of a field, where",
       [] { return LongLines(50 << 10, 2000); },
       {Listed(2000, Quoted(std::string(22, 'a')), Quoted(std::string(27, 'x')))}},
      // Handed on unchanged, more values than the bound: one run, none.
      {"r { l }", [] { return FieldInResourceBlock(kNodes + 8); }, {"16392: 0..16391"}},
      {"[r.l]", [] { return FieldInList(kNodes + 8); }, {"1: [16392]..[16392]"}},
      // 2,112 runs that the floor and the literals do not pay for: the
      // field, which the map does not read, does, wherever it stands.
      {"map of filters, a field after it",
       [] { return MapOfFiltersBesideField(64, 32, 1000, false); },
       {"64: [16]..[16]"}},
      {"map of filters, a field before it",
       [] { return MapOfFiltersBesideField(64, 32, 1000, true); },
       {"64: [16]..[16]"}},
      // Blocks that read a member of a delivered dict in every run.
      {"rules kept by a member of a dict", [] { return FilterByConfig(100, 10); }, {"100: 0..99"}},
      {"a member's length in every run", [] { return MapOfMemberLength(1000, 1000); }, {"1000: 1000..1000"}},
      {"a field in every run", [] { return FieldReadPerRun(10, 1000); }, {"10: 0..9"}},
      {"lines, each split", [] { return SplitLines(2000); }, {"2000: [4]..[4]"}},
      // 30,000 runs over 100 ints, each step its own.
      {"300 wheres over a field", [] { return SeparateFilters(100, 300, false); }, {"0:"}},
      {"six wheres and a map over a member", [] { return MemberFilters(1000, 6); }, {"1000: 1..1000"}},
      {"dicts kept and mapped by their members", [] { return DictsByMember(100); }, {"50: 100..198"}},
      {"unique", [] { return OverDelivered("unique", 1000); }, {"500: 0..499"}},
      {"duplicates", [] { return OverDelivered("duplicates", 1000); }, {"500: 0..499"}},
      {"difference", [] { return OverDelivered("difference", 1000); }, {"500: 0..249"}},
      {"containsAll", [] { return OverDelivered("containsAll", 1000); }, {"250: 500..749"}},
      {"containsNone", [] { return OverDelivered("containsNone", 1000); }, {"500: 250..499"}},
      {"keys", [] { return OverDelivered("keys", 1000); }, {"1000: \"k0\"..\"k999\""}},
      {"values", [] { return OverDelivered("values", 1000); }, {"1000: 0..999"}},
      {"split(\",\") of a field into pieces, where",
       [] { return FilterOfPieces(8 << 10, false); },
       {"819: \"abcd\"..\"abcd\""}},
      {"lines of a field into pieces, where",
       [] { return FilterOfPieces(8 << 10, true); },
       {"819: \"abcd\"..\"abcd\""}},
      {"where over lists whose block filters each", [] { return FilterOfFilters(32, 32); }, {"32: [32]..[32]"}},
      // Texts count by their bytes wherever they sit: as a field, cut into
      // its shortest pieces, 3 letters and a separator (which four passes
      // of a 32nd of a value a byte and the floor did not pay for), in a
      // list, in a dict.
      {"lines of 4 bytes of a field, where", [] { return ShortPieces(2930, true); }, {"2930: \"abc\"..\"xyz\""}},
      {"split(\",\") into pieces of 4 bytes, map", [] { return ShortPieces(4096, false); }, {"4096: 3..3"}},
      {"lines of one text in a list, each", [] { return LinesOfEachText(1, 6144, 15); }, {"1: [6144]..[6144]"}},
      {"lines of 96 texts in a list, each", [] { return LinesOfEachText(96, 64, 15); }, {"96: [64]..[64]"}},
      {"lines of 768 texts in a list, each", [] { return LinesOfEachText(768, 8, 15); }, {"768: [8]..[8]"}},
      {"lines of a dict's text member, where", [] { return LinesOfMember(4096); }, {"4096: \"aaaaaaa\"..\"nnnnnnn\""}},
      // The bound of texts is widened by the longest text given.
      {"t + \"!\" of a field longer than the bound of texts",
       [] { return GivenTextGrown(kTextBytes + 1024, false); },
       {"<66561 bytes>"}},
      {"[t, \"!\"].join(\"\") of it", [] { return GivenTextGrown(kTextBytes + 1024, true); }, {"<66561 bytes>"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Ran ran = RunSmall(row.build());
    Check(row, ran);
    EXPECT_EQ(ran.error, "");
  }
}

// A step's work, and what it holds, is its own: a runaway beside a filter
// ends with the budget's error and the filter is whole, whichever comes
// first in the code; two steps that each need most of the floor both run.
TEST_F(WorkBudget, EachStepOfTheEntryBlockHasItsOwnBudget) {
  const std::vector<Row> rows = {
      {"a filter, then a runaway", [] { return FilterBesideRunaway(100, false); }, {"50: 0..49", kOverBudget}},
      {"a runaway, then a filter", [] { return FilterBesideRunaway(100, true); }, {"50: 0..49", kOverBudget}},
      // 930 runs each, of a floor of 1,024 runs.
      {"two maps of filters", [] { return TwoMapsOfFilters(30, 30, false); }, {"30: [15]..[15]", "30: [14]..[14]"}},
      {"two maps of filters, swapped",
       [] { return TwoMapsOfFilters(30, 30, true); },
       {"30: [15]..[15]", "30: [14]..[14]"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Check(row, RunSmall(row.build()));
  }
}

// Each row's values are within the bounds (but the doubled pairs'), and
// what it builds, scans or keeps, not what it was given, grows: one of its
// values is the budget's error, and it stops before the runtime's
// resources run out.
TEST_F(WorkBudget, WorkThatOutgrowsWhatWasGivenEndsWithTheBudgetsError) {
  const std::vector<Runaway> rows = {
      // Each run makes a text of 64 KiB, the text bound, from one that the
      // query computed, and the map holds it.
      {"map of x + x over texts of 32 KiB", [] { return MapOfDoubledTexts(100, 14); }},
      // Each run makes a list of 8,192 ints.
      {"where whose block is [big].flat()", [] { return FilterOfFlatBig(100, 12); }},
      {"map whose block is big + [1]", [] { return MapOfGrownBig(100, 12); }},
      // Texts of 8 KiB, each cut into 8,192 parts; no block runs.
      {"split(\"\") of four texts", [] { return SplitTexts(4, 12); }},
      // Every run watches a field of a resource it made of values it
      // computed: what the field brings pays for nothing.
      {"a resource per run", [] { return ResourcePerRun(64, kMadeMost); }},
      {"a filter that runs itself and reads a field", [] { return SelfFilterReadingField(); }},
      // Its values double written out, held in a few bytes.
      {"[l, l] forty times, then l == l", [] { return PairDoublingsCompared(40); }, "value is made of more than "},
      // Each run scans a text of 64 KiB, or makes a table of 8,192 ints:
      // fewer runs than the floor, so that what ends them is what they
      // scan or hash.
      {"contains in a computed text in every run", [] { return ScanOfDoubledText(500, 15); }},
      {"duplicates of computed ints in every run", [] { return DuplicatesOfDoubledList(100, 12); }},
      // Each run makes a list of 1,000 values given, which the map holds.
      {"a dict's values in every run", [] { return ValuesPerRun(1000, 1000); }},
      // The text widens what each step may do, not how many steps share it.
      {"a filter that runs itself beside a text of 32 KiB", [] { return SelfFilterBesideText(32 << 10, 0); }},
      {"the same beside 62 block calls", [] { return SelfFilterBesideText(32 << 10, 62); }},
  };
  for (const Runaway& row : rows) {
    SCOPED_TRACE(row.name);
    Ended(row, RunSmall(row.build()));
  }
}

// What the runtime delivers later, on a thread of its own, wakes each step
// and run waiting on it once, and a run that reads a field keeps only what
// the field's next delivery needs: filters over a field delivered later
// run as they do over the field delivered at once, and a filter whose
// block reads a field of another resource in every run runs whole over
// more elements than the memory could keep runs' executors of.
TEST_F(WorkBudget, FieldsDeliveredLaterOrReadInEveryRunRunWhole) {
  const auto later = [](Query q, const char* field) {
    return DeliveredLater(std::move(q), {field}, std::chrono::milliseconds(20));
  };
  const std::vector<Row> rows = {
      {"10 wheres over a field delivered later",
       [&] { return later(SeparateFilters(100, 10, false), "l"); },
       {"41: 0..40"}},
      {"30 wheres over a field delivered later",
       [&] { return later(SeparateFilters(100, 30, false), "l"); },
       {"21: 0..20"}},
      {"64 wheres over a field delivered later", [&] { return later(SeparateFilters(100, 64, false), "l"); }, {"0:"}},
      {"300 wheres over a field delivered later", [&] { return later(SeparateFilters(100, 300, false), "l"); }, {"0:"}},
      {"where comparing with a literal", [] { return FilterByLiteral(1000); }, {"1: 5..5"}},
      {"where comparing with another resource's field, 300", [] { return FilterByOtherField(300); }, {"300: 0..299"}},
      {"where comparing with another resource's field, 1000",
       [] { return FilterByOtherField(1000); },
       {"1000: 0..999"}},
      {"the same, the field delivered later",
       [&] { return later(FilterByOtherField(1000), "name"); },
       {"1000: 0..999"}},
      {"the same, the list delivered later", [&] { return later(FilterByOtherField(1000), "l"); }, {"1000: 0..999"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Ran ran = RunSmall(row.build());
    Check(row, ran);
    EXPECT_EQ(ran.error, "");
  }
}

// A field that comes again and again, the fields of many resources in any
// order from many threads, a block call that names many steps, code of
// many steps: each is work linear in what the query was given, and runs
// whole, with the same result however its data came. A field reports its
// last value, and so a block that reads it; a step computed from it keeps
// the value its runs read first.
TEST_F(WorkBudget, ManyDeliveriesResourcesRefsAndStepsRunWhole) {
  const std::string kept = "11: x/3..x/94";
  const std::vector<Row> rows = {
      {"an int delivered 100 times",
       [] { return FieldDeliveredManyTimes(100, 10, false); },
       {"10: 0..9", "99", "10: 99..99"}},
      {"a list delivered 30 times, one longer each time",
       [] { return FieldDeliveredManyTimes(30, 10, true); },
       {"10: 1..10", "30: 0..29", "10: [30]..[30]"}},
      {"100 resources, three fields each, at once", [] { return ManyResources(100, true); }, {kept}},
      {"the same, later from four threads", [] { return ItemFieldsLater(ManyResources(100, true), 1); }, {kept}},
      {"the same, each field twice", [] { return ItemFieldsLater(ManyResources(100, true), 2); }, {kept}},
      {"100 resources, one field, later",
       [] { return ItemFieldsLater(ManyResources(100, false), 1); },
       {"100: x/0..x/99"}},
      {"a block call naming 1,000 steps", [] { return BlockCallNamingRefs(100, 1000); }, {"100: 0..99"}},
      {"10,000 literal steps",
       [] {
         Query q = ManyLiteralSteps(10000);
         q.beside.resize(1);
         return q;
       },
       {"5: 0..4", "1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Ran ran = RunSmall(row.build());
    Check(row, ran);
    EXPECT_EQ(ran.error, "");
  }
}

// Each delivery is charged where it happens for what it sets off, once:
// twice the deliveries cost about twice as much, not four times.
TEST_F(WorkBudget, EachDeliveryCostsWhatItSetsOff) {
  const uint64_t some = RunSmall(FieldDeliveredManyTimes(40, 10, false)).spent;
  const uint64_t twice = RunSmall(FieldDeliveredManyTimes(80, 10, false)).spent;
  EXPECT_LT(twice, some * 5 / 2) << some;
  EXPECT_GT(twice, some * 3 / 2) << some;
}

// Work beyond what a step was given is drawn from one pool for the whole
// execution, a floor at most for each step, and all the steps together do
// at most the execution's total: many runaway steps, or steps each just
// within a floor, end together, each with the budget's error or whole;
// a run's set-up costs by its block's length, and a resource created by
// what its arguments hold.
TEST_F(WorkBudget, WorkBeyondWhatWasGivenIsDrawnFromOnePool) {
  const std::string pool =
      "the steps of the query did more work than " + std::to_string(kPool) + " block runs beyond what they were given";
  const std::string total = "the query did more work than " + std::to_string(kTotal) + " block runs";
  const std::vector<Runaway> rows = {
      {"10 runaway steps", [] { return RunawaySteps(10); }, pool, true},
      {"30 runaway steps", [] { return RunawaySteps(30); }, pool, true},
      // 930 runs each, of a floor of 1,024 and a pool of four.
      {"30 maps of filters", [] { return StepsOfMapsOfFilters(30, 30, 30); }, pool},
      {"ten steps of duplicates of 8,192 computed ints", [] { return DuplicatesSteps(10, 13); }, ""},
      // Each step within its passes over the field: 40,000 runs in all.
      {"400 wheres over a field", [] { return SeparateFilters(100, 400, false); }, total},
      {"a where over 10 whose block holds 10,000 chunks", [] { return FilterOfLongBlock(10, 10000, false); }, ""},
      {"a filter that runs itself, its block of 100 chunks", [] { return FilterOfLongBlock(2, 100, true); }, ""},
      {"a resource of 500 given ints in each of 200 runs", [] { return ResourceOfListPerRun(200, 500); }, ""},
      {"256 steps each searching a given text of 2 KiB with a pattern of its own",
       [] { return PatternSteps(256, 2 << 10); }, ""},
      // The field of each resource made in a run widens no step's passes:
      // the step ends, not the resources.
      {"a resource per run, its field of 100", [] { return ResourcePerRun(100, kMadeMost); },
       "a step of the query did more work than "},
  };
  for (const Runaway& row : rows) {
    SCOPED_TRACE(row.name);
    Ended(row, RunSmall(row.build()));
  }
}

}  // namespace
}  // namespace llx::testing

namespace llx::testing {
namespace {

// One call that does far more than its step may, in a step of its own, is
// cut short: the step ends with the budget's error, though the call's value
// is a bool as often as not, and the call stops reading about a poll past
// the step's allowance, far short of what it would read whole (counted on
// this thread when the text is delivered at once; later, the runtime's
// thread does the work). A search that the step cannot afford is not
// started at all.
TEST_F(WorkBudget, OneLongCallIsCutShort) {
  struct Long {
    const char* name;
    LongCall call;
    int64_t bytes;
    int64_t refs;
    // What the call would read whole: text bytes, or for a find its time
    // in units at an engine faster than any.
    uint64_t scannedWhole = 0;
    uint64_t opaqueWhole = 0;
  };
  constexpr int64_t kBytes = 32 << 10;
  const std::vector<Long> rows = {
      {"list equality of refs to long texts", LongCall::kCompare, kBytes, 8000, 8000 * kBytes},
      {"unique of refs to a long text", LongCall::kHash, kBytes, 8000, 8000 * kBytes},
      // Counted whole before it reads, and then refused.
      {"in of refs to a long text that differs at its end", LongCall::kScan, kBytes, 8000},
      {"find whose every search reads to the end", LongCall::kFind, 2 * kBytes, 0, 0,
       uint64_t{2 * kBytes} * (2 * kBytes) * 8 / 10},
      {"a search its step cannot afford", LongCall::kPattern, 2 * kBytes, 900},
  };
  for (const Long& row : rows) {
    for (bool delivered : {false, true}) {
      for (bool later : {false, true}) {
        if (later && !delivered) continue;
        SCOPED_TRACE(std::string(row.name) + (delivered ? (later ? ", delivered later" : ", delivered") : ""));
        Query q = LongCallOver(row.call, row.bytes, row.refs, delivered);
        if (later) q = DeliveredLater(std::move(q), {"t"}, std::chrono::milliseconds(20));
        const meter::Counts before = meter::Here();
        Ran ran = RunSmall(q);
        const meter::Counts did = exec::Since(before);
        EXPECT_TRUE(IsBudgetError(Ending(ran.values[0]))) << Ending(ran.values[0]);
        if (later) continue;
        if (row.scannedWhole != 0) {
          EXPECT_LT(did.scanned, row.scannedWhole / 2);
        }
        if (row.opaqueWhole != 0) {
          EXPECT_LT(did.opaque, row.opaqueWhole / 2);
        }
      }
    }
  }
}

// Patterns made in every run are compiled once each and held by the
// execution that compiled them: a map that makes a new one in each run
// ends with the budget's error, and so does one whose every pattern fails
// to compile, once its compilations have used the step's work.
TEST_F(WorkBudget, PatternsMadeInEveryRunEnd) {
  for (int repeats : {1, 1000}) {
    SCOPED_TRACE(repeats);
    Ran ran = RunSmall(PatternPerRun(2000, repeats));
    EXPECT_NE(ran.overBudget, "") << Ending(ran.values[0]);
  }
}

}  // namespace
}  // namespace llx::testing
