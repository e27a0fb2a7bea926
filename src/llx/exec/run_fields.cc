// What a run does with the fields it reads, and what it keeps of itself for
// their later deliveries (run_fields.h).
#include "llx/exec/run_fields.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "llx/dereference.h"
#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/execution.h"
#include "llx/exec/kept.h"
#include "llx/exec/watches.h"
#include "providers-sdk/v1/resources/resources.h"
#include "utils/multierr/errors.h"
#include "utils/quote/quote.h"

namespace llx::exec {

namespace {

// A random version-4 UUID. Every run that watches a field makes one, and
// a hundred thousand runs may: the random bits come from a generator of the
// thread's own, seeded once from the system's random source, instead of a
// system call each.
std::string NewUUID() {
  thread_local std::mt19937_64 bits = [] {
    std::random_device source;
    std::seed_seq seed{source(), source(), source(), source(), source(), source(), source(), source()};
    return std::mt19937_64(seed);
  }();
  uuid_t u;
  const uint64_t high = bits(), low = bits();
  for (int i = 0; i < 8; ++i) {
    u[i] = static_cast<unsigned char>(high >> (8 * i));
    u[8 + i] = static_cast<unsigned char>(low >> (8 * i));
  }
  u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);  // version 4
  u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);  // the RFC's variant
  char text[37];
  uuid_unparse_lower(u, text);
  return std::string(text, 36);
}

}  // namespace

const std::string& RunFields::id() const {
  std::call_once(id_once_, [this] { id_ = NewUUID() + "/" + std::to_string(BlockNumber(run_.block_ref_)); });
  return id_;
}

types::StringSet& RunFields::watcherIds() {
  types::StringSet* set = watcher_ids_.load(std::memory_order_acquire);
  if (set != nullptr) return *set;
  auto made = std::make_unique<types::StringSet>();
  if (watcher_ids_.compare_exchange_strong(set, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *made.release();
  }
  return *set;  // another thread made it first
}

multierr::Error RunFields::unregister() {
  multierr::Errors errs;
  types::StringSet* watchers = watcher_ids_.load(std::memory_order_acquire);
  if (watchers == nullptr) return errs.ToError();
  for (const std::string& id : watchers->List()) {
    errs.Add(run_.ctx_->runtime->Unregister(id));
    watchers->Delete(id);
  }
  return errs.ToError();
}

bool RunFields::Watches() const {
  const types::StringSet* watchers = watcher_ids_.load(std::memory_order_acquire);
  return watchers != nullptr && !watchers->List().empty();
}

RunFields::~RunFields() { delete watcher_ids_.load(std::memory_order_acquire); }

using builtins::Outcome;
using builtins::Runtime;
using builtins::stepCache;

// ---- reading a field -----------------------------------------------------------------

Outcome RunFields::Read(const RawDataPtr& bound, const vindlux::llx::Chunk& chunk, uint64_t ref) {
  if (!bound || bound->value.is_none()) {
    run_.cache_.Store(ref, stepCache{NilData(), false});
    return {NilData(), 0, {}};
  }
  ResourcePtr resource = bound->value.resource_ptr();
  if (!resource) {
    return {nullptr, 0,
            multierr::New("cannot cast resource to resource type: &{Type:" + quote::Text(bound->Type.bytes()) +
                          " Value:" + ValueLiteral(bound->value) +
                          " Error:" + (bound->Error ? quote::Text(bound->Error.Text()) : std::string("<nil>")) + "}")};
  }
  FieldWatch* known = run_.ctx_->RecentWatch(resource, chunk);
  if (known == nullptr) {
    multierr::Result<FieldWatch*> found = WatchOf(resource, chunk);
    if (!found.ok()) return {nullptr, 0, found.error()};
    known = found.value();
  }
  FieldWatch& watch = *known;
  // Its deliveries come on other threads.
  run_.sharing_.Share();
  FieldWatch::Reading reading = watch.Subscribe(run_.shared_from_this(), ref);
  switch (reading.how) {
    case FieldWatch::How::kAtOnce:
      NoteRead(reading.read);
      run_.cache_.Store(ref, stepCache{reading.value, false});
      return {reading.value, 0, reading.value->Error};
    case FieldWatch::How::kWait:
      NoteRead(reading.read);
      Waited();
      return {};
    case FieldWatch::How::kRegister:
      return RegisterWatch(watch, reading.read, resource, chunk.id(), ref);
    case FieldWatch::How::kAlone:
      break;
  }
  return WatchAlone(resource, chunk.id(), ref, watch.type(), watch.resource_key());
}

multierr::Result<FieldWatch*> RunFields::WatchOf(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk) {
  std::shared_ptr<const resources::ResourcesSchema> schema = run_.runtime().Schema();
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
  FieldWatch& watch = run_.ctx_->WatchOfField(ResourceKey(*resource), chunk.id(), field_type);
  run_.ctx_->NoteWatch(resource, chunk, watch);
  return &watch;
}

Outcome RunFields::RegisterWatch(FieldWatch& watch, const FieldRead& read, const ResourcePtr& resource,
                                 const std::string& field, uint64_t ref) {
  // Noted first: the runtime may deliver before it returns.
  NoteRead(read);
  std::string watcher_id = id();
  watcher_id.push_back('\0');
  watcher_id += std::to_string(static_cast<int64_t>(ref));
  // Held by the runtime: a weak reference only, so an update after the
  // execution is gone finds nothing and is dropped (the watch lives as
  // long as the execution).
  std::weak_ptr<YxlExecutorV2> weak_ctx = run_.ctx_->weak_from_this();
  FieldWatch* w = &watch;
  Runtime::UpdateFunction update = [weak_ctx, w](const Value& value, const multierr::Error& error) {
    std::shared_ptr<YxlExecutorV2> ctx = weak_ctx.lock();
    if (!ctx) return;
    // What the runtime delivers is data the query was given: made by the
    // runtime, outside every step's meter, it widens every step's budget
    // and the bound of values. What the readers do with it is charged to
    // their steps.
    Metered unmetered(&ctx->budget(), nullptr);
    if (!error) ctx->Delivered(w->resource_key(), w->field(), value);
    w->Deliver(NewRawData(w->type(), value, error), error);
  };
  multierr::Error err = run_.runtime().WatchAndUpdate(resource, field, watcher_id, std::move(update));
  if (err) {
    // Nothing comes through a watch that failed: the next reader tries
    // again, and this one reads no more (so that its run, when it is one,
    // is let go once it has run).
    {
      syncx::MutexLock l(mu_);
      std::erase_if(reads_, [&read](const FieldRead& r) { return r.reader == read.reader; });
    }
    watch.Failed(read.reader);
    if (!IsNotReady(err)) run_.cache_.Store(ref, stepCache{NewRawData(watch.type(), {}, err), false});
    return {nullptr, 0, err};
  }
  watch.Registered();
  meter::Here().watches += 1;
  // What the runtime delivered before it returned has reached this run:
  // kept, it is reached by what comes next only.
  if (uint64_t since = 0; watch.Caught(&since)) {
    syncx::MutexLock l(mu_);
    for (FieldRead& r : reads_) {
      if (r.reader == read.reader) r.since = since;
    }
  }
  // The executor of the entry block holds the ids of the watches the
  // execution registered.
  blockExecutor* root = &run_;
  while (root->parent_) root = root->parent_.get();
  // An execution being unregistered keeps no new watch.
  if (!run_.ctx_->KeepWatcher(*root, watcher_id)) (void)run_.runtime().Unregister(watcher_id);
  Waited();
  return {};
}

Outcome RunFields::WatchAlone(const ResourcePtr& resource, const std::string& field, uint64_t ref,
                              const types::Type& field_type, std::string resource_key) {
  std::string watcher_id = id();
  watcher_id.push_back('\0');
  watcher_id += std::to_string(static_cast<int64_t>(ref));
  watcherIds().Store(watcher_id);
  run_.sharing_.Share();
  std::weak_ptr<YxlExecutorV2> weak_ctx = run_.ctx_->weak_from_this();
  std::weak_ptr<blockExecutor> weak_self = run_.weak_from_this();
  Runtime::UpdateFunction update = [weak_ctx, weak_self, ref, field_type, resource_key = std::move(resource_key),
                                    field](const Value& value, const multierr::Error& error) {
    std::shared_ptr<YxlExecutorV2> ctx = weak_ctx.lock();
    if (!ctx) return;
    BlockExecutorPtr self = weak_self.lock();
    if (!self) return;
    Metered unmetered(&ctx->budget(), nullptr);
    if (!error) ctx->Delivered(resource_key, field, value);
    self->Fields().Deliver(ref, NewRawData(field_type, value, error), error);
  };
  multierr::Error err = run_.runtime().WatchAndUpdate(resource, field, watcher_id, std::move(update));
  if (err && !IsNotReady(err)) {
    run_.cache_.Store(ref, stepCache{NewRawData(field_type, {}, err), false});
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

void RunFields::Deliver(uint64_t ref, const RawDataPtr& d, const multierr::Error& error) {
  // What the delivery sets off here is work of the step that reads the
  // field (a run's step, or the entry block's own), wherever it came from.
  Metered metered(&run_.ctx_->budget(), run_.meters_.MeterOf(ref));
  run_.cache_.Store(ref, stepCache{d, false});
  if (const std::string* checksum = run_.points_->ChecksumOf(ref)) run_.walk_.Report(d, *checksum);
  if (error) run_.triggerChainError(ref, error);
  run_.walk_.WakeChain(ref, d);
}

void RunFields::NoteRead(const FieldRead& read) {
  syncx::MutexLock l(mu_);
  reads_.push_back(read);
  has_reads_.store(true, std::memory_order_release);
}

std::vector<FieldRead> RunFields::TakeReads() {
  // Most runs read no field: no lock for them.
  if (!has_reads_.load(std::memory_order_acquire)) return {};
  syncx::MutexLock l(mu_);
  has_reads_.store(false, std::memory_order_relaxed);
  return std::exchange(reads_, {});
}

// ---- after a run ------------------------------------------------------------------------

void RunFields::Keep(int64_t held, KeptRuns* kept) { KeepReads(TakeReads(), held, kept, true); }

void RunFields::KeepReads(std::vector<FieldRead> reads, int64_t held, KeptRuns* kept, bool count) {
  if (reads.empty()) {
    // A run that may still be delivered to (a block call of its own under
    // way) is kept for those deliveries, which holds it and what it made;
    // one that has reported everything is let go with its values, and
    // what it made is held no more unless it reported some of it. An
    // execution that is being unregistered keeps no new run: its watchers
    // are released here.
    if (run_.finished()) {
      const int64_t made = HeldHere() - held;
      if (made > 0 && !ReportedMade()) meter::Here().released += static_cast<uint64_t>(made);
      return;
    }
    // Whatever delivers into it from now on may come on another thread.
    run_.sharing_.Share();
    if (run_.ctx_->addBlockExecutor(run_.shared_from_this())) {
      if (count) meter::Here().kept += 1;
      meter::Here().bytes += price::kKeptWholeBytes;
      if (kept != nullptr) kept->whole.push_back(run_.shared_from_this());
    } else {
      // The run is let go either way, and nobody waits on the release: an
      // error of the runtime's has no caller to go to.
      (void)unregister();
    }
    return;
  }
  run_.sharing_.Share();
  if (count) meter::Here().kept += 1;
  if (kept != nullptr && KeepInCall(&reads, held, *kept)) return;
  auto record = std::make_shared<KeptRun>(Place(), run_.run_);
  meter::Here().bytes += sizeof(KeptRun);
  HoldParent();
  if (record->Take(run_.shared_from_this(), std::move(reads), held) && kept != nullptr) {
    kept->records.push_back(std::move(record));
  }
}

void RunFields::HoldParent() {
  // Its executor and tables live on for the kept runs' deliveries (their
  // reports go to its block calls, which wake its chains), also when its
  // own run is done and kept as a record: held as a run kept whole, once.
  if (run_.parent_ && !run_.parent_->fields_.holds_kept_.exchange(true, std::memory_order_acq_rel)) {
    meter::Here().bytes += price::kKeptWholeBytes;
  }
}

bool RunFields::KeepInCall(std::vector<FieldRead>* reads, int64_t held, KeptRuns& kept) {
  if (!kept.call) {
    kept.call = std::make_shared<KeptCall>(Place());
    meter::Here().bytes += sizeof(KeptCall);
    HoldParent();
  } else if (!SamePlace(kept.call->Place())) {
    return false;
  }
  // The room of the last run's replays and tables, taken while in use (a
  // delivery on this thread may keep runs meanwhile).
  static thread_local std::vector<Replay> tls_replays;
  static thread_local Frozen tls_frozen;
  std::vector<Replay> replays = std::move(tls_replays);
  bool all = false;
  switch (StandingOf(*reads, &replays)) {
    case Standing::kDone:
      kept.call->TakeDone(run_.run_, reads, &replays);
      all = reads->empty();
      if (all) {
        // What the run made is held no more unless it reported some of it.
        const int64_t made = HeldHere() - held;
        if (made > 0 && !ReportedMade()) meter::Here().released += static_cast<uint64_t>(made);
      }
      break;
    case Standing::kWaiting:
      if (reads->size() == 1 && (*reads)[0].reader != nullptr) {
        Frozen frozen = std::move(tls_frozen);
        Freeze(&frozen);
        all = kept.call->TakeWaiting(run_.run_, (*reads)[0], frozen);
        if (all) reads->clear();
        tls_frozen = std::move(frozen);
      }
      break;
    case Standing::kWhole:
      break;
  }
  tls_replays = std::move(replays);
  return all;
}

RunFields::Standing RunFields::StandingOf(const std::vector<FieldRead>& reads, std::vector<Replay>* replays) const {
  if (Watches()) return Standing::kWhole;
  bool done = true;
  for (uint64_t ref : run_.points_->own_points) done = done && run_.cache_.Has(ref);
  bool waiting = false;
  for (const FieldRead& r : reads) waiting = waiting || !run_.cache_.Has(r.ref);
  if (!done) {
    return waiting && !waits_on_others_.load(std::memory_order_acquire) ? Standing::kWaiting : Standing::kWhole;
  }
  if (waiting) return Standing::kWhole;
  // In place: the replays' room is used again.
  replays->resize(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    ReplayOf(reads[i].ref, reads, &(*replays)[i]);
    if (!(*replays)[i].complete) return Standing::kWhole;
  }
  return Standing::kDone;
}

bool RunFields::ReportedMade() const {
  for (uint64_t ref : run_.points_->own_points) {
    std::optional<stepCache> entry = run_.cache_.Load(ref);
    if (!entry || !entry->Result) continue;
    const Value& v = entry->Result->value;
    if (v.written_nodes() > 1 || v.is(Value::Kind::Text) || v.is(Value::Kind::Bytes)) return true;
  }
  return false;
}

void RunFields::Freeze(Frozen* out) const {
  out->layout.values.clear();
  out->layout.waits.clear();
  out->layout.pending.clear();
  out->values.clear();
  run_.cache_.ForEach([out](uint64_t ref, const stepCache& entry) {
    out->layout.values.emplace_back(ref, entry.IsStatic);
    out->values.push_back(entry.Result);
  });
  run_.calls_.ForEach([out](uint64_t ref, uint64_t waiter) { out->layout.waits.emplace_back(ref, waiter); },
                      [out](uint64_t ref) { out->layout.pending.push_back(ref); });
}

BlockExecutorPtr RunFields::Thaw(const RunPlace& place, size_t run, const TablesLayout& layout, RawDataPtr* values) {
  auto e = std::make_shared<blockExecutor>(blockExecutor::Token{}, place.ctx, place.block, place.blockRef, place.points,
                                           place.sink, run, place.parent);
  e->meters_.WorkFor(place.meter);
  // Nothing else holds it yet.
  for (size_t i = 0; i < layout.values.size(); ++i) {
    e->cache_.StoreUnshared(layout.values[i].first, stepCache{std::move(values[i]), layout.values[i].second});
  }
  // What the table says of a waiter matters to a walk that is to run its
  // step; the tables are only being laid out again.
  for (const auto& [ref, waiter] : layout.waits) (void)e->calls_.StoreUnshared(ref, waiter);
  for (uint64_t ref : layout.pending) e->calls_.MarkPendingUnshared(ref, true);
  return e;
}

RunPlace RunFields::Place() const {
  return RunPlace{run_.ctx_,   run_.sink_,      run_.parent_, run_.meters_.WorkingFor(),
                  run_.block_, run_.block_ref_, run_.points_};
}

bool RunFields::SamePlace(const RunPlace& place) const {
  return place.sink == run_.sink_ && place.parent == run_.parent_ && place.meter == run_.meters_.WorkingFor() &&
         place.block == run_.block_ && place.blockRef == run_.block_ref_;
}

}  // namespace llx::exec
