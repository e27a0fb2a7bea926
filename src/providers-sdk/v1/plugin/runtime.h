// One connection's runtime: the provider's connection object, the
// connection's resource cache, the host's callback service, whether the host
// holds a recording, the provider's four resource entry points and the
// upstream client.
//
// A runtime's fields are set before the registry publishes it and never
// change afterwards, so any number of gRPC calls may use it at once. The
// cache is a concurrent map and the callback may be called from several
// threads.
//
// Ownership: the registry (service.h) holds each runtime by a shared
// pointer until Disconnect or Shutdown; calls that obtained it earlier keep
// it alive until they finish. A resource in the cache should refer to its
// runtime by std::weak_ptr: the cache belongs to the runtime, so a shared
// pointer back to it would keep both alive for good.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/map.h>

#include "llx.pb.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "plugin.pb.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers-sdk/v1/plugin/messages.h"
#include "providers-sdk/v1/upstream/upstream.h"
#include "utils/multierr/error.h"
#include "utils/syncx/map.h"

namespace plugin {

using PrimitiveArgs = google::protobuf::Map<std::string, vindlux::llx::Primitive>;
using ResultArgs = google::protobuf::Map<std::string, vindlux::llx::Result>;

// A provider resource. It is also a resource of the value model, so it can
// be the value of a resource-typed RawData.
class Resource : public llx::Resource {
 public:
  ~Resource() override = default;
};
using ResourcePtr = std::shared_ptr<Resource>;

// The resource cache: resources by their key (ResourceKey).
using Resources = syncx::Map<ResourcePtr>;

// The cache key of a resource: its name, one zero byte, its id.
std::string ResourceKey(std::string_view name, std::string_view id);

// Arguments and field values by name.
using Args = std::map<std::string, llx::RawDataPtr>;

// The host's callback service for one connection. Implementations may be
// called from several threads at once.
class ProviderCallback {
 public:
  virtual ~ProviderCallback() = default;
  virtual multierr::Error Collect(const DataRes& res) = 0;
  virtual multierr::Result<DataRes> GetData(const DataReq& req) = 0;
  virtual multierr::Result<ResourceData> GetRecording(const DataReq& req) = 0;
};

struct Runtime;
using RuntimePtr = std::shared_ptr<Runtime>;

// A factory's creation step: (runtime, arguments) -> resource.
using CreateResource = std::function<multierr::Result<ResourcePtr>(const RuntimePtr&, const Args&)>;
// The provider's resource creation without argument pre-processing.
using CreateNamedResource =
    std::function<multierr::Result<ResourcePtr>(const RuntimePtr&, const std::string& name, const Args&)>;
// The provider's resource creation with argument pre-processing.
using NewResource =
    std::function<multierr::Result<ResourcePtr>(const RuntimePtr&, const std::string& name, const Args&)>;

// What a factory's pre-processing step hands back: replacement arguments,
// or an existing resource to use instead of creating one.
struct ParsedArgs {
  Args args;
  ResourcePtr existing;
};
using ParseArgsFun = std::function<multierr::Result<ParsedArgs>(const RuntimePtr&, const Args&)>;

// The provider's field getter: never fails as a call; a field's own
// failure travels in the reply.
using GetData = std::function<DataRes(const ResourcePtr&, const std::string& field, const Args&)>;
// The provider's field setter.
using SetData =
    std::function<multierr::Error(const ResourcePtr&, const std::string& field, const llx::RawDataPtr& value)>;

struct ResourceFactory {
  ParseArgsFun Init;  // may be empty
  plugin::CreateResource Create;
};

// A value together with an error; either may be empty.
struct ValueAndError {
  llx::RawDataPtr value;
  multierr::Error error;
};

struct Runtime : std::enable_shared_from_this<Runtime> {
  std::shared_ptr<plugin::Connection> Connection;
  // Replaced by the parent's cache at registration when the connection has
  // a parent; never changed once the runtime is registered.
  std::shared_ptr<plugin::Resources> Resources;
  std::shared_ptr<plugin::ProviderCallback> Callback;
  bool HasRecording = false;
  plugin::CreateNamedResource CreateResource;
  plugin::NewResource NewResource;
  plugin::GetData GetData;
  plugin::SetData SetData;
  // Absent unless the host sent an upstream configuration that is not
  // incognito.
  std::shared_ptr<const upstream::UpstreamClient> Upstream;

  // The recorded fields of a resource, as creation arguments: the host's
  // GetRecording answer without the fields whose type holds a resource
  // (recorded references cannot be replayed). A callback failure is
  // returned unchanged.
  multierr::Result<Args> ResourceFromRecording(const std::string& name, const std::string& id);

  // One recorded field, with the resources inside it (as its type says)
  // rebuilt from the recording and created through CreateResource. A field
  // that is not recorded gives neither value nor error; a failure gives
  // the error and a value without content.
  ValueAndError FieldResourceFromRecording(const std::string& name, const std::string& id, const std::string& field);

  // Asks the host to create a resource that another provider serves. The
  // result is the value model's reference to it (llx::MockResource).
  multierr::Result<llx::ResourcePtr> CreateSharedResource(const std::string& name, const Args& args);

  // Asks the host for a field of a resource that another provider serves.
  multierr::Result<llx::RawDataPtr> GetSharedData(const std::string& name, const std::string& id,
                                                  const std::string& field);
};

// A runtime holding these, with a new empty resource cache.
RuntimePtr NewRuntime(std::shared_ptr<plugin::Connection> connection, std::shared_ptr<ProviderCallback> callback,
                      bool has_recording, CreateNamedResource create_resource, plugin::NewResource new_resource,
                      plugin::GetData get_data, plugin::SetData set_data,
                      std::shared_ptr<const upstream::UpstreamClient> upstream);

// Arguments from the wire: a resource reference whose key is in the
// runtime's cache becomes that resource; everything else is decoded as
// usual (an unresolved reference becomes an llx::MockResource).
Args PrimitiveArgsToRawDataArgs(const PrimitiveArgs& args, const Runtime& runtime);

// Arguments for the wire. Fails with "failed to serialize, error in raw
// data '<name>'" for the first argument whose value carries an error.
multierr::Result<PrimitiveArgs> RawDataArgsToPrimitiveArgs(const Args& args);

// Recorded field values as in-memory values; never fails.
Args ProtoArgsToRawDataArgs(const ResultArgs& fields);

}  // namespace plugin
