// The meters a run charges its work to: each step of the entry block has
// one of its own, and the run of any other block charges the step it works
// for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "llx/exec/budget.h"

namespace llx::exec {

class YxlExecutorV2;

// The meters of one run (blockExecutor).
class RunMeters {
 public:
  RunMeters(YxlExecutorV2* ctx, uint64_t block_ref) : ctx_(ctx), block_(static_cast<uint32_t>(block_ref >> 32)) {}
  RunMeters(const RunMeters&) = delete;
  RunMeters& operator=(const RunMeters&) = delete;

  // The entry block's run: a meter for each of its `chunks` chunks (by
  // chunk number) and one for what is no chunk of it (number 0).
  void MakeSteps(size_t chunks);
  // Any other run: the step it works for.
  void WorkFor(StepMeter* step) { meter_ = step; }
  StepMeter* WorkingFor() const { return meter_; }
  // The meter of the step at `ref`: each of the entry block's steps has its
  // own (and what is no step of it one more), every other run charges the
  // step that started it.
  StepMeter* MeterOf(uint64_t ref);
  // Makes the thread charge, for the scope's life, the meter a walk of the
  // run charges: the step it works for, or, for the entry block, whichever
  // the thread charges already. A walk outside every step leaves the budget
  // unstarted: a block without calls never counts its literals.
  Metered Walking();

 private:
  YxlExecutorV2* ctx_;  // outlives the run
  uint32_t block_;
  // The entry block's (null for any other).
  std::unique_ptr<StepMeter[]> steps_;
  size_t step_count_ = 0;
  StepMeter* meter_ = nullptr;
};

}  // namespace llx::exec
