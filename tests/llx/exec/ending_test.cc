// What bounds an execution however its prices are wrong: a cancel, its
// processor time and its deadline end it from wherever it is (a step, a
// run deep in block calls, a delivery on the runtime's thread), and its
// steps not done yet fail with it, also those that wait on a field that
// never comes; the memory of all the process's executions refuses one
// while the others go on; an allocation that fails is its step's error.
// Nothing is thrown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "llx/builtins/globals.h"
#include "llx/exec/budget.h"
#include "llx/exec/fixture.h"
#include "llx/meter.h"
#include "llx/testing/queries.h"

namespace llx::testing {
namespace {

const std::string kCancelled = "the query was cancelled";
const std::string kOutOfTime = "the query used more than 0.000000001 s of processor time";
const std::string kPastDeadline = "the query ran past its deadline";
const std::string kNoMemory = "the process could not allocate memory for query values";

// How the global "end" of a query ends its execution.
enum class How { kCancel, kProcessorTime, kDeadline, kNoMemory };

const std::pair<EndIn, const char*> kPlaces[] = {
    {EndIn::kStep, "a step"}, {EndIn::kDeep, "a run deep in block calls"}, {EndIn::kDelivery, "a delivery"}};

// A query of EndingCall run with the process's builtins and a global
// "end": it resolves its arguments (so that it waits for a field), then
// cancels the execution, or throws std::bad_alloc, or only works (values
// walked, as a builtin's loops count them) until its step is halted, as a
// call that goes on until its processor time or its deadline ends it.
// Each with a runtime of its own, which outlives the execution.
struct EndingRun {
  std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
  ResultSink sink;
  std::unique_ptr<Execution> x;
  std::string call, never, done;  // the Ending of each point

  EndingRun(How how, EndIn where) {
    const Query q = EndingCall("end", where);
    Serve(*runtime, q);
    runtime->OnWatch("never", Watch{Watch::When::Held, {}, {}});
    x = std::make_unique<Execution>(q.code, runtime, sink);
    auto globals = std::make_shared<builtins::GlobalTable>(builtins::GlobalFunctionsV2());
    std::weak_ptr<exec::YxlExecutorV2> ctx = x->ctx;
    (*globals)["end"] = [ctx, how](builtins::Executor& e, const builtins::Function& fn, uint64_t ref) {
      for (const Primitive& a : fn.args()) {
        builtins::Outcome o = e.resolveValue(a, ref);
        if (!o.value || o.error) return builtins::Outcome{nullptr, o.awaited, o.error};
      }
      if (how == How::kNoMemory) throw std::bad_alloc();
      if (how == How::kCancel) ctx.lock()->Cancel();
      while (!meter::Halted()) meter::Walked(1024);
      return builtins::Outcome{BoolTrueData(), 0, {}};
    };
    x->ctx->globals = globals;
    if (how == How::kProcessorTime) x->ctx->processorTime = std::chrono::nanoseconds(1);
    // Past before the run starts: whatever runs first meets it.
    if (how == How::kDeadline) x->ctx->deadline = std::chrono::steady_clock::now();
    multierr::Error err;
    EXPECT_NO_THROW(err = x->Run());
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(sink.WaitFor(q.checksum));
    // What the runtime delivers later comes, and changes nothing once the
    // execution ended.
    runtime->Join();
    if (how != How::kNoMemory) {
      EXPECT_TRUE(sink.WaitFor(q.beside[0]));
    }
    call = Ending(sink.Latest(q.checksum));
    never = Ending(sink.Latest(q.beside[0]));
    done = Ending(sink.Latest(q.beside[1]));
  }
  ~EndingRun() {
    runtime->Join();
    x.reset();
  }
};

class Ends : public QuietExecTest {};

TEST_F(Ends, ACancelTheProcessorTimeAndTheDeadlineEndItFromWhereverItIs) {
  struct Case {
    How how;
    std::string error;
  };
  const Case cases[] = {
      {How::kCancel, kCancelled},
      {How::kProcessorTime, kOutOfTime},
      {How::kDeadline, kPastDeadline},
  };
  for (const Case& c : cases) {
    for (const auto& [where, name] : kPlaces) {
      SCOPED_TRACE(c.error + ", from " + name);
      EndingRun ran(c.how, where);
      EXPECT_NE(ran.call.find(c.error), std::string::npos) << ran.call;
      // The field that never comes fails with it.
      EXPECT_EQ(ran.never, "error: " + c.error);
      // A step done before keeps its value; a deadline past at the start
      // may meet it first.
      if (c.how != How::kDeadline || ran.done != "error: " + c.error) {
        EXPECT_EQ(ran.done, "3: 0..2");
      }
    }
  }
}

TEST_F(Ends, AnAllocationThatFailsIsItsStepsError) {
  for (const auto& [where, name] : kPlaces) {
    SCOPED_TRACE(name);
    EndingRun ran(How::kNoMemory, where);
    EXPECT_NE(ran.call.find(kNoMemory), std::string::npos) << ran.call;
    // The execution goes on: the field still waits, the step done is done.
    EXPECT_EQ(ran.never, "none");
    EXPECT_EQ(ran.done, "3: 0..2");
  }
}

// A cancel from the host's thread, while a step works on the execution's
// thread and another waits on a field, and before the execution runs.
TEST_F(Ends, ACancelFromAnotherThreadEndsWhatRunsAndWhatWaits) {
  const Query q = EndingCall("work", EndIn::kStep);
  Serve(*runtime, q);
  runtime->OnWatch("never", Watch{Watch::When::Held, {}, {}});
  auto globals = std::make_shared<builtins::GlobalTable>(builtins::GlobalFunctionsV2());
  auto working = std::make_shared<std::atomic<bool>>(false);
  (*globals)["work"] = [working](builtins::Executor&, const builtins::Function&, uint64_t) {
    working->store(true);
    while (!meter::Halted()) meter::Walked(1024);
    return builtins::Outcome{BoolTrueData(), 0, {}};
  };
  x = std::make_unique<Execution>(q.code, runtime, sink);
  x->ctx->globals = globals;
  // The budget would end the step after a floor of work: the cancel comes
  // long before.
  x->ctx->blockRunFloor = exec::kBlockRunFloor * 64;
  std::thread run([this] { EXPECT_FALSE(x->Run()); });
  while (!working->load()) std::this_thread::yield();
  x->ctx->Cancel();
  run.join();
  auto ending = [this](const std::string& point) { return Ending(sink.Latest(point)); };
  EXPECT_EQ(ending(q.checksum), "error: " + kCancelled);
  EXPECT_EQ(ending(q.beside[0]), "error: " + kCancelled);
  EXPECT_EQ(ending(q.beside[1]), "3: 0..2");
  // A second cancel, and a delivery of the field after all, change nothing.
  x->ctx->Cancel();
  runtime->Release();
  runtime->Join();
  EXPECT_EQ(ending(q.beside[0]), "error: " + kCancelled);
  EXPECT_EQ(x->ctx->ended(), exec::Over::kCancelled);
}

TEST_F(Ends, AnExecutionCancelledBeforeItRunsRunsNothing) {
  const Query q = EndingCall("fail", EndIn::kStep);
  Serve(*runtime, q);
  x = std::make_unique<Execution>(q.code, runtime, sink);
  x->ctx->globals = fns.table;
  x->ctx->Cancel();
  EXPECT_FALSE(x->Run());
  for (const std::string& point : {q.checksum, q.beside[0], q.beside[1]}) {
    EXPECT_EQ(Ending(sink.Latest(point)), "error: " + kCancelled);
  }
  EXPECT_EQ(fns.Calls("fail"), 0);
  EXPECT_TRUE(runtime->Watches().empty());
}

// Two executions of the same doubled text: the second, whose bound of the
// process leaves it a MiB beyond what the first holds, is refused; a third
// that needs little goes on beside them; and what each held is the
// process's again once it goes.
TEST_F(Ends, TheProcessBoundRefusesAnExecutionAndTheOthersGoOn) {
  const int64_t before = exec::ProcessHeld();
  constexpr int64_t kMiB = int64_t{1} << 20;
  const Query big = TextDoublings(20);
  const Query small = TextDoublings(8);
  ResultSink first_sink, second_sink, third_sink;
  auto first = std::make_unique<Execution>(big.code, runtime, first_sink);
  EXPECT_FALSE(first->Run());
  EXPECT_EQ(Ending(first_sink.Latest(big.checksum)), "<2097152 bytes>");
  EXPECT_GT(exec::ProcessHeld() - before, 2 * kMiB);

  const int64_t bound = exec::ProcessHeld() + kMiB;
  auto second = std::make_unique<Execution>(big.code, runtime, second_sink);
  second->ctx->processHeldBytes = static_cast<uint64_t>(bound);
  EXPECT_FALSE(second->Run());
  EXPECT_EQ(Ending(second_sink.Latest(big.checksum)),
            "error: the process holds more than " + std::to_string(bound) + " bytes of query values");
  EXPECT_EQ(second->ctx->ended(), exec::Over::kProcess);
  EXPECT_LE(exec::ProcessHeld(), bound + 2 * kMiB);

  auto third = std::make_unique<Execution>(small.code, runtime, third_sink);
  third->ctx->processHeldBytes = static_cast<uint64_t>(exec::ProcessHeld() + kMiB);
  EXPECT_FALSE(third->Run());
  EXPECT_EQ(Ending(third_sink.Latest(small.checksum)), "<512 bytes>");
  EXPECT_EQ(Ending(first_sink.Latest(big.checksum)), "<2097152 bytes>");

  first.reset();
  second.reset();
  third.reset();
  EXPECT_EQ(exec::ProcessHeld(), before);
}

}  // namespace
}  // namespace llx::testing
