// The sharing of a run (run_sharing.h).
#include "llx/exec/run_sharing.h"

#include "llx/exec/block_executor.h"

namespace llx::exec {

void RunSharing::Share() {
  // Those not shared yet run on this thread, beneath it.
  for (RunSharing* e = this; e != nullptr && !e->Shared(); e = e->parent_) {
    e->shared_.store(true, std::memory_order_relaxed);
    e->results_.Share();
    e->started_.Share();
    e->calls_.Share();
    if (e->sink_) e->sink_->Share();
  }
}

void RunSharing::Unshare() {
  shared_.store(false, std::memory_order_relaxed);
  results_.Unshare();
  started_.Unshare();
  calls_.Unshare();
}

}  // namespace llx::exec
