// The walks of a run (run_walk.h).
#include "llx/exec/run_walk.h"

#include <string>
#include <utility>
#include <vector>

#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/execution.h"
#include "llx/exec/run_fields.h"
#include "llx/exec/run_meters.h"
#include "llx/exec/run_steps.h"
#include "logger/logger.h"
#include "utils/multierr/abort.h"

namespace llx::exec {

using builtins::Outcome;
using builtins::stepCache;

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

void Waited() { tls_waited = true; }

void RunWalk::WalkFrom(WalkState& state, uint64_t ref) {
  std::vector<uint64_t> waiters;
  WalkScope scope(&run_, &state);
  // What the walk's reports set off (a block call's completion) is work of
  // the step the run works for; the entry block's steps are charged
  // one by one as they run.
  Metered metered = meters_.Walking();
  while (ref != 0) {
    state.Visit(ref);
    started_.Store(ref, stepCache{});
    Outcome o;
    bool waited = false;
    if (auto entry = results_.Load(ref)) {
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
    if (later && !results_.Has(ref)) {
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
        if (!results_.Has(ref)) results_.Store(ref, stepCache{NewRawData(types::Unset(), {}, o.error), false});
      } else if (!results_.Has(ref)) {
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

void RunWalk::WakeChain(uint64_t ref, const RawDataPtr& value) {
  Metered metered = meters_.Walking();
  const std::string* checksum = points_->ChecksumOf(ref);
  if (checksum) Report(value, *checksum);

  if (auto waiters = calls_.Load(ref)) {
    if (waiters->empty()) {
      multierr::Panic("internal state error: cannot trigger next call on chain because it points to a zero ref");
    }
    if (WalkState* active = ActiveWalk(&run_)) {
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
  if (auto entry = results_.Load(ref)) {
    logger::Trace().Uint("ref", ref).Msg("exec> trigger callback");
    Report(entry->Result, code_id);
  } else {
    Report(ErrorData(multierr::New("exec> cannot find results to chunk reference " +
                                   std::to_string(static_cast<int64_t>(ref)))),
           code_id);
  }
}

void RunWalk::Report(const RawDataPtr& value, const std::string& code_id) const {
  if (sink_) sink_->Report(index_, value, code_id);
}

}  // namespace llx::exec
