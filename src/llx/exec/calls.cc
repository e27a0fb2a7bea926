// Steps (literals, calls, properties), global calls, resource creation and
// block calls.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llx/code.h"
#include "llx/convert.h"
#include "llx/dereference.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "logger/logger.h"
#include "providers-sdk/v1/resources/resources.h"
#include "utils/multierr/errors.h"
#include "utils/quote/quote.h"

namespace llx::exec {

namespace {

// The argument list of a global call for the trace line, with field names.
std::string ArgsText(const google::protobuf::RepeatedPtrField<Primitive>& args) {
  std::string out = "[";
  for (int i = 0; i < args.size(); ++i) {
    if (i > 0) out += " ";
    out += "{Type:" + quote::Text(args[i].type()) + " Value:" + quote::Text(args[i].value()) + "}";
  }
  return out + "]";
}

std::string ResultText(const RawDataPtr& d) {
  if (!d) return "nil";
  return "&llx.RawData{Type:" + quote::Text(d->Type.bytes()) + ", Value:" + ValueLiteral(d->value) +
         ", Error:" + (d->Error ? quote::Text(d->Error.Text()) : std::string("nil")) + "}";
}

// Delivers items one at a time and in the order they were queued, with no
// lock held while delivering: whoever queues an item while another thread is
// delivering leaves it to that thread, and an item queued from inside a
// delivery on the same thread comes after it. Uncontended, an item is
// delivered as it is, without being copied or queued.
template <class T>
class Serial {
 public:
  // `item` is a T or a view that makes one; `deliver` takes both.
  template <class Item, class F>
  void Push(const Item& item, const F& deliver) {
    std::unique_lock<std::mutex> l(mu_);
    if (draining_) {
      queue_.push_back(T(item));
      return;
    }
    draining_ = true;
    l.unlock();
    deliver(item);
    l.lock();
    while (!queue_.empty()) {
      std::vector<T> batch;
      batch.swap(queue_);
      l.unlock();
      for (const T& next : batch) deliver(next);
      l.lock();
    }
    draining_ = false;
  }

 private:
  std::mutex mu_;
  std::vector<T> queue_;
  bool draining_ = false;
};

// The results of several runs of one block, by checksum.
//
// Updates go through a queue; its draining thread alone touches the state
// and calls the completion, outside the queue's lock.
class Collector {
 public:
  // The checksums are the code's own (the execution holds the code longer
  // than any of its runs), sorted and distinct.
  Collector(size_t count, std::vector<std::string_view> entrypoints, std::vector<std::string_view> datapoints,
            size_t distinct, BlockCallCompletion done)
      : results_(count),
        waiting_(count, distinct),
        unfinished_(count),
        onComplete_(std::move(done)),
        entrypoints_(std::move(entrypoints)),
        datapoints_(std::move(datapoints)) {}

  void update(size_t run, const RawResult& r) {
    queue_.Push(Reported{run, r}, [this](const auto& u) { apply(u.run, u.result); });
  }

 private:
  // A report as it comes, copied only when it has to wait in the queue.
  struct Reported {
    size_t run;
    const RawResult& result;
  };
  struct Update {
    explicit Update(const Reported& r) : run(r.run), result(r.result) {}
    size_t run;
    RawResult result;
  };

  void apply(size_t run, const RawResult& r) {
    bool entry = std::binary_search(entrypoints_.begin(), entrypoints_.end(), std::string_view(r.CodeID));
    bool data = std::binary_search(datapoints_.begin(), datapoints_.end(), std::string_view(r.CodeID));
    if (!entry && !data) return;
    arrayBlockCallResult& res = results_[run];
    // The very value again (a delivery reports a point twice): nothing
    // changed. Rerunning the completion for it would double the reports at
    // every level of nested block calls.
    auto& own = entry ? res.entrypoints : res.datapoints;
    RawDataPtr before;
    if (auto it = own.find(r.CodeID); it != own.end()) {
      if (it->second == r.Data) return;
      before = it->second;
    }
    if (res.entrypoints.count(r.CodeID) == 0 && res.datapoints.count(r.CodeID) == 0) {
      if (waiting_[run] > 0 && --waiting_[run] == 0) --unfinished_;
    }
    if (entry) res.entrypoints[r.CodeID] = r.Data;
    if (data) res.datapoints[r.CodeID] = r.Data;
    replaceError(before ? before->Error : multierr::Error(), r.Data ? r.Data->Error : multierr::Error());
    // Later reports (a watcher's update) replace what a run had and call
    // the completion again, so nothing delivered late is lost.
    if (unfinished_ == 0) onComplete_(results_, errors_);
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

  Serial<Update> queue_;
  std::vector<arrayBlockCallResult> results_;
  std::vector<multierr::Error> errors_;
  std::unordered_map<std::string, size_t> errorAt_;
  // How many of the runs' points hold an error of each text.
  std::unordered_map<std::string, size_t> holders_;
  std::vector<size_t> waiting_;
  size_t unfinished_;
  BlockCallCompletion onComplete_;
  std::vector<std::string_view> entrypoints_;
  std::vector<std::string_view> datapoints_;
};

}  // namespace

// ---- steps -----------------------------------------------------------------------------

Outcome blockExecutor::runRef(uint64_t ref) {
  const vindlux::llx::Chunk* chunk = llx::Chunk(Code(), ref);
  if (chunk == nullptr) {
    return {nullptr, 0,
            multierr::New("Called a chunk that doesn't exist, ref = " + std::to_string(static_cast<int64_t>(ref)))};
  }
  return runChunk(*chunk, ref);
}

Outcome blockExecutor::runChunk(const vindlux::llx::Chunk& chunk, uint64_t ref) {
  switch (chunk.call()) {
    case vindlux::llx::Chunk::PRIMITIVE: {
      Outcome o = resolveValue(chunk.primitive(), ref);
      if (o.value) {
        cache_.Store(ref, stepCache{o.value, false});
      } else if (o.error) {
        cache_.Store(ref, stepCache{ErrorData(o.error), false});
      }
      return o;
    }
    case vindlux::llx::Chunk::FUNCTION:
      return runFunction(chunk, ref);
    case vindlux::llx::Chunk::PROPERTY: {
      auto it = ctx_->props.find(chunk.id());
      if (it == ctx_->props.end()) return {nullptr, 0, multierr::New("cannot find property '" + chunk.id() + "'")};
      Outcome o = resolveValue(it->second, ref);
      if (o.awaited != 0 || o.error) return {nullptr, o.awaited, o.error};
      if (o.value) cache_.Store(ref, stepCache{o.value, false});
      return o;
    }
    default: {
      const std::string& name = vindlux::llx::Chunk::Call_Name(chunk.call());
      return {nullptr, 0,
              multierr::New("Tried to run a chunk which has an unknown type: " +
                            (name.empty() ? std::to_string(static_cast<int>(chunk.call())) : name))};
    }
  }
}

Outcome blockExecutor::runFunction(const vindlux::llx::Chunk& chunk, uint64_t ref) {
  const vindlux::llx::Function& fn = chunk.function();  // the default instance when absent
  if (fn.binding() == 0) return runGlobalFunction(chunk, fn, ref);

  Outcome bound = resolveRef(fn.binding(), ref);
  if (!bound.value) return bound;
  if (bound.value->Error) {
    // The failure travels along a chain of calls, each step holding it
    // under its own result type.
    types::Type t = fn.type().empty() ? bound.value->Type : types::Type(fn.type());
    multierr::Error err = bound.value->Error;
    cache_.Store(ref, stepCache{NewRawData(std::move(t), bound.value->value, err), false});
    return {nullptr, 0, err};
  }
  if (ctx_->dispatch == nullptr) {
    return {nullptr, 0, multierr::New("cannot call '" + chunk.id() + "' on a bound value: no dispatcher")};
  }
  return ctx_->dispatch(*this, bound.value, chunk, ref);
}

Outcome blockExecutor::runGlobalFunction(const vindlux::llx::Chunk& chunk, const vindlux::llx::Function& fn,
                                         uint64_t ref) {
  const GlobalTable* globals = ctx_->globals.get();
  auto it = globals ? globals->find(chunk.id()) : GlobalTable::const_iterator();
  if (globals == nullptr || it == globals->end()) return createResource(chunk.id(), fn, ref);
  if (!it->second) {
    return {nullptr, 0,
            multierr::New("found function " + chunk.id() +
                          " but no handler. this should not happen and points to an implementation error")};
  }
  Outcome o = it->second(*this, fn, ref);
  if (auto ev = logger::Trace(); ev.Enabled()) {
    ev.Msg("exec> global: " + chunk.id() + " " + ArgsText(fn.args()) + " = " + ResultText(o.value));
  }
  if (o.value) cache_.Store(ref, stepCache{o.value, false});
  return o;
}

Outcome blockExecutor::createResource(const std::string& name, const vindlux::llx::Function& fn, uint64_t ref) {
  ArgMapResult args = pargs2argmap(builtins::Args(fn.args()), ref);
  if (args.awaited != 0 || args.error || args.later) return {nullptr, args.awaited, args.error};
  auto created = runtime().CreateResource(name, args.map ? &*args.map : nullptr);
  types::Type t = types::Resource(name);
  if (!created.ok()) {
    multierr::Error err = created.error();
    if (!IsNotReady(err)) cache_.Store(ref, stepCache{NewRawData(t, {}, err), true});
    return {nullptr, 0, err};
  }
  RawDataPtr d = NewRawData(std::move(t), Value::Resource(created.value()));
  cache_.Store(ref, stepCache{d, true});
  return {d, 0, {}};
}

ArgMapResult blockExecutor::pargs2argmap(ArgSpan args, uint64_t ref) {
  ArgMapResult out;
  if (args.empty()) return out;
  ArgMap map;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const Primitive& name = *args[i];
    if (name.type().size() != 1 || name.type()[0] != types::code::String) {
      out.error = multierr::New("incorrect argument type (caller keys should always be strings)");
      return out;
    }
    Outcome v = resolveValue(*args[i + 1], ref);
    if (v.awaited != 0 || v.error || !v.value) {
      out.awaited = v.awaited;
      out.error = v.error;
      out.later = !v.value && v.awaited == 0 && !v.error;
      return out;
    }
    vindlux::llx::Result wire;
    v.value->Result(&wire);
    map.insert_or_assign(name.value(), std::move(*wire.mutable_data()));
  }
  out.map = std::move(map);
  return out;
}

// ---- block calls ---------------------------------------------------------------------------

Outcome blockExecutor::runBlock(const RawDataPtr& bound, const Primitive& fn, ArgSpan args, uint64_t ref) {
  if (bound && bound->value.is_none() && !(bound->Type.size() == 1 && bound->Type.bytes()[0] == types::code::Nil)) {
    return {NewRawData(bound->Type), 0, {}};
  }
  if (fn.type().empty() || fn.type()[0] != types::code::Function) {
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
  BlockCallCompletion done = [self, bound, ref, single, first_checksum](
                                 const std::vector<arrayBlockCallResult>& results,
                                 const std::vector<multierr::Error>& errors) {
    const arrayBlockCallResult& r = results[0];
    if (single) {
      auto it = r.entrypoints.find(first_checksum);
      RawDataPtr v = it != r.entrypoints.end() ? it->second : NilData();
      self->Store(ref, stepCache{v, false});
      self->triggerChain(ref, v);
      return;
    }
    RawDataPtr bv = builtins::toRawData(r);
    std::vector<ValueMap::Entry> entries = bv->value.as_map().entries();
    if (bound && bound->Type.IsResource()) {
      if (bound->value.if_resource() != nullptr) {
        entries.emplace_back("_", Value::Data(NewRawData(bound->Type, bound->value)));
      } else {
        logger::Warn().Msg("cannot cast resource to resource type");
      }
    }
    multierr::Error err = multierr::Errors(errors).Deduplicate();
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
  const vindlux::llx::Block* block = llx::Block(Code(), block_ref);
  if (block == nullptr) return multierr::New("block function is nil");
  const auto& checksums = Code().checksums();
  auto checksum = [&](uint64_t ref) -> std::string_view {
    auto it = checksums.find(ref);
    return it == checksums.end() ? std::string_view() : std::string_view(it->second);
  };
  auto sorted = [](std::vector<std::string_view> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  std::vector<std::string_view> entrypoints, datapoints;
  for (uint64_t ref : block->entrypoints()) entrypoints.push_back(checksum(ref));
  for (uint64_t ref : block->datapoints()) datapoints.push_back(checksum(ref));
  entrypoints = sorted(std::move(entrypoints));
  datapoints = sorted(std::move(datapoints));
  std::vector<std::string_view> all = entrypoints;
  all.insert(all.end(), datapoints.begin(), datapoints.end());
  all = sorted(std::move(all));

  // Nothing to wait for: no reports, or no runs.
  if (all.empty() || arg_lists.empty()) {
    done(std::vector<arrayBlockCallResult>(arg_lists.size()), {});
    return {};
  }
  auto collector = std::make_shared<Collector>(arg_lists.size(), std::move(entrypoints), std::move(datapoints),
                                               all.size(), std::move(done));
  for (size_t i = 0; i < arg_lists.size(); ++i) {
    ResultFunction on_result = [collector, i](const RawResult& r) { collector->update(i, r); };
    if (auto err = runFunctionBlock(std::move(arg_lists[i]), block_ref, std::move(on_result))) return err;
  }
  return {};
}

multierr::Error blockExecutor::runFunctionBlock(std::vector<RawDataPtr> args, uint64_t block_ref,
                                                ResultFunction on_result) {
  const vindlux::llx::Block* block = llx::Block(Code(), block_ref);
  if (block == nullptr) return multierr::New("block function is nil");
  // One child's reports arrive one at a time and in order, and no lock is
  // held while they travel up (through the parent's chains to its own
  // reports, for every level of nested block calls).
  // One allocation for both, and a callback small enough to be held
  // without one of its own: every run of a block call makes them.
  struct Reports {
    Serial<RawResult> queue;
    ResultFunction on_result;
  };
  auto reports = std::make_shared<Reports>();
  reports->on_result = std::move(on_result);
  ResultCallback reporting = [reports](const RawResult& r) { reports->queue.Push(r, reports->on_result); };
  auto child = ctx_->_newBlockExecutor(block_ref, std::move(reporting), shared_from_this());
  if (!child.ok()) return child.error();
  if (block->parameters() > 0 && args.size() < static_cast<size_t>(block->parameters())) {
    return multierr::New("not enough arguments");
  }
  BlockExecutorPtr e = child.value();
  // An execution that is being unregistered still runs the child; it is
  // just not kept for later deliveries.
  [[maybe_unused]] bool registered = ctx_->addBlockExecutor(e);
  for (int i = 1; i <= block->parameters(); ++i) {
    e->cache_.Store(block_ref + static_cast<uint64_t>(i), stepCache{args[static_cast<size_t>(i - 1)], true});
  }
  e->run();
  return {};
}

}  // namespace llx::exec
