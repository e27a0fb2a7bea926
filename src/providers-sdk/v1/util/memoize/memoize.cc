/*
 * Caches computed values for a limited time and lets concurrent callers of one key share a single
 * computation. goCache::Memoize looks in the ExpiringStore first and on a miss goes through
 * Group::Do, where the first caller computes and stores the value while the others wait for its
 * outcome. The store is created on first use, with a background thread that removes expired
 * entries if a cleanup interval is set. Flush drops the store, and the next use creates a new one.
 */
#include "providers-sdk/v1/util/memoize/memoize.h"

#include <utility>

namespace memoize {

struct Group::Call {
  syncx::Mutex mu;
  std::condition_variable cv;
  bool done GUARDED_BY(mu) = false;
  Computed outcome GUARDED_BY(mu);
};

// The caller that inserts the key becomes the leader and runs `fn` with no lock held; the rest
// wait and get a copy of the outcome, with true as the second value. `fn` must not call Do with
// its own key, as it would wait for itself.
std::pair<Computed, bool> Group::Do(const std::string& key, const std::function<Computed()>& fn) {
  std::shared_ptr<Call> call;
  bool leader = false;
  {
    syncx::MutexLock l(mu_);
    auto [it, inserted] = calls_.try_emplace(key);
    if (inserted) it->second = std::make_shared<Call>();
    // Each caller holds its own reference, so the call outlives its removal from the map while
    // waiters still read it.
    call = it->second;
    leader = inserted;
  }
  if (!leader) {
    syncx::UniqueLock l(call->mu);
    call->cv.wait(l, [&]() REQUIRES(call->mu) { return call->done; });
    return {call->outcome, true};
  }

  // Waiters must never hang: a computation that throws still ends the call
  // (with an error) before the exception goes on.
  struct Finish {
    Group* g;
    const std::string& key;
    Call* call;
    const Computed* result;
    ~Finish() {
      {
        syncx::MutexLock l(g->mu_);
        // The key goes before the waiters are woken, so callers arriving from now on start a new
        // call. The two locks are taken one after the other, never nested.
        g->calls_.erase(key);
      }
      syncx::MutexLock l(call->mu);
      call->outcome = result ? *result : Computed{{}, multierr::New("memoized computation did not return")};
      call->done = true;
      call->cv.notify_all();
    }
  };
  Computed result;
  {
    // `result` stays null until `fn` has returned, which is how the destructor recognises an
    // exception. The inner scope ends before the return below moves from `result`, so the waiters'
    // copy is made in time.
    Finish finish{this, key, call.get(), nullptr};
    result = fn();
    finish.result = &result;
  }
  return {std::move(result), false};
}

ExpiringStore::ExpiringStore(Clock::duration cleanup_interval, std::function<Clock::time_point()> now)
    : now_(std::move(now)), cleanup_interval_(cleanup_interval) {
  // Without a positive interval no thread runs; expired entries then stay in memory until
  // overwritten, deleted or cleared, though Get no longer returns them.
  if (cleanup_interval_ > Clock::duration::zero()) sweeper_ = std::thread([this] { Sweep(); });
}

ExpiringStore::~ExpiringStore() { Stop(); }

void ExpiringStore::Stop() {
  {
    // The flag is set under the mutex the sweeper waits with; otherwise the notification could
    // fall between its check and its wait and be missed.
    syncx::MutexLock l(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // A second Stop finds nothing left to join. The sweeper itself is excluded because a thread
  // cannot join itself.
  if (sweeper_.joinable() && sweeper_.get_id() != std::this_thread::get_id()) sweeper_.join();
}

void ExpiringStore::Sweep() {
  syncx::UniqueLock l(stop_mu_);
  while (!stopping_) {
    if (stop_cv_.wait_for(l, cleanup_interval_, [this]() REQUIRES(stop_mu_) { return stopping_; })) return;
    // Sweeping without stop_mu_ lets Stop set its flag while a sweep is running.
    l.unlock();
    DeleteExpired();
    l.lock();
  }
}

bool ExpiringStore::Get(const std::string& key, std::any* out) const {
  syncx::MutexLock l(mu_);
  auto it = entries_.find(key);
  // The comparison is strict, so an entry set at second 100 with a ttl of 10 is still returned at
  // 110 and is gone after that.
  if (it == entries_.end() || now_() > it->second.expires) return false;
  *out = it->second.value;
  return true;
}

void ExpiringStore::Set(const std::string& key, std::any value, Clock::duration ttl) {
  Clock::time_point now = now_();
  // A ttl that would run past the clock's range never expires.
  Clock::time_point expires = ttl >= Clock::time_point::max() - now ? Clock::time_point::max() : now + ttl;
  // Declared before the lock and so destroyed after it: the replaced value's destructor runs with
  // mu_ released.
  std::any old;
  syncx::MutexLock l(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(key, Entry{std::move(value), expires});
  } else {
    old = std::move(it->second.value);
    it->second = Entry{std::move(value), expires};
  }
}

void ExpiringStore::DeleteExpired() {
  std::unordered_map<std::string, Entry> dropped;
  syncx::MutexLock l(mu_);
  Clock::time_point now = now_();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now > it->second.expires) {
      // The iterator moves on before its node is taken out, which leaves it valid. Moving the node
      // into `dropped` delays the value's destructor until the lock is released.
      dropped.insert(entries_.extract(it++));
    } else {
      ++it;
    }
  }
}

void ExpiringStore::Clear() {
  std::unordered_map<std::string, Entry> dropped;
  syncx::MutexLock l(mu_);
  dropped.swap(entries_);
}

std::size_t ExpiringStore::Size() const {
  syncx::MutexLock l(mu_);
  // Expired entries that have not been swept yet are counted too.
  return entries_.size();
}

goCache::goCache(Clock::duration default_expiration, Clock::duration cleanup_interval,
                 std::function<Clock::time_point()> now)
    : defaultExpiration(default_expiration),
      cleanupInterval(cleanup_interval),
      now_(now ? std::move(now) : std::function<Clock::time_point()>([] { return Clock::now(); })) {}

goCache::~goCache() { Flush(); }

std::shared_ptr<ExpiringStore> goCache::Storage() {
  syncx::MutexLock l(lock);
  // The clock is copied into the store, since now_ is needed again after a Flush.
  if (!storage) storage = std::make_shared<ExpiringStore>(cleanupInterval, now_);
  return storage;
}

bool goCache::HasStorage() const {
  syncx::MutexLock l(lock);
  return storage != nullptr;
}

void goCache::Flush() {
  syncx::MutexLock l(lock);
  if (!storage) return;
  storage->Clear();
  storage->Stop();
  // A Memoize still running keeps its own reference; its result lands in
  // this dropped store and is lost with it.
  storage.reset();
}

MemoResult goCache::Memoize(const std::string& key, const std::function<Computed()>& compute) {
  std::shared_ptr<ExpiringStore> store = Storage();
  MemoResult res;
  if (store->Get(key, &res.value)) {
    res.cached = true;
    return res;
  }
  // Capturing by reference is fine because Do runs the function on this thread before it returns.
  auto [outcome, shared] = group.Do(key, [&]() -> Computed {
    Computed c = compute();
    // Only successes are stored, so a failed key is computed again on the next call. The lifetime
    // starts when the computation ends, not when it was requested.
    if (!c.error) store->Set(key, c.value, defaultExpiration);
    return c;
  });
  (void)shared;
  // `cached` stays false here, also for callers that waited for another's computation; it is true
  // only for a hit in the store.
  res.value = std::move(outcome.value);
  res.error = std::move(outcome.error);
  return res;
}

std::unique_ptr<Memoizer> NewMemoizer(Clock::duration default_expiration, Clock::duration cleanup_interval) {
  return std::make_unique<goCache>(default_expiration, cleanup_interval);
}

}  // namespace memoize
