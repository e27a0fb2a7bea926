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
#include "llx/exec/run_walk.h"
#include "llx/exec/watches.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "logger/logger.h"
#include "utils/multierr/abort.h"

namespace llx::exec {

using builtins::Outcome;
using builtins::stepCache;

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
      walk_.Report(o.value ? o.value : ErrorData(o.error), *checksum);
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
  walk_.WalkFrom(state, start);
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
      walk_.WakeChain(ref, refused);
      return;
    }
  }
  walk_.WakeChain(ref, value);
}

void blockExecutor::triggerChainError(uint64_t ref, const multierr::Error& error) {
  Metered metered = meters_.Walking();
  // Each ref once, however many paths lead to it.
  WalkState state;
  std::vector<uint64_t> waiters;
  while (ref != 0) {
    state.Visit(ref);
    state.Seen(ref);
    if (const std::string* checksum = points_->ChecksumOf(ref)) walk_.Report(ErrorData(error), *checksum);
    bool found = calls_.Load(ref, &waiters);
    ref = state.Next(found ? &waiters : nullptr);
  }
}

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
