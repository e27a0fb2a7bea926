// A scripted host runtime for executor tests.
//
// Resources: `OnCreate(name, answers)` scripts what CreateResource gives,
// one answer per call, the last one repeating (a resource, an error, or
// resources::NewNotReadyError()). A name without script fails with
// "no such resource: <name>". `OnCreateFromArgs(name, most)` makes them of
// their arguments instead, as a host does: the same arguments give the same
// resource, whose id is the arguments as written; beyond `most` distinct
// ones, creation fails, so that code which makes a new one in every run
// ends even where the executor would not stop it.
//
// Fields: `OnWatch(field, watch)` scripts WatchAndUpdate for that field:
// updates delivered before it returns (Sync), later on a thread of the
// runtime (Later), or held until the test calls `Release` (Held), any number
// of them, each a value or an error, the first `at_once` of them before it
// returns whatever `when` says; or an error returned in place of watching
// (resources::NewNotReadyError() for "not yet"). A field without script is
// watched and never updated. Updates for a watcher id stop once it is
// unregistered.
//
// Schema: `AddResource(name, fields)` adds a resource with fields of the
// given types; `schema()` reaches the whole schema (embedded fields ...).
//
// Every call is recorded. The runtime's threads are joined by Join and by
// the destructor; the runtime must outlive the executions that use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "llx/builtins/executor.h"
#include "llx/testing/threads.h"
#include "providers-sdk/v1/resources/resources.h"

namespace llx::testing {

struct Creation {
  ResourcePtr resource;
  multierr::Error error;
};
Creation Created(std::string name, std::string id);
Creation CreationFails(multierr::Error error);

struct Update {
  Value value;
  multierr::Error error;
};

struct Watch {
  enum class When { Sync, Later, Held };
  When when = When::Sync;
  std::vector<Update> updates;
  multierr::Error returned;
  // Between two later updates.
  std::chrono::microseconds gap{0};
  // How many of the updates come before WatchAndUpdate returns.
  size_t at_once = 0;
  // When set, the updates of each resource's field in place of `updates`:
  // the fields of many resources, each with a value of its own.
  std::function<std::vector<Update>(const Resource& resource)> of = nullptr;
};

class FakeRuntime : public builtins::Runtime {
 public:
  FakeRuntime();
  ~FakeRuntime() override;
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  // Set up before the runtime is used.
  void AddResource(const std::string& name, const std::map<std::string, types::Type>& fields);
  resources::Schema& schema() { return *schema_; }
  void OnCreate(const std::string& name, std::vector<Creation> answers);
  void OnCreateFromArgs(const std::string& name, size_t most = SIZE_MAX);
  void OnWatch(const std::string& field, Watch watch);
  // CloneResource fails with this error when it is set.
  void SetCloneError(multierr::Error error) { clone_error_ = std::move(error); }

  struct CreateCall {
    std::string name;
    std::optional<builtins::ArgMap> args;
  };
  struct WatchCall {
    std::string resource;  // YxlName
    std::string field;
    std::string watcher_id;
  };
  struct CloneCall {
    std::string resource;
    std::string id;
    std::vector<std::string> fields;
    builtins::ArgMap args;
  };
  std::vector<CreateCall> Creates() const;
  std::vector<WatchCall> Watches() const;
  std::vector<CloneCall> Clones() const;
  std::vector<std::string> Unregistered() const;
  // Sends the updates of every Held watch so far, each watcher's from a
  // thread of its own (joined by Join).
  void Release();
  // Sends the updates of every Held watch, so far and from now on, from
  // `threads` threads, each taking any of the watches left next (drawn by
  // `seed`), as a host whose fields come from many places at once delivers
  // them; the threads end when no watch is left and none is being sent.
  void ReleaseShuffled(size_t threads, uint64_t seed);
  // Waits for every thread started so far.
  void Join();

  // Runtime.
  std::string AssetZEM() override { return ""; }
  void AssetUpdated(const vindlux::providers::v1::Asset&) override {}
  // A MockResource of the same name under `id`, or the clone error.
  multierr::Result<ResourcePtr> CloneResource(const ResourcePtr& resource, const std::string& id,
                                              const std::vector<std::string>& fields,
                                              const builtins::ArgMap& args) override;
  void Close() override {}
  multierr::Result<ResourcePtr> CreateResource(const std::string& name, const builtins::ArgMap* args) override;
  std::shared_ptr<builtins::Recording> GetRecording() override { return nullptr; }
  std::shared_ptr<const resources::ResourcesSchema> Schema() override { return schema_; }
  multierr::Error SetRecording(std::shared_ptr<builtins::Recording>) override { return {}; }
  multierr::Error Unregister(const std::string& watcher_id) override;
  multierr::Error WatchAndUpdate(const ResourcePtr& resource, const std::string& field, const std::string& watcher_id,
                                 UpdateFunction update) override;

 private:
  bool Active(const std::string& watcher_id) const;

  std::shared_ptr<resources::Schema> schema_;
  multierr::Error clone_error_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Creation>> creations_;
  std::map<std::string, size_t> creation_calls_;
  std::map<std::string, size_t> from_args_;                         // by name: how many may be made
  std::map<std::string, std::map<std::string, ResourcePtr>> made_;  // by name, then id
  std::map<std::string, Watch> watches_;
  std::vector<CreateCall> creates_;
  std::vector<WatchCall> watched_;
  std::vector<CloneCall> clones_;
  std::vector<std::string> unregistered_;
  std::set<std::string> stopped_;
  std::vector<std::function<void()>> held_;
  // Once ReleaseShuffled was called: the watches left to send, and how
  // many are being sent.
  void Drain();
  bool shuffled_ = false;
  std::vector<std::function<void()>> pool_;
  size_t busy_ = 0;
  std::mt19937_64 random_;
  std::condition_variable drained_;
  Threads threads_;
};

}  // namespace llx::testing
