// Steps (literals, calls, properties), global calls, resource creation and
// block calls.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llx/builtins/globals.h"
#include "llx/builtins/table.h"
#include "llx/code.h"
#include "llx/convert.h"
#include "llx/dereference.h"
#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/execution.h"
#include "llx/exec/kept.h"
#include "llx/primitive.h"
#include "logger/logger.h"
#include "providers-sdk/v1/resources/resources.h"
#include "utils/multierr/errors.h"
#include "utils/quote/quote.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

using builtins::ArgSpan;
using builtins::arrayBlockCallResult;
using builtins::BlockCallCompletion;
using builtins::Outcome;
using builtins::ResultFunction;
using builtins::stepCache;

namespace {

// Delivers items one at a time and in the order they were queued, with no
// lock held while delivering: whoever queues an item while another thread is
// delivering leaves it to that thread, and an item queued from inside a
// delivery on the same thread comes after it. Uncontended, an item is
// delivered as it is, without being copied, queued or a lock taken; until
// it is shared, only the thread that made it pushes (the runs of a block
// call report one after another on its thread), and the state changes
// without an atomic exchange.
template <class T>
class Serial {
 public:
  // `item` is a T or a view that makes one; `deliver` takes both.
  template <class Item, class F>
  void Push(const Item& item, const F& deliver) {
    if (claim()) {
      deliver(item);
    } else if (!queue(T(item))) {
      return;
    }
    drain(deliver);
  }
  // Other threads may push from now on (on the thread that pushed so far).
  void Share() { shared_.store(true, std::memory_order_relaxed); }

 private:
  // Nobody delivers; a thread delivers; a thread delivers and items wait
  // in the queue for it.
  enum State : uint8_t { kIdle, kDelivering, kQueued };

  // Whether this thread delivers now, nobody else delivering.
  bool claim() {
    if (!shared_.load(std::memory_order_relaxed)) {
      if (state_.load(std::memory_order_relaxed) != kIdle) return false;
      state_.store(kDelivering, std::memory_order_relaxed);
      return true;
    }
    State idle = kIdle;
    return state_.compare_exchange_strong(idle, kDelivering, std::memory_order_acq_rel, std::memory_order_acquire);
  }

  // Queues `item` for the thread that delivers, or makes this thread the
  // one (true), with the queue to deliver.
  bool queue(T item) {
    syncx::MutexLock l(mu_);
    queue_.push_back(std::move(item));
    State s = state_.load(std::memory_order_acquire);
    for (;;) {
      if (s == kQueued) return false;
      // The thread that delivers takes it from the queue; when none does,
      // this one does.
      if (state_.compare_exchange_weak(s, kQueued, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return s == kIdle;
      }
    }
  }

  // Delivers what was queued meanwhile, until nothing is.
  template <class F>
  void drain(const F& deliver) {
    for (;;) {
      // Shared only by this thread, and not while it delivered: nobody
      // else can have queued anything unless it is shared now.
      if (!shared_.load(std::memory_order_relaxed) && state_.load(std::memory_order_relaxed) == kDelivering) {
        state_.store(kIdle, std::memory_order_relaxed);
        return;
      }
      State s = kDelivering;
      if (state_.compare_exchange_strong(s, kIdle, std::memory_order_acq_rel, std::memory_order_acquire)) return;
      std::vector<T> batch;
      {
        syncx::MutexLock l(mu_);
        batch.swap(queue_);
        state_.store(kDelivering, std::memory_order_release);
      }
      for (const T& next : batch) deliver(next);
    }
  }

  std::atomic<bool> shared_{false};
  std::atomic<State> state_{kIdle};
  syncx::Mutex mu_;
  std::vector<T> queue_ GUARDED_BY(mu_);
};

// What the runs reported, a slot per run and checksum. Most blocks run per
// element report a bool (one of the two shared ones, SharedBool): that is
// a byte of the slot's kind, and the values beside them are made on the
// first report of any other value. A filter over a million elements holds
// a megabyte here, and touches no value's count.
class Reported {
 public:
  explicit Reported(size_t n) : kinds_(n, kNone) {}
  bool recorded(size_t i) const { return kinds_[i] != kNone; }
  // Null when nothing was recorded.
  const RawDataPtr& value(size_t i) const {
    switch (kinds_[i]) {
      case kTrue:
        return BoolTrueData();
      case kFalse:
        return BoolFalseData();
      case kValue:
        return values_[i];
      default:
        return kNothing;
    }
  }
  // As builtins::KnownFalsy of value(i).
  bool falsy(size_t i) const {
    return kinds_[i] == kFalse || (kinds_[i] == kValue && builtins::KnownFalsy(values_[i]));
  }
  void set(size_t i, const RawDataPtr& v) {
    const Kind kind = v == BoolTrueData() ? kTrue : v == BoolFalseData() ? kFalse : kValue;
    if (kind == kValue) {
      if (values_.empty()) values_.resize(kinds_.size());
      values_[i] = v;
    } else if (kinds_[i] == kValue) {
      values_[i] = nullptr;
    }
    kinds_[i] = kind;
  }

 private:
  enum Kind : uint8_t { kNone, kValue, kTrue, kFalse };
  inline static const RawDataPtr kNothing;
  std::vector<Kind> kinds_;
  std::vector<RawDataPtr> values_;
};

// The runs' results as a collector holds them: per run one slot for each
// checksum the block reports under.
class PackedResults final : public builtins::BlockCallResults {
 public:
  PackedResults(size_t count, const BlockPoints::Filing& layout, const Reported* slots)
      : count_(count), layout_(layout), slots_(slots) {}

  size_t size() const override { return count_; }

  arrayBlockCallResult at(size_t run) const override {
    arrayBlockCallResult r;
    size_t d = layout_.reported.size();
    for (size_t k = 0; k < d; ++k) {
      if (!slots_->recorded(run * d + k)) continue;
      std::string checksum(layout_.reported[k]);
      const RawDataPtr& v = slots_->value(run * d + k);
      if (layout_.reported_as[k] & BlockPoints::kEntrypoint) r.entrypoints.emplace(checksum, v);
      if (layout_.reported_as[k] & BlockPoints::kDatapoint) r.datapoints.emplace(std::move(checksum), v);
    }
    return r;
  }

  RawDataPtr Entrypoint(size_t run, std::string_view checksum) const override {
    ptrdiff_t k = layout_.ReportedIndex(checksum);
    if (k < 0 || !(layout_.reported_as[static_cast<size_t>(k)] & BlockPoints::kEntrypoint)) return nullptr;
    return slots_->value(run * layout_.reported.size() + static_cast<size_t>(k));
  }

  std::vector<ValueMap::Entry> RunEntries(size_t run) const override {
    std::vector<ValueMap::Entry> entries;
    size_t d = layout_.reported.size();
    entries.reserve(d + 2);
    builtins::RunSuccess success;
    for (size_t k = 0; k < d; ++k) {
      if (!slots_->recorded(run * d + k)) continue;
      const RawDataPtr& v = slots_->value(run * d + k);
      entries.emplace_back(std::string(layout_.reported[k]), Value::Data(v));
      if (layout_.reported_as[k] & BlockPoints::kEntrypoint) success.Add(v);
    }
    builtins::AddBlockVerdicts(entries, Truthy(run), success.verdict());
    return entries;
  }

  // As isTruthy of the run's result in full.
  bool Truthy(size_t run) const override {
    size_t d = layout_.reported.size();
    for (size_t k = 0; k < d; ++k) {
      if ((layout_.reported_as[k] & BlockPoints::kEntrypoint) && slots_->falsy(run * d + k)) {
        return false;
      }
    }
    return true;
  }

 private:
  size_t count_;
  const BlockPoints::Filing& layout_;
  const Reported* slots_;
};

// The results of several runs of one block, by checksum.
//
// Updates go through a queue; its draining thread alone touches the state
// and calls the completion, outside the queue's lock. A run of a filter
// over a million elements costs the collector one value and a few bytes.
class Collector final : public ReportSink {
 public:
  // The layout is the execution's, which outlives every run.
  Collector(size_t count, const BlockPoints::Filing& layout, BlockCallCompletion done)
      : layout_(layout),
        slots_(count * layout.reported.size()),
        unfinished_(count),
        onComplete_(std::move(done)),
        view_(count, layout_, &slots_) {}

  void Report(size_t run, const RawDataPtr& value, const std::string& code_id) override {
    queue_.Push(Incoming{Op::kReport, run, value, code_id}, [this](const auto& u) { take(u); });
  }
  void Hold() override {
    queue_.Push(Incoming{Op::kHold, 0, kNoValue, kNoCode}, [this](const auto& u) { take(u); });
  }
  void Release() override {
    queue_.Push(Incoming{Op::kRelease, 0, kNoValue, kNoCode}, [this](const auto& u) { take(u); });
  }
  void Share() override { queue_.Share(); }
  // The call failed before all its runs were made: whatever they report
  // from now on completes nothing.
  void Abandon() { abandoned_.store(true, std::memory_order_release); }

 private:
  enum class Op : uint8_t { kReport, kHold, kRelease };
  inline static const RawDataPtr kNoValue;
  inline static const std::string kNoCode;
  // A report as it comes, copied only when it has to wait in the queue.
  struct Incoming {
    Op op;
    size_t run;
    const RawDataPtr& value;
    const std::string& codeID;
  };
  struct Update {
    explicit Update(const Incoming& r) : op(r.op), run(r.run), value(r.value), codeID(r.codeID) {}
    Op op;
    size_t run;
    RawDataPtr value;
    std::string codeID;
  };

  template <class U>
  void take(const U& u) {
    switch (u.op) {
      case Op::kReport:
        apply(u.run, u.value, u.codeID);
        return;
      case Op::kHold:
        ++holds_;
        return;
      case Op::kRelease:
        if (--holds_ == 0 && changed_) {
          changed_ = false;
          if (!abandoned_.load(std::memory_order_acquire)) onComplete_(view_, errors_);
        }
        return;
    }
  }

  void apply(size_t run, const RawDataPtr& value, const std::string& code_id) {
    if (abandoned_.load(std::memory_order_acquire)) return;
    ptrdiff_t k = layout_.ReportedIndex(code_id);
    if (k < 0) return;
    const size_t d = layout_.reported.size();
    const size_t i = run * d + static_cast<size_t>(k);
    const RawDataPtr& kept = SharedBool(value);
    // The very value again (a delivery reports a point twice): nothing
    // changed. Rerunning the completion for it would double the reports at
    // every level of nested block calls.
    multierr::Error was;
    bool last = false;
    if (slots_.recorded(i)) {
      const RawDataPtr& before = slots_.value(i);
      if (before == kept) return;
      if (before) was = before->Error;
    } else {
      last = true;
      for (size_t j = run * d; j < run * d + d && last; ++j) last = j == i || slots_.recorded(j);
    }
    slots_.set(i, kept);
    if (last) --unfinished_;
    replaceError(was, value ? value->Error : multierr::Error());
    // Later reports (a watcher's update) replace what a run had and call
    // the completion again, so nothing delivered late is lost; those held
    // together call it once, when they are all in.
    if (unfinished_ != 0) return;
    if (holds_ != 0) {
      changed_ = true;
      return;
    }
    onComplete_(view_, errors_);
  }

  // A later report of a point replaces the earlier one, its error
  // included: the errors are those of what each run's points hold now. So
  // code that reports a value built from this very collection (a block that
  // reports its caller) cannot pile up a new error per report.
  void replaceError(const multierr::Error& was, const multierr::Error& now) {
    std::string text = now ? now.Text() : std::string();
    if (was) {
      std::string old = was.Text();
      if (now && old == text) {
        errors_[errorAt_.at(text)] = now;
        return;
      }
      dropHolder(old);
    }
    if (!now) return;
    ++holders_[text];
    addError(now, std::move(text));
  }

  // Every completion reduces the errors to one per text (the last one of a
  // text stays, in the order the texts first came). Keeping them reduced
  // here makes a repeated report cost one text, not the whole list again.
  void addError(const multierr::Error& err, std::string text) {
    auto [it, fresh] = errorAt_.try_emplace(std::move(text), errors_.size());
    if (fresh) {
      errors_.push_back(err);
    } else {
      errors_[it->second] = err;
    }
  }

  // One point fewer holds an error of `text`; the last one takes it out.
  void dropHolder(const std::string& text) {
    auto h = holders_.find(text);
    if (h == holders_.end() || --h->second > 0) return;
    holders_.erase(h);
    auto at = errorAt_.find(text);
    if (at == errorAt_.end()) return;
    size_t i = at->second;
    errorAt_.erase(at);
    errors_.erase(errors_.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto& entry : errorAt_) {
      if (entry.second > i) --entry.second;
    }
  }

  const BlockPoints::Filing& layout_;
  std::atomic<bool> abandoned_{false};
  Reported slots_;  // run by run, a slot per checksum
  size_t unfinished_;
  BlockCallCompletion onComplete_;
  PackedResults view_;
  Serial<Update> queue_;
  // Reports held together (ReportSink::Hold), and whether one of them
  // changed what the completion would be given.
  size_t holds_ = 0;
  bool changed_ = false;
  std::vector<multierr::Error> errors_;
  std::unordered_map<std::string, size_t> errorAt_;
  // How many of the runs' points hold an error of each text.
  std::unordered_map<std::string, size_t> holders_;
};

// The reports of one run for a result function: one at a time and in
// order, and no lock held while they travel up (through the parent's chains
// to its own reports, for every level of nested block calls).
class SerialSink final : public ReportSink {
 public:
  explicit SerialSink(ResultFunction on_result) : onResult_(std::move(on_result)) {}
  void Report(size_t, const RawDataPtr& value, const std::string& code_id) override {
    queue_.Push(RawResult{value, code_id, 0}, onResult_);
  }
  void Share() override { queue_.Share(); }

 private:
  Serial<RawResult> queue_;
  ResultFunction onResult_;
};

}  // namespace

Outcome blockExecutor::createResource(const std::string& name, const vindlux::llx::Function& fn, uint64_t ref) {
  ArgMapResult args = resolve_.pargs2argmap(builtins::Args(fn.args()), ref);
  if (args.awaited != 0 || args.error || args.later) return {nullptr, args.awaited, args.error};
  types::Type t = types::Resource(name);
  // Creating a resource is work for the runtime, as a run is, and it holds
  // the arguments (priced as they were counted); the fields of every
  // resource count as given data: the number of resources an execution
  // may create is what ends code that feeds itself with new ones.
  meter::Counts& counts = meter::Here();
  counts.runs += 1;
  counts.bytes += price::kResourceBytes;
  multierr::Error refused = std::move(args.refused);
  if (!refused) {
    if (!ctx_->budget().Create()) {
      refused = ctx_->TooManyResources();
    } else if (Over over = CheckCurrent(); over != Over::kNothing) {
      refused = ctx_->BudgetError(over);
    }
  }
  if (refused) {
    cache_.Store(ref, stepCache{NewRawData(t, {}, refused), true});
    return {nullptr, 0, refused};
  }
  auto created = runtime().CreateResource(name, args.map ? &*args.map : nullptr);
  if (!created.ok()) {
    multierr::Error err = created.error();
    if (!IsNotReady(err)) cache_.Store(ref, stepCache{NewRawData(t, {}, err), true});
    return {nullptr, 0, err};
  }
  // What a resource made in a run brings was made of what the runs
  // computed: it widens the bounds of values, not what the steps may do.
  if (depth_ > 1) ctx_->MadeInRun(*created.value());
  RawDataPtr d = NewRawData(std::move(t), Value::Resource(created.value()));
  cache_.Store(ref, stepCache{d, true});
  return {d, 0, {}};
}

// ---- block calls ---------------------------------------------------------------------------

Outcome blockExecutor::runBlock(const RawDataPtr& bound, const Primitive& fn, ArgSpan args, uint64_t ref) {
  if (bound && bound->value.is_none() && !(bound->Type.size() == 1 && bound->Type.bytes()[0] == types::code::Nil)) {
    return {NewRawData(bound->Type), 0, {}};
  }
  if (!IsBlockArgument(fn)) {
    return {nullptr, 0, multierr::New("called block with wrong function type")};
  }
  RefResult fref = RefV2(fn);
  if (!fref.ok) return {nullptr, 0, multierr::New("cannot retrieve function reference on block call")};
  uint64_t block_ref = fref.ref;
  const vindlux::llx::Block* block = llx::Block(Code(), block_ref);
  if (block == nullptr) return {nullptr, 0, multierr::New("block function is nil")};
  bool single = block->singlevalue();
  if (single && block->entrypoints_size() == 0) {
    return {nullptr, 0, multierr::New("single-value block has no entrypoint")};
  }

  if (Outcome o; resolve_.LookAhead(args, ref, &o)) return o;
  std::vector<RawDataPtr> list;
  list.reserve(args.size() + 1);
  if (bound) list.push_back(bound);
  for (const Primitive* a : args) {
    Outcome o = resolveValue(*a, ref);
    // An argument still being computed: the call waits for it (and runs
    // again when it is delivered) rather than run the block without it.
    if (!o.value || o.error) return {nullptr, o.awaited, o.error};
    list.push_back(o.value);
  }

  std::string first_checksum;
  if (single) {
    auto it = Code().checksums().find(block->entrypoints(0));
    if (it != Code().checksums().end()) first_checksum = it->second;
  }
  // The completion may run on another thread; it holds what it reads. This
  // executor outlives it (the child run holds its parent).
  blockExecutor* self = this;
  BlockCallCompletion done = [self, bound, ref, single, first_checksum](const builtins::BlockCallResults& results,
                                                                        const std::vector<multierr::Error>& errors) {
    if (single) {
      RawDataPtr v = results.Entrypoint(0, first_checksum);
      if (!v) v = NilData();
      self->Store(ref, stepCache{v, false});
      self->triggerChain(ref, v);
      return;
    }
    std::vector<ValueMap::Entry> entries = results.RunEntries(0);
    if (bound && bound->Type.IsResource()) {
      if (bound->value.if_resource() != nullptr) {
        entries.emplace_back("_", Value::Data(NewRawData(bound->Type, bound->value)));
      } else {
        logger::Warn().Msg("cannot cast resource to resource type");
      }
    }
    multierr::Error err = self->ctx_->BlockError(errors);
    RawDataPtr value = NewRawData(types::Block(), Value::Map(ValueMap(std::move(entries))), std::move(err));
    self->Store(ref, stepCache{value, true});
    self->triggerChain(ref, value);
  };

  std::vector<std::vector<RawDataPtr>> lists;
  lists.push_back(std::move(list));
  multierr::Error err = runFunctionBlocks(std::move(lists), block_ref, std::move(done));
  return {nullptr, 0, err};
}

multierr::Error blockExecutor::runFunctionBlocks(std::vector<std::vector<RawDataPtr>> arg_lists, uint64_t block_ref,
                                                 BlockCallCompletion done) {
  return RunFunctionBlocksWith(
      arg_lists.size(), [&arg_lists](size_t i) { return std::move(arg_lists[i]); }, block_ref, std::move(done));
}

multierr::Error blockExecutor::RunFunctionBlocksWith(size_t count, const builtins::RunArguments& args,
                                                     uint64_t block_ref, BlockCallCompletion done) {
  const vindlux::llx::Block* block = llx::Block(Code(), block_ref);
  if (block == nullptr) return multierr::New("block function is nil");
  const BlockPoints::Filing& layout = ctx_->PointsOf(block_ref, *block).filing();

  // Nothing to wait for: no reports, or no runs.
  if (layout.reported.empty() || count == 0) {
    done(PackedResults(count, layout, nullptr), {});
    return {};
  }
  // The collector, its completion and its bookkeeping are work of the
  // step that calls the block, whatever its runs do.
  meter::Here().calls += 1;
  auto collector = std::make_shared<Collector>(count, layout, std::move(done));
  KeptRuns kept;
  BlockExecutorPtr spare;
  for (size_t i = 0; i < count; ++i) {
    if (auto err = RunChild(args(i), block_ref, *block, collector, i, &kept, &spare)) {
      // Refused half-way (the budget, the depth): the call fails, and the
      // runs it kept for what may still be delivered to them are let go, so
      // that nothing delivers into a collector that will never complete.
      collector->Abandon();
      for (const BlockExecutorPtr& run : kept.whole) (void)run->Fields().unregister();
      ctx_->DropBlockExecutors(kept.whole);
      for (const std::shared_ptr<KeptRun>& run : kept.records) run->Drop();
      if (kept.call) kept.call->Drop();
      return err;
    }
  }
  return {};
}

multierr::Error blockExecutor::runFunctionBlock(std::vector<RawDataPtr> args, uint64_t block_ref,
                                                ResultFunction on_result) {
  const vindlux::llx::Block* block = llx::Block(Code(), block_ref);
  if (block == nullptr) return multierr::New("block function is nil");
  return RunChild(std::move(args), block_ref, *block, std::make_shared<SerialSink>(std::move(on_result)), 0, nullptr);
}

multierr::Error blockExecutor::RunChild(std::vector<RawDataPtr> args, uint64_t block_ref,
                                        const vindlux::llx::Block& block, const std::shared_ptr<ReportSink>& sink,
                                        size_t run, KeptRuns* kept, BlockExecutorPtr* spare) try {
  BlockExecutorPtr e;
  if (spare != nullptr && *spare) {
    // The run before it passed every check of its block and depth.
    if (multierr::Error err = ctx_->StartRun(block)) return err;
    e = std::move(*spare);
    // The next run of the same call, as run `run` of `sink`, for the step
    // that runs it.
    if (e->sink_ != sink) e->sink_ = sink;
    e->run_ = run;
    StepMeter* step = CurrentStep();
    e->meters_.WorkFor(step != nullptr ? step : e->parent_->meters_.MeterOf(0));
  } else {
    auto child = ctx_->NewExecutor(block_ref, sink, run, shared_from_this());
    if (!child.ok()) return child.error();
    e = std::move(child).value();
    // Nothing else holds the run yet.
    e->sharing_.Unshare();
  }
  if (block.parameters() > 0 && args.size() < static_cast<size_t>(block.parameters())) {
    return multierr::New("not enough arguments");
  }
  for (int i = 1; i <= block.parameters(); ++i) {
    e->cache_.StoreUnshared(block_ref + static_cast<uint64_t>(i),
                            stepCache{std::move(args[static_cast<size_t>(i - 1)]), true});
  }
  const int64_t held = HeldHere();
  e->run();
  e->fields_.Keep(held, kept);
  // A run let go and never shared: nothing but `e` holds it.
  if (spare != nullptr && !e->sharing_.Shared() && e.use_count() == 1) {
    // Emptied of its run for the next one. Never shared, it holds no
    // watcher, no field read and no run of its own kept, and only this
    // thread reaches it.
    e->cache_.Clear();
    e->step_tracker_.Clear();
    e->calls_.Clear();
    e->fields_.Clear();
    e->made_.Clear();
    *spare = std::move(e);
  }
  return {};
} catch (const std::bad_alloc&) {
  // Outside the run's steps (its executor, its tables, its walk): the block
  // call fails, and lets go of the runs it made.
  return ctx_->OutOfMemory();
}

}  // namespace llx::exec
