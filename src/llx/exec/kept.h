// The runs kept after they ran for the later deliveries of a field they
// read (watches.h), each in the least that those deliveries need.
//
// The runs of one block call share one record (KeptCall) and one place
// among each watch's readers: for a run whose points all hold values, its
// number (and the values of the points a delivery reports again, when
// steps waited on the field); for a run that waits on the one field, its
// number and the values of its tables, whose layout its call keeps once.
// Any other run is kept by itself (KeptRun): the replays of a run whose
// points hold values, the tables of one that waits on fields, or the run
// whole when it waits on something else as well (a block call of its own),
// executor and all.
//
// Locks: a kept call's mutex may be held while taking a watch's, never the
// other way round. A watch's mutex is held for one change of its readers
// or its state. A kept run's mutex is held while a delivery goes through
// the run, including what the run then reports, so that its deliveries
// come one at a time. No other of these mutexes is held while calling the
// runtime or reporting. The order is stated on the mutexes
// (ACQUIRED_BEFORE), where clang checks it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llx.pb.h"
#include "llx/exec/watches.h"
#include "llx/rawdata.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

class blockExecutor;
class ReportSink;
class StepMeter;
class YxlExecutorV2;
struct BlockPoints;
using BlockExecutorPtr = std::shared_ptr<blockExecutor>;

// A run's tables, to make its executor again: which refs hold values,
// who waits on whom and which steps are delivered later.
struct TablesLayout {
  std::vector<std::pair<uint64_t, bool>> values;     // ref, static
  std::vector<std::pair<uint64_t, uint64_t>> waits;  // ref, waiter
  std::vector<uint64_t> pending;
  bool operator==(const TablesLayout&) const = default;
  uint64_t Bytes() const;
};
struct Frozen {
  TablesLayout layout;
  std::vector<RawDataPtr> values;  // as layout.values
  uint64_t Bytes() const;
};

// What a delivery of the field at `ref` reports again of a run whose points
// all hold values: the field's own point (when it is one), whether any step
// waited on the field, and the points reached from it through those that
// waited, with their values, in the order a walk reaches them.
struct Replay {
  uint64_t ref = 0;
  const std::string* checksum = nullptr;
  bool waited = false;
  bool complete = true;  // every step reached holds a value, none a field
  std::vector<const std::string*> points;
  std::vector<RawDataPtr> values;
};
// Reports `r` as run `run` of `sink`, for a delivery `d`.
void ReplayInto(ReportSink& sink, size_t run, const std::string* checksum, bool waited,
                const std::vector<const std::string*>& points, const RawDataPtr* values, const RawDataPtr& d,
                const multierr::Error& error);

// Where a run's reports go and what it runs: what the runs of a block call
// share, and what a run kept needs of its executor to report and run again
// (RunFields::Place).
struct RunPlace {
  YxlExecutorV2* ctx;  // outlives it (its watches hold what holds this)
  std::shared_ptr<ReportSink> sink;
  // What the runs' collector completes into: a completion holds its
  // executor by pointer.
  BlockExecutorPtr parent;
  StepMeter* meter;
  const vindlux::llx::Block* block;
  uint64_t blockRef;
  const BlockPoints* points;
};

// A run kept by itself after it ran because a later delivery of a field it
// read must reach it (see the top of this file). Its deliveries come one at
// a time.
class KeptRun final : public KeptReader, public std::enable_shared_from_this<KeptRun> {
 public:
  // Run `run` of `place`.
  KeptRun(RunPlace place, size_t run) : place_(std::move(place)), run_(run) {}
  KeptRun(const KeptRun&) = delete;
  KeptRun& operator=(const KeptRun&) = delete;

  // Takes over `run` after it ran, with the fields it read: keeps what its
  // deliveries need, or the run whole. False when the execution is being
  // unregistered and keeps nothing more.
  bool Take(const BlockExecutorPtr& run, std::vector<FieldRead> reads, int64_t held);
  void Deliver(FieldWatch& watch, uint64_t ref, uint64_t seq, const RawDataPtr& d,
               const multierr::Error& error) override;
  // Its block call failed: nothing reaches it any more.
  void Drop();

 private:
  // Take, with the lock held.
  bool TakeLocked(const BlockExecutorPtr& run, std::vector<FieldRead> reads, int64_t held) REQUIRES(mu_);
  void DropLocked() REQUIRES(mu_);

  RunPlace place_;
  size_t run_;
  // Held while a delivery goes through it, which joins and keeps its
  // places among the watches' readers.
  syncx::Mutex mu_ ACQUIRED_BEFORE(FieldWatch::mu_);
  bool dropped_ GUARDED_BY(mu_) = false;
  std::vector<FieldRead> reads_ GUARDED_BY(mu_);
  // One of: the replays of a run whose points hold values, the tables of a
  // run that waits, or the run whole.
  std::vector<Replay> replays_ GUARDED_BY(mu_);
  std::unique_ptr<Frozen> frozen_ GUARDED_BY(mu_);
  BlockExecutorPtr whole_ GUARDED_BY(mu_);
  uint64_t bytes_ GUARDED_BY(mu_) = 0;  // what it counted as held for them
};

// The runs of one block call kept for the fields they read, as few numbers
// and values each as a delivery needs (see the top of this file).
class KeptCall final : public KeptReader, public std::enable_shared_from_this<KeptCall> {
 public:
  // The runs of the block call at `place`.
  explicit KeptCall(RunPlace place) : place_(std::move(place)) {}
  KeptCall(const KeptCall&) = delete;
  KeptCall& operator=(const KeptCall&) = delete;

  // Only the runs of this place are kept here.
  const RunPlace& Place() const { return place_; }
  // Takes what it can of the reads of run `run`, whose points all hold
  // values, with their replays (one each); what it took leaves both. A
  // read without a place among its watch's readers is one of this call's
  // own (a run it made again).
  void TakeDone(size_t run, std::vector<FieldRead>* reads, std::vector<Replay>* replays);
  // Takes run `run`, which waits on the one field it read (`read`) in
  // tables `frozen` (and their values); false when they are laid out
  // otherwise than its other runs' on the field, or a delivery came to the
  // read meanwhile.
  bool TakeWaiting(size_t run, const FieldRead& read, Frozen& frozen);
  void Deliver(FieldWatch& watch, uint64_t ref, uint64_t seq, const RawDataPtr& d,
               const multierr::Error& error) override;
  // Its block call failed: nothing reaches it any more.
  void Drop();

 private:
  struct Key {
    FieldWatch* watch;
    uint64_t ref;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.watch) ^ (std::hash<uint64_t>()(k.ref) * 31);
    }
  };
  // Run numbers in the order they came, in spans of consecutive numbers
  // that had seen the same deliveries of the watch (which never fall as
  // runs come), so that a delivery reaches only the runs that had not seen
  // it. A block call's runs come in order: a span or two for them all.
  struct Runs {
    struct Span {
      size_t first;
      size_t count;
      uint64_t since;
    };
    std::vector<Span> spans;
    void Add(size_t run, uint64_t since);
    // How many of the first runs had seen fewer than `seq` deliveries.
    size_t Before(uint64_t seq) const;
    // The first `n` runs, which leave these.
    Runs TakeFirst(size_t n);
    void Clear();
  };
  // Values kept for runs, in the order they came; a plain bool (which the
  // call's collector keeps as the process's own) in a byte.
  struct Values {
    std::vector<uint8_t> kinds;  // kOther (the next of `others`), kTrue, kFalse
    std::vector<RawDataPtr> others;
    // What `v` takes here.
    static uint64_t BytesOf(const RawDataPtr& v);
    void Push(const RawDataPtr& v);
    // The value at `*kind`, which moves `*kind` and `*other` on.
    RawDataPtr Next(size_t* kind, size_t* other) const;
    void Clear();
  };
  // The runs kept for one field read at one ref.
  struct Field {
    FieldReader* place = nullptr;  // among the watch's readers
    const std::string* checksum = nullptr;
    // Runs whose points all hold values: those where no step waited on
    // the field, and those where some did, with the values of the points
    // reached (`reached`, for each).
    Runs plain;
    bool reached_set = false;
    std::vector<const std::string*> reached;
    Runs waited;
    Values waited_values;
    // Runs that wait on the field, with the values of their tables (laid
    // out as `layout`).
    std::shared_ptr<const TablesLayout> layout;
    Runs waiting;
    std::vector<RawDataPtr> waiting_values;
  };

  // A field's record and its place in the table.
  static constexpr uint64_t kFieldBytes = sizeof(Field) + 64;
  Field* FieldLocked(FieldWatch* watch, uint64_t ref) REQUIRES(mu_);
  bool TakeDoneLocked(size_t run, const FieldRead& read, const Replay& r) REQUIRES(mu_);
  // The runs whose points hold values, for the `seq`th delivery `d`.
  void ReplayDone(Field& f, uint64_t seq, const RawDataPtr& d, const multierr::Error& error);
  // A run that waited, as a delivery reaches it: made again from its
  // tables, delivered to, then kept again.
  void Redo(FieldWatch& watch, uint64_t ref, uint64_t seq, size_t run, const TablesLayout& layout, RawDataPtr* values,
            const RawDataPtr& d, const multierr::Error& error);

  RunPlace place_;
  // Held while handing reads over to the watches (FieldWatch::Hand).
  syncx::Mutex mu_ ACQUIRED_BEFORE(FieldWatch::mu_);
  std::atomic<bool> dropped_{false};
  std::unordered_map<Key, Field, KeyHash> fields_ GUARDED_BY(mu_);
  Field* last_ GUARDED_BY(mu_) = nullptr;
  Key last_key_ GUARDED_BY(mu_){nullptr, 0};
  // What runs made again were kept as, when not here.
  std::vector<std::shared_ptr<KeptRun>> records_ GUARDED_BY(mu_);
  std::vector<BlockExecutorPtr> whole_ GUARDED_BY(mu_);
};

// What the runs of one block call left kept, so that a call refused
// half-way can let go of them.
struct KeptRuns {
  std::vector<BlockExecutorPtr> whole;
  std::vector<std::shared_ptr<KeptRun>> records;
  std::shared_ptr<KeptCall> call;
};

}  // namespace llx::exec
