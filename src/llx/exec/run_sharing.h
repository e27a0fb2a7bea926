// Whether other threads may reach a run of a block yet. A fresh run of a
// block call is reached only by its own thread until it hands itself to
// something that may reach it from another (a field's watch, a record of it
// kept, a dispatcher); until then its tables take no lock.
#pragma once

#include <atomic>
#include <memory>

#include "llx/exec/run_tables.h"

namespace llx::exec {

class ReportSink;

// The sharing of one run (blockExecutor). The tables and the sink are the
// run's, which lends them and outlives this.
class RunSharing {
 public:
  // `parent` is the enclosing run's (null for the entry block).
  RunSharing(cache& results, cache& started, Calls& calls, const std::shared_ptr<ReportSink>& sink, RunSharing* parent)
      : results_(results), started_(started), calls_(calls), sink_(sink), parent_(parent) {}
  RunSharing(const RunSharing&) = delete;
  RunSharing& operator=(const RunSharing&) = delete;

  // Other threads may reach the run from now on, and so the runs it
  // reports into: a run of a block call shares the run above it, up to one
  // shared already (the entry block's is from the start).
  void Share();
  // A fresh run's, until it is shared, only its own thread.
  void Unshare();
  bool Shared() const { return shared_.load(std::memory_order_relaxed); }
  // What the locks of the run's other tables test (TableLock).
  const std::atomic<bool>& Flag() const { return shared_; }

 private:
  std::atomic<bool> shared_{true};
  cache& results_;
  cache& started_;
  Calls& calls_;
  const std::shared_ptr<ReportSink>& sink_;
  RunSharing* parent_;
};

}  // namespace llx::exec
