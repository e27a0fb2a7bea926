// The block executor: runs one block of compiled code, lazily along the
// dependency chains of its steps, and reports the values of the block's
// entrypoints and datapoints to a result callback under their chunk
// checksums.
//
// Evaluation is demand-driven. A walk starts at a reported ref; a step that
// needs a value not computed yet names that ref (the step is recorded as
// waiting on it) and the walk runs it first; once a value exists the walk
// follows the recorded waiters upwards. Every value or error is cached per
// ref, so each step runs once. Steps whose value arrives later (a resource
// field the runtime delivers, a block call whose runs report from other
// threads) leave their ref uncached; the deliverer stores the value and
// calls `triggerChain`.
//
// Compiled code comes from a host and is never trusted: refs past the end of
// a block, forward and self references, missing checksums and nesting too
// deep end as reported errors, never as an abort.
//
// Work is bounded: one execution makes at most kMaxBlockRuns block
// executors, however its block calls nest or recurse, and one walk visits a
// ref again only while it waits (a ref is pending once at a time, and a ref
// whose value the walk has seen is not walked again by it), so a delivery
// costs time linear in the steps it reaches.
//
// A step never answers from a value still being computed: a resolution that
// reports nothing (the step already waits on the argument) makes the step
// wait too, and it runs again when the argument is delivered.
//
// Threads. The thread that calls `run` runs the walk and, synchronously,
// every child executor of its block calls. Deliveries enter on other
// threads. The result cache, the step tracker and the waiter table each have
// a mutex held for one map access; none is held while calling out. A
// delivery on a thread that is already walking the same executor joins that
// walk (its waiters go to the walk's pending list), so the stack does not
// grow with the length of a chain of block calls. The reports of one child
// run, and the updates of one block call's collector, go through a queue
// each: whoever finds the queue being drained leaves the item to the
// draining thread, which releases the queue's lock while it delivers, so
// they arrive one at a time and in order without any lock held across a
// callback.
//
// Lifetimes. The top-level executor (held by a shared_ptr) owns every
// registered block executor; a child holds its parent; closures handed to
// the runtime hold weak_ptrs only, so an update that arrives after the
// execution is gone is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "llx.pb.h"
#include "llx/builtins/executor.h"
#include "llx/builtins/globals.h"
#include "llx/builtins/table.h"
#include "llx/code.h"
#include "llx/rawdata.h"
#include "types/string_set.h"
#include "utils/multierr/error.h"

namespace llx::exec {

using builtins::ArgMap;
using builtins::ArgSpan;
using builtins::arrayBlockCallResult;
using builtins::BlockCallCompletion;
using builtins::BoundDispatcher;
using builtins::GlobalTable;
using builtins::Outcome;
using builtins::ResultFunction;
using builtins::Runtime;
using builtins::stepCache;
using CodeV2 = vindlux::llx::CodeV2;

// Receives every reported value: Data and CodeID (the chunk checksum) set,
// Ref 0. The same code id may come more than once; a later report replaces
// the earlier.
using ResultCallback = std::function<void(const RawResult& result)>;

// A value holding only `err` (no type, no native value).
inline RawDataPtr ErrorData(multierr::Error err) { return NewRawData(types::Type(), {}, std::move(err)); }
// Whether `err` means "not available yet" (never cached).
bool IsNotReady(const multierr::Error& err);

// How deeply block executors may nest (block calls inside block calls).
inline constexpr int kMaxBlockDepth = 100;
// How many block executors one execution may make in all (the entry block's
// and every run of a block call), far more than any real query needs.
inline constexpr uint64_t kMaxBlockRuns = 100000;

// Computed values by ref (also the step tracker, whose entries are empty).
//
// The refs of one block (chunk numbers 1 to n) live in slots by chunk
// number; any other ref in a map.
class cache {
 public:
  // Slots for the chunks 1 to n of the block `block_ref`.
  void Reserve(uint64_t block_ref, size_t n);
  // Replaces any entry.
  void Store(uint64_t ref, stepCache entry);
  // The entry, or nullopt.
  std::optional<stepCache> Load(uint64_t ref) const;
  bool Has(uint64_t ref) const;
  // False when `ref` cannot be here: it is of another block and nothing
  // outside the block's slots was ever stored. Takes no lock, so that a
  // lookup up a deep nest of block calls passes the executors of other
  // blocks cheaply.
  bool MayHold(uint64_t ref) const {
    return BlockNumber(ref) == block_ || hasOthers_.load(std::memory_order_acquire);
  }

 private:
  // The slot of `ref`, or null.
  std::optional<stepCache>* Slot(uint64_t ref);
  const std::optional<stepCache>* Slot(uint64_t ref) const;

  mutable std::mutex mu_;
  uint32_t block_ = 0;
  std::atomic<bool> hasOthers_{false};
  std::vector<std::optional<stepCache>> slots_;
  // Made on the first such store: every run of a block call has its tables.
  std::unique_ptr<std::unordered_map<uint64_t, stepCache>> others_;
};

// Who waits on whom: ref to the refs waiting on it, in registration order.
class Calls {
 public:
  // Slots for the chunks 1 to n of the block `block_ref`, as in cache.
  void Reserve(uint64_t block_ref, size_t n);
  // Appends `waiter` unless it is already listed; true when it was.
  bool Store(uint64_t ref, uint64_t waiter);
  // The waiters, or nullopt when none were ever recorded.
  std::optional<std::vector<uint64_t>> Load(uint64_t ref) const;
  // As Load, into `out` (cleared first; its room is reused); false when
  // none were ever recorded.
  bool Load(uint64_t ref, std::vector<uint64_t>* out) const;

 private:
  // Most refs have one waiter: it is kept without a list of its own.
  // first 0: none recorded (no waiter is ref 0).
  struct Waiters {
    uint64_t first = 0;
    std::vector<uint64_t> more;
  };
  Waiters* Find(uint64_t ref, bool add);
  const Waiters* Find(uint64_t ref) const;

  mutable std::mutex locker_;
  uint32_t block_ = 0;
  std::vector<Waiters> slots_;
  std::unique_ptr<std::unordered_map<uint64_t, Waiters>> others_;  // as in cache
};

// The process's global functions, shared without owning them (they live
// as long as the process).
std::shared_ptr<const GlobalTable> DefaultGlobals();

class blockExecutor;
using BlockExecutorPtr = std::shared_ptr<blockExecutor>;
// The pending list and marks of one chain walk (executor.cc).
class WalkState;

// One execution of a compiled query, shared by all its block executors.
// Create it with std::make_shared and set the public fields before the first
// run; they never change afterwards.
class YxlExecutorV2 : public std::enable_shared_from_this<YxlExecutorV2> {
 public:
  std::string id;  // written into trace lines ("exec-ID")
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<const CodeV2> code;
  std::vector<uint64_t> starts;
  std::map<std::string, Primitive, std::less<>> props;  // values of PROPERTY chunks
  // Global functions by name (a name not listed creates a resource), and
  // the dispatcher of calls on a bound value: by default the process's
  // global functions and builtin table. No globals: every global call
  // creates a resource; no dispatcher: calls on a bound value fail.
  std::shared_ptr<const GlobalTable> globals = DefaultGlobals();
  BoundDispatcher dispatch = &builtins::runBoundFunction;
  // The most block executors this execution makes (see kMaxBlockRuns).
  uint64_t maxBlockRuns = kMaxBlockRuns;

  // A block executor for the block `block_ref` names, reporting to
  // `callback`, inside `parent` (null for the entry block). Not registered.
  multierr::Result<BlockExecutorPtr> _newBlockExecutor(uint64_t block_ref, ResultCallback callback,
                                                       BlockExecutorPtr parent);
  // Registers (and so keeps) the executor; false once unregistered.
  bool addBlockExecutor(BlockExecutorPtr e);
  // Stops further registrations; the executors registered until then.
  std::vector<BlockExecutorPtr> markUnregistered();

 private:
  std::mutex lock_;
  std::vector<BlockExecutorPtr> blockExecutors_;
  bool unregistered_ = false;
  std::atomic<uint64_t> blockRuns_{0};  // block executors made so far
  // The errors of the bounds, made once: a runaway query meets them at
  // every one of its last runs.
  std::once_flag boundErrorsOnce_;
  multierr::Error tooDeep_;
  multierr::Error tooManyRuns_;
};

struct ArgMapResult {
  std::optional<ArgMap> map;  // none: no arguments, or stopped
  uint64_t awaited = 0;
  multierr::Error error;
  bool later = false;  // a value is being computed and the step waits on it
};

class blockExecutor final : public builtins::Executor, public std::enable_shared_from_this<blockExecutor> {
 public:
  // Use YxlExecutorV2::_newBlockExecutor.
  struct Token {};
  blockExecutor(Token, YxlExecutorV2* ctx, const vindlux::llx::Block* block, uint64_t block_ref,
                ResultCallback callback, BlockExecutorPtr parent);
  ~blockExecutor() override;
  blockExecutor(const blockExecutor&) = delete;
  blockExecutor& operator=(const blockExecutor&) = delete;

  // A random UUID and the block number, made when first asked for: most
  // runs never register a watcher, and the random bytes cost a system call.
  const std::string& id() const;
  uint64_t blockRef() const { return blockRef_; }
  const std::set<uint64_t>& entrypoints() const { return entrypoints_; }
  // The checksums are the code's own: every run of a block call has them.
  const std::map<uint64_t, std::reference_wrapper<const std::string>>& callbackPoints() const {
    return callbackPoints_;
  }
  // Made when the first watcher is registered: most runs have none.
  types::StringSet& watcherIds();
  const cache& results() const { return cache_; }

  // Runs the block: reports values that come from enclosing blocks, then
  // walks from each entrypoint and datapoint not visited yet, highest ref
  // first.
  void run();
  // The chain walk from `start`.
  void runChain(uint64_t start);
  // Releases this executor's watchers through the runtime.
  multierr::Error unregister();

  // Resolution (see builtins::Executor).
  Outcome resolveValue(const Primitive& p, uint64_t ref) override;
  Outcome ensureArgsResolved(ArgSpan args, uint64_t ref) override;
  Outcome resolveRef(uint64_t source, uint64_t ref);
  // The value cached here or in an enclosing executor; an error when none
  // has it.
  Outcome lookupValue(uint64_t ref);
  // Records `waiter` as waiting on `source` (both in this block).
  Outcome connectRef(uint64_t source, uint64_t waiter);

  // Delivery.
  void Store(uint64_t ref, stepCache entry) override;
  void triggerChain(uint64_t ref, const RawDataPtr& value) override;
  void triggerChainError(uint64_t ref, const multierr::Error& error) override;

  // Steps.
  Outcome runRef(uint64_t ref);
  Outcome runChunk(const vindlux::llx::Chunk& chunk, uint64_t ref);
  Outcome runFunction(const vindlux::llx::Chunk& chunk, uint64_t ref);
  Outcome runGlobalFunction(const vindlux::llx::Chunk& chunk, const vindlux::llx::Function& fn, uint64_t ref);
  Outcome createResource(const std::string& name, const vindlux::llx::Function& fn, uint64_t ref) override;
  ArgMapResult pargs2argmap(ArgSpan args, uint64_t ref);
  Outcome runResourceFunction(const RawDataPtr& bound, const vindlux::llx::Chunk& chunk, uint64_t ref) override;

  // Block calls.
  Outcome runBlock(const RawDataPtr& bound, const Primitive& fn, ArgSpan args, uint64_t ref) override;
  multierr::Error runFunctionBlocks(std::vector<std::vector<RawDataPtr>> arg_lists, uint64_t block_ref,
                                    BlockCallCompletion done) override;
  multierr::Error runFunctionBlock(std::vector<RawDataPtr> args, uint64_t block_ref,
                                   ResultFunction on_result) override;

  const CodeV2& Code() const override { return *ctx_->code; }
  Runtime& runtime() const override { return *ctx_->runtime; }

 private:
  friend class YxlExecutorV2;

  uint32_t blockNumber() const { return static_cast<uint32_t>(blockRef_ >> 32); }
  // The checksum of a callback point, or null.
  const std::string* checksumOf(uint64_t ref) const;
  void report(const RawDataPtr& value, const std::string& code_id) const;
  Outcome resolveAt(const Primitive& p, uint64_t ref, int depth);
  // Walks from `ref`, then from the refs pending in `walk`.
  void walk(WalkState& walk, uint64_t ref);

  YxlExecutorV2* ctx_;  // outlives this executor (it owns it)
  mutable std::once_flag idOnce_;
  mutable std::string id_;
  uint64_t blockRef_;
  const vindlux::llx::Block* block_;
  int depth_;  // 1 for the entry block
  std::set<uint64_t> entrypoints_;
  ResultCallback callback_;
  std::map<uint64_t, std::reference_wrapper<const std::string>> callbackPoints_;
  cache cache_;
  cache stepTracker_;
  Calls calls_;
  BlockExecutorPtr parent_;
  // Owned; null until watcherIds is first called.
  std::atomic<types::StringSet*> watcherIds_{nullptr};
};

}  // namespace llx::exec
