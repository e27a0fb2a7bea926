// The provider's resources and the four entry points every connection's
// runtime holds:
//
//   panos  id "pan-os"     systemInfo  dict    the device's system information
//   asset  id empty        purl        string  package URL of the asset's platform
//
// Resources are cached per connection under name + "\x00" + id; their
// fields are computed once, on the first read, from what the connection's
// login fetched. Fields are read and set through tables keyed by resource
// name + "." + field name.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "llx/rawdata.h"
#include "llx/value.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/plugin/tvalue.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace panos::resources {

// The fields every resource of this provider has: its runtime (held
// weakly: the runtime's cache holds the resource) and its id. The id is
// set while the resource is built and may be set again by the host's
// StoreData, hence its lock.
class YxlResource : public plugin::Resource {
 public:
  explicit YxlResource(std::weak_ptr<plugin::Runtime> runtime) : YxlRuntime(std::move(runtime)) {}
  std::string YxlID() const override;
  void SetID(std::string id);

  const std::weak_ptr<plugin::Runtime> YxlRuntime;

 private:
  mutable syncx::Mutex id_mu_;
  // The records' "__id" (C++ reserves names with two underscores).
  std::string id_ GUARDED_BY(id_mu_);
};

class yxlAsset final : public YxlResource {
 public:
  using YxlResource::YxlResource;
  const std::string& YxlName() const override {
    static const std::string kName = "asset";
    return kName;
  }
  // The package URL, computed on the first read.
  plugin::TValue<std::string> GetPurl();
  // GetPurl as the host's reply (a string), encoded once for each value.
  plugin::DataRes PurlReply();

  plugin::TValue<std::string> Purl;
};

class yxlPanos final : public YxlResource {
 public:
  using YxlResource::YxlResource;
  const std::string& YxlName() const override {
    static const std::string kName = "panos";
    return kName;
  }
  // The system information as a dict, computed on the first read.
  plugin::TValue<llx::Value> GetSystemInfo();
  // GetSystemInfo as the host's reply (a dict), encoded once for each value.
  plugin::DataRes SystemInfoReply();

  plugin::TValue<llx::Value> SystemInfo;
};

// The compute functions of the two fields.
std::pair<llx::Value, multierr::Error> systemInfo(yxlPanos* panos);
std::pair<std::string, multierr::Error> purl(yxlAsset* asset);

// Creates (or, with a factory's pre-processing step, finds) a resource and
// files it in the connection's cache; an equal key already cached wins.
// "cannot find resource <name> in this provider" for a name not served.
multierr::Result<plugin::ResourcePtr> NewResource(const plugin::RuntimePtr& runtime, const std::string& name,
                                                  const plugin::Args& args);
multierr::Result<plugin::ResourcePtr> CreateResource(const plugin::RuntimePtr& runtime, const std::string& name,
                                                     const plugin::Args& args);

// A field's reply; a field the resource does not have gives a reply whose
// error is "cannot find '<field>' in resource '<name>'".
plugin::DataRes GetData(const plugin::ResourcePtr& resource, const std::string& field, const plugin::Args& args);

// Stores one field value. "[pan-os] cannot set '<field>' in resource
// '<name>', field not found" or "..., type does not match".
multierr::Error SetData(const plugin::ResourcePtr& resource, const std::string& field, const llx::RawDataPtr& value);

// SetData for every entry, in no fixed order; the first error stops it.
multierr::Error SetAllData(const plugin::ResourcePtr& resource, const plugin::Args& args);

// The factories' creation steps: the arguments, then (when the connection
// has a recording) the recorded fields, which win. The resource comes back
// beside an error.
std::pair<std::shared_ptr<yxlAsset>, multierr::Error> createAsset(const plugin::RuntimePtr& runtime,
                                                                  const plugin::Args& args);
std::pair<std::shared_ptr<yxlPanos>, multierr::Error> createPanos(const plugin::RuntimePtr& runtime,
                                                                  const plugin::Args& args);

}  // namespace panos::resources
