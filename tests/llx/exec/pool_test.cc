// What a step may do beyond its own passes: drawn from one pool, a floor at
// most, under the execution's total, asked of the budget directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "llx/exec/budget.h"

namespace llx::exec {
namespace {

constexpr uint64_t kRun = price::kRun;

// A floor of 10 runs, a pool of 25, a total of 100, and given data worth 5
// runs a pass (2 passes: 10 runs of each step's own).
void Terms(Budget& b) {
  b.Configure({/*floor_runs=*/10, /*passes=*/2, /*heldBytes=*/1 << 20, /*resources=*/10, /*pool_runs=*/25,
               /*total_runs=*/100});
  b.Give(5 * kRun, 1);
}

// Charges `runs` to `step` as the meters do, and asks the budget.
Over Use(Budget& b, StepMeter& step, uint64_t runs, bool latch = true) {
  const Over over = b.Check(step, runs * kRun, 0, latch);
  if (over == Over::kNothing) {
    step.Charge(runs * kRun);
    b.Spend(runs * kRun);
  }
  return over;
}

TEST(Pool, AStepDrawsBeyondItsOwnAFloorAtMostUntilThePoolRunsOut) {
  struct Ask {
    int step;
    uint64_t runs;
    Over want;
  };
  const std::vector<Ask> asks = {
      {0, 10, Over::kNothing},  // its own
      {0, 10, Over::kNothing},  // a floor from the pool: 15 left
      {0, 1, Over::kWork},      // beyond its own and a floor
      {0, 1, Over::kWork},      // and stays refused
      {1, 18, Over::kNothing},  // its own and 8 of the pool: 7 left
      {2, 10, Over::kNothing},  // its own
      {2, 8, Over::kPool},      // more than is left
      {3, 17, Over::kNothing},  // what is left
      {4, 10, Over::kNothing},  // its own still
      {4, 1, Over::kPool},
  };
  Budget b;
  Terms(b);
  StepMeter steps[5];
  for (size_t i = 0; i < asks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Use(b, steps[asks[i].step], asks[i].runs), asks[i].want);
  }
  EXPECT_EQ(b.Drawn(), 25 * kRun);
  EXPECT_EQ(b.AllowedRuns(), 20u) << "a step's own and a floor";
}

TEST(Pool, AQuestionDrawsNothingAndTheTotalEndsEveryStep) {
  Budget b;
  Terms(b);
  StepMeter asked, steps[12];
  EXPECT_EQ(b.Check(asked, 15 * kRun, 0, false), Over::kNothing);
  EXPECT_EQ(b.Drawn(), 0u);
  EXPECT_EQ(asked.over(), Over::kNothing);
  // Ten steps within their own passes: 100 runs, the total.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Use(b, steps[i], 10), Over::kNothing);
  EXPECT_EQ(Use(b, steps[10], 1), Over::kTotal);
  EXPECT_EQ(steps[10].over(), Over::kTotal);
  EXPECT_EQ(Use(b, steps[11], 1, false), Over::kTotal);
  EXPECT_EQ(steps[11].over(), Over::kNothing);
}

}  // namespace
}  // namespace llx::exec
