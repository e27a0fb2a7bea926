// The meters of a run (run_meters.h).
#include "llx/exec/run_meters.h"

#include "llx/code.h"
#include "llx/exec/execution.h"

namespace llx::exec {

void RunMeters::MakeSteps(size_t chunks) {
  step_count_ = chunks + 1;
  steps_ = std::make_unique<StepMeter[]>(step_count_);
}

StepMeter* RunMeters::MeterOf(uint64_t ref) {
  if (steps_ == nullptr) return meter_;
  // What is no chunk of the block (broken code can make a walk compute a
  // ref of another block, a caller can start a block call outside any
  // step) shares one meter: nothing runs unmetered.
  const size_t i = BlockNumber(ref) == block_ ? ChunkNumber(ref) : 0;
  return &steps_[i < step_count_ ? i : 0];
}

Metered RunMeters::Walking() {
  StepMeter* step = steps_ != nullptr ? CurrentStep() : meter_;
  // Outside every step, the thread still works for the execution: its time
  // is the execution's, and the budget need not start.
  return Metered(step != nullptr ? &ctx_->budget() : ctx_->account(), step);
}

}  // namespace llx::exec
