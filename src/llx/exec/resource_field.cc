// Resource fields read through the runtime: one watch for each field of each
// resource, shared by every step and run that reads it (watches.h), whose
// deliveries replace each reader's value and wake its chains.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "llx/dereference.h"
#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/execution.h"
#include "llx/exec/watches.h"
#include "providers-sdk/v1/resources/resources.h"
#include "utils/quote/quote.h"

namespace llx::exec {

using builtins::Outcome;
using builtins::Runtime;
using builtins::stepCache;

// ---- the watch -------------------------------------------------------------------

FieldReader* FieldWatch::placeLocked(uint64_t ref) {
  FieldReader* r = nullptr;
  if (!free_.empty()) {
    r = free_.back();
    free_.pop_back();
  } else {
    r = &readers_.emplace_back();
  }
  *r = FieldReader{};
  r->ref = ref;
  r->since = begun_;
  r->used = true;
  return r;
}

FieldReader FieldWatch::freeLocked(FieldReader* reader) {
  if (!reader->used) return {};
  FieldReader gone = std::exchange(*reader, FieldReader{});
  free_.push_back(reader);
  return gone;
}

FieldWatch::Reading FieldWatch::Subscribe(const BlockExecutorPtr& exec, uint64_t ref) {
  syncx::MutexLock l(mu_);
  Reading r;
  if (latest_) {
    r.how = How::kAtOnce;
    r.value = latest_;
  } else if (state_ == State::kRegistered) {
    r.how = How::kWait;
  } else if (state_ == State::kRegistering) {
    // Another thread is registering it (one that registers delivers what
    // came before it returns, so on its own thread the value is here): if
    // that failed, this reader would wait for nothing.
    return r;
  } else {
    state_ = State::kRegistering;
    r.how = How::kRegister;
  }
  FieldReader* place = placeLocked(ref);
  place->exec = exec;
  r.read = FieldRead{this, place, ref, place->since};
  return r;
}

FieldRead FieldWatch::Join(const std::shared_ptr<KeptReader>& kept, uint64_t ref) {
  syncx::MutexLock l(mu_);
  FieldReader* place = placeLocked(ref);
  place->kept = kept;
  return FieldRead{this, place, ref, place->since};
}

void FieldWatch::Registered() {
  syncx::MutexLock l(mu_);
  state_ = State::kRegistered;
}

void FieldWatch::Failed(FieldReader* reader) {
  FieldReader gone;
  syncx::MutexLock l(mu_);
  state_ = State::kNone;
  gone = freeLocked(reader);
}

void FieldWatch::Keep(FieldReader* reader, const std::shared_ptr<KeptReader>& kept) {
  syncx::MutexLock l(mu_);
  reader->kept = kept;
  reader->exec.reset();
}

void FieldWatch::Drop(FieldReader* reader) {
  FieldReader gone;
  syncx::MutexLock l(mu_);
  gone = freeLocked(reader);
}

bool FieldWatch::Hand(const FieldRead& read, const std::shared_ptr<KeptReader>& kept, FieldReader** place) {
  FieldReader gone;
  syncx::MutexLock l(mu_);
  // A delivery that began since the read came may have reached its place
  // already. One that began before it is not the run's (it read that value
  // at once): the kept call's place skips it for the run.
  if (begun_ != read.since) return false;
  gone = freeLocked(read.reader);
  if (*place == nullptr) {
    *place = placeLocked(read.ref);
    (*place)->kept = kept;
  }
  return true;
}

void FieldWatch::Deliver(const RawDataPtr& d, const multierr::Error& error) {
  size_t n = 0;
  uint64_t seq = 0;
  {
    syncx::MutexLock l(mu_);
    latest_ = d;
    seq = ++begun_;
    ++delivering_;
    n = readers_.size();
  }
  // Reader by reader, the lock held only to read one: a reader that comes
  // meanwhile has the value at once (and is not reached again).
  for (size_t i = 0; i < n; ++i) {
    BlockExecutorPtr exec;
    std::shared_ptr<KeptReader> kept;
    uint64_t ref = 0;
    {
      syncx::MutexLock l(mu_);
      const FieldReader& r = readers_[i];
      if (!r.used || r.since >= seq) continue;
      ref = r.ref;
      kept = r.kept;
      // Counted while the watch's lock is held: a run being kept sees it,
      // and keeps itself whole rather than a copy of tables this delivery
      // is changing.
      if (!kept && (exec = r.exec.lock())) exec->deliveries_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (kept) {
      kept->Deliver(*this, ref, seq, d, error);
    } else if (exec) {
      exec->deliverField(ref, d, error);
      exec->deliveries_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  syncx::MutexLock l(mu_);
  --delivering_;
}

bool FieldWatch::Caught(uint64_t* since) {
  syncx::MutexLock l(mu_);
  if (delivering_ != 0) return false;
  *since = begun_;
  return true;
}

FieldWatch& YxlExecutorV2::fieldWatch(const std::string& resource_key, const std::string& field,
                                      const types::Type& type) {
  std::string key = resource_key;
  key.push_back('\0');
  key += field;
  syncx::MutexLock l(fieldsMu_);
  std::unique_ptr<FieldWatch>& watch = fields_[std::move(key)];
  if (!watch) watch = std::make_unique<FieldWatch>(resource_key, field, type);
  return *watch;
}

FieldWatch* YxlExecutorV2::knownWatch(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk) {
  syncx::MutexLock l(fieldsMu_);
  for (const KnownWatch& k : known_) {
    if (k.chunk == &chunk && k.resource == resource) return k.watch;
  }
  return nullptr;
}

void YxlExecutorV2::noteWatch(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk, FieldWatch& watch) {
  syncx::MutexLock l(fieldsMu_);
  known_[knownNext_] = KnownWatch{resource, &chunk, &watch};
  knownNext_ = (knownNext_ + 1) % known_.size();
}

bool YxlExecutorV2::keepWatcher(blockExecutor& root, const std::string& watcher_id) {
  syncx::MutexLock l(lock_);
  if (unregistered_) return false;
  root.watcherIds().Store(watcher_id);
  return true;
}

// ---- reading a field -----------------------------------------------------------------

Outcome blockExecutor::runResourceFunction(const RawDataPtr& bound, const vindlux::llx::Chunk& chunk, uint64_t ref) {
  if (!bound || bound->value.is_none()) {
    cache_.Store(ref, stepCache{NilData(), false});
    return {NilData(), 0, {}};
  }
  ResourcePtr resource = bound->value.resource_ptr();
  if (!resource) {
    return {nullptr, 0,
            multierr::New("cannot cast resource to resource type: &{Type:" + quote::Text(bound->Type.bytes()) +
                          " Value:" + ValueLiteral(bound->value) +
                          " Error:" + (bound->Error ? quote::Text(bound->Error.Text()) : std::string("<nil>")) + "}")};
  }
  FieldWatch* known = ctx_->knownWatch(resource, chunk);
  if (known == nullptr) {
    multierr::Result<FieldWatch*> found = watchOf(resource, chunk);
    if (!found.ok()) return {nullptr, 0, found.error()};
    known = found.value();
  }
  FieldWatch& watch = *known;
  // Its deliveries come on other threads.
  Share();
  FieldWatch::Reading reading = watch.Subscribe(shared_from_this(), ref);
  switch (reading.how) {
    case FieldWatch::How::kAtOnce:
      noteRead(reading.read);
      cache_.Store(ref, stepCache{reading.value, false});
      return {reading.value, 0, reading.value->Error};
    case FieldWatch::How::kWait:
      noteRead(reading.read);
      Waited();
      return {};
    case FieldWatch::How::kRegister:
      return registerWatch(watch, reading.read, resource, chunk.id(), ref);
    case FieldWatch::How::kAlone:
      break;
  }
  return watchAlone(resource, chunk.id(), ref, watch.type(), watch.resourceKey());
}

multierr::Result<FieldWatch*> blockExecutor::watchOf(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk) {
  std::shared_ptr<const resources::ResourcesSchema> schema = runtime().Schema();
  resources::ResourceInfoPtr info = schema ? schema->Lookup(resource->YxlName()) : nullptr;
  if (!info) {
    return multierr::New("cannot retrieve resource definition for resource " + quote::Text(resource->YxlName()));
  }
  // The field's type, also when it is reached through embedded fields;
  // unset when the schema does not list it.
  types::Type field_type = types::Unset();
  resources::FoundField found = schema->FindField(info.get(), chunk.id());
  if (found.Found && !found.Fields.empty() && found.Fields.back()) {
    field_type = types::Type(found.Fields.back()->Type);
  }
  // The field as data the query is given, whichever run reads it: its
  // resource, by name and id, and the field's name.
  FieldWatch& watch = ctx_->fieldWatch(ResourceKey(*resource), chunk.id(), field_type);
  ctx_->noteWatch(resource, chunk, watch);
  return &watch;
}

Outcome blockExecutor::registerWatch(FieldWatch& watch, const FieldRead& read, const ResourcePtr& resource,
                                     const std::string& field, uint64_t ref) {
  // Noted first: the runtime may deliver before it returns.
  noteRead(read);
  std::string watcher_id = id();
  watcher_id.push_back('\0');
  watcher_id += std::to_string(static_cast<int64_t>(ref));
  // Held by the runtime: a weak reference only, so an update after the
  // execution is gone finds nothing and is dropped (the watch lives as
  // long as the execution).
  std::weak_ptr<YxlExecutorV2> weak_ctx = ctx_->weak_from_this();
  FieldWatch* w = &watch;
  Runtime::UpdateFunction update = [weak_ctx, w](const Value& value, const multierr::Error& error) {
    std::shared_ptr<YxlExecutorV2> ctx = weak_ctx.lock();
    if (!ctx) return;
    // What the runtime delivers is data the query was given: made by the
    // runtime, outside every step's meter, it widens every step's budget
    // and the bound of values. What the readers do with it is charged to
    // their steps.
    Metered unmetered(&ctx->budget(), nullptr);
    if (!error) ctx->Delivered(w->resourceKey(), w->field(), value);
    w->Deliver(NewRawData(w->type(), value, error), error);
  };
  multierr::Error err = runtime().WatchAndUpdate(resource, field, watcher_id, std::move(update));
  if (err) {
    // Nothing comes through a watch that failed: the next reader tries
    // again, and this one reads no more (so that its run, when it is one,
    // is let go once it has run).
    {
      syncx::MutexLock l(readsMu_);
      std::erase_if(reads_, [&read](const FieldRead& r) { return r.reader == read.reader; });
    }
    watch.Failed(read.reader);
    if (!IsNotReady(err)) cache_.Store(ref, stepCache{NewRawData(watch.type(), {}, err), false});
    return {nullptr, 0, err};
  }
  watch.Registered();
  meter::Here().watches += 1;
  // What the runtime delivered before it returned has reached this run:
  // kept, it is reached by what comes next only.
  if (uint64_t since = 0; watch.Caught(&since)) {
    syncx::MutexLock l(readsMu_);
    for (FieldRead& r : reads_) {
      if (r.reader == read.reader) r.since = since;
    }
  }
  // An execution being unregistered keeps no new watch.
  if (!ctx_->keepWatcher(root(), watcher_id)) (void)runtime().Unregister(watcher_id);
  Waited();
  return {};
}

Outcome blockExecutor::watchAlone(const ResourcePtr& resource, const std::string& field, uint64_t ref,
                                  const types::Type& field_type, std::string resource_key) {
  std::string watcher_id = id();
  watcher_id.push_back('\0');
  watcher_id += std::to_string(static_cast<int64_t>(ref));
  watcherIds().Store(watcher_id);
  Share();
  std::weak_ptr<YxlExecutorV2> weak_ctx = ctx_->weak_from_this();
  std::weak_ptr<blockExecutor> weak_self = weak_from_this();
  Runtime::UpdateFunction update = [weak_ctx, weak_self, ref, field_type, resource_key = std::move(resource_key),
                                    field](const Value& value, const multierr::Error& error) {
    std::shared_ptr<YxlExecutorV2> ctx = weak_ctx.lock();
    if (!ctx) return;
    BlockExecutorPtr self = weak_self.lock();
    if (!self) return;
    Metered unmetered(&ctx->budget(), nullptr);
    if (!error) ctx->Delivered(resource_key, field, value);
    self->deliverField(ref, NewRawData(field_type, value, error), error);
  };
  multierr::Error err = runtime().WatchAndUpdate(resource, field, watcher_id, std::move(update));
  if (err && !IsNotReady(err)) {
    cache_.Store(ref, stepCache{NewRawData(field_type, {}, err), false});
    // Nothing will come through a watch that failed for good: the run holds
    // no watcher for it, so that it is released once it has run.
    watcherIds().Delete(watcher_id);
  }
  if (!err) {
    meter::Here().watches += 1;
    Waited();
  }
  return {nullptr, 0, err};
}

void blockExecutor::deliverField(uint64_t ref, const RawDataPtr& d, const multierr::Error& error) {
  // What the delivery sets off here is work of the step that reads the
  // field (a run's step, or the entry block's own), wherever it came from.
  Metered metered(&ctx_->budget(), meterOf(ref));
  cache_.Store(ref, stepCache{d, false});
  if (const std::string* checksum = checksumOf(ref)) report(d, *checksum);
  if (error) triggerChainError(ref, error);
  wakeChain(ref, d);
}

void blockExecutor::noteRead(const FieldRead& read) {
  syncx::MutexLock l(readsMu_);
  reads_.push_back(read);
  hasReads_.store(true, std::memory_order_release);
}

std::vector<FieldRead> blockExecutor::takeReads() {
  // Most runs read no field: no lock for them.
  if (!hasReads_.load(std::memory_order_acquire)) return {};
  syncx::MutexLock l(readsMu_);
  hasReads_.store(false, std::memory_order_relaxed);
  return std::exchange(reads_, {});
}

blockExecutor& blockExecutor::root() {
  blockExecutor* e = this;
  while (e->parent_) e = e->parent_.get();
  return *e;
}

}  // namespace llx::exec
