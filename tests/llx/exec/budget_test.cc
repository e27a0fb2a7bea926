// The budget of work follows what a query was given, by every block call
// that passes over it: queries whose work is linear in their data run
// whole, wherever their fields stand in the code, and queries that build
// more than they were given end with the budget's error, however little
// they run. Run at small bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llx/exec/fixture.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

constexpr uint64_t kNodes = 1 << 14;
constexpr uint64_t kTextBytes = 1 << 16;
// Far below what the rows that run whole make, so that what they were
// given pays for it.
constexpr uint64_t kLinearFloor = 256;
// Two of the largest texts the bound allows, as the default floor holds two
// of the largest values: what the entry block of a runaway builds fits, and
// what it builds beyond that is what ends it.
constexpr uint64_t kRunawayFloor = 2 * kTextBytes / 128;
// Distinct resources "r2" the runtime has: a query that makes one in every
// run ends when they run out even if the budget never stops it, and the
// budget must stop it long before.
constexpr size_t kMadeMost = 128;

struct Whole {
  const char* name;
  std::function<Query()> build;
  std::string want;  // Ending of the query's value
};

struct Runaway {
  const char* name;
  std::function<Query()> build;
};

class WorkBudget : public QuietExecTest {
 protected:
  struct Ran {
    RawDataPtr value;
    std::string error;       // the first among the values last reported
    std::string overBudget;  // the budget's error, when one of them is
    size_t creates = 0;      // of "r2"
  };

  // Each row with a runtime of its own, so that what it created is its own.
  static Ran RunSmall(const Query& q, uint64_t floor) {
    auto served = std::make_shared<FakeRuntime>();
    Serve(*served, q);
    ResultSink s;
    Execution ex(q.code, served, s);
    ex.ctx->blockRunFloor = floor;
    ex.ctx->buildBounds.nodes = kNodes;
    ex.ctx->buildBounds.text_bytes = kTextBytes;
    multierr::Error err = ex.Run();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(s.WaitFor(q.checksum));
    const std::vector<RawResult> log = s.Log();
    Ran out{s.Latest(q.checksum), ErrorAmong(log), BudgetErrorAmong(log)};
    for (const FakeRuntime::CreateCall& c : served->Creates()) out.creates += c.name == "r2" ? 1 : 0;
    return out;
  }
};

// Each row makes more block runs than the floor and four per value given
// would allow: it runs whole because each of its block calls may pass over
// what it was given. Every value it builds is within the bounds.
TEST_F(WorkBudget, WorkLinearInTheDataRunsWhole) {
  const std::vector<Whole> rows = {
      // 6,000 runs: six passes over 1,000 delivered ints.
      {"six wheres over a field", [] { return SeparateFilters(1000, 6, false); }, "495: 0..494"},
      {"where, map, where, map, where, map", [] { return FilterChain(1000); }, "1000: 3..1002"},
      // 6,000 runs over 400 literals.
      {"fifteen wheres over a literal", [] { return SeparateFilters(400, 15, true); }, "186: 0..185"},
      // 1,000 runs of the map, 5,000 of the where.
      {"map to five, flat, where", [] { return FlatOfFives(1000); }, "5000: 0..999"},
      // 2,000 runs over a text that is one value of 8,000 bytes.
      {"lines of a field, where", [] { return LongLines(8000, 2000); }, "1000: \"bbbbb\"..\"xxxxx\""},
      // Handed on unchanged, more values than the bound: one run, none.
      {"r { l }", [] { return FieldInResourceBlock(kNodes + 8); }, "16392: 0..16391"},
      {"[r.l]", [] { return FieldInList(kNodes + 8); }, "1: [16392]..[16392]"},
      // 4,040 runs that the literals alone do not pay for: the field, which
      // the map does not read, does, wherever it stands in the code.
      {"map of filters, a field after it", [] { return MapOfFiltersBesideField(40, 100, 500, false); },
       "40: [50]..[50]"},
      {"map of filters, a field before it", [] { return MapOfFiltersBesideField(40, 100, 500, true); },
       "40: [50]..[50]"},
  };
  for (const Whole& row : rows) {
    SCOPED_TRACE(row.name);
    Ran ran = RunSmall(row.build(), kLinearFloor);
    EXPECT_EQ(Ending(ran.value), row.want);
    EXPECT_EQ(ran.error, "");
  }
}

// Each row's values are within the bounds, and it runs few blocks or none:
// what it builds, not how often it runs, outgrows what it was given. Of
// several values, one at least is the error.
TEST_F(WorkBudget, WorkThatOutgrowsWhatWasGivenEndsWithTheBudgetsError) {
  const std::vector<Runaway> rows = {
      // Each run builds a text of 64 KiB, the text bound, from one that the
      // query computed.
      {"map of x + x over texts of 32 KiB", [] { return MapOfDoubledTexts(100, 14); }},
      // Each run builds a list of 8,192 ints.
      {"where whose block is [big].flat()", [] { return FilterOfFlatBig(100, 12); }},
      {"map whose block is big + [1]", [] { return MapOfGrownBig(100, 12); }},
      // Texts of 8 KiB, each cut into 8,192 parts; no block runs.
      {"split(\"\") of four texts", [] { return SplitTexts(4, 12); }},
      // Every run watches a field of a resource it made of values it
      // computed: what the field brings pays for nothing.
      {"a resource per run", [] { return ResourcePerRun(64, kMadeMost); }},
  };
  for (const Runaway& row : rows) {
    SCOPED_TRACE(row.name);
    Ran ran = RunSmall(row.build(), kRunawayFloor);
    EXPECT_NE(ran.overBudget, "") << Ending(ran.value);
    EXPECT_LT(ran.creates, kMadeMost);
  }
}

}  // namespace
}  // namespace llx::testing
