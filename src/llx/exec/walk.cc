// The chain walk, delivery and resolution of a block executor.
#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "llx/code.h"
#include "llx/convert.h"
#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/execution.h"
#include "llx/exec/kept.h"
#include "llx/exec/run_fields.h"
#include "llx/exec/run_tables.h"
#include "llx/exec/watches.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "logger/logger.h"
#include "utils/multierr/abort.h"

namespace llx::exec {

using builtins::ArgSpan;
using builtins::Outcome;
using builtins::stepCache;

// ---- walks ---------------------------------------------------------------------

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

namespace {

// The walks this thread is inside, innermost last. A delivery to an
// executor that this thread is walking joins that walk instead of starting
// a nested one.
struct Walk {
  const blockExecutor* exec;
  WalkState* state;
};
thread_local std::vector<Walk> tls_walks;

// Whether the step running on this thread waits on a field or on another
// step of its block (Waited), not on what something else delivers.
thread_local constinit bool tls_waited = false;

class WalkScope {
 public:
  WalkScope(const blockExecutor* e, WalkState* state) { tls_walks.push_back({e, state}); }
  ~WalkScope() { tls_walks.pop_back(); }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
};
}  // namespace

WalkState* ActiveWalk(const blockExecutor* e) {
  for (auto it = tls_walks.rbegin(); it != tls_walks.rend(); ++it) {
    if (it->exec == e) return it->state;
  }
  return nullptr;
}

void QueueOn(WalkState* walk, uint64_t ref) { walk->Queue(ref); }

// ---- running -----------------------------------------------------------------------

void blockExecutor::run() try {
  // The thread works for the execution until the entry block's run ends:
  // its steps and walks switch meters within it (a block call's run is
  // inside its step already).
  std::optional<Metered> inside;
  if (depth_ == 1) inside.emplace(CurrentStep() != nullptr ? &ctx_->budget() : ctx_->account(), CurrentStep());
  // The duration is a trace line: the clock is read only when it is written.
  struct Done {
    bool timed = logger::GlobalLevel() <= logger::Level::kTrace;
    std::chrono::steady_clock::time_point start =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    ~Done() {
      if (timed) logger::FuncDur(start, "llx.blockExecutor.run");
    }
  } done;

  if (points_->outer_points) {
    for (const auto& [ref, checksum] : points_->callbackPoints) {
      if (BlockNumber(ref) == BlockNumber(block_ref_)) continue;
      // A point of an enclosing block: its value was computed there. When it
      // was not, the report says so instead of ending the process.
      Outcome o =
          parent_ ? parent_->resolve_.lookupValue(ref) : Outcome{nullptr, 0, multierr::New("value not computed")};
      Report(o.value ? o.value : ErrorData(o.error), *checksum);
    }
  }

  if (depth_ == 1) defer_.Begin();
  for (uint64_t ref : points_->walk_order) {
    // Once the execution ended, what is not done is its end's error.
    if (ctx_->ended() != Over::kNothing) break;
    if (step_tracker_.Has(ref)) continue;
    // Every run of a block call comes here: the event is built only when
    // trace events are written.
    if (done.timed) logger::Trace().Uint("entrypoint", ref).Str("exec-ID", ctx_->id).Msg("exec.Run>");
    runChain(ref);
  }
  if (depth_ != 1) return;
  // Then the block calls, in the order they were reached, with what the
  // fields delivered so far gave.
  for (uint64_t ref : defer_.End()) {
    if (ctx_->ended() != Over::kNothing) break;
    if (!cache_.Has(ref)) runChain(ref);
  }
} catch (const std::bad_alloc&) {
  // A run's steps fail by themselves (runRef); what fails outside them
  // fails its block call (RunChild), and in the entry block the execution.
  if (depth_ != 1) throw;
  ctx_->End(Over::kNoMemory);
}

void blockExecutor::runChain(uint64_t start) {
  WalkState state;
  WalkFrom(state, start);
}

void blockExecutor::WalkFrom(WalkState& state, uint64_t ref) {
  std::vector<uint64_t> waiters;
  WalkScope scope(this, &state);
  // What the walk's reports set off (a block call's completion) is work of
  // the step this executor works for; the entry block's steps are charged
  // one by one as they run.
  Metered metered = meters_.Walking();
  while (ref != 0) {
    state.Visit(ref);
    step_tracker_.Store(ref, stepCache{});
    Outcome o;
    bool waited = false;
    if (auto entry = cache_.Load(ref)) {
      o.value = std::move(entry->Result);
    } else {
      const bool outer = std::exchange(tls_waited, false);
      o = steps_.runRef(ref);
      waited = std::exchange(tls_waited, outer);
    }
    bool later = !o.value && o.awaited == 0 && !o.error;
    // A step delivered later is not run again by the steps that come to
    // wait on it: they wait with it. What it waits on, when not a field or
    // a step of its own block, keeps its run whole once it has run.
    if (later && !cache_.Has(ref)) {
      calls_.MarkPending(ref, true);
      if (!waited) fields_.WaitsOnOthers();
    }
    if (later && state.Empty()) {
      logger::Trace().Uint("ref", ref).Msg("exec> stop chain");
      return;
    }
    const std::string* checksum = points_->ChecksumOf(ref);
    if (o.value) {
      if (checksum) Report(o.value, *checksum);
    } else if (o.error) {
      if (checksum) Report(ctx_->ReportedError(o.error), *checksum);
      if (!IsNotReady(o.error)) {
        if (!cache_.Has(ref)) cache_.Store(ref, stepCache{NewRawData(types::Unset(), {}, o.error), false});
      } else if (!cache_.Has(ref)) {
        // Not ready is never kept: the next step to wait on it runs it
        // again.
        calls_.MarkPending(ref, false);
      }
    }

    if (o.awaited != 0) {
      ref = o.awaited;
      continue;
    }
    // A step delivered later wakes its waiters itself when the value comes
    // (into this walk's pending list when it comes during this walk).
    if (!later) state.Seen(ref);
    bool found = !later && calls_.Load(ref, &waiters);
    ref = state.Next(found ? &waiters : nullptr);
  }
}

// ---- delivery ----------------------------------------------------------------------

namespace {

// The bounds' error for `v`, if any. A value within the host's bounds is
// within them widened by what was given too: the budget is asked only
// about a larger one. The depth is not widened.
multierr::Error BeyondBound(YxlExecutorV2& ctx, const Value& v) {
  const builtins::BuildBounds& host = ctx.buildBounds;
  if (v.written_nodes() <= host.nodes && v.depth() <= host.depth) return {};
  if (v.depth() > host.depth) return ValueNestedTooDeep(host.depth);
  return builtins::CheckBuilt(ctx.BoundsNow(), v);
}

// `v`, or in its place an error value of its type when it was built beyond
// the bounds.
RawDataPtr WithinBounds(YxlExecutorV2& ctx, const RawDataPtr& v) {
  if (!v) return v;
  multierr::Error err = BeyondBound(ctx, v->value);
  return err ? NewRawData(v->Type, {}, std::move(err)) : v;
}

}  // namespace

multierr::Error blockExecutor::Built(const Value& v) {
  // Whatever a call whose loops were halted returns is not its value.
  if (Over over = Halted(); over != Over::kNothing) return ctx_->BudgetError(over);
  // A scalar (most steps make one) is within every bound, and what made it
  // is held to the step's budget where the step's next run starts.
  if (v.written_nodes() <= 1 && !v.is(Value::Kind::Text) && !v.is(Value::Kind::Bytes)) return {};
  if (multierr::Error err = BeyondBound(*ctx_, v)) return err;
  // What the step did to make it was counted as it happened.
  if (Over over = CheckCurrent(); over != Over::kNothing) return ctx_->BudgetError(over);
  return {};
}

bool blockExecutor::CanBuild(uint64_t nodes, uint64_t text_bytes) const {
  return CheckCurrent(nodes, text_bytes, false) == Over::kNothing;
}

multierr::Error blockExecutor::WillBuild(uint64_t nodes, uint64_t text_bytes) {
  if (Over over = CheckCurrent(nodes, text_bytes); over != Over::kNothing) return ctx_->BudgetError(over);
  return {};
}

// A block call's value, as its completion stores it and then triggers its
// chain with it: held to the bounds on the way in, and the step to its
// budget when its chain is triggered.
void blockExecutor::Store(uint64_t ref, stepCache entry) {
  if (Over over = Halted(); over != Over::kNothing && entry.Result) {
    entry.Result = made_.Refused(ref, entry.Result->Type, ctx_->BudgetError(over));
  }
  entry.Result = WithinBounds(*ctx_, entry.Result);
  made_.Forget(ref, entry.Result);
  cache_.Store(ref, std::move(entry));
}

void blockExecutor::triggerChain(uint64_t ref, const RawDataPtr& value) {
  // Once the step is refused, an error that follows an error wakes nothing:
  // a block that reports its own caller would otherwise report a new error
  // list of the refusal in each round, for ever.
  if (value && value->Error && Halted() != Over::kNothing) {
    if (auto had = cache_.Load(ref); had && had->Result && had->Result->Error) return;
  }
  if (value && !value->Error) {
    if (multierr::Error err = Built(value->value)) {
      RawDataPtr refused = made_.Refused(ref, value->Type, std::move(err));
      cache_.Store(ref, stepCache{refused, false});
      WakeChain(ref, refused);
      return;
    }
  }
  WakeChain(ref, value);
}

void blockExecutor::WakeChain(uint64_t ref, const RawDataPtr& value) {
  Metered metered = meters_.Walking();
  const std::string* checksum = points_->ChecksumOf(ref);
  if (checksum) Report(value, *checksum);

  if (auto waiters = calls_.Load(ref)) {
    if (waiters->empty()) {
      multierr::Panic("internal state error: cannot trigger next call on chain because it points to a zero ref");
    }
    if (WalkState* active = ActiveWalk(this)) {
      for (uint64_t w : *waiters) active->Queue(w);
      return;
    }
    // One walk for all of them, so that what several waiters share is
    // walked once.
    WalkState state;
    for (size_t i = 1; i < waiters->size(); ++i) state.Queue((*waiters)[i]);
    WalkFrom(state, (*waiters)[0]);
    return;
  }

  static const std::string kNoCodeID;
  const std::string& code_id = checksum ? *checksum : kNoCodeID;
  if (auto entry = cache_.Load(ref)) {
    logger::Trace().Uint("ref", ref).Msg("exec> trigger callback");
    Report(entry->Result, code_id);
  } else {
    Report(ErrorData(multierr::New("exec> cannot find results to chunk reference " +
                                   std::to_string(static_cast<int64_t>(ref)))),
           code_id);
  }
}

void blockExecutor::triggerChainError(uint64_t ref, const multierr::Error& error) {
  Metered metered = meters_.Walking();
  // Each ref once, however many paths lead to it.
  WalkState state;
  std::vector<uint64_t> waiters;
  while (ref != 0) {
    state.Visit(ref);
    state.Seen(ref);
    if (const std::string* checksum = points_->ChecksumOf(ref)) Report(ErrorData(error), *checksum);
    bool found = calls_.Load(ref, &waiters);
    ref = state.Next(found ? &waiters : nullptr);
  }
}

void Waited() { tls_waited = true; }

// ---- replays ---------------------------------------------------------------------

// A run's replays are the walks a delivery would make, so they are made
// here, with the walks' own state.
void RunFields::ReplayOf(uint64_t ref, const std::vector<FieldRead>& reads, Replay* out) const {
  // The walks of Deliver over a run whose steps all hold values: the
  // error's walk, then the wake's, which visit the same refs in the same
  // order and run nothing. A field reached (it waits on the one delivered)
  // holds what its own deliveries store, not what it holds now.
  Replay& r = *out;
  r.ref = ref;
  r.checksum = run_.points_->ChecksumOf(ref);
  r.complete = true;
  r.points.clear();
  r.values.clear();
  WalkState state;
  // Its room is used again: one replay is made for every run kept.
  static thread_local std::vector<uint64_t> waiters;
  state.Visit(ref);
  state.Seen(ref);
  r.waited = run_.calls_.Load(ref, &waiters);
  for (uint64_t next = state.Next(r.waited ? &waiters : nullptr); next != 0;) {
    state.Visit(next);
    state.Seen(next);
    std::optional<stepCache> entry = run_.cache_.Load(next);
    const bool field = std::any_of(reads.begin(), reads.end(), [next](const FieldRead& f) { return f.ref == next; });
    if (!entry || !entry->Result || field) {
      r.complete = false;
      return;
    }
    if (const std::string* checksum = run_.points_->ChecksumOf(next)) {
      r.points.push_back(checksum);
      r.values.push_back(std::move(entry->Result));
    }
    const bool found = run_.calls_.Load(next, &waiters);
    next = state.Next(found ? &waiters : nullptr);
  }
}

}  // namespace llx::exec
