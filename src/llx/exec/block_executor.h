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
// calls `triggerChain`. A step that comes to wait on one meanwhile waits
// with it (the waiter table marks it delivered later) instead of running it
// again, so one delivery wakes each of its waiters once.
//
// Compiled code comes from a host and is never trusted: refs past the end of
// a block, forward and self references, missing checksums and nesting too
// deep end as reported errors, never as an abort.
//
// Work is bounded (budget.h). Block calls nest at most kMaxBlockDepth
// deep. Every step of the entry block has a meter of its own, which every
// run, value and walk done on its behalf is charged to, wherever and on
// whichever thread it happens; a step may do a floor of work and a few
// passes over everything the execution was given, and the values the steps
// hold are bounded for the whole execution. Every value that the executor
// or a builtin builds is within the execution's BuildBounds plus the
// largest value given, so a value handed on whole passes and one built
// from it twice does not. The entry block's block calls run after its
// other steps, so that the fields the block reads are delivered, and
// counted, before any of its blocks runs. One walk visits a ref again
// only while it waits (a ref is pending once at a time, and a ref whose
// value the walk has seen is not walked again by it), so a delivery costs
// time linear in the steps it reaches.
//
// A step never answers from a value still being computed: a resolution that
// reports nothing (the step already waits on the argument) makes the step
// wait too, and it runs again when the argument is delivered.
//
// Threads. The thread that calls `run` runs the walk and, synchronously,
// every child executor of its block calls. Deliveries enter on other
// threads. The result cache, the step tracker and the waiter table each have
// a mutex held for one map access; none is held while calling out. A run
// of a block call takes none of them until it is shared: until it hands
// itself to something that may reach it from another thread (a field's
// watch, a record of it kept, a run of its own block calls that is kept or
// shared, which shares the executors it reports into, a dispatcher or
// global functions other than the process's own), only its own thread
// reaches it, and the queue it reports into takes no atomic exchange. A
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
// execution is gone is dropped. Once it has run, a run of a block call is
// let go (what it reported lives on in its collector) unless something may
// still be delivered to it: a run that read a field leaves what the field's
// later deliveries need with the field's watch (kept.h), and only a run
// that waits on something else as well (a block call of its own) is
// registered whole. Whatever may still deliver into it (a run of its own
// block calls that waits) holds it as its parent. A run let go that was
// never shared, and that nothing else holds, is the executor of its call's
// next run, emptied: the runs of a call over a million elements make one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "llx.pb.h"
#include "llx/builtins/executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/deferred_calls.h"
#include "llx/exec/execution.h"
#include "llx/exec/resolver.h"
#include "llx/exec/run_fields.h"
#include "llx/exec/run_made.h"
#include "llx/exec/run_meters.h"
#include "llx/exec/run_sharing.h"
#include "llx/exec/run_steps.h"
#include "llx/exec/run_tables.h"
#include "llx/exec/run_walk.h"
#include "llx/exec/watches.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "types/string_set.h"
#include "types/types.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

// A value holding only `err` (no type, no native value).
inline RawDataPtr ErrorData(multierr::Error err) { return NewRawData(types::Type(), {}, std::move(err)); }
// A plain bool as the process's own, anything else as it is: what a block
// call's collector keeps of a run's report, so that a filter over a million
// elements holds no value per run.
inline const RawDataPtr& SharedBool(const RawDataPtr& v) {
  // Every run of a filter comes here: the type's one byte, not the type.
  if (!v || v->Error || v->Type.size() != 1 || v->Type.bytes()[0] != types::code::Bool) return v;
  const bool* b = v->value.if_bool();
  if (b == nullptr) return v;
  return *b ? BoolTrueData() : BoolFalseData();
}
// Whether `err` means "not available yet" (never cached).
bool IsNotReady(const multierr::Error& err);
// The step running on this thread waits on a field or on another step of
// its block: what delivers it delivers to its executor's waiters (run_walk.cc).
void Waited();

// Whether an argument names a block (a block call's).
inline bool IsBlockArgument(const Primitive& p) { return !p.type().empty() && p.type()[0] == types::code::Function; }

// Where the runs of a block report: run `run`'s value under `code_id`.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void Report(size_t run, const RawDataPtr& value, const std::string& code_id) = 0;
  // The reports between Hold and its Release come together (what one
  // delivery reports again of the runs it reaches): what they change is
  // taken up once, at the Release, instead of once for each.
  virtual void Hold() {}
  virtual void Release() {}
  // Reports may come from other threads from now on: a run reporting here
  // is shared (RunSharing::Share). Until then they come from the thread
  // that runs the block call.
  virtual void Share() {}
};

// Holds `sink`'s reports together for the scope's life (ReportSink::Hold).
class HeldReports {
 public:
  explicit HeldReports(ReportSink* sink) : sink_(sink) {
    if (sink_ != nullptr) sink_->Hold();
  }
  ~HeldReports() {
    if (sink_ != nullptr) sink_->Release();
  }
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;

 private:
  ReportSink* sink_;
};

// What a run leaves kept of itself for the fields it read (kept.h).
class KeptCall;
class KeptRun;
struct Frozen;
struct KeptRuns;
struct Replay;
struct RunPlace;
struct TablesLayout;

// One run of one block (see the top of this file). Its own state is made in
// execution.cc; its run, delivery and the checks of what it builds are in
// walk.cc, and resource creation and block calls in calls.cc. Every other
// role is a class of its own that it holds by value and lends its tables:
// its walks (RunWalk, run_walk.h), its steps (RunSteps, run_steps.h), the
// resolution of what they name (Resolver, resolver.h), its meters
// (RunMeters, run_meters.h), whether other threads reach it (RunSharing,
// run_sharing.h), what its block calls made (RunMade, run_made.h), the
// fields it reads and what it keeps of itself after its run (RunFields,
// run_fields.h), and the entry block's block calls that wait for the end
// of its walk (DeferredCalls, deferred_calls.h).
class blockExecutor final : public builtins::Executor, public std::enable_shared_from_this<blockExecutor> {
 public:
  // Use YxlExecutorV2::_newBlockExecutor.
  struct Token {};
  blockExecutor(Token, YxlExecutorV2* ctx, const vindlux::llx::Block* block, uint64_t block_ref,
                const BlockPoints* points, std::shared_ptr<ReportSink> sink, size_t run, BlockExecutorPtr parent);
  ~blockExecutor() override;
  blockExecutor(const blockExecutor&) = delete;
  blockExecutor& operator=(const blockExecutor&) = delete;

  const std::vector<uint64_t>& entrypoints() const { return points_->entrypoints; }
  // The checksums are the code's own: every run of a block call has them.
  const std::vector<std::pair<uint64_t, const std::string*>>& callbackPoints() const { return points_->callbackPoints; }
  const cache& results() const { return cache_; }

  // Runs the block: reports values that come from enclosing blocks, then
  // walks from each entrypoint and datapoint not visited yet, highest ref
  // first.
  void run();
  // The chain walk from `start`.
  void runChain(uint64_t start);
  // Every callback point of its block holds a value and it registered no
  // watcher of its own: only a field it read can still be delivered to it.
  bool finished() const;

  // Resolution (see builtins::Executor) is a role of its own (resolver.h).
  builtins::Outcome resolveValue(const Primitive& p, uint64_t ref) override { return resolve_.ResolveAt(p, ref, 1); }
  builtins::Outcome ensureArgsResolved(builtins::ArgSpan args, uint64_t ref) override {
    return resolve_.ensureArgsResolved(args, ref);
  }

  // Delivery. What block calls deliver through Store and triggerChain is
  // held to the bounds on the way in; RunWalk::WakeChain is triggerChain for a value
  // the runtime delivered, which is given data and not held to them.
  void Store(uint64_t ref, builtins::stepCache entry) override;
  void triggerChain(uint64_t ref, const RawDataPtr& value) override;
  void triggerChainError(uint64_t ref, const multierr::Error& error) override;

  // Steps: the running of them is a role of its own (run_steps.h).
  builtins::Outcome createResource(const std::string& name, const vindlux::llx::Function& fn, uint64_t ref) override;
  builtins::Outcome runResourceFunction(const RawDataPtr& bound, const vindlux::llx::Chunk& chunk,
                                        uint64_t ref) override {
    return fields_.Read(bound, chunk, ref);
  }
  // What its run does with the fields it reads (run_fields.h).
  RunFields& Fields() { return fields_; }

  // Block calls.
  builtins::Outcome runBlock(const RawDataPtr& bound, const Primitive& fn, builtins::ArgSpan args,
                             uint64_t ref) override;
  multierr::Error runFunctionBlocks(std::vector<std::vector<RawDataPtr>> arg_lists, uint64_t block_ref,
                                    builtins::BlockCallCompletion done) override;
  multierr::Error RunFunctionBlocksWith(size_t count, const builtins::RunArguments& args, uint64_t block_ref,
                                        builtins::BlockCallCompletion done) override;
  multierr::Error runFunctionBlock(std::vector<RawDataPtr> args, uint64_t block_ref,
                                   builtins::ResultFunction on_result) override;

  const vindlux::llx::CodeV2& Code() const override { return *ctx_->code; }
  builtins::Runtime& runtime() const override { return *ctx_->runtime; }
  builtins::BuildBounds bounds() const override { return ctx_->BoundsNow(); }
  // The budget (budget.h): a value built, held to the bounds and charged
  // with the step's meter checked; whether the execution could take a value
  // of `nodes` values and `text_bytes` bytes more.
  multierr::Error Built(const Value& v) override;
  bool CanBuild(uint64_t nodes, uint64_t text_bytes) const override;
  multierr::Error WillBuild(uint64_t nodes, uint64_t text_bytes) override;

 private:
  // The execution makes its executors and fails the entry block's points
  // when it ends; the fields' role shares the run's tables and place.
  friend class YxlExecutorV2;
  friend class RunFields;

  // Runs the block at `block_ref` once with `args`, as run `run` of `sink`.
  // A run kept for what may still be delivered to it is added to `kept`
  // (when given). With `spare`, the run takes the executor there, when
  // there is one, and leaves its own there when it can be used again.
  multierr::Error RunChild(std::vector<RawDataPtr> args, uint64_t block_ref, const vindlux::llx::Block& block,
                           const std::shared_ptr<ReportSink>& sink, size_t run, KeptRuns* kept,
                           BlockExecutorPtr* spare = nullptr);

  YxlExecutorV2* ctx_;  // outlives this executor (it owns it)
  uint64_t block_ref_;
  const vindlux::llx::Block* block_;
  int depth_;                  // 1 for the entry block
  const BlockPoints* points_;  // the execution's
  std::shared_ptr<ReportSink> sink_;
  size_t run_;  // this executor's run for the sink
  cache cache_;
  cache step_tracker_;  // the refs whose step a walk of this run has started (empty entries)
  Calls calls_;
  BlockExecutorPtr parent_;
  // The resolution of what its steps name, in its tables.
  Resolver resolve_;
  // The meters it charges its work to.
  RunMeters meters_;
  // Whether other threads may reach it.
  RunSharing sharing_;

  // The entry block's block calls that wait for the end of its walk, and
  // the role of its fields and of what its run keeps of itself.
  DeferredCalls defer_;
  RunFields fields_{*this};
  // The running of its steps.
  RunSteps steps_{*this, ctx_, block_ref_, depth_ == 1, cache_, resolve_, meters_, sharing_, defer_};
  // Its walks.
  RunWalk walk_{*this, ctx_, points_, sink_, run_, cache_, step_tracker_, calls_, steps_, fields_, meters_};
  // What the values that block calls stored here took when they were made.
  RunMade made_{cache_, sharing_.Flag()};
};

}  // namespace llx::exec
