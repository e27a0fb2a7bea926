// The block calls of the entry block that wait for the end of its walk, so
// that the fields the block reads are delivered, and counted, before any of
// its blocks runs (block_executor.h). Every block executor holds one, and
// only the entry block's walk uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "utils/syncx/mutex.h"

namespace llx::exec {

class DeferredCalls {
 public:
  DeferredCalls() = default;
  DeferredCalls(const DeferredCalls&) = delete;
  DeferredCalls& operator=(const DeferredCalls&) = delete;

  // The walk of the entry block starts on this thread.
  void Begin() {
    thread_ = std::this_thread::get_id();
    deferring_.store(true, std::memory_order_release);
  }
  // Whether a block call reached now waits for the end of the walk: only
  // on the walk's own thread, while it walks. A step reached by a delivery
  // on another thread runs with the value it was woken with, as any step
  // does.
  bool Waits() const { return deferring_.load(std::memory_order_acquire) && thread_ == std::this_thread::get_id(); }
  // The call at `ref` waits (once, however often it is reached).
  void Add(uint64_t ref) EXCLUDES(mu_);
  // The walk is over: the calls that waited, in the order they were
  // reached. None waits from now on.
  std::vector<uint64_t> End() EXCLUDES(mu_);

 private:
  syncx::Mutex mu_;
  std::atomic<bool> deferring_{false};
  // The thread of the walk, set before deferring_ and read after it.
  std::thread::id thread_;
  std::vector<uint64_t> calls_ GUARDED_BY(mu_);
  std::set<uint64_t> added_ GUARDED_BY(mu_);
};

}  // namespace llx::exec
