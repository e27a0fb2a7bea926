// The connection registry of a provider process: one Runtime per
// connection id, and the connection-independent half of the ProviderPlugin
// service (GetData, StoreData, Heartbeat, Disconnect, Shutdown). The
// provider's own service contains a Service and adds ParseCLI, Connect and
// MockConnect; its Connect registers connections through AddRuntime.
//
// Locks: the registry lock guards the connection map and the id counter;
// the memoizer's lock may be taken under it (Disconnect, Shutdown), never
// the reverse. The heartbeat lock guards the heartbeat state only and is
// never held together with another lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "providers-sdk/v1/plugin/messages.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/plugin/transport/handshake.h"
#include "providers-sdk/v1/util/memoize/memoize.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace plugin {

// Opens a connection under the given id and builds its runtime; returns a
// runtime or an error, never neither.
using RuntimeFactory = std::function<multierr::Result<RuntimePtr>(uint32_t id)>;

// The exit code of a process whose heartbeats stopped.
inline constexpr int kHeartbeatExitCode = transport::kHostGoneExitCode;

class Service {
 public:
  struct Options {
    // The memoizer; NewService's when empty.
    std::shared_ptr<memoize::Memoizer> memoizer;
    // Ends the process when heartbeats stop; when empty, logger::ExitProcess
    // (flushes the log, runs no static destructors: gRPC threads may still
    // be running). Tests pass their own.
    std::function<void(int code)> exit;
  };

  Service();
  explicit Service(Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Registers the connection that `config` describes. A non-zero id is the
  // host's: a registered id returns its runtime; otherwise `factory` runs
  // with the id (without the registry lock) and the runtime is registered.
  // Id 0 (older hosts): the config gets the option
  // "disable-delayed-discovery" = "true" and an id is allocated from 1 up;
  // a failed factory gives it back. A runtime whose connection has a parent
  // takes over the parent's resource cache ("parent connection <id> not
  // found" when the parent is not registered). When two calls race on one
  // new id, the first registration wins, the other runtime is closed, and
  // both calls get the winner. A runtime is closed on every failure after
  // its factory returned it.
  multierr::Result<RuntimePtr> AddRuntime(Config* config, const RuntimeFactory& factory);

  // "connection <id> not found" when the id is not registered.
  multierr::Result<RuntimePtr> GetRuntime(uint32_t id) const EXCLUDES(runtimesLock);

  // Closes (when the connection offers Close) and drops the connection; an
  // unknown id is ignored. When no connection is left, flushes the
  // memoizer. Never fails.
  multierr::Result<DisconnectRes> Disconnect(const DisconnectReq& req);
  // Disconnects every connection and flushes the memoizer; the process
  // keeps running. Never fails.
  multierr::Result<ShutdownRes> Shutdown(const ShutdownReq& req);

  // Accepts a heartbeat: the process ends with exit code 4 unless another
  // heartbeat arrives within `interval` nanoseconds. Interval 0 fails with
  // "heartbeat failed, requested interval is 0".
  multierr::Result<HeartbeatRes> Heartbeat(const HeartbeatReq& req);

  // Creates a resource (no resource id and no field: the reply is a
  // reference to it) or reads one field of a cached resource, rebuilding a
  // missing one from the host's recording when the connection has one.
  multierr::Result<DataRes> GetData(const DataReq& req);

  // Puts recorded resources into a connection's cache; fails with every
  // record's failure joined by ", ", keeping what succeeded.
  multierr::Result<StoreRes> StoreData(const StoreReq& req);

  void Flush();
  memoize::MemoResult Memoize(const std::string& key, const std::function<memoize::Computed()>& compute);

  // Unix time in nanoseconds of the last accepted heartbeat; 0 before the
  // first.
  int64_t LastHeartbeat() const;

 private:
  // Closes and unregisters one connection; the registry lock is held. The
  // runtime goes to `dropped`, to be released after the lock.
  void DisconnectLocked(uint32_t id, std::vector<RuntimePtr>* dropped) REQUIRES(runtimesLock);
  // Ends a runtime that will not be registered.
  static void CloseRuntime(const RuntimePtr& rt);
  // Shares the parent's cache; the registry lock is held.
  multierr::Error AdoptParentLocked(const RuntimePtr& rt) const REQUIRES(runtimesLock);
  // Gives an allocated id back; the registry lock is held.
  void ReleaseIdLocked(uint32_t id) REQUIRES(runtimesLock);
  void Watchdog();

  // runtimes, lastConnectionID, runtimesLock, lastHeartbeat, heartbeatLock
  // and Memoizer keep the names the registry's design gives them
  // (docs/architecture.md, "Naming").
  std::map<uint32_t, RuntimePtr> runtimes GUARDED_BY(runtimesLock);
  uint32_t lastConnectionID GUARDED_BY(runtimesLock) = 0;
  // Ids handed to a factory that has not finished yet, and ids given back
  // below lastConnectionID (handed out first).
  std::set<uint32_t> pending_ids_ GUARDED_BY(runtimesLock);
  std::set<uint32_t> returned_ids_ GUARDED_BY(runtimesLock);
  mutable syncx::Mutex runtimesLock;

  int64_t lastHeartbeat GUARDED_BY(heartbeatLock) = 0;
  // The watchdog's deadline, moved by every accepted heartbeat; the
  // watchdog thread starts with the first one.
  std::chrono::steady_clock::time_point heartbeat_deadline_ GUARDED_BY(heartbeatLock);
  bool heartbeat_armed_ GUARDED_BY(heartbeatLock) = false;
  bool stopping_ GUARDED_BY(heartbeatLock) = false;
  std::thread watchdog_thread_ GUARDED_BY(heartbeatLock);
  std::condition_variable heartbeat_cv_;
  mutable syncx::Mutex heartbeatLock;

  std::shared_ptr<memoize::Memoizer> Memoizer;
  std::function<void(int)> exit_;
};

// A registry with an empty connection map and a memoizer whose entries
// expire after 3 hours, swept every 6 hours.
std::unique_ptr<Service> NewService();

}  // namespace plugin
