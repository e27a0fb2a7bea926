// How an execution ends before its steps are done: a cancel, its processor
// time, its deadline, the memory of the process's executions (budget.h);
// and a step whose allocation failed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "llx/code.h"
#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/execution.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

namespace {

// The deadlines of the process's executions, and the one thread that ends
// each execution at its own: an execution whose steps all wait on fields
// runs no check that would find it past.
class Deadlines {
 public:
  static Deadlines& Get() {
    // Never destroyed: its thread may wait past the end of main.
    static Deadlines* const deadlines = new Deadlines();
    return *deadlines;
  }

  // Ends `x` at `at`; the key to Remove it with.
  uint64_t Add(std::chrono::steady_clock::time_point at, std::weak_ptr<YxlExecutorV2> x) {
    syncx::MutexLock l(mu_);
    if (!started_) {
      std::thread([this] { Wait(); }).detach();
      started_ = true;
    }
    const uint64_t key = ++keys_;
    const bool first = queue_.empty() || at < queue_.begin()->first.first;
    queue_.emplace(std::make_pair(at, key), std::move(x));
    if (first) changed_.notify_one();
    return key;
  }
  // An execution that goes before its deadline.
  void Remove(std::chrono::steady_clock::time_point at, uint64_t key) {
    syncx::MutexLock l(mu_);
    queue_.erase(std::make_pair(at, key));
  }

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, uint64_t>;

  void Wait() {
    syncx::UniqueLock l(mu_);
    for (;;) {
      if (queue_.empty()) {
        changed_.wait(l);
        continue;
      }
      const auto next = queue_.begin();
      if (std::chrono::steady_clock::now() < next->first.first) {
        changed_.wait_until(l, next->first.first);
        continue;
      }
      std::shared_ptr<YxlExecutorV2> x = next->second.lock();
      queue_.erase(next);
      // Without the lock: the execution may go here, and its destructor
      // removes its deadline.
      l.unlock();
      if (x) x->End(Over::kDeadline);
      x.reset();
      l.lock();
    }
  }

  syncx::Mutex mu_;
  std::condition_variable changed_;
  bool started_ GUARDED_BY(mu_) = false;
  uint64_t keys_ GUARDED_BY(mu_) = 0;
  std::map<Key, std::weak_ptr<YxlExecutorV2>> queue_ GUARDED_BY(mu_);
};

// Seconds as the error names them: whole, or with the fraction it has.
std::string SecondsText(std::chrono::nanoseconds t) {
  const int64_t ns = std::max<int64_t>(t.count(), 0);
  std::string text = std::to_string(ns / 1000000000);
  if (int64_t fraction = ns % 1000000000; fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
    std::string tail = digits;
    while (tail.back() == '0') tail.pop_back();
    text += tail;
  }
  return text;
}

constexpr const char* kOutOfMemory = "the process could not allocate memory for query values";

}  // namespace

uint64_t DefaultProcessHeldBytes() {
  static const uint64_t bytes = [] {
    constexpr uint64_t kMost = uint64_t{4} << 30;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return kMost;
    return std::min(kMost, static_cast<uint64_t>(pages) / 2 * static_cast<uint64_t>(page));
  }();
  return bytes;
}

YxlExecutorV2::YxlExecutorV2() {
  budget_.OnEnd([this] { FailUnfinished(); });
}

YxlExecutorV2::~YxlExecutorV2() {
  if (deadline_key_ != 0) Deadlines::Get().Remove(deadline, deadline_key_);
}

void YxlExecutorV2::Cancel() { End(Over::kCancelled); }

void YxlExecutorV2::End(Over why) {
  if (!budget_.End(why)) return;
  // A thread that works for the execution settles the end as it stops
  // (Metered), outside the walk it is in; any other settles it now.
  if (CurrentBudget() != &budget_) budget_.Settle();
}

multierr::Error YxlExecutorV2::EndError(Over over) {
  // Under errors_mu_ (BudgetError).
  auto once = [](multierr::Error& made, const std::string& text) -> multierr::Error {
    if (!made) made = multierr::New(text);
    return made;
  };
  switch (over) {
    case Over::kProcess:
      return once(process_held_,
                  "the process holds more than " + std::to_string(processHeldBytes) + " bytes of query values");
    case Over::kCancelled:
      return once(cancelled_, "the query was cancelled");
    case Over::kProcessorTime:
      return once(out_of_time_, "the query used more than " + SecondsText(processorTime) + " s of processor time");
    case Over::kNoMemory:
      return once(out_of_memory_, kOutOfMemory);
    default:
      return once(past_deadline_, "the query ran past its deadline");
  }
}

multierr::Error YxlExecutorV2::OutOfMemory() {
  syncx::MutexLock l(errors_mu_);
  if (!out_of_memory_) out_of_memory_ = multierr::New(kOutOfMemory);
  return out_of_memory_;
}

void YxlExecutorV2::NoteEntry(const BlockExecutorPtr& entry) {
  {
    syncx::MutexLock l(entry_mu_);
    entry_ = entry;
    if (deadline != std::chrono::steady_clock::time_point::max() && deadline_key_ == 0) {
      deadline_key_ = Deadlines::Get().Add(deadline, weak_from_this());
    }
  }
  // Ended before there was an entry to settle with (an end that comes now
  // finds it): its steps fail before any runs.
  if (ended() != Over::kNothing) FailUnfinished();
}

void YxlExecutorV2::FailUnfinished() {
  BlockExecutorPtr entry;
  {
    syncx::MutexLock l(entry_mu_);
    entry = entry_.lock();
  }
  // Not made yet: its steps fail as they start.
  if (!entry) return;
  // The sink reports the end's error in place of what it is given.
  const RawDataPtr failed = ReportedError(BudgetError(ended()));
  for (uint64_t ref : entry->points_->own_points) {
    if (entry->cache_.Has(ref)) continue;
    if (const std::string* checksum = entry->points_->ChecksumOf(ref)) entry->walk_.Report(failed, *checksum);
  }
}

}  // namespace llx::exec
