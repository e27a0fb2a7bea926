// What one run of a block does with the resource fields it reads: the
// watches it registers (watches.h), the fields it read, their deliveries
// into its tables, and, after the run, what it keeps of itself for the
// deliveries still to come (kept.h). Every block executor holds one, made
// with it and emptied with it when the executor is used again.
//
// It shares the run's tables and place with its executor: a delivery stores
// into the tables and wakes their chains, and keeping a run reads them,
// lays them out again (Freeze, Thaw) or holds the executor whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "llx.pb.h"
#include "llx/builtins/executor.h"
#include "llx/exec/watches.h"
#include "llx/rawdata.h"
#include "types/string_set.h"
#include "types/types.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

class blockExecutor;
using BlockExecutorPtr = std::shared_ptr<blockExecutor>;
struct Frozen;
struct KeptRuns;
struct Replay;
struct RunPlace;
struct TablesLayout;

class RunFields {
 public:
  explicit RunFields(blockExecutor& run) : run_(run) {}
  ~RunFields();
  RunFields(const RunFields&) = delete;
  RunFields& operator=(const RunFields&) = delete;

  // The step at `ref` reads the field `chunk` names on `bound` (a
  // resource): its value at once, or a wait for its delivery.
  builtins::Outcome Read(const RawDataPtr& bound, const vindlux::llx::Chunk& chunk, uint64_t ref);
  // A delivery of the field the step at `ref` reads: stored, reported, an
  // error reported to the points waiting on it, and its chains woken.
  void Deliver(uint64_t ref, const RawDataPtr& d, const multierr::Error& error);
  // A watch's delivery into this run begins or ends. The watch counts it
  // while its lock is held, so that a run being kept sees it, and keeps
  // itself whole rather than a copy of tables the delivery is changing.
  void DeliveryBegins() { deliveries_.fetch_add(1, std::memory_order_acq_rel); }
  void DeliveryEnds() { deliveries_.fetch_sub(1, std::memory_order_acq_rel); }
  // Whether a delivery is under way into it.
  bool Delivering() const { return deliveries_.load(std::memory_order_acquire) != 0; }
  // Some step of the run is delivered later by something other than a
  // field or a step of its own (a block call under way): it is kept whole.
  void WaitsOnOthers() { waits_on_others_.store(true, std::memory_order_release); }
  // The fields the run read since it was made, until it is kept.
  std::vector<FieldRead> TakeReads() EXCLUDES(mu_);

  // After its run: let go, or kept for what may still be delivered to it
  // (added to `kept`, when given). `held` is what the thread held before.
  void Keep(int64_t held, KeptRuns* kept);
  // As Keep, with the fields it read; `count`: the run was not kept
  // before.
  void KeepReads(std::vector<FieldRead> reads, int64_t held, KeptRuns* kept, bool count);

  // Whether a kept run's replays stand in for it (its points and the fields
  // it read hold values), its tables (it waits on fields only), or nothing
  // short of itself; in the first case the replays, one for each read.
  enum class Standing : uint8_t { kDone, kWaiting, kWhole };
  Standing StandingOf(const std::vector<FieldRead>& reads, std::vector<Replay>* replays) const;
  // The run's tables and their values.
  void Freeze(Frozen* out) const;
  // Whether some callback point of the block holds a value that the run
  // may have made (a list, a map, a text): a run that reported none has
  // nothing made in it that anyone still holds.
  bool ReportedMade() const;
  // Where the run reports and what it runs, for what it keeps of itself.
  RunPlace Place() const;
  // A run made again from its tables, as run `run` of `place` (the values
  // are taken).
  static BlockExecutorPtr Thaw(const RunPlace& place, size_t run, const TablesLayout& layout, RawDataPtr* values);

  // The watchers it registered: the run's id, a random UUID and the block
  // number, made when first asked for (most runs never register a watcher,
  // and the random bytes cost a system call); their ids, a set made when
  // the first is registered; whether any is left; and their release
  // through the runtime.
  const std::string& id() const;
  types::StringSet& watcherIds();
  bool Watches() const;
  multierr::Error unregister();

  // Emptied with its executor, which was never shared: no field was read,
  // no watcher registered. Unchecked by the analysis: it runs only on a run
  // never shared, which only its own thread reaches, so it takes none of
  // the locks.
  void Clear() NO_THREAD_SAFETY_ANALYSIS {
    if (watcher_ids_.load(std::memory_order_relaxed) != nullptr) delete watcher_ids_.exchange(nullptr);
    reads_.clear();
    has_reads_.store(false, std::memory_order_relaxed);
    waits_on_others_.store(false, std::memory_order_relaxed);
  }

 private:
  // The execution's watch of the field `chunk` reads on `resource`, or why
  // it has none.
  multierr::Result<FieldWatch*> WatchOf(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk);
  // Registers the execution's watch of the field, this step its first
  // reader (`read`).
  builtins::Outcome RegisterWatch(FieldWatch& watch, const FieldRead& read, const ResourcePtr& resource,
                                  const std::string& field, uint64_t ref) EXCLUDES(mu_);
  // A watch of this step's own, while another thread registers the
  // execution's: its id is among the run's watchers.
  builtins::Outcome WatchAlone(const ResourcePtr& resource, const std::string& field, uint64_t ref,
                               const types::Type& field_type, std::string resource_key);
  void NoteRead(const FieldRead& read) EXCLUDES(mu_);
  // Kept by the block call's record (`kept.call`) as far as it goes; true
  // when nothing of it is left to keep (what it took leaves `reads`).
  bool KeepInCall(std::vector<FieldRead>* reads, int64_t held, KeptRuns& kept);
  // A record of this run is kept: it holds the run's parent.
  void HoldParent();
  // The replay of a delivery to the field at `ref`, of the fields `reads`.
  void ReplayOf(uint64_t ref, const std::vector<FieldRead>& reads, Replay* out) const;
  bool SamePlace(const RunPlace& place) const;

  blockExecutor& run_;  // holds this
  syncx::Mutex mu_;
  std::vector<FieldRead> reads_ GUARDED_BY(mu_);
  std::atomic<bool> has_reads_{false};  // reads_ is not empty
  std::atomic<bool> waits_on_others_{false};
  // Deliveries of fields under way into the run.
  std::atomic<int> deliveries_{0};
  // Some run it made is kept for its fields, which holds this run's
  // executor.
  std::atomic<bool> holds_kept_{false};
  mutable std::once_flag id_once_;
  mutable std::string id_;
  // Owned; null until watcherIds is first called.
  std::atomic<types::StringSet*> watcher_ids_{nullptr};
};

}  // namespace llx::exec
