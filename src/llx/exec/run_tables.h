// The tables of one run of a block, which every block executor has three
// of: the result cache (`cache`: computed values by ref), the step tracker
// (a `cache` of empty entries: the refs a walk of the run has started) and
// the waiter table (`Calls`: who waits on whom). Once other threads may
// reach a table (Share), each access holds its mutex for that access
// (ForEach for its whole pass); until then only the thread that made it
// uses it, and takes no lock. The refs of the run's own block live in
// slots by chunk number, made before the table is shared; a ref of any
// other block in a map made on its first store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "llx/builtins/executor.h"
#include "llx/code.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

// Slots by chunk number, held inline for a small block: every run of a
// block call has three tables of them, and most blocks run per element are
// a few chunks long.
template <class T, size_t kInline = 5>
class SmallSlots {
 public:
  void resize(size_t n) {
    if (n <= kInline) {
      data_ = inline_;
    } else {
      heap_ = std::make_unique<T[]>(n);
      data_ = heap_.get();
    }
    size_ = n;
  }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T inline_[kInline] = {};
  std::unique_ptr<T[]> heap_;
  T* data_ = inline_;
  size_t size_ = 0;
};

// The lock of a table for one access, taken only once the table is shared.
// To the analysis it always holds the lock: before the table is shared only
// the thread that made it reaches the table, which the analysis cannot
// tell, so the bodies go unchecked.
class SCOPED_CAPABILITY TableLock {
 public:
  TableLock(syncx::Mutex& mu, const std::atomic<bool>& shared) ACQUIRE(mu) NO_THREAD_SAFETY_ANALYSIS
      : mu_(shared.load(std::memory_order_relaxed) ? &mu : nullptr) {
    if (mu_ != nullptr) mu_->lock();
  }
  ~TableLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (mu_ != nullptr) mu_->unlock();
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  syncx::Mutex* mu_;
};

// `f()` under `mu` once the table is shared, else without it: the test
// comes once, before both, so that a shared table's access costs what a
// locked one did. `f` says that it requires `mu` (REQUIRES); the lock taken
// only when shared is unchecked here for the reason TableLock gives.
template <class F>
inline auto Locked(syncx::Mutex& mu, const std::atomic<bool>& shared, const F& f) NO_THREAD_SAFETY_ANALYSIS {
  if (!shared.load(std::memory_order_relaxed)) return f();
  syncx::MutexLock l(mu);
  return f();
}

// Computed values by ref (also the step tracker, whose entries are empty).
//
// The refs of one block (chunk numbers 1 to n) live in slots by chunk
// number; any other ref in a map.
class cache {
 public:
  // Slots for the chunks 1 to n of the block `block_ref`, before the table
  // is shared (it takes no lock). A store of a ref outside them also sets
  // `*others_stored` (when given).
  //
  // Reserve, the *Unshared calls and Clear go unchecked by the analysis:
  // they run before the table is shared, when no lock is needed, which it
  // cannot tell (StoreUnshared also serves Store, under the lock).
  void Reserve(uint64_t block_ref, size_t n, std::atomic<bool>* others_stored = nullptr) NO_THREAD_SAFETY_ANALYSIS;
  // Replaces any entry.
  void Store(uint64_t ref, builtins::stepCache entry);
  // As Store, before the table is shared (it takes no lock).
  void StoreUnshared(uint64_t ref, builtins::stepCache entry) NO_THREAD_SAFETY_ANALYSIS;
  // The entry, or nullopt.
  std::optional<builtins::stepCache> Load(uint64_t ref) const;
  bool Has(uint64_t ref) const;
  // Whether the entry holds `value` (without copying it out).
  bool Holds(uint64_t ref, const RawDataPtr& value) const;
  // Calls `f` with every entry, under the table's lock (`f` must not use
  // the table).
  void ForEach(const std::function<void(uint64_t ref, const builtins::stepCache& entry)>& f) const;
  // False when `ref` cannot be here: it is of another block and nothing
  // outside the block's slots was ever stored. Takes no lock, so that a
  // lookup up a deep nest of block calls passes the executors of other
  // blocks cheaply.
  bool MayHold(uint64_t ref) const { return BlockNumber(ref) == block_ || has_others_.load(std::memory_order_acquire); }
  // From now on other threads may use the table (see the top of this
  // file); before, on the thread that made it, not Shared().
  void Share() { shared_.store(true, std::memory_order_relaxed); }
  void Unshare() { shared_.store(false, std::memory_order_relaxed); }
  // Empties the table for another run of its block (not shared).
  void Clear() NO_THREAD_SAFETY_ANALYSIS;

 private:
  // The slot of `ref`, or null.
  std::optional<builtins::stepCache>* Slot(uint64_t ref) REQUIRES(mu_);
  const std::optional<builtins::stepCache>* Slot(uint64_t ref) const REQUIRES(mu_);

  mutable syncx::Mutex mu_;
  std::atomic<bool> shared_{true};
  uint32_t block_ = 0;
  std::atomic<bool> has_others_{false};
  std::atomic<bool>* others_stored_ = nullptr;
  SmallSlots<std::optional<builtins::stepCache>> slots_ GUARDED_BY(mu_);
  // Made on the first such store: every run of a block call has its tables.
  std::unique_ptr<std::unordered_map<uint64_t, builtins::stepCache>> others_ GUARDED_BY(mu_);
};

// Who waits on whom: ref to the refs waiting on it, in registration order,
// and whether the step at the ref is delivered later (its last run said so:
// it watches a field, its block call is under way, it waits itself), so that
// a step that comes to wait on it waits instead of running it again.
class Calls {
 public:
  // Slots for the chunks 1 to n of the block `block_ref`, as in cache
  // (before the table is shared; unchecked, as there).
  void Reserve(uint64_t block_ref, size_t n) NO_THREAD_SAFETY_ANALYSIS;
  // What Store found: `waiter` is listed now and the step at the ref is to
  // be run (kNew) or is delivered later (kPending), or it was listed before.
  enum class Listed : uint8_t { kNew, kPending, kAlready };
  // Appends `waiter` unless it is already listed.
  Listed Store(uint64_t ref, uint64_t waiter);
  // Sets whether the step at `ref` is delivered later.
  void MarkPending(uint64_t ref, bool pending);
  // As Store and MarkPending, before the table is shared (no lock).
  Listed StoreUnshared(uint64_t ref, uint64_t waiter) NO_THREAD_SAFETY_ANALYSIS;
  void MarkPendingUnshared(uint64_t ref, bool pending) NO_THREAD_SAFETY_ANALYSIS;
  // Calls `waits` with every waiter of every ref, in registration order,
  // and `pending` with every ref delivered later, under the table's lock.
  void ForEach(const std::function<void(uint64_t ref, uint64_t waiter)>& waits,
               const std::function<void(uint64_t ref)>& pending) const;
  // The waiters, or nullopt when none were ever recorded.
  std::optional<std::vector<uint64_t>> Load(uint64_t ref) const;
  // As Load, into `out` (cleared first; its room is reused); false when
  // none were ever recorded.
  bool Load(uint64_t ref, std::vector<uint64_t>* out) const;
  // As in cache.
  void Share() { shared_.store(true, std::memory_order_relaxed); }
  void Unshare() { shared_.store(false, std::memory_order_relaxed); }
  void Clear() NO_THREAD_SAFETY_ANALYSIS;

 private:
  // Most refs have one waiter: it is kept without a list of its own.
  // first 0: none recorded (no waiter is ref 0).
  struct Waiters {
    uint64_t first = 0;
    std::vector<uint64_t> more;
    bool pending = false;
  };
  Waiters* Find(uint64_t ref, bool add) REQUIRES(locker_);
  const Waiters* Find(uint64_t ref) const REQUIRES(locker_);

  mutable syncx::Mutex locker_;
  std::atomic<bool> shared_{true};
  uint32_t block_ = 0;
  SmallSlots<Waiters> slots_ GUARDED_BY(locker_);
  std::unique_ptr<std::unordered_map<uint64_t, Waiters>> others_ GUARDED_BY(locker_);  // as in cache
};

}  // namespace llx::exec
