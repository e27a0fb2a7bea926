// What the values that block calls store in a run took when they were made,
// so that a later value stored at the same ref releases what the one it
// replaces held.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "llx/exec/run_tables.h"
#include "llx/rawdata.h"
#include "types/types.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

// What a run's block calls made (blockExecutor). It reads the run's result
// cache, which the run lends it, and locks its own table once the run is
// shared.
class RunMade {
 public:
  // `results` and `shared` are the run's, which outlives this.
  RunMade(const cache& results, const std::atomic<bool>& shared) : results_(results), shared_(shared) {}
  RunMade(const RunMade&) = delete;
  RunMade& operator=(const RunMade&) = delete;

  // A block call's completion stores `value` at `ref`: what the value it
  // replaces took is held no more.
  void Forget(uint64_t ref, const RawDataPtr& value);
  // The value of `ref` refused with `err`: the one stored already when it
  // holds the same error, so that a block call whose runs report it again
  // sees the very value again and completes nothing more.
  RawDataPtr Refused(uint64_t ref, const types::Type& type, multierr::Error err) const;
  // Emptied for the run's next use. Unchecked by the analysis for the
  // reason RunFields::Clear gives.
  void Clear() NO_THREAD_SAFETY_ANALYSIS {
    made_.clear();
    has_made_.store(false, std::memory_order_relaxed);
  }

 private:
  const cache& results_;
  const std::atomic<bool>& shared_;
  // What the values stored took when they were made (by the call's
  // completion, whose value nothing else holds yet), by ref.
  syncx::Mutex mu_;
  std::vector<std::pair<uint64_t, uint64_t>> made_ GUARDED_BY(mu_);
  std::atomic<bool> has_made_{false};  // made_ is not empty
};

}  // namespace llx::exec
