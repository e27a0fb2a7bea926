// The walks of a run of a block along the dependency chains of its steps
// (see block_executor.h): from a ref, running the steps that hold no value
// yet, then up the steps recorded as waiting on each value, and reporting
// the values of the block's callback points on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "llx/exec/run_tables.h"
#include "llx/rawdata.h"

namespace llx::exec {

class blockExecutor;
class ReportSink;
class RunFields;
class RunMeters;
class RunSteps;
class YxlExecutorV2;
struct BlockPoints;

// What one walk knows of the refs it met: whether a ref has an entry in the
// pending list that is still to be taken (a ref visited since it was queued
// has seen everything that queued it), and whether the walk has seen its
// value or error. A ref is pending once at a time and is not walked again
// once its value is seen, so a delivery visits each waiter once and its cost
// grows with the steps it reaches, not with the paths to them.
class WalkState {
 public:
  WalkState() = default;
  // The table may point into the state itself.
  WalkState(const WalkState&) = delete;
  WalkState& operator=(const WalkState&) = delete;

  // Queues `ref` unless it is pending already or its value was seen.
  void Queue(uint64_t ref) {
    uint8_t& m = Mark(ref);
    if (m != 0) return;
    m = kQueued;
    pending_.push_back(ref);
  }
  // The walk is at `ref` now: an earlier entry of it in the list is spent.
  void Visit(uint64_t ref) { Mark(ref) &= static_cast<uint8_t>(~kQueued); }
  void Seen(uint64_t ref) { Mark(ref) |= kSeen; }
  bool WasSeen(uint64_t ref) { return (Mark(ref) & kSeen) != 0; }
  bool Empty() const { return head_ == pending_.size(); }
  // The next ref: the first of `waiters` whose value is not seen yet, the
  // others queued behind the pending ones; else the next pending ref; 0 when
  // none is left.
  uint64_t Next(const std::vector<uint64_t>* waiters) {
    uint64_t next = 0;
    if (waiters != nullptr) {
      for (uint64_t w : *waiters) {
        if (next == 0 && !WasSeen(w)) {
          next = w;
        } else if (w != next) {
          Queue(w);
        }
      }
      if (next != 0) return next;
    }
    while (head_ < pending_.size()) {
      uint64_t ref = pending_[head_++];
      if ((Mark(ref) & kQueued) != 0) return ref;
    }
    pending_.clear();
    head_ = 0;
    return 0;
  }

 private:
  static constexpr uint8_t kQueued = 1;
  static constexpr uint8_t kSeen = 2;

  // Open addressing over refs (never 0), grown at half load. The first
  // table is inline and small: most walks (a block call's run among them)
  // reach a few refs, one is made for every run, and clearing a larger one
  // took a tenth of a filter's run.
  uint8_t& Mark(uint64_t ref) {
    for (;;) {
      size_t mask = size_ - 1;
      for (size_t i = Hash(ref) & mask;; i = (i + 1) & mask) {
        if (keys_[i] == ref) return marks_[i];
        if (keys_[i] != 0) continue;
        if (2 * (used_ + 1) > size_) break;
        ++used_;
        keys_[i] = ref;
        return marks_[i];
      }
      Grow(size_ * 2);
    }
  }
  static size_t Hash(uint64_t ref) { return static_cast<size_t>((ref * 0x9E3779B97F4A7C15ull) >> 20); }
  void Grow(size_t n) {
    std::vector<uint64_t> keys(n, 0);
    std::vector<uint8_t> marks(n, 0);
    for (size_t j = 0; j < size_; ++j) {
      if (keys_[j] == 0) continue;
      size_t i = Hash(keys_[j]) & (n - 1);
      while (keys[i] != 0) i = (i + 1) & (n - 1);
      keys[i] = keys_[j];
      marks[i] = marks_[j];
    }
    heap_keys_.swap(keys);
    heap_marks_.swap(marks);
    keys_ = heap_keys_.data();
    marks_ = heap_marks_.data();
    size_ = n;
  }

  static constexpr size_t kInline = 8;
  std::vector<uint64_t> pending_;  // taken from head_ on
  size_t head_ = 0;
  uint64_t inline_keys_[kInline] = {};
  uint8_t inline_marks_[kInline] = {};
  std::vector<uint64_t> heap_keys_;
  std::vector<uint8_t> heap_marks_;
  uint64_t* keys_ = inline_keys_;
  uint8_t* marks_ = inline_marks_;
  size_t size_ = kInline;
  size_t used_ = 0;
};

// The walk of `e` that runs on this thread, or null; and `ref` added to
// what `walk` runs next.
WalkState* ActiveWalk(const blockExecutor* e);
void QueueOn(WalkState* walk, uint64_t ref);

// The walks of one run (blockExecutor). The run lends it its tables, its
// sink and its other roles, and outlives it.
class RunWalk {
 public:
  // `sink` and `index` are where the run reports, which a run used again
  // changes.
  RunWalk(blockExecutor& run, YxlExecutorV2* ctx, const BlockPoints* points, const std::shared_ptr<ReportSink>& sink,
          const size_t& index, cache& results, cache& started, Calls& calls, RunSteps& steps, RunFields& fields,
          RunMeters& meters)
      : run_(run),
        ctx_(ctx),
        points_(points),
        sink_(sink),
        index_(index),
        results_(results),
        started_(started),
        calls_(calls),
        steps_(steps),
        fields_(fields),
        meters_(meters) {}
  RunWalk(const RunWalk&) = delete;
  RunWalk& operator=(const RunWalk&) = delete;

  // Walks from `ref`, then from the refs pending in `state`.
  void WalkFrom(WalkState& state, uint64_t ref);
  // The value at `ref` is there: reported, and the steps waiting on it
  // walked (in the walk of the run under way on this thread, if any).
  void WakeChain(uint64_t ref, const RawDataPtr& value);
  // Reports `value` under `code_id` to where the run reports.
  void Report(const RawDataPtr& value, const std::string& code_id) const;

 private:
  blockExecutor& run_;  // holds this
  YxlExecutorV2* ctx_;
  const BlockPoints* points_;
  const std::shared_ptr<ReportSink>& sink_;
  const size_t& index_;
  cache& results_;
  cache& started_;  // the refs whose step a walk has started
  Calls& calls_;
  RunSteps& steps_;
  RunFields& fields_;
  RunMeters& meters_;
};

}  // namespace llx::exec
