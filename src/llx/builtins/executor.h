// What a builtin uses of the block executor that runs it, and the host's
// runtime through which executed code reaches resources.
//
// The builtins never see the executor itself: `llx::exec` implements
// `Executor` and hands it to every handler. Tests hand handlers a fake.
//
// Step outcome. Every step, handler and resolution returns an `Outcome`
// (value, awaited ref, error):
//   value set          done;
//   awaited != 0       run that ref first, then run this step again from
//                      the start (a handler therefore resolves what it needs
//                      before any other effect);
//   error set          failed;
//   none of the three  delivered later: whoever delivers the value stores it
//                      for the step's ref (`Store`) and calls `triggerChain`.
// A resolved value that carries an error comes with that error as the
// outcome's error as well; handlers treat that as a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llx.pb.h"
#include "llx/convert.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "providers-sdk/v1/inventory/inventory.pb.h"
#include "providers-sdk/v1/resources/resources.h"
#include "utils/multierr/error.h"

namespace llx::builtins {

using Outcome = llx::ResolvedValue;
using Chunk = vindlux::llx::Chunk;
using Function = vindlux::llx::Function;
using CodeV2 = vindlux::llx::CodeV2;
using Block = vindlux::llx::Block;

// A slice of argument primitives (a chunk's arguments, or the ones after the
// first few). Build one with `Args`.
using ArgSpan = std::span<const Primitive* const>;
inline ArgSpan Args(const PrimitiveList& args, int from = 0) {
  if (from >= args.size()) return {};
  return ArgSpan(args.data() + from, static_cast<size_t>(args.size() - from));
}

// Arguments of a resource: name to wire value.
using ArgMap = std::map<std::string, Primitive>;

// ---- the host's runtime ------------------------------------------------------

// A recorded resource; the recording format is the host's.
struct ResourceRecording;

// The recordings of a runtime, for a host that records its runs or replays
// recorded ones: part of the runtime's interface (GetRecording,
// SetRecording), so that a host's runtime can carry one. The host supplies
// the implementation, as it does the runtime's.
class Recording {
 public:
  virtual ~Recording() = default;
  virtual void AddData(uint32_t connection, const std::string& resource, const std::string& id,
                       const std::string& field, const RawDataPtr& value) = 0;
  virtual void EnsureAsset(const vindlux::providers::v1::Asset& asset, const std::string& provider, uint32_t connection,
                           const vindlux::providers::v1::Config& config) = 0;
  // The resource recordings of an asset; false when there are none.
  virtual bool GetAssetData(const std::string& asset,
                            std::map<std::string, std::shared_ptr<const ResourceRecording>>* out) = 0;
  virtual RawDataPtr GetData(uint32_t connection, const std::string& resource, const std::string& id,
                             const std::string& field) = 0;  // null: not found
  virtual bool GetResource(uint32_t connection, const std::string& resource, const std::string& id,
                           std::map<std::string, RawDataPtr>* out) = 0;
  virtual multierr::Error Save() = 0;
};

// The host's services for executed code. The host supplies the
// implementation; this process has none (tests have a fake).
class Runtime {
 public:
  virtual ~Runtime() = default;

  // Called with a field's value or an error, before or after WatchAndUpdate
  // returns, on any thread, possibly more than once.
  using UpdateFunction = std::function<void(const Value& value, const multierr::Error& error)>;

  virtual std::string AssetZEM() = 0;
  virtual void AssetUpdated(const vindlux::providers::v1::Asset& asset) = 0;
  // A new resource of the same kind as `resource` under `id`, carrying the
  // named fields over and taking `args`.
  virtual multierr::Result<ResourcePtr> CloneResource(const ResourcePtr& resource, const std::string& id,
                                                      const std::vector<std::string>& fields, const ArgMap& args) = 0;
  virtual void Close() = 0;
  // `args` null: the resource is created without arguments. A
  // resources::NotReadyError means "not yet".
  virtual multierr::Result<ResourcePtr> CreateResource(const std::string& name, const ArgMap* args) = 0;
  virtual std::shared_ptr<Recording> GetRecording() = 0;  // the operation `Recording`
  // Never null while the runtime lives.
  virtual std::shared_ptr<const resources::ResourcesSchema> Schema() = 0;
  virtual multierr::Error SetRecording(std::shared_ptr<Recording> recording) = 0;
  virtual multierr::Error Unregister(const std::string& watcher_id) = 0;
  // An error when the field cannot be watched (a resources::NotReadyError
  // when not yet).
  virtual multierr::Error WatchAndUpdate(const ResourcePtr& resource, const std::string& field,
                                         const std::string& watcher_id, UpdateFunction update) = 0;
};

// ---- block calls -------------------------------------------------------------

// What one run of a block reported, by chunk checksum.
struct arrayBlockCallResult {
  std::map<std::string, RawDataPtr> entrypoints;
  std::map<std::string, RawDataPtr> datapoints;
};

// False when some entrypoint value is known to be falsy (judged as a value
// of type any); true otherwise, also without entrypoints.
bool isTruthy(const arrayBlockCallResult& r);
// Whether one reported entrypoint value is known to be falsy.
bool KnownFalsy(const RawDataPtr& v);
// (false, known) as soon as an entrypoint value is known to have failed;
// else (true, known) when some value had a verdict, (true, unknown) when
// none had.
Verdict isSuccess(const arrayBlockCallResult& r);
// isSuccess over entrypoint values given one at a time.
class RunSuccess {
 public:
  void Add(const RawDataPtr& v);
  Verdict verdict() const { return failed_ ? Verdict{false, true} : Verdict{true, any_}; }

 private:
  bool any_ = false;
  bool failed_ = false;
};
// The block value: every entrypoint entry, then every datapoint entry,
// "__t" (bool truthiness) and "__s" (bool success, or null when unknown),
// as a RawData of type block.
RawDataPtr toRawData(const arrayBlockCallResult& r);
// The entries of that block value, not yet sorted. "__t" and "__s" hold the
// process's shared values: a block value is made for every run of "{}" and
// of a block call's own block.
std::vector<ValueMap::Entry> BlockEntries(const arrayBlockCallResult& r);
// The two last entries for a run of that truthiness and success.
void AddBlockVerdicts(std::vector<ValueMap::Entry>& entries, bool truthy, Verdict success);

// The results of the runs of one block call, one per run in argument order.
// The executor's collector keeps them packed (a run of a filter over a
// million elements holds one value); `at` builds one run's result in full.
class BlockCallResults {
 public:
  virtual ~BlockCallResults() = default;
  virtual size_t size() const = 0;
  virtual arrayBlockCallResult at(size_t run) const = 0;
  // The value `run` reported under the entrypoint checksum `checksum`, or
  // null when it reported none.
  virtual RawDataPtr Entrypoint(size_t run, std::string_view checksum) const = 0;
  // isTruthy of the run's result.
  virtual bool Truthy(size_t run) const = 0;
  // BlockEntries of the run's result.
  virtual std::vector<ValueMap::Entry> RunEntries(size_t run) const { return BlockEntries(at(run)); }
};

// Results already held as a list (fakes and tests).
class ListedBlockCallResults final : public BlockCallResults {
 public:
  explicit ListedBlockCallResults(const std::vector<arrayBlockCallResult>& results) : results_(results) {}
  size_t size() const override { return results_.size(); }
  arrayBlockCallResult at(size_t run) const override { return results_[run]; }
  RawDataPtr Entrypoint(size_t run, std::string_view checksum) const override {
    const auto& eps = results_[run].entrypoints;
    auto it = eps.find(std::string(checksum));
    return it == eps.end() ? nullptr : it->second;
  }
  bool Truthy(size_t run) const override { return isTruthy(results_[run]); }

 private:
  const std::vector<arrayBlockCallResult>& results_;
};

// Called once every run has reported every checksum of the block, with the
// runs' results and the errors the reported values carried; called again on
// every later accepted report. It may run on another thread than the
// handler that started the runs, while the collector's lock is held: it must
// only read what it captured and write through `Store` and `triggerChain`,
// and never report into the same collector.
using BlockCallCompletion =
    std::function<void(const BlockCallResults& results, const std::vector<multierr::Error>& errors)>;
// Makes the arguments of run `i` of a block call, just before that run
// starts: the lists are never all held at once.
using RunArguments = std::function<std::vector<RawDataPtr>(size_t i)>;
// Receives each value one run reports (under that run's own lock).
using ResultFunction = std::function<void(const RawResult& result)>;

// ---- what executed code may build ------------------------------------------------

// The most a value that a builtin or the executor builds may hold. Every
// list, map, dict or block value built is made of at most `nodes` values
// written out (Value::written_nodes: a list holding one list twice counts
// it twice) and nests at most `depth` levels (Value::depth); the executor
// checks each one before anything sees it, and the builtins whose result
// can outgrow what they were given check it before or while they build,
// so that they never spend more than that. A text built from others is at
// most `text_bytes` long; the builtins that can make a text longer than
// what they were given (concatenation, join) check that before or while
// they write it. The host sets them on the execution, whose executor
// widens `nodes` by the largest value the execution was given and
// `text_bytes` by the longest text given (Value::longest_text): a value
// handed on whole, or wrapped once, stays within them. `depth` is not
// widened: it keeps the stack of every walk over a value short.
struct BuildBounds {
  uint64_t nodes = kMaxValueNodes;
  uint64_t text_bytes = kMaxTextBytes;
  uint64_t depth = kMaxBuiltDepth;
};
// The process's defaults.
inline const BuildBounds& DefaultBuildBounds() {
  static const BuildBounds kBounds;
  return kBounds;
}

// The bound's error for a value of `nodes` values about to be built; none
// when it is within the bound.
inline multierr::Error CheckNodes(const BuildBounds& b, uint64_t nodes) {
  return nodes > b.nodes ? ValueTooLarge(b.nodes) : multierr::Error();
}
// The same for a value that was built, from its own counts.
inline multierr::Error CheckBuilt(const BuildBounds& b, const Value& v) {
  if (v.depth() > b.depth) return ValueNestedTooDeep(b.depth);
  return CheckNodes(b, v.written_nodes());
}

// ---- the executor ------------------------------------------------------------

// One entry of the executor's result cache.
struct stepCache {
  RawDataPtr Result;
  bool IsStatic = false;
};

// The block executor as a builtin sees it. One executor runs one block; a
// handler is called with the executor of the block it runs in.
//
// Lifetime: an executor outlives every completion and result function it
// invokes (the child runs of a block call hold their parent), so a
// completion may capture the executor by pointer.
class Executor : public llx::ValueResolver {
 public:
  // The value of an argument primitive for the step at `ref`: a literal is
  // converted; a ref is looked up (in this block's cache, or the enclosing
  // blocks'), and when not computed yet `ref` is recorded as waiting on it
  // and the outcome names it as awaited, or, when `ref` already waits on
  // it, the outcome is empty (it will be delivered, and the step run again:
  // the step returns the empty outcome too and answers nothing meanwhile);
  // a list literal is resolved element by element.
  // (from ValueResolver) Outcome resolveValue(const Primitive& p, uint64_t ref);

  // Resolves each argument in order: the first awaited ref or error, or
  // nothing at all when an argument is still being computed (the step
  // waits); a value (NilData) once every argument is available. Callers that
  // need the values resolve them again.
  virtual Outcome ensureArgsResolved(ArgSpan args, uint64_t ref) = 0;

  // Stores a value for `ref` in the result cache, replacing any entry.
  virtual void Store(uint64_t ref, stepCache entry) = 0;
  // Reports the value stored for `ref` and runs the chains waiting on it.
  virtual void triggerChain(uint64_t ref, const RawDataPtr& value) = 0;
  // Reports `error` to every callback point waiting on `ref`, directly or
  // through other waiters, without running anything or storing it.
  virtual void triggerChainError(uint64_t ref, const multierr::Error& error) = 0;

  // Runs the block named by the function primitive `fn` once, with `bound`
  // (may be null: no bound value) and the resolved `args` as its arguments.
  // Normally delivered later; a typed null at once for a bound value that
  // is a typed null.
  virtual Outcome runBlock(const RawDataPtr& bound, const Primitive& fn, ArgSpan args, uint64_t ref) = 0;
  // Runs the block at `block_ref` once per argument list and calls `done`
  // once every run has reported (see BlockCallCompletion). The first error
  // starting a run stops it and is returned.
  virtual multierr::Error runFunctionBlocks(std::vector<std::vector<RawDataPtr>> arg_lists, uint64_t block_ref,
                                            BlockCallCompletion done) = 0;
  // The same for `count` runs whose argument lists `args` makes one at a
  // time. By default the lists are made first and run as above.
  virtual multierr::Error RunFunctionBlocksWith(size_t count, const RunArguments& args, uint64_t block_ref,
                                                BlockCallCompletion done) {
    std::vector<std::vector<RawDataPtr>> lists;
    lists.reserve(count);
    for (size_t i = 0; i < count; ++i) lists.push_back(args(i));
    return runFunctionBlocks(std::move(lists), block_ref, std::move(done));
  }
  // Runs the block once with `args`, passing each reported value to
  // `on_result`.
  virtual multierr::Error runFunctionBlock(std::vector<RawDataPtr> args, uint64_t block_ref,
                                           ResultFunction on_result) = 0;

  // Reads the field named by the chunk's id of the bound resource through
  // the runtime (a watcher); delivered later.
  virtual Outcome runResourceFunction(const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) = 0;
  // Creates a resource through the runtime and stores it (or its creation
  // error) for `ref`.
  virtual Outcome createResource(const std::string& name, const Function& fn, uint64_t ref) = 0;

  // The code being run (read-only) and the host's runtime.
  virtual const CodeV2& Code() const = 0;
  virtual Runtime& runtime() const = 0;

  // What this execution may build now (the process's defaults unless the
  // host set others).
  virtual BuildBounds bounds() const { return DefaultBuildBounds(); }
  // A value a step built, before anything sees it: held to the bounds, and
  // the step held to its budget of work; the error of whichever it passes.
  // By default only the bounds.
  virtual multierr::Error Built(const Value& v) { return CheckBuilt(bounds(), v); }
  // Whether the execution could take a value of `nodes` values and
  // `text_bytes` bytes of text more now, and the same as the budget's error
  // (none when it could), asked before building a value that may be large
  // in one go. By default there is no budget.
  virtual bool CanBuild(uint64_t nodes, uint64_t text_bytes) const { return true; }
  virtual multierr::Error WillBuild(uint64_t nodes, uint64_t text_bytes) { return {}; }
};

// ---- dispatch seams ------------------------------------------------------------

// A global function: (executor, the step's function, the step's ref).
using GlobalHandler = std::function<Outcome(Executor& e, const Function& fn, uint64_t ref)>;
// Function name to handler; a row may hold no handler.
using GlobalTable = std::map<std::string, GlobalHandler, std::less<>>;
// Calls a function on a bound value (schema field, builtin row, or resource
// field through the runtime).
using BoundDispatcher = Outcome (*)(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

}  // namespace llx::builtins
