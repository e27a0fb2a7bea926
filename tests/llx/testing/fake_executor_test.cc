/*
 * Checks the fake executor itself, so that handler tests can rely on its scripts and logs. The
 * tests script arguments or block runs, call the executor directly as a handler would, and compare
 * outcomes, completion counts and logs. Where a delivery may be held, JoinDeliveries comes before
 * the checks on its effects.
 */
#include "llx/testing/fake_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "llx/primitive.h"
#include "llx/testing/values.h"

namespace llx::testing {
namespace {

TEST(FakeExecutor, ArgumentsAnswerAsScripted) {
  FakeExecutor e;
  e.Arg(0, Gives(IntData(1)));
  e.Arg(1, Gives(NewRawData(types::Int(), {}, multierr::New("carried"))));
  e.Arg(2, NothingYet());
  Chunk c = FakeExecutor::Call("f", 4);
  auto at = [&](int i) { return Describe(e.resolveValue(c.function().args(i), kStepRef)); };
  EXPECT_EQ(at(0), "int 1");
  EXPECT_EQ(at(1), "fails: carried");
  EXPECT_EQ(at(2), "later");
  EXPECT_EQ(at(3), "awaits " + std::to_string(FakeExecutor::ArgRef(3)));
  EXPECT_EQ(Describe(e.resolveValue(IntPrimitive(7), kStepRef)), "int 7");
  EXPECT_EQ(Describe(e.ensureArgsResolved(builtins::Args(c.function().args()), kStepRef)), "fails: carried");
  auto log = e.Resolutions();
  // Four calls of `at`, one literal, and two from ensureArgsResolved, which stops at the failing
  // argument 1. The literal came fifth, hence index 4 below.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[4].arg_ref, 0u);
  EXPECT_EQ(log[4].step_ref, kStepRef);
}

TEST(FakeExecutor, BlockRunsReportAsScripted) {
  using D = BlockRun::Delivery;
  struct Case {
    D delivery;
    int completions;
  } cases[] = {{D::AtOnce, 1}, {D::Later, 1}, {D::Twice, 2}, {D::Never, 0}};
  for (const Case& c : cases) {
    FakeExecutor e;
    e.ScriptBlocks([&](size_t run, const std::vector<RawDataPtr>&) {
      // Only run 1 gets the delivery under test while run 0 reports at once, which shows that one
      // run settles how the whole call completes.
      return TruthyRun(run == 0, run == 1 ? c.delivery : D::AtOnce);
    });
    std::atomic<int> completions{0};
    std::atomic<size_t> results{0};
    multierr::Error err = e.runFunctionBlocks({{IntData(1)}, {IntData(2)}}, 5, [&](const auto& r, const auto&) {
      results = r.size();
      ++completions;
    });
    EXPECT_FALSE(err);
    // Needed before the counters are read, and before the scope ends: they are declared after `e`
    // and destroyed first, so a delivery sent by its destructor would write to dead variables.
    e.JoinDeliveries();
    EXPECT_EQ(completions.load(), c.completions);
    if (c.completions > 0) {
      EXPECT_EQ(results.load(), 2u);
    }
    // Twice repeats the completion, not the call, so the log still holds one entry.
    ASSERT_EQ(e.BlockCalls().size(), 1u);
    EXPECT_EQ(e.BlockCalls()[0].block_ref, 5u);
  }

  FakeExecutor failing;
  failing.ScriptBlocks([](size_t run, const std::vector<RawDataPtr>&) {
    BlockRun r;
    // Run 0 could start, yet the call as a whole must fail without completing.
    if (run == 1) r.start_error = multierr::New("cannot start");
    return r;
  });
  bool called = false;
  multierr::Error err = failing.runFunctionBlocks({{}, {}}, 5, [&](const auto&, const auto&) { called = true; });
  EXPECT_EQ(err.Text(), "cannot start");
  EXPECT_FALSE(called);
}

TEST(FakeExecutor, LaterDeliveriesComeFromAnotherThread) {
  FakeExecutor e;
  e.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) { return TruthyRun(true, BlockRun::Delivery::Later); });
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> other_thread{false};
  multierr::Error err = e.runFunctionBlock({}, 9, [&](const RawResult& r) {
    other_thread = std::this_thread::get_id() != caller;
    // Logging from inside the delivery also shows that the executor's mutex is free while a
    // delivery runs.
    e.Store(9, builtins::stepCache{r.Data, false});
    e.triggerChain(9, r.Data);
  });
  EXPECT_FALSE(err);
  EXPECT_TRUE(e.Triggers().empty()) << "held until the test sends it";
  e.JoinDeliveries();
  EXPECT_TRUE(e.WaitForTriggers(1));
  EXPECT_TRUE(other_thread.load());
  ASSERT_EQ(e.Stores().size(), 1u);
  EXPECT_EQ(e.Triggers()[0].second, BoolTrueData());
}

}  // namespace
}  // namespace llx::testing
