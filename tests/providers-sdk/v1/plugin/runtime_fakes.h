// A small provider for the runtime's tests: a connection that counts its
// Close calls, a resource with two lazy fields, the four entry points, and
// a host callback that answers from recordings the test sets up.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "llx/convert.h"
#include "llx/primitive.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/plugin/tvalue.h"
#include "types/types.h"

namespace plugin::testing {

// Close adds to a counter shared with the FakeFactory that built the connection, so a test can
// still read the count once the connection is gone. Nothing guards against a second Close, which
// would show up as one count too many.
class FakeConnection final : public connection, public Closer {
 public:
  FakeConnection(uint32_t id, uint32_t parent, std::shared_ptr<std::atomic<int>> closes)
      : connection(id, parent), closes_(std::move(closes)) {}
  void Close() override { ++*closes_; }

 private:
  std::shared_ptr<std::atomic<int>> closes_;
};

// Fields: "text" (string) and "any" (any value); "__id" is set from the
// creation arguments.
class FakeResource final : public Resource {
 public:
  FakeResource(std::string name, std::weak_ptr<Runtime> rt) : name_(std::move(name)), rt_(std::move(rt)) {}
  // Returns a copy made under the lock, since SetID may replace the string from another thread and
  // a reference would outlive the lock.
  std::string YxlID() const override {
    std::lock_guard l(mu_);
    return id_;
  }
  // A reference without the lock is fine here: name_ is written in the constructor and nowhere
  // else in this class.
  const std::string& YxlName() const override { return name_; }
  void SetID(std::string id) {
    std::lock_guard l(mu_);
    id_ = std::move(id);
  }

  TValue<std::string> Text;
  TValue<llx::Value> Any;
  // How "text" is computed; a plain value when not set.
  std::function<std::pair<std::string, multierr::Error>()> compute_text;
  // Goes up when Get has to compute "text". It stays 0 as long as the value came from Set, which
  // is how a test tells a stored value from a computed one.
  std::atomic<int> text_computations{0};

 private:
  std::string name_;
  // Weak, because the runtime's resource cache holds the resources; a strong pointer back would
  // form a cycle that keeps both alive.
  std::weak_ptr<Runtime> rt_;
  mutable std::mutex mu_;
  std::string id_;
};

// The four entry points, with counters and a switch to make creation fail.
struct FakeProvider {
  std::atomic<int> creations{0};
  // Asked at the start of Create, before the name is checked or a resource is built. Returning an
  // empty error lets the creation go on.
  std::function<multierr::Error(const std::string& name, const Args&)> fail_creation;

  multierr::Error Set(const ResourcePtr& r, const std::string& field, const llx::RawDataPtr& value) {
    // An unchecked cast: each resource handed to this provider has to be a FakeResource.
    auto* res = static_cast<FakeResource*>(r.get());
    const std::string prefix = "[fake] cannot set '" + field + "' in resource '" + r->YxlName() + "'";
    if (field == "__id") {
      const std::string* s = value ? value->value.if_text() : nullptr;
      // With a value that is not text, the id is emptied first and the error follows, so a failed
      // call still changes the resource.
      res->SetID(s ? *s : "");
      return s ? multierr::Error() : multierr::New(prefix + ", type does not match");
    }
    if (field == "text" || field == "any") {
      bool ok;
      if (field == "text") {
        auto [tv, accepted] = RawToTValue<std::string>(value->value, value->Error);
        // The converted value is assigned before the verdict is looked at; a mismatch reaches the
        // caller only through the returned error.
        res->Text = tv;
        ok = accepted;
      } else {
        auto [tv, accepted] = RawToTValue<llx::Value>(value->value, value->Error);
        res->Any = tv;
        ok = accepted;
      }
      return ok ? multierr::Error() : multierr::New(prefix + ", type does not match");
    }
    return multierr::New(prefix + ", field not found");
  }

  multierr::Result<ResourcePtr> Create(const RuntimePtr& rt, const std::string& name, const Args& args) {
    // Counts attempts, not successes: an unknown name or a rejected argument is included.
    ++creations;
    if (fail_creation) {
      if (multierr::Error err = fail_creation(name, args)) return err;
    }
    if (name != "fake" && name != "panos") return multierr::New("cannot find resource " + name + " in this provider");
    auto r = std::make_shared<FakeResource>(name, rt);
    for (const auto& [field, value] : args) {
      // The first rejected field ends the creation. The half-filled resource is dropped here and
      // never gets into the cache.
      if (multierr::Error err = Set(r, field, value)) return err;
    }
    // The key can be built only after the loop, because the id arrives as the "__id" argument. If
    // the key is already taken, the cached resource is returned and the new one dropped: two
    // creations with id "abc" yield the same object.
    return rt->Resources->LoadOrStore(ResourceKey(name, r->YxlID()), r).first;
  }

  DataRes Get(const ResourcePtr& r, const std::string& field, const Args&) {
    auto* res = static_cast<FakeResource*>(r.get());
    if (field == "text") {
      // The lambda holds a plain pointer, which is enough as the caller's `r` keeps the resource
      // alive during the call.
      return GetOrCompute(&res->Text,
                          [res]() -> std::pair<std::string, multierr::Error> {
                            ++res->text_computations;
                            if (res->compute_text) return res->compute_text();
                            return {"computed", {}};
                          })
          .ToDataRes(types::String());
    }
    if (field == "any") {
      return GetOrCompute(&res->Any,
                          []() -> std::pair<llx::Value, multierr::Error> {
                            return {llx::Value::Int(7), {}};
                          })
          .ToDataRes(types::Int());
    }
    DataRes out;
    // An unknown field is reported inside the reply, not as a failed call, unlike an unknown
    // resource name in Create.
    out.set_error("cannot find '" + field + "' in resource '" + r->YxlName() + "'");
    return out;
  }
};

// The host's callback: recordings by name and id; GetData through a
// function the test sets.
class FakeCallback final : public ProviderCallback {
 public:
  multierr::Error Collect(const DataRes&) override { return {}; }

  multierr::Result<DataRes> GetData(const DataReq& req) override {
    std::lock_guard l(mu_);
    last_data_req = req;
    if (!get_data) return multierr::New("no host data");
    // Runs with mu_ held, so the test's function must not call back into this object: the mutex is
    // not recursive.
    return get_data(req);
  }

  multierr::Result<ResourceData> GetRecording(const DataReq& req) override {
    std::lock_guard l(mu_);
    ++recording_calls;
    if (recording_error) return recording_error;
    auto it = recordings.find(ResourceKey(req.resource(), req.resource_id()));
    // A resource without a recording gives an empty ResourceData and no error. Only
    // recording_error makes this call fail.
    if (it == recordings.end()) return ResourceData();
    return it->second;
  }

  // Records `field` of resource (`name`, `id`) as the value `p`.
  void Record(const std::string& name, const std::string& id, const std::string& field,
              const vindlux::llx::Primitive& p) {
    std::lock_guard l(mu_);
    // Creates the entry on first use, so repeated calls for the same name and id gather their
    // fields in one recording.
    ResourceData& rd = recordings[ResourceKey(name, id)];
    rd.set_name(name);
    rd.set_id(id);
    *(*rd.mutable_fields())[field].mutable_data() = p;
  }

  std::mutex mu_;
  std::map<std::string, ResourceData> recordings;
  multierr::Error recording_error;
  int recording_calls = 0;
  std::function<multierr::Result<DataRes>(const DataReq&)> get_data;
  DataReq last_data_req;
};

// A resource-reference primitive.
inline vindlux::llx::Primitive RefPrimitive(const std::string& name, const std::string& id) {
  vindlux::llx::Primitive p;
  // The resource name travels in the type and the id in the value.
  p.set_type(types::Resource(name).bytes());
  p.set_value(id);
  return p;
}

// A runtime factory building runtimes of the fake provider.
struct FakeFactory {
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeCallback> callback = std::make_shared<FakeCallback>();
  std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> calls{0};
  bool has_recording = false;
  // Passed to each connection built from now on; with 0 the runtime is registered without looking
  // for a parent.
  uint32_t parent = 0;
  multierr::Error fail;

  RuntimePtr Build(uint32_t id) {
    // The entry points capture this copy of the pointer, not the factory, so the provider lives as
    // long as a runtime can call it.
    auto p = provider;
    auto create = [p](const RuntimePtr& rt, const std::string& name, const Args& args) {
      return p->Create(rt, name, args);
    };
    return NewRuntime(
        std::make_shared<FakeConnection>(id, parent, closes), callback, has_recording, create, create,
        [p](const ResourcePtr& r, const std::string& f, const Args& a) { return p->Get(r, f, a); },
        [p](const ResourcePtr& r, const std::string& f, const llx::RawDataPtr& v) { return p->Set(r, f, v); }, nullptr);
  }

  std::function<multierr::Result<RuntimePtr>(uint32_t)> Factory() {
    // Captures the factory itself, which therefore has to outlive the returned function.
    return [this](uint32_t id) -> multierr::Result<RuntimePtr> {
      ++calls;
      // Fails before a connection exists, so such a call raises `calls` but leaves nothing to
      // close.
      if (fail) return fail;
      return Build(id);
    };
  }
};

}  // namespace plugin::testing
