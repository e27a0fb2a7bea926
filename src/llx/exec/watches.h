// Resource fields as an execution reads them: one watch for each field of
// each resource, whichever steps and runs read it, with the latest value it
// delivered and its readers (a step of an executor that lives on, or what a
// run left kept of itself, kept.h).
//
// A reader of a field whose value came already gets it at once; one that
// comes while the watch waits for its first value waits with it; the first
// reader registers the watch with the runtime (under its own executor's id
// and its ref). Each delivery becomes the latest value and reaches every
// reader subscribed until then, once.
//
// Locks: a watch's mutex is held for one change of its readers or its
// state, never while calling the runtime or reporting; a kept call's may be
// held while taking it, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "llx/rawdata.h"
#include "types/types.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace llx::exec {

class blockExecutor;
class FieldWatch;
using BlockExecutorPtr = std::shared_ptr<blockExecutor>;

// What a run left kept of itself, as a watch's deliveries reach it.
class KeptReader {
 public:
  virtual ~KeptReader() = default;
  // A delivery of `watch`'s field, read by the step at `ref`: the `seq`th
  // of the watch.
  virtual void Deliver(FieldWatch& watch, uint64_t ref, uint64_t seq, const RawDataPtr& d,
                       const multierr::Error& error) = 0;
};

// One reader of a field: an executor that lives on (the entry block's, a run
// still running), or what a run left kept; at the ref of its step that reads
// the field.
struct FieldReader {
  std::weak_ptr<blockExecutor> exec;
  std::shared_ptr<KeptReader> kept;
  uint64_t ref = 0;
  uint64_t since = 0;  // the deliveries begun before it came
  bool used = false;
};

// A field an executor read, as it remembers it until its run is kept.
struct FieldRead {
  FieldWatch* watch = nullptr;
  FieldReader* reader = nullptr;
  uint64_t ref = 0;
  uint64_t since = 0;  // as its reader's
};

// One field of one resource, for the whole execution.
class FieldWatch {
 public:
  FieldWatch(std::string resource_key, std::string field, types::Type type)
      : resource_key_(std::move(resource_key)), field_(std::move(field)), type_(std::move(type)) {}
  FieldWatch(const FieldWatch&) = delete;
  FieldWatch& operator=(const FieldWatch&) = delete;

  const std::string& resource_key() const { return resource_key_; }
  const std::string& field() const { return field_; }
  // The schema's type of the field (unset when the schema does not list it).
  const types::Type& type() const { return type_; }

  // How a reader gets the field: the latest value at once, a delivery to
  // come (the watch is registered), by registering the watch itself, or
  // through a watch of its own (another thread is registering this one).
  enum class How : uint8_t { kAtOnce, kWait, kRegister, kAlone };
  struct Reading {
    How how = How::kAlone;
    RawDataPtr value;  // kAtOnce
    FieldRead read;    // its place among the readers (not kAlone)
  };
  // Subscribes the step at `ref` of `exec` (unless kAlone).
  Reading Subscribe(const BlockExecutorPtr& exec, uint64_t ref);
  // A place among the readers for `kept`, reached by the deliveries that
  // begin from now on.
  FieldRead Join(const std::shared_ptr<KeptReader>& kept, uint64_t ref);
  // The registration that kRegister asked for succeeded; or it failed: the
  // next reader registers it again, and `reader` reads no more.
  void Registered();
  void Failed(FieldReader* reader);
  // What the runtime delivered (`d`, which holds `error` when there is
  // one): the latest value from now on, delivered to every reader
  // subscribed until now, in the order they came.
  void Deliver(const RawDataPtr& d, const multierr::Error& error);
  // From now on `reader` is the kept run `kept`, or nobody (its run was let
  // go).
  void Keep(FieldReader* reader, const std::shared_ptr<KeptReader>& kept);
  void Drop(FieldReader* reader);
  // Hands `read` over to `kept`, whose place for the ref is `*place` (made
  // when null), unless a delivery began since the read came: then `read`
  // stays as it is (false).
  bool Hand(const FieldRead& read, const std::shared_ptr<KeptReader>& kept, FieldReader** place);
  // The deliveries begun so far, when each of them is done (and so has
  // reached every reader that came before it); false while one is under
  // way.
  bool Caught(uint64_t* since);

 private:
  enum class State : uint8_t { kNone, kRegistering, kRegistered };
  // Only so that their mutexes can name this one's in the order of locks
  // (kept.h).
  friend class KeptCall;
  friend class KeptRun;

  FieldReader* PlaceLocked(uint64_t ref) REQUIRES(mu_);
  // What the place held, to let go of once the lock is released (a kept
  // run's last holder lets go of its executors).
  [[nodiscard]] FieldReader FreeLocked(FieldReader* reader) REQUIRES(mu_);

  const std::string resource_key_;
  const std::string field_;
  const types::Type type_;
  // A kept call's mutex may be held while taking this one (kept.h).
  syncx::Mutex mu_;
  State state_ GUARDED_BY(mu_) = State::kNone;
  RawDataPtr latest_ GUARDED_BY(mu_);
  uint64_t begun_ GUARDED_BY(mu_) = 0;       // deliveries begun
  uint64_t delivering_ GUARDED_BY(mu_) = 0;  // of those, under way
  // A deque: a reader's place stays where it is as others come. A place
  // let go is taken again by the next reader.
  std::deque<FieldReader> readers_ GUARDED_BY(mu_);
  std::vector<FieldReader*> free_ GUARDED_BY(mu_);
};

}  // namespace llx::exec
