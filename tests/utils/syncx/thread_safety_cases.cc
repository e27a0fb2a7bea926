// Read by clang, never built into a program, in the CTest cases
// syncx.thread_safety.* of this folder's CMakeLists.txt, with the project's
// warnings as errors. As it
// stands it uses every lock of utils/syncx/mutex.h correctly and must
// compile; each case defines one macro that adds one fault, and the
// compiler must refuse it with the diagnostic the case names.
#include <chrono>
#include <condition_variable>

#include "utils/syncx/mutex.h"

namespace {

struct Ledger {
  syncx::Mutex mu;
  syncx::SharedMutex totals_mu ACQUIRED_AFTER(mu);
  std::condition_variable changed;
  int entries GUARDED_BY(mu) = 0;
  int total GUARDED_BY(totals_mu) = 0;

  void AddLocked(int n) REQUIRES(mu) { entries += n; }
};

int Use(Ledger& l) {
  int seen = 0;
  {
    syncx::MutexLock lock(l.mu);
    l.AddLocked(1);
    syncx::WriterLock totals(l.totals_mu);
    l.total += 1;
  }
  {
    syncx::ReaderLock totals(l.totals_mu);
    seen += l.total;
  }
  {
    syncx::UniqueLock lock(l.mu);
    l.changed.wait_for(lock, std::chrono::milliseconds(0), [&l]() REQUIRES(l.mu) { return l.entries > 0; });
    lock.unlock();
    lock.lock();
    seen += l.entries;
  }
  if (l.mu.try_lock()) {
    seen += l.entries;
    l.mu.unlock();
  }
#if defined(READ_WITHOUT_LOCK)
  seen += l.entries;
#elif defined(CALL_WITHOUT_LOCK)
  l.AddLocked(1);
#elif defined(WRITE_UNDER_READER_LOCK)
  {
    syncx::ReaderLock totals(l.totals_mu);
    l.total = 0;
  }
#elif defined(WRITE_AFTER_UNLOCK)
  {
    syncx::UniqueLock lock(l.mu);
    lock.unlock();
    l.entries = 0;
  }
#elif defined(PREDICATE_WITHOUT_REQUIRES)
  {
    syncx::UniqueLock lock(l.mu);
    l.changed.wait_for(lock, std::chrono::milliseconds(0), [&l] { return l.entries > 0; });
  }
#elif defined(LOCKS_OUT_OF_ORDER)
  {
    syncx::WriterLock totals(l.totals_mu);
    syncx::MutexLock lock(l.mu);
  }
#endif
  return seen;
}

}  // namespace

int UseLedger() {
  Ledger l;
  return Use(l);
}
