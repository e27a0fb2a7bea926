// A provider for the plugin process's end-to-end tests (never installed).
//
// It serves one resource, "counter", whose fields exercise the runtime:
//   hits      int     counts its own computations (computed once, so 1)
//   slow      string  not ready for the first three reads, then "ready"
//   broken    string  fails with "broken field"
//   garbled   string  fails with a text holding an invalid UTF-8 byte
//   name      string  the creation argument "name" (settable by StoreData)
//   fromHost  string  asks the host (callback GetData) for "hostres" id "1"
//                     field "value"
//   print     string  writes a line to standard output and one to standard
//                     error, then "printed"
//   flood     string  writes 1 MiB to standard output through its buffer,
//                     then "flooded" (it blocks while nobody reads the
//                     stdio stream)
//   fatal     string  logs a fatal event, which ends the process
// Resource "failing" cannot be created. A connection whose config has the
// option "fail" = "true" fails in its factory; parent connections share
// their parent's cache.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "llx/primitive.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "logger/logger.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers-sdk/v1/plugin/grpc_provider.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/plugin/service.h"
#include "providers-sdk/v1/plugin/tvalue.h"
#include "types/types.h"

namespace {

using namespace plugin;

// Holds nothing beyond its two ids, so Close has nothing to release.
class TestConnection final : public connection, public Closer {
 public:
  TestConnection(uint32_t id, uint32_t parent) : connection(id, parent) {}
  void Close() override {}
};

// Each TValue caches one field, and Get fills it through GetOrCompute. The two atomic counters sit
// outside those caches, so they count runs of the compute functions rather than reads answered
// from a cache.
class Counter final : public Resource {
 public:
  // Name is marked set here with no error, so reading it needs no computation even when the
  // creation argument was absent and the name is empty.
  Counter(std::string id, std::string name, std::weak_ptr<Runtime> rt) : rt_(std::move(rt)), id_(std::move(id)) {
    Name.Store(std::move(name), StateSet, {});
  }
  std::string YxlID() const override { return id_; }
  const std::string& YxlName() const override {
    // Static because the method returns a reference, which has to outlive the call.
    static const std::string kName = "counter";
    return kName;
  }

  TValue<llx::Value> Hits;
  TValue<std::string> Slow, Broken, Garbled, Name, FromHost, Print, Flood;
  std::atomic<int> hit_computations{0};
  std::atomic<int> slow_reads{0};
  // Weak because Create puts the counter into the runtime's own resource cache; a shared pointer
  // back to the runtime would form a cycle and neither would be freed.
  std::weak_ptr<Runtime> rt_;

 private:
  std::string id_;
};

// The fallback covers three cases: the argument is absent, its pointer is null, or its value is
// not text. A text that is present but empty is returned as it is.
std::string TextArg(const Args& args, const std::string& name, std::string fallback) {
  auto it = args.find(name);
  if (it == args.end() || !it->second) return fallback;
  const std::string* s = it->second->value.if_text();
  return s != nullptr ? *s : fallback;
}

multierr::Result<ResourcePtr> Create(const RuntimePtr& rt, const std::string& name, const Args& args) {
  if (name == "failing") return multierr::New("failing cannot be created");
  if (name != "counter") return multierr::New("cannot find resource " + name + " in this provider");
  // Without an "id" the key is built from "default", so two such creations meet under one key.
  // LoadOrStore then hands back the counter stored first, and the one just made is dropped along
  // with its name.
  auto r = std::make_shared<Counter>(TextArg(args, "id", "default"), TextArg(args, "name", ""), rt);
  return rt->Resources->LoadOrStore(ResourceKey(name, r->YxlID()), r).first;
}

using Pair = std::pair<std::string, multierr::Error>;

// The cast is unchecked. It holds because Create makes no resource type other than Counter; a
// second type would need a check on the resource's name first.
DataRes Get(const ResourcePtr& r, const std::string& field, const Args&) {
  auto* c = static_cast<Counter*>(r.get());
  if (field == "hits") {
    return GetOrCompute(&c->Hits,
                        [c]() -> std::pair<llx::Value, multierr::Error> {
                          // The first computation gives 1. If the cached value were lost and the
                          // field computed again, the answer would be 2, so the value itself shows
                          // whether caching works.
                          return {llx::Value::Int(++c->hit_computations), {}};
                        })
        .ToDataRes(types::Int());
  }
  if (field == "slow") {
    return GetOrCompute(&c->Slow,
                        [c]() -> Pair {
                          // Calls 1 to 3 raise the counter to 3 at most and report not ready; the
                          // fourth raises it to 4 and succeeds. This relies on a not-ready answer
                          // leaving the field uncached, so that the next read calls the function
                          // again.
                          if (++c->slow_reads <= 3) return {"", NotReady()};
                          return {"ready", {}};
                        })
        .ToDataRes(types::String());
  }
  if (field == "broken") {
    return GetOrCompute(&c->Broken,
                        []() -> Pair {
                          return {"", multierr::New("broken field")};
                        })
        .ToDataRes(types::String());
  }
  if (field == "garbled") {
    return GetOrCompute(&c->Garbled,
                        []() -> Pair {
                          // The literal is split because a hex escape takes every hex digit that
                          // follows: written in one piece, "d", "e" and "f" would be read as part
                          // of the escape.
                          return {"", multierr::New("abc\xff"
                                                    "def")};
                        })
        .ToDataRes(types::String());
  }
  // Read straight from the cache, which the constructor filled and Set may have replaced, along
  // with any error Set stored there.
  if (field == "name") return c->Name.ToDataRes(types::String());
  if (field == "fromHost") {
    // Locked once, outside the function, so that the captured shared pointer keeps the runtime
    // alive throughout the call to the host. A runtime already gone yields a null pointer, which
    // the function turns into an error.
    auto rt = c->rt_.lock();
    return GetOrCompute(&c->FromHost,
                        [rt]() -> Pair {
                          if (!rt) return {"", multierr::New("runtime gone")};
                          auto v = rt->GetSharedData("hostres", "1", "value");
                          if (!v.ok()) return {"", v.error()};
                          // A host value that is not text gives an empty string and no error. The
                          // pointer refers into the value held by v, so the text is copied before
                          // v goes out of scope.
                          const std::string* s = (*v)->value.if_text();
                          return {s != nullptr ? *s : "", {}};
                        })
        .ToDataRes(types::String());
  }
  if (field == "print") {
    return GetOrCompute(&c->Print,
                        []() -> Pair {
                          std::fputs("hello on stdout\n", stdout);
                          // Standard output is fully buffered when it is not a terminal, so
                          // without the flush this line could stay in the process after the field
                          // has been answered.
                          std::fflush(stdout);
                          std::fputs("hello on stderr\n", stderr);
                          std::fflush(stderr);
                          return {"printed", {}};
                        })
        .ToDataRes(types::String());
  }
  if (field == "flood") {
    return GetOrCompute(&c->Flood,
                        []() -> Pair {
                          std::string block(4096, '.');
                          // 256 blocks of 4096 bytes make 1,048,576 bytes. There is no flush at
                          // the end, so the last bytes may remain in the buffer when the field
                          // returns.
                          for (int i = 0; i < 256; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
                          return {"flooded", {}};
                        })
        .ToDataRes(types::String());
  }
  if (field == "fatal") logger::Fatal().Msg("the field fatal was read");
  DataRes out;
  // An unknown field is reported inside a successful reply, in its error text, and not as a failed
  // call.
  out.set_error("cannot find '" + field + "' in resource '" + r->YxlName() + "'");
  return out;
}

multierr::Error Set(const ResourcePtr& r, const std::string& field, const llx::RawDataPtr& value) {
  auto* c = static_cast<Counter*>(r.get());
  if (field == "name") {
    // The value's own error travels into the new TValue. When the value is not a string the
    // function returns before the assignment, so the old name stays.
    auto [tv, ok] = RawToTValue<std::string>(value->value, value->Error);
    if (!ok) return multierr::New("counter.name must be a string");
    c->Name = tv;
    return {};
  }
  // Accepted without effect: the id is part of the key the counter is cached under, so changing it
  // would leave the counter filed under its old id.
  if (field == "id") return {};
  return multierr::New("cannot set '" + field + "' in resource counter");
}

class TestProvider final : public ProviderPlugin {
 public:
  TestProvider() : service_(NewService()) {}

  multierr::Result<HeartbeatRes> Heartbeat(const HeartbeatReq& req) override { return service_->Heartbeat(req); }
  multierr::Result<DisconnectRes> Disconnect(const DisconnectReq& req) override { return service_->Disconnect(req); }
  multierr::Result<ShutdownRes> Shutdown(const ShutdownReq& req) override { return service_->Shutdown(req); }
  multierr::Result<DataRes> GetData(const DataReq& req) override { return service_->GetData(req); }
  multierr::Result<StoreRes> StoreData(const StoreReq& req) override { return service_->StoreData(req); }

  multierr::Result<ParseCLIRes> ParseCLI(const ParseCLIReq& req) override {
    auto it = req.flags().find("hostname");
    // A flag given with an empty value is treated like a missing one.
    if (it == req.flags().end() || it->second.value().empty()) return multierr::New("hostname is required");
    ParseCLIRes res;
    auto* asset = res.mutable_asset();
    asset->set_name(it->second.value());
    auto* conf = asset->add_connections();
    conf->set_type(req.connector());
    conf->set_host(it->second.value());
    return res;
  }

  multierr::Result<ConnectRes> Connect(const ConnectReq& req, std::shared_ptr<ProviderCallback> callback) override {
    ConnectRes res;
    *res.mutable_asset() = req.asset();
    // Must come before the first connection is taken, since index 0 does not exist in an empty
    // list.
    if (res.asset().connections_size() == 0) return multierr::New("no connection configured");
    // Points into the reply's copy of the asset, so the id the factory sets on it reaches the
    // caller in the reply.
    Config* conf = res.mutable_asset()->mutable_connections(0);
    // The count comes first because at() on a protobuf map requires the key to be present.
    bool fail = conf->options().count("fail") && conf->options().at("fail") == "true";
    uint32_t parent = conf->parent_connection_id();
    bool has_recording = req.has_recording();
    // Captures locals by reference, so it may run only while Connect is still on the stack. The
    // failure is raised in here, after the service has asked for a runtime, to exercise the
    // service's handling of a failing factory.
    auto factory = [&](uint32_t id) -> multierr::Result<RuntimePtr> {
      if (fail) return multierr::New("factory failed for " + conf->host());
      conf->set_id(id);
      return NewRuntime(std::make_shared<TestConnection>(id, parent), callback, has_recording, Create, Create, Get, Set,
                        nullptr);
    };
    auto rt = service_->AddRuntime(conf, factory);
    if (!rt.ok()) return rt.error();
    res.set_id((*rt)->Connection->ID());
    res.set_name("testprovider");
    return res;
  }

  multierr::Result<ConnectRes> MockConnect(const ConnectReq&, std::shared_ptr<ProviderCallback>) override {
    return multierr::New("mock connect not yet implemented");
  }

 private:
  std::unique_ptr<Service> service_;
};

}  // namespace

int main(int argc, char** argv) {
  plugin::Start(argc, argv, std::make_shared<TestProvider>());
  // gRPC's threads may still be winding down: no static destructors under them.
  logger::ExitProcess(0);
}
