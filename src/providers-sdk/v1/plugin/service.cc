/*
 * Keeps the provider's connections and answers the host's calls on them. AddRuntime registers a
 * runtime under an id; GetData and StoreData look it up by that id and work on its resource cache
 * through the provider's entry points; Disconnect and Shutdown take it out again. The registry and
 * its id bookkeeping are guarded by runtimesLock, the heartbeat state by heartbeatLock. A watchdog
 * thread, started by the first heartbeat, calls exit_ when the next one is late.
 */
#include "providers-sdk/v1/plugin/service.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "llx/rawdata.h"
#include "logger/logger.h"
#include "types/types.h"
#include "utils/multierr/cut.h"
#include "utils/multierr/errors.h"

namespace plugin {
namespace {

using namespace std::chrono_literals;

// Heartbeat intervals beyond this are taken as this (about a century), so
// that a deadline never overflows the clock.
constexpr std::chrono::nanoseconds kMaxHeartbeatInterval = std::chrono::hours(24 * 365 * 100);
// The watchdog never sleeps longer than this at a time: on systems with a
// 32-bit time_t a far deadline would not fit the wait's time-out.
constexpr std::chrono::steady_clock::duration kMaxWatchdogSleep = 1h;

multierr::Error NoEntryPoint(const char* what) {
  return multierr::New(std::string("the provider's runtime has no ") + what);
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

Service::Service() : Service(Options{}) {}

// Either option may be left empty: the memoizer and the exit function then get the defaults below.
Service::Service(Options options) : Memoizer(std::move(options.memoizer)), exit_(std::move(options.exit)) {
  if (!Memoizer) Memoizer = memoize::NewMemoizer(3h, 6h);
  if (!exit_) exit_ = [](int code) { logger::ExitProcess(code); };
}

// The flag is set under the lock, so the watchdog either sees it before it waits or is already
// waiting when the notification comes. The join has to come after the lock is released, because
// the watchdog needs it to leave its wait. Without a heartbeat there is no thread to join.
Service::~Service() {
  {
    syncx::MutexLock l(heartbeatLock);
    stopping_ = true;
  }
  heartbeat_cv_.notify_all();
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
}

std::unique_ptr<Service> NewService() { return std::make_unique<Service>(); }

// ---- registry --------------------------------------------------------------

multierr::Result<RuntimePtr> Service::GetRuntime(uint32_t id) const {
  syncx::MutexLock l(runtimesLock);
  auto it = runtimes.find(id);
  if (it == runtimes.end()) return multierr::New("connection " + std::to_string(id) + " not found");
  return it->second;
}

void Service::CloseRuntime(const RuntimePtr& rt) {
  // Closing is optional: a connection that does not implement Closer, or a runtime without a
  // connection, gives a null pointer and is skipped.
  if (auto* closer = dynamic_cast<Closer*>(rt->Connection.get())) closer->Close();
}

// The caller holds runtimesLock. A parent id of 0 means no parent. Otherwise the runtime's own
// cache is replaced by the parent's, held by shared pointer, so the child can still use it after
// the parent is disconnected.
multierr::Error Service::AdoptParentLocked(const RuntimePtr& rt) const {
  if (!rt->Connection) return {};
  uint32_t parent_id = rt->Connection->ParentID();
  if (parent_id == 0) return {};
  auto it = runtimes.find(parent_id);
  if (it == runtimes.end()) return multierr::New("parent connection " + std::to_string(parent_id) + " not found");
  rt->Resources = it->second->Resources;
  return {};
}

// Gives back an id whose runtime was never registered; the caller holds runtimesLock. With the
// counter at 5, releasing 4 puts it in returned_ids_. Releasing 5 then lowers the counter to 4,
// finds 4 in the set, removes it and ends at 3.
void Service::ReleaseIdLocked(uint32_t id) {
  if (id != lastConnectionID) {
    // Another id was allocated after this one: hand this one out first.
    returned_ids_.insert(id);
    return;
  }
  --lastConnectionID;
  while (lastConnectionID != 0 && returned_ids_.erase(lastConnectionID) > 0) --lastConnectionID;
}

multierr::Result<RuntimePtr> Service::AddRuntime(Config* config, const RuntimeFactory& factory) {
  // Id 0 asks for a new id. With any other id an already registered runtime is returned and the
  // factory does not run.
  const bool allocate = config->id() == 0;
  uint32_t id = config->id();
  if (allocate) {
    (*config->mutable_options())["disable-delayed-discovery"] = "true";
    syncx::MutexLock l(runtimesLock);
    id = 0;
    while (!returned_ids_.empty()) {
      uint32_t candidate = *returned_ids_.begin();
      returned_ids_.erase(returned_ids_.begin());
      // A returned id may have been registered since by a call that named it itself, so it is
      // checked again; one that is taken is dropped from the set.
      if (!runtimes.count(candidate) && !pending_ids_.count(candidate)) {
        id = candidate;
        break;
      }
    }
    if (id == 0) {
      // The counter is unsigned and wraps from 4294967295 to 0, which is skipped because it stands
      // for "allocate". Ids that callers chose themselves are skipped too.
      do {
        ++lastConnectionID;
      } while (lastConnectionID == 0 || runtimes.count(lastConnectionID) || pending_ids_.count(lastConnectionID));
      id = lastConnectionID;
    }
    // The id is reserved while the factory runs without the lock, so no other call can be
    // allocated the same one. An id named by the caller is not reserved, which is why registration
    // below can find it taken.
    pending_ids_.insert(id);
  } else if (auto existing = GetRuntime(id); existing.ok()) {
    return existing;
  }

  // The factory opens the connection (a login over the network): it runs
  // without the registry lock.
  multierr::Result<RuntimePtr> made = factory(id);
  if (made.ok() && !*made) made = multierr::New("the runtime factory returned no runtime");
  if (!made.ok()) {
    // Only an id allocated here goes back; one named by the caller did not come from the counter.
    if (allocate) {
      syncx::MutexLock l(runtimesLock);
      pending_ids_.erase(id);
      ReleaseIdLocked(id);
    }
    return made.error();
  }

  RuntimePtr rt = std::move(*made);
  // The other calls use Resources without a null check, so a factory that left it unset gets an
  // empty cache here.
  if (!rt->Resources) rt->Resources = std::make_shared<Resources>();
  RuntimePtr winner;
  multierr::Error err;
  {
    syncx::MutexLock l(runtimesLock);
    // An id whose parent is missing stays used.
    if (allocate) pending_ids_.erase(id);
    // The parent is looked up now, not before the factory ran, because it may have been
    // disconnected in between. Lookup and registration share one lock, so the parent cannot leave
    // between them.
    err = AdoptParentLocked(rt);
    if (!err) {
      auto [it, inserted] = runtimes.try_emplace(id, rt);
      if (!inserted) winner = it->second;
    }
  }
  if (err) {
    CloseRuntime(rt);
    return err;
  }
  if (winner) {
    // Another call registered the id first: its runtime serves both.
    CloseRuntime(rt);
    return winner;
  }
  return rt;
}

// The caller holds runtimesLock. The registry's reference moves into dropped, so that if it is the
// last one, the runtime is destroyed when the caller's vector goes and not inside this call.
void Service::DisconnectLocked(uint32_t id, std::vector<RuntimePtr>* dropped) {
  auto it = runtimes.find(id);
  if (it == runtimes.end()) return;
  CloseRuntime(it->second);
  dropped->push_back(std::move(it->second));
  runtimes.erase(it);
}

multierr::Result<DisconnectRes> Service::Disconnect(const DisconnectReq& req) {
  std::vector<RuntimePtr> dropped;  // released after the lock
  syncx::MutexLock l(runtimesLock);
  // An unknown id is no error, so disconnecting twice gives the same reply. The id is not put into
  // returned_ids_.
  DisconnectLocked(req.connection(), &dropped);
  // Memoized results are shared by the connections, so they are kept until the last one is gone.
  if (runtimes.empty()) Memoizer->Flush();
  return DisconnectRes();
}

multierr::Result<ShutdownRes> Service::Shutdown(const ShutdownReq&) {
  // Declared before the lock because locals are destroyed in reverse order: the lock is released
  // first, then the runtimes.
  std::vector<RuntimePtr> dropped;
  syncx::MutexLock l(runtimesLock);
  while (!runtimes.empty()) DisconnectLocked(runtimes.begin()->first, &dropped);
  Memoizer->Flush();
  return ShutdownRes();
}

void Service::Flush() { Memoizer->Flush(); }

memoize::MemoResult Service::Memoize(const std::string& key, const std::function<memoize::Computed()>& compute) {
  return Memoizer->Memoize(key, compute);
}

// ---- heartbeat -------------------------------------------------------------

multierr::Result<HeartbeatRes> Service::Heartbeat(const HeartbeatReq& req) {
  if (req.interval() == 0) return multierr::New("heartbeat failed, requested interval is 0");
  std::chrono::nanoseconds interval = kMaxHeartbeatInterval;
  // The comparison is made on the unsigned value, before the cast, so an interval above the
  // int64_t range is capped instead of turning negative.
  if (req.interval() < static_cast<uint64_t>(kMaxHeartbeatInterval.count())) {
    interval = std::chrono::nanoseconds(static_cast<int64_t>(req.interval()));
  }
  int64_t now_unix =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  {
    syncx::MutexLock l(heartbeatLock);
    lastHeartbeat = now_unix;
    // The deadline uses the steady clock, so setting the system time neither triggers nor delays
    // the exit; the wall-clock time is kept for LastHeartbeat.
    heartbeat_deadline_ = std::chrono::steady_clock::now() + interval;
    heartbeat_armed_ = true;
    // The check is made under the lock, so two first heartbeats at once start one thread. That
    // thread waits for the lock before it reads the deadline.
    if (!watchdog_thread_.joinable()) watchdog_thread_ = std::thread([this] { Watchdog(); });
  }
  // A sleeping watchdog must take up the new deadline, which can be earlier than the old one, as
  // when an interval of 60 s is followed by one of 5 s.
  heartbeat_cv_.notify_all();
  return HeartbeatRes();
}

int64_t Service::LastHeartbeat() const {
  syncx::MutexLock l(heartbeatLock);
  return lastHeartbeat;
}

// Runs on its own thread and holds heartbeatLock except while it waits and while exit_ runs. Each
// wake-up goes back to the top and checks the state again, so an early one does no harm.
void Service::Watchdog() {
  syncx::UniqueLock l(heartbeatLock);
  while (!stopping_) {
    if (!heartbeat_armed_) {
      heartbeat_cv_.wait(l);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= heartbeat_deadline_) {
      // No heartbeat came within the last one's interval.
      heartbeat_armed_ = false;
      // exit_ runs without the lock, so it does not block heartbeats or LastHeartbeat. If it
      // returns, the watchdog is disarmed and waits for the next heartbeat, so a missed deadline
      // is reported once.
      l.unlock();
      exit_(kHeartbeatExitCode);
      l.lock();
      continue;
    }
    // A deadline 150 minutes away is reached in three sleeps, of 60, 60 and 30 minutes.
    heartbeat_cv_.wait_until(l, std::min(heartbeat_deadline_, now + kMaxWatchdogSleep));
  }
}

// ---- data ------------------------------------------------------------------

multierr::Result<DataRes> Service::GetData(const DataReq& req) {
  auto found = GetRuntime(req.connection());
  if (!found.ok()) return found.error();
  // found holds a shared pointer until the call returns, so a Disconnect meanwhile does not
  // destroy the runtime.
  const RuntimePtr& rt = *found;
  Args args = PrimitiveArgsToRawDataArgs(req.args(), *rt);
  const std::string& name = req.resource();
  const std::string& id = req.resource_id();

  // With neither id nor field the call creates a resource. Any other request is about an existing
  // one, which is looked up in the cache and then, if the host has a recording, rebuilt from it.
  if (id.empty() && req.field().empty()) {
    if (!rt->NewResource) return NoEntryPoint("NewResource");
    auto created = rt->NewResource(rt, name, args);
    if (!created.ok()) return created.error();
    if (!*created) return multierr::New("resource '" + multierr::Excerpt(name) + "' was not created");
    // The reply is a reference that takes its name from the created resource, not from the
    // request. Nothing here puts the resource into the cache, where later calls look for it by
    // name and id.
    llx::RawData ref{types::Resource((*created)->YxlName()), llx::Value::Resource(*created), {}};
    vindlux::llx::Result result;
    ref.Result(&result);
    DataRes res;
    if (result.has_data()) res.mutable_data()->Swap(result.mutable_data());
    return res;
  }

  auto [resource, cached] = rt->Resources->Get(ResourceKey(name, id));
  if (!cached || !resource) {
    // The host's name and id are quoted cut: a failed call carries its text
    // in a header of a few KiB.
    const std::string which = "resource '" + multierr::Excerpt(name) + "' (id: " + multierr::Excerpt(id) + ")";
    if (!rt->HasRecording) return multierr::New(which + " doesn't exist");
    auto recorded = rt->ResourceFromRecording(name, id);
    if (!recorded.ok()) {
      return multierr::Wrap(recorded.error(), "attempted to load " + which + " from recording failed");
    }
    // The recorded fields go to CreateResource, which does no pre-processing of arguments, and not
    // to NewResource.
    multierr::Result<ResourcePtr> created = rt->CreateResource
                                                ? rt->CreateResource(rt, name, *recorded)
                                                : multierr::Result<ResourcePtr>(NoEntryPoint("CreateResource"));
    if (created.ok() && !*created) created = multierr::New("the provider returned no resource");
    if (!created.ok()) {
      return multierr::Wrap(created.error(), "attempted to create " + which + " from recording failed");
    }
    resource = std::move(*created);
  }
  if (!rt->GetData) return NoEntryPoint("GetData");
  return rt->GetData(resource, req.field(), args);
}

// A record or field that fails does not stop the rest: failures are collected and returned as one
// error, and what was stored before or after them stays stored.
multierr::Result<StoreRes> Service::StoreData(const StoreReq& req) {
  auto found = GetRuntime(req.connection());
  if (!found.ok()) return found.error();
  const RuntimePtr& rt = *found;
  std::vector<std::string> failures;
  for (const auto& record : req.resources()) {
    const std::string& name = record.name();
    const std::string& id = record.id();
    const std::string prefix =
        "failed to add cached " + multierr::Excerpt(name) + " (id: " + multierr::Excerpt(id) + "), ";
    Args fields = ProtoArgsToRawDataArgs(record.fields());
    std::string key = ResourceKey(name, id);
    auto [resource, cached] = rt->Resources->Get(key);
    if (!cached || !resource) {
      multierr::Result<ResourcePtr> created = rt->CreateResource
                                                  ? rt->CreateResource(rt, name, fields)
                                                  : multierr::Result<ResourcePtr>(NoEntryPoint("CreateResource"));
      if (created.ok() && !*created) created = multierr::New("the provider returned no resource");
      if (!created.ok()) {
        failures.push_back(prefix + "creation failed: " + created.error().Text());
        continue;
      }
      // Two calls building one resource end with one: the first stored
      // stays.
      resource = rt->Resources->LoadOrStore(key, std::move(*created)).first;
    }
    // The fields are set on a new resource too, although its creation already received them:
    // LoadOrStore may have handed back another call's resource, which has not seen these values.
    for (const auto& [field, value] : fields) {
      multierr::Error err = rt->SetData ? rt->SetData(resource, field, value) : NoEntryPoint("SetData");
      if (err) failures.push_back(prefix + "field error: " + err.Text());
    }
  }
  // A request of many records may fail many times: the middle of the list
  // is left out, as in an error list.
  if (!failures.empty()) {
    return multierr::New(multierr::CutMiddle(Join(failures, ", "), multierr::kMaxErrorsText, " [...] "));
  }
  return StoreRes();
}

}  // namespace plugin
