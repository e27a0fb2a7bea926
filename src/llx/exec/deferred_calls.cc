// The block calls of the entry block that wait for the end of its walk
// (deferred_calls.h).
#include "llx/exec/deferred_calls.h"

#include <utility>

namespace llx::exec {

void DeferredCalls::Add(uint64_t ref) {
  syncx::MutexLock l(mu_);
  if (added_.insert(ref).second) calls_.push_back(ref);
}

std::vector<uint64_t> DeferredCalls::End() {
  std::vector<uint64_t> calls;
  deferring_.store(false, std::memory_order_release);
  syncx::MutexLock l(mu_);
  calls.swap(calls_);
  added_.clear();
  return calls;
}

}  // namespace llx::exec
