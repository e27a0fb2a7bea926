// The watches of resource fields: one for each field of each resource,
// shared by every step and run that reads it (watches.h), whose deliveries
// reach each reader (run_fields.cc reads the fields).
#include "llx/exec/watches.h"

#include <memory>
#include <string>
#include <utility>

#include "llx/exec/block_executor.h"
#include "llx/exec/execution.h"

namespace llx::exec {

// ---- the watch -------------------------------------------------------------------

FieldReader* FieldWatch::PlaceLocked(uint64_t ref) {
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

FieldReader FieldWatch::FreeLocked(FieldReader* reader) {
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
  FieldReader* place = PlaceLocked(ref);
  place->exec = exec;
  r.read = FieldRead{this, place, ref, place->since};
  return r;
}

FieldRead FieldWatch::Join(const std::shared_ptr<KeptReader>& kept, uint64_t ref) {
  syncx::MutexLock l(mu_);
  FieldReader* place = PlaceLocked(ref);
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
  gone = FreeLocked(reader);
}

void FieldWatch::Keep(FieldReader* reader, const std::shared_ptr<KeptReader>& kept) {
  syncx::MutexLock l(mu_);
  reader->kept = kept;
  reader->exec.reset();
}

void FieldWatch::Drop(FieldReader* reader) {
  FieldReader gone;
  syncx::MutexLock l(mu_);
  gone = FreeLocked(reader);
}

bool FieldWatch::Hand(const FieldRead& read, const std::shared_ptr<KeptReader>& kept, FieldReader** place) {
  FieldReader gone;
  syncx::MutexLock l(mu_);
  // A delivery that began since the read came may have reached its place
  // already. One that began before it is not the run's (it read that value
  // at once): the kept call's place skips it for the run.
  if (begun_ != read.since) return false;
  gone = FreeLocked(read.reader);
  if (*place == nullptr) {
    *place = PlaceLocked(read.ref);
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
      if (!kept && (exec = r.exec.lock())) exec->Fields().DeliveryBegins();
    }
    if (kept) {
      kept->Deliver(*this, ref, seq, d, error);
    } else if (exec) {
      exec->Fields().Deliver(ref, d, error);
      exec->Fields().DeliveryEnds();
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

FieldWatch& YxlExecutorV2::WatchOfField(const std::string& resource_key, const std::string& field,
                                        const types::Type& type) {
  std::string key = resource_key;
  key.push_back('\0');
  key += field;
  syncx::MutexLock l(fields_mu_);
  std::unique_ptr<FieldWatch>& watch = fields_[std::move(key)];
  if (!watch) watch = std::make_unique<FieldWatch>(resource_key, field, type);
  return *watch;
}

FieldWatch* YxlExecutorV2::RecentWatch(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk) {
  syncx::MutexLock l(fields_mu_);
  for (const KnownWatch& k : known_) {
    if (k.chunk == &chunk && k.resource == resource) return k.watch;
  }
  return nullptr;
}

void YxlExecutorV2::NoteWatch(const ResourcePtr& resource, const vindlux::llx::Chunk& chunk, FieldWatch& watch) {
  syncx::MutexLock l(fields_mu_);
  known_[known_next_] = KnownWatch{resource, &chunk, &watch};
  known_next_ = (known_next_ + 1) % known_.size();
}

bool YxlExecutorV2::KeepWatcher(blockExecutor& root, const std::string& watcher_id) {
  syncx::MutexLock l(lock_);
  if (unregistered_) return false;
  root.Fields().watcherIds().Store(watcher_id);
  return true;
}

}  // namespace llx::exec
