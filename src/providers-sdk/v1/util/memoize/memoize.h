// Memoizer: results of expensive lookups kept by key for a while, with one
// computation per key at a time.
//
// The store is created on the first Memoize and dropped by Flush, together
// with the thread that sweeps expired entries out of it; a memoizer that is
// never used starts no thread. Every operation may be called from any
// thread.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace memoize {

using Clock = std::chrono::steady_clock;

// What a computation returns: a value, or an error.
struct Computed {
  std::any value;
  multierr::Error error;
};

// What Memoize returns. `cached` is true only for a value taken from the
// store; callers that shared a running computation get false.
struct MemoResult {
  std::any value;
  bool cached = false;
  multierr::Error error;
};

class Memoizer {
 public:
  virtual ~Memoizer() = default;
  // Drops every stored value (and the store itself).
  virtual void Flush() = 0;
  // The unexpired value under `key`; otherwise the outcome of `compute`,
  // shared with every caller that asks for the same key meanwhile. A value
  // is stored only when the computation reports no error.
  virtual MemoResult Memoize(const std::string& key, const std::function<Computed()>& compute) = 0;
};

// Duplicate-call suppression: at most one computation per key runs at a
// time; callers that arrive while it runs wait for it and share its
// outcome. Different keys run in parallel.
class Group {
 public:
  // The outcome of `fn` for `key`, and whether this caller shared another
  // caller's computation.
  std::pair<Computed, bool> Do(const std::string& key, const std::function<Computed()>& fn);

 private:
  struct Call;
  syncx::Mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Call>> calls_ GUARDED_BY(mu_);
};

// An expiring store: values by key with the time at which they expire, and
// a sweeper thread that removes expired entries every `cleanup_interval`.
// An expired value is never returned, swept or not.
class ExpiringStore {
 public:
  ExpiringStore(Clock::duration cleanup_interval, std::function<Clock::time_point()> now);
  ~ExpiringStore();
  ExpiringStore(const ExpiringStore&) = delete;
  ExpiringStore& operator=(const ExpiringStore&) = delete;

  // The value under `key` when it has not expired.
  bool Get(const std::string& key, std::any* out) const;
  void Set(const std::string& key, std::any value, Clock::duration ttl);
  // Removes expired entries.
  void DeleteExpired();
  // Removes every entry.
  void Clear();
  // Ends the sweeper (idempotent). The store stays usable.
  void Stop();

  std::size_t Size() const;

 private:
  struct Entry {
    std::any value;
    Clock::time_point expires;
  };
  void Sweep();

  std::function<Clock::time_point()> now_;
  Clock::duration cleanup_interval_;
  mutable syncx::Mutex mu_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);
  syncx::Mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ GUARDED_BY(stop_mu_) = false;
  std::thread sweeper_;
};

// The memoizer of the plugin runtime.
class goCache final : public Memoizer {
 public:
  // `now` defaults to the steady clock; tests pass their own.
  goCache(Clock::duration default_expiration, Clock::duration cleanup_interval,
          std::function<Clock::time_point()> now = {});
  ~goCache() override;

  void Flush() override;
  MemoResult Memoize(const std::string& key, const std::function<Computed()>& compute) override;

  // Whether the store exists right now.
  bool HasStorage() const;

 private:
  std::shared_ptr<ExpiringStore> Storage();

  Clock::duration defaultExpiration;
  Clock::duration cleanupInterval;
  std::function<Clock::time_point()> now_;
  std::shared_ptr<ExpiringStore> storage GUARDED_BY(lock);
  Group group;
  // Flush empties and stops the store under it, so it comes before the
  // store's own locks.
  mutable syncx::Mutex lock;
};

// A memoizer whose entries expire after `default_expiration`, swept every
// `cleanup_interval`.
std::unique_ptr<Memoizer> NewMemoizer(Clock::duration default_expiration, Clock::duration cleanup_interval);

}  // namespace memoize
