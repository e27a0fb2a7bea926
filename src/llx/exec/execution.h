// The execution (`YxlExecutorV2`): one run of a compiled query, as its host
// sets it up: the code, the runtime, the global functions and the
// dispatcher, the budget's terms and the bounds of values. It holds what its
// block executors share: their registrations, the points of each block, the
// budget (budget.h), the watches of the fields the runs read (watches.h) and
// the errors made once. How its block executors run is said at the top of
// block_executor.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "llx.pb.h"
#include "llx/builtins/executor.h"
#include "llx/builtins/globals.h"
#include "llx/builtins/table.h"
#include "llx/exec/budget.h"
#include "llx/exec/watches.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

// Receives every reported value: Data and CodeID (the chunk checksum) set,
// Ref 0. The same code id may come more than once; a later report replaces
// the earlier.
using ResultCallback = std::function<void(const RawResult& result)>;

// A resource as the budget knows it: its name and id.
std::string ResourceKey(const Resource& r);

// How deeply block executors may nest (block calls inside block calls).
inline constexpr int kMaxBlockDepth = 100;
// The work any step may do, whatever it was given, in block runs: a map
// over a thousand literals whose block filters a thousand makes 1,001,000
// runs, and a runaway that was given little meets it in about a second.
inline constexpr uint64_t kBlockRunFloor = uint64_t{1} << 20;
// The passes over all that the execution was given each step may make
// of its own.
inline constexpr uint64_t kBlockRunsPerValue = 4;
// The work beyond their own passes that all the steps together may draw,
// each at most a floor, in block runs: a few floors, so that code padded
// with runaway steps ends within a few seconds, and two steps that each
// need most of a floor both run.
inline constexpr uint64_t kBlockRunPool = 4 * kBlockRunFloor;
// The work of all the steps together, in block runs: 300 wheres over a
// delivered list of 100,000 make 30,000,000 runs, and no execution runs
// much longer than they do, however many steps it has.
inline constexpr uint64_t kBlockRunTotal = uint64_t{1} << 25;
// What the values the steps made may take together, besides the given
// data; with what is not counted (the runs in flight, the collectors'
// slots) an execution stays within a GiB beyond what it was given.
inline constexpr uint64_t kHeldBytes = uint64_t{768} << 20;
// The processor time an execution may use, on all its threads together: a
// minute, far beyond what its prices allow on a quiet machine, so that a
// machine's load does not refuse work they allow.
inline constexpr std::chrono::nanoseconds kProcessorTime = std::chrono::seconds(60);
// What the values of all the executions of the process may take together
// as their budgets count them: the smaller of 4 GiB and half the
// machine's memory.
uint64_t DefaultProcessHeldBytes();

// The process's global functions, shared without owning them (they live
// as long as the process).
std::shared_ptr<const builtins::GlobalTable> DefaultGlobals();

class blockExecutor;
using BlockExecutorPtr = std::shared_ptr<blockExecutor>;
// Where the runs of a block report (block_executor.h).
class ReportSink;

// What every run of one block shares: its callback points with their
// checksums, checked once per execution.
struct BlockPoints {
  multierr::Error error;  // the first invalid point
  // Sorted and unique: a block may have a million of them, which a tree
  // would take tens of bytes and a few allocations each to hold.
  std::vector<uint64_t> entrypoints;
  // By ref, sorted and unique. The checksums are the code's own (the
  // execution holds the code).
  std::vector<std::pair<uint64_t, const std::string*>> callbackPoints;
  // The checksum of the callback point `ref`, or null.
  const std::string* ChecksumOf(uint64_t ref) const;
  // The block's entrypoints and datapoints in the order `run` walks them.
  std::vector<uint64_t> walk_order;
  // The callback points that the block's own steps compute.
  std::vector<uint64_t> own_points;
  bool outer_points = false;  // some callback point is of an enclosing block
  // How a block call's collector files the runs' reports: the distinct
  // checksums of the block's entrypoints and datapoints, sorted, and for
  // each whether it is an entrypoint's, a datapoint's or both.
  struct Filing {
    std::vector<std::string_view> reported;
    std::vector<uint8_t> reported_as;  // kEntrypoint | kDatapoint
    // The index of `code_id` in `reported`, or -1.
    ptrdiff_t ReportedIndex(std::string_view code_id) const;
  };
  static constexpr uint8_t kEntrypoint = 1;
  static constexpr uint8_t kDatapoint = 2;
  // Made when a block call of the block first needs it: the entry block,
  // whose runs report to the host, may have a million points.
  const Filing& filing() const;
  // The scalar literals the block's steps name (their own primitive, or
  // an argument of their call), decoded once for all its runs: a filter
  // compares each element with the same literal. By the primitive's
  // address in the code; at most kLiterals of them, the first the block
  // holds.
  struct Literals {
    std::vector<std::pair<const Primitive*, RawDataPtr>> by_primitive;  // sorted by address
    // The decoded value of `p`, or null when `p` is none of them.
    const RawDataPtr* Find(const Primitive& p) const;
  };
  static constexpr size_t kLiterals = 64;
  // Made when a run of a block call of the block first needs them.
  const Literals& DecodedLiterals() const;

  // What the filing is made of: the block and the code's checksums (the
  // execution holds the code).
  const vindlux::llx::Block* block = nullptr;
  const vindlux::llx::CodeV2* code = nullptr;

 private:
  mutable std::once_flag filing_once_;
  mutable Filing filing_;
  mutable std::once_flag literals_once_;
  mutable Literals literals_;
};

// One execution of a compiled query, shared by all its block executors.
// Create it with std::make_shared and set the public fields before the first
// run; they never change afterwards.
class YxlExecutorV2 : public std::enable_shared_from_this<YxlExecutorV2> {
 public:
  std::string id;  // written into trace lines ("exec-ID")
  std::shared_ptr<builtins::Runtime> runtime;
  std::shared_ptr<const vindlux::llx::CodeV2> code;
  std::vector<uint64_t> starts;
  std::map<std::string, Primitive, std::less<>> props;  // values of PROPERTY chunks
  // Global functions by name (a name not listed creates a resource), and
  // the dispatcher of calls on a bound value: by default the process's
  // global functions and builtin table. No globals: every global call
  // creates a resource; no dispatcher: calls on a bound value fail.
  std::shared_ptr<const builtins::GlobalTable> globals = DefaultGlobals();
  builtins::BoundDispatcher dispatch = &builtins::runBoundFunction;
  // The budget's terms (budget.h): each step may make blockRunsPerValue
  // passes over what the execution was given, and draw at most
  // blockRunFloor runs' worth of work beyond them from a pool of
  // blockRunPool for all the steps; all the steps together do at most
  // blockRunTotal runs' worth; the values the steps hold take at most
  // heldBytes; the execution creates at most createdResources resources.
  uint64_t blockRunFloor = kBlockRunFloor;
  uint64_t blockRunsPerValue = kBlockRunsPerValue;
  uint64_t blockRunPool = kBlockRunPool;
  uint64_t blockRunTotal = kBlockRunTotal;
  uint64_t heldBytes = kHeldBytes;
  uint64_t createdResources = kBlockRunFloor;
  // What bounds the execution however its prices are wrong (budget.h):
  // the processor time spent on its behalf, on every thread; a deadline
  // (none by default); and what the values of all the executions of the
  // process may hold together (a figure for the process: each execution
  // holds the count of all of them to its own).
  std::chrono::nanoseconds processorTime = kProcessorTime;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  uint64_t processHeldBytes = DefaultProcessHeldBytes();

  YxlExecutorV2();
  ~YxlExecutorV2();
  YxlExecutorV2(const YxlExecutorV2&) = delete;
  YxlExecutorV2& operator=(const YxlExecutorV2&) = delete;

  // Ends the execution, from any thread, at any time: what runs stops at
  // its next check (within about a millisecond of work), and every step of
  // the entry block not done yet fails with "the query was cancelled",
  // also one that waits on a field that never comes. Nothing is thrown.
  void Cancel();
  // Ends the execution for `why` (kCancelled, kProcessorTime, kDeadline,
  // kProcess, kNoMemory), as Cancel does; the first reason stays.
  void End(Over why);
  // What ended the execution (kNothing while it goes on).
  Over ended() const { return budget_.Ended(); }
  // The budget as the account of the time a thread spends for the
  // execution, and of its end: started or not (budget() starts it).
  Budget* account() { return &budget_; }
  // What the executor and the builtins may build, beyond the largest value
  // the execution was given.
  builtins::BuildBounds buildBounds;

  // Counts a field's value that the runtime delivered under `field` (its
  // resource and field name): each field once, at the largest value it
  // brought, from the value's own size. Every run that reads it is handed
  // the same data, so a block that reads a field in each run does not widen
  // its own budget.
  void Delivered(const std::string& resource, const std::string& field, const Value& value);
  // Notes a resource that a run of a block call created: what its fields
  // deliver widens the bounds of values, as a field's does, and not what
  // the steps may do, so that code feeding itself with new resources ends.
  void MadeInRun(const Resource& r);
  // The watch of the field `field` of the resource `resource_key`
  // (ResourceKey), made on first use; it lives as long as the execution.
  FieldWatch& WatchOfField(const std::string& resource_key, const std::string& field, const types::Type& type);
  // The watch that the chunk `chunk` read lately on `resource` (noted by
  // NoteWatch), or null.
  FieldWatch* RecentWatch(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk);
  void NoteWatch(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk, FieldWatch& watch);
  // Keeps the id of a watch the execution registered among `root`'s
  // watchers, which the execution's unregistration releases; false (and
  // the caller releases it) once the execution is unregistered.
  bool KeepWatcher(blockExecutor& root, const std::string& watcher_id);
  // The budget, its terms set and the code's literals counted on first
  // use.
  Budget& budget() { return budget_ready_.load(std::memory_order_acquire) ? budget_ : StartBudget(); }
  // The bounds of what may be built now: buildBounds, widened by the
  // largest value given.
  builtins::BuildBounds BoundsNow();
  // The budget's errors: of a step's work, of the execution's memory, of
  // its resources.
  multierr::Error BudgetError(Over over);
  multierr::Error TooManyResources();
  // A step's error when an allocation failed in it.
  multierr::Error OutOfMemory();

  // A value holding only `err`, as a failed step reports it, and the error
  // of a block value whose runs reported `errors` (Errors::Deduplicate).
  // The same error, or the same list of errors, gives the same value: the
  // runs of a runaway fail alike, each keeps what it reported, and those
  // above keep their lists of the same errors.
  RawDataPtr ReportedError(const multierr::Error& err);
  multierr::Error BlockError(const std::vector<multierr::Error>& errors);

  // A block executor for the block `block_ref` names, reporting to
  // `callback`, inside `parent` (null for the entry block). Not registered.
  multierr::Result<BlockExecutorPtr> _newBlockExecutor(uint64_t block_ref, ResultCallback callback,
                                                       BlockExecutorPtr parent);
  // Registers (and so keeps) the executor; false once unregistered.
  bool addBlockExecutor(BlockExecutorPtr e);
  // Lets go of executors registered earlier (their watchers released by
  // the caller).
  void DropBlockExecutors(const std::vector<BlockExecutorPtr>& gone);
  // Stops further registrations; the executors registered until then.
  std::vector<BlockExecutorPtr> MarkUnregistered() EXCLUDES(lock_);
  bool unregistered();
  // How many executors are registered.
  size_t RegisteredCount();

 private:
  friend class blockExecutor;

  multierr::Result<BlockExecutorPtr> NewExecutor(uint64_t block_ref, std::shared_ptr<ReportSink> sink, size_t run,
                                                 BlockExecutorPtr parent);
  // A run of `block` inside another starts: what it costs charged, and
  // the budget's error when the step it works for may not start it.
  multierr::Error StartRun(const vindlux::llx::Block& block);
  // The errors of the ends of an execution (End).
  multierr::Error EndError(Over over) REQUIRES(errors_mu_);
  // The executor of the entry block, made (NewExecutor): the one whose
  // steps not done yet fail once the execution ends. Its deadline starts
  // to count then.
  void NoteEntry(const BlockExecutorPtr& entry);
  // Reports the end's error to every point of the entry block whose step
  // holds no value yet (what the budget's end settles).
  void FailUnfinished();
  const BlockPoints& PointsOf(uint64_t block_ref, const vindlux::llx::Block& block);

  // By block number, made when a block first runs; read without the lock.
  std::once_flag points_once_;
  size_t points_count_ = 0;
  std::unique_ptr<std::atomic<const BlockPoints*>[]> points_by_;
  syncx::Mutex points_mu_;  // guards making them
  std::vector<std::unique_ptr<const BlockPoints>> points_ GUARDED_BY(points_mu_);
  syncx::Mutex lock_;
  std::vector<BlockExecutorPtr> block_executors_ GUARDED_BY(lock_);
  bool unregistered_ GUARDED_BY(lock_) = false;
  Budget& StartBudget() EXCLUDES(budget_mu_);
  // Budget synchronises itself; once budget_ready_ is set it is used
  // without budget_mu_, which only makes StartBudget's set-up run once.
  Budget budget_;
  std::atomic<bool> budget_ready_{false};
  syncx::Mutex budget_mu_;
  // Bounded in count: most errors are made once.
  static constexpr size_t kMaxErrorMemo = 4096;
  syncx::Mutex error_memo_mu_;
  std::unordered_map<const multierr::ErrorImpl*, RawDataPtr> reported_errors_ GUARDED_BY(error_memo_mu_);
  std::map<std::vector<const multierr::ErrorImpl*>, std::pair<std::vector<multierr::Error>, multierr::Error>>
      block_errors_ GUARDED_BY(error_memo_mu_);
  syncx::Mutex delivered_mu_;
  // By field: its largest value's units.
  std::unordered_map<std::string, uint64_t> delivered_ GUARDED_BY(delivered_mu_);
  // The ResourceKey of each resource a run created.
  std::unordered_set<std::string> made_in_runs_ GUARDED_BY(delivered_mu_);
  syncx::Mutex fields_mu_;
  // By resource and field.
  std::unordered_map<std::string, std::unique_ptr<FieldWatch>> fields_ GUARDED_BY(fields_mu_);
  // The watches found last, by the resource's address (held, so that no
  // other takes it) and the chunk that reads it: the runs of a block find
  // them again without their keys or the schema.
  struct KnownWatch {
    ResourcePtr resource;
    const vindlux::llx::Chunk* chunk = nullptr;
    FieldWatch* watch = nullptr;
  };
  std::array<KnownWatch, 8> known_ GUARDED_BY(fields_mu_);
  size_t known_next_ GUARDED_BY(fields_mu_) = 0;
  // Some result cache holds a ref of another block than its own (broken
  // code can make a walk compute one): until then a lookup passes the
  // executors of other blocks without looking.
  std::atomic<bool> others_stored_{false};
  // The errors of the bounds, made once (the budget's again when its
  // figure changed): a runaway query meets them at every one of its last
  // runs.
  std::once_flag too_deep_once_;
  multierr::Error too_deep_;
  syncx::Mutex errors_mu_;
  uint64_t work_at_ GUARDED_BY(errors_mu_) = 0;
  multierr::Error too_much_work_ GUARDED_BY(errors_mu_);
  multierr::Error too_much_held_ GUARDED_BY(errors_mu_);
  multierr::Error pool_spent_ GUARDED_BY(errors_mu_);
  multierr::Error total_spent_ GUARDED_BY(errors_mu_);
  multierr::Error too_many_resources_ GUARDED_BY(errors_mu_);
  multierr::Error process_held_ GUARDED_BY(errors_mu_);
  multierr::Error cancelled_ GUARDED_BY(errors_mu_);
  multierr::Error out_of_time_ GUARDED_BY(errors_mu_);
  multierr::Error past_deadline_ GUARDED_BY(errors_mu_);
  multierr::Error out_of_memory_ GUARDED_BY(errors_mu_);
  syncx::Mutex entry_mu_;
  std::weak_ptr<blockExecutor> entry_ GUARDED_BY(entry_mu_);
  // Its place among the process's deadlines (0: none).
  uint64_t deadline_key_ GUARDED_BY(entry_mu_) = 0;
};

}  // namespace llx::exec
