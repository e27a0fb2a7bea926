// How a run of a block runs one of its steps: a literal, a property, a call
// of a global function (or the creation of a resource), a call on a bound
// value, and whether a block call of the entry block waits for the end of
// its walk.
#pragma once

#include <cstdint>

#include "llx.pb.h"
#include "llx/builtins/executor.h"
#include "llx/exec/run_tables.h"

namespace llx::exec {

class blockExecutor;
class DeferredCalls;
class Resolver;
class RunMeters;
class RunSharing;
class YxlExecutorV2;

// The steps of one run (blockExecutor). The run lends it its result cache
// and its other roles, and outlives it; builtins and dispatchers are handed
// the run itself.
class RunSteps {
 public:
  RunSteps(blockExecutor& run, YxlExecutorV2* ctx, uint64_t block_ref, bool entry, cache& results, Resolver& resolve,
           RunMeters& meters, RunSharing& sharing, DeferredCalls& defer)
      : run_(run),
        ctx_(ctx),
        results_(results),
        resolve_(resolve),
        meters_(meters),
        sharing_(sharing),
        defer_(defer),
        block_(static_cast<uint32_t>(block_ref >> 32)),
        entry_(entry) {}
  RunSteps(const RunSteps&) = delete;
  RunSteps& operator=(const RunSteps&) = delete;

  // Runs the step at `ref`, charged to its meter.
  builtins::Outcome runRef(uint64_t ref);

 private:
  builtins::Outcome runChunk(const vindlux::llx::Chunk& chunk, uint64_t ref);
  builtins::Outcome runFunction(const vindlux::llx::Chunk& chunk, uint64_t ref);
  builtins::Outcome runGlobalFunction(const vindlux::llx::Chunk& chunk, const vindlux::llx::Function& fn, uint64_t ref);
  // Whether the step at `ref`, a call of a block, waits for the end of the
  // walk of the entry block (DeferredCalls); its binding and arguments are
  // resolved first, so that the fields they read are watched before any
  // block runs.
  [[gnu::noinline]] bool Defer(const vindlux::llx::Function& fn, uint64_t ref, builtins::Outcome* waiting);

  blockExecutor& run_;  // holds this
  YxlExecutorV2* ctx_;
  cache& results_;
  Resolver& resolve_;
  RunMeters& meters_;
  RunSharing& sharing_;
  DeferredCalls& defer_;
  uint32_t block_;
  bool entry_;  // a step of the entry block
};

}  // namespace llx::exec
