// How a run of a block finds the values its steps name: literals, refs to
// earlier steps of its block (which make the step wait when they hold no
// value yet), refs to enclosing blocks, and the arguments of a resource to
// create.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "llx/builtins/executor.h"
#include "llx/exec/execution.h"
#include "llx/exec/run_tables.h"
#include "utils/multierr/error.h"

namespace llx::exec {

class blockExecutor;

// The arguments of a resource to create, by name, as pargs2argmap resolves
// them for the runtime.
struct ArgMapResult {
  std::optional<builtins::ArgMap> map;  // none: no arguments, or stopped
  uint64_t awaited = 0;
  multierr::Error error;
  bool later = false;       // a value is being computed and the step waits on it
  multierr::Error refused;  // the budget's, before anything was written out
};

// The resolution of one run (blockExecutor). It reads and writes the run's
// tables, which the run lends it, and asks the run only whether a value it
// built is within the bounds.
class Resolver {
 public:
  // The tables are the run's, which outlives this. `parent` is the
  // enclosing run's resolver (null for the entry block); `others_stored`
  // tells whether any table holds a value of another block than its own.
  Resolver(blockExecutor& run, YxlExecutorV2* ctx, const std::atomic<bool>* others_stored, uint64_t block_ref,
           cache& results, cache& started, Calls& calls, Resolver* parent);
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Its block's literals, decoded once for all the runs of a block call.
  void UseLiterals(const BlockPoints::Literals* literals) { literals_ = literals; }

  builtins::Outcome ResolveAt(const Primitive& p, uint64_t ref, int depth);
  builtins::Outcome ensureArgsResolved(builtins::ArgSpan args, uint64_t ref);
  builtins::Outcome resolveRef(uint64_t source, uint64_t ref);
  // The value cached here or in an enclosing run; an error when none has it.
  builtins::Outcome lookupValue(uint64_t ref);
  // Records `waiter` as waiting on `source` (both in this block).
  builtins::Outcome connectRef(uint64_t source, uint64_t waiter);
  ArgMapResult pargs2argmap(builtins::ArgSpan args, uint64_t ref);

  // A step that names many values of its own block waits for all that are
  // missing at once: they run one after another and the step runs again
  // when the last of them is there, so that resolving n of them is linear
  // in n. The steps of its block that `p` names (in lists and maps too)
  // without a value yet, added to `missing`, each primitive counted as
  // walked.
  void GatherMissing(const Primitive& p, uint64_t ref, int depth, std::vector<uint64_t>* missing);
  // Whether the step at `ref` waits for more than one of `missing` (sorted
  // and made unique here), and then how (`*out`); false when the usual
  // resolution, one at a time, serves.
  bool AwaitMissing(std::vector<uint64_t>& missing, uint64_t ref, builtins::Outcome* out);
  // As AwaitMissing, for what `args` name.
  bool LookAhead(builtins::ArgSpan args, uint64_t ref, builtins::Outcome* out);

 private:
  // A list literal, element by element: out of ResolveAt's way, which
  // every step that reads another runs.
  [[gnu::noinline]] builtins::Outcome ResolveList(const Primitive& p, uint64_t ref, int depth);
  // This resolver or the nearest enclosing one whose run runs block `block`.
  Resolver* NearestOf(uint32_t block);

  blockExecutor& run_;  // holds this
  YxlExecutorV2* ctx_;
  const std::atomic<bool>* others_stored_;
  cache& results_;
  cache& started_;  // the refs whose step a walk of the run has started
  Calls& calls_;
  Resolver* parent_;  // the enclosing run's, which outlives this
  const BlockPoints::Literals* literals_ = nullptr;
  // The last answer of NearestOf, for another block than this one's: the
  // runs of a block call look up the same enclosing values, so a lookup up
  // a deep nest of runs skips the nest at once. An ancestor outlives this
  // resolver, and an ancestor's block never changes: the answer stays true.
  std::atomic<Resolver*> nearest_{nullptr};
  uint32_t block_;
};

}  // namespace llx::exec
