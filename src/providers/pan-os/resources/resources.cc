/*
 * Serves the provider's resources through three tables: factories keyed by resource name, getters
 * and setters keyed by resource and field name. Creation builds the object, applies the arguments,
 * overlays recorded fields and files the result in the runtime's cache under name and id. Reads go
 * through a getter, which computes the field on first use from the runtime's connection. That
 * runtime is held weakly and may be gone, so the compute functions handle a missing connection.
 * Arguments and recorded fields are both stored through SetData.
 */
#include "providers/pan-os/resources/resources.h"

#include <functional>
#include <map>
#include <vector>

#include "llx/convert.h"
#include "logger/logger.h"
#include "providers/pan-os/connection/panos_connection.h"
#include "providers/pan-os/resources/purl.h"
#include "types/types.h"
#include "utils/multierr/cut.h"

namespace panos::resources {

namespace v1 = ::vindlux::providers::v1;

namespace {

using plugin::Args;
using plugin::DataRes;
using plugin::ResourcePtr;
using plugin::RuntimePtr;

constexpr const char* kIssueTracker = "https://github.com/zorbel/vindlux/issues";

// The PAN-OS connection of a resource's runtime; null once the runtime is
// gone.
std::shared_ptr<connection::PanosConnection> ConnectionOf(const YxlResource& resource) {
  RuntimePtr rt = resource.YxlRuntime.lock();
  if (!rt) return nullptr;
  // The result shares ownership, so the connection lives on while a field is computed even if the
  // runtime goes away meanwhile. A connection of another type also gives null.
  return std::dynamic_pointer_cast<connection::PanosConnection>(rt->Connection);
}

// Whether `v` is content a dict can hold: null, bool, int, float, text,
// and lists and string-keyed maps of those. Anything else (times, IPs,
// resources, bytes, nested values) would not convert as a dict.
bool IsDictPayload(const llx::Value& v, int depth) {
  // Bounds the recursion on nested input. The outermost value has depth 0, so a value at depth
  // kMaxValueDepth still passes and one level deeper is refused.
  if (depth > llx::kMaxValueDepth) return false;
  switch (v.kind()) {
    case llx::Value::Kind::None:
    case llx::Value::Kind::Bool:
    case llx::Value::Kind::Int:
    case llx::Value::Kind::Int32:
    case llx::Value::Kind::Float:
    case llx::Value::Kind::Text:
      return true;
    case llx::Value::Kind::List:
      // One refused element refuses the whole list, and the same holds for maps; empty ones pass.
      for (const llx::Value& el : v.as_list()) {
        if (!IsDictPayload(el, depth + 1)) return false;
      }
      return true;
    case llx::Value::Kind::Map:
      for (const auto& [key, el] : v.as_map()) {
        if (!IsDictPayload(el, depth + 1)) return false;
      }
      return true;
    default:
      return false;
  }
}

const llx::Value& NativeOf(const llx::RawDataPtr& value) {
  // Allocated once and not freed, so the reference stays good while static destructors run. For a
  // value that is present, the reference lasts only as long as the caller's RawData.
  static const llx::Value* none = new llx::Value();
  return value ? value->value : *none;
}

multierr::Error ErrorOf(const llx::RawDataPtr& value) { return value ? value->Error : multierr::Error(); }

// ---- tables ---------------------------------------------------------------

using Getter = std::function<DataRes(YxlResource*)>;
// Returns whether the value was accepted.
using Setter = std::function<bool(YxlResource*, const llx::RawDataPtr&)>;

bool SetID(YxlResource* r, const llx::RawDataPtr& value) {
  if (const std::string* s = NativeOf(value).if_text()) {
    r->SetID(*s);
    return true;
  }
  // A value that is not text is refused, but the old id is cleared first, so the record is left
  // with an empty id.
  r->SetID("");
  return false;
}

// GetData builds the key from the record's own YxlName, so the part before the dot fixes the
// concrete class. That is why the casts are used without a null check; a new entry must keep its
// key and its cast in step.
const std::map<std::string, Getter>& Getters() {
  static const auto* table = new std::map<std::string, Getter>{
      {"asset.purl", [](YxlResource* r) -> DataRes { return dynamic_cast<yxlAsset*>(r)->PurlReply(); }},
      {"panos.systemInfo", [](YxlResource* r) -> DataRes { return dynamic_cast<yxlPanos*>(r)->SystemInfoReply(); }},
  };
  return *table;
}

// The keys follow the same scheme as in Getters, with one difference: "__id" can be set here but
// has no getter, so reading it as a field gives the "cannot find" reply.
const std::map<std::string, Setter>& Setters() {
  static const auto* table = new std::map<std::string, Setter>{
      {"asset.__id", SetID},
      {"panos.__id", SetID},
      {"asset.purl",
       [](YxlResource* r, const llx::RawDataPtr& value) {
         auto* a = dynamic_cast<yxlAsset*>(r);
         // A refused value leaves the field unset, so the next read
         // computes it.
         auto [field, ok] = plugin::RawToTValue<std::string>(NativeOf(value), ErrorOf(value));
         a->Purl = field;
         return ok;
       }},
      {"panos.systemInfo",
       [](YxlResource* r, const llx::RawDataPtr& value) {
         // A value refused by the payload check leaves the present SystemInfo untouched, whereas
         // the purl setter stores its field before it reports the refusal.
         auto* p = dynamic_cast<yxlPanos*>(r);
         // Only dict content: anything else could not be sent back as
         // the field's dict.
         if (!IsDictPayload(NativeOf(value), 0)) return false;
         auto [field, ok] = plugin::RawToTValue<llx::Value>(NativeOf(value), ErrorOf(value));
         p->SystemInfo = field;
         return ok;
       }},
  };
  return *table;
}

template <class R>
plugin::ResourceFactory FactoryOf(std::pair<std::shared_ptr<R>, multierr::Error> (*create)(const RuntimePtr&,
                                                                                           const Args&)) {
  // Only Create is filled in. Init stays empty, so NewResource goes straight to creation for these
  // factories.
  plugin::ResourceFactory f;
  f.Create = [create](const RuntimePtr& rt, const Args& args) -> multierr::Result<ResourcePtr> {
    auto [resource, err] = create(rt, args);
    // The create functions return the resource even beside an error; here that partly filled
    // resource is dropped and only the error goes on.
    if (err) return err;
    return ResourcePtr(std::move(resource));
  };
  return f;
}

const std::map<std::string, plugin::ResourceFactory>& Factories() {
  static const auto* table = new std::map<std::string, plugin::ResourceFactory>{
      {"asset", FactoryOf(createAsset)},
      {"panos", FactoryOf(createPanos)},
  };
  return *table;
}

// Steps 3 and 4 of a creation: the id check and the cache, where an
// earlier resource under the same key wins.
ResourcePtr File(const RuntimePtr& runtime, const std::string& name, ResourcePtr resource) {
  // Read only now, because the arguments and the recording may both have set the id.
  std::string id = resource->YxlID();
  // An empty id is logged but is no failure. An asset created without an "__id" takes this path
  // and is cached under its name with an empty id, so a connection holds one such asset.
  if (id.empty()) {
    logger::Debug().Msgf(
        "resource {} has no YXL ID defined, this is usually an issue with the resource, please open a GitHub "
        "issue at {}",
        name, kIssueTracker);
  }
  // The caller may get another object than the one passed in. When "panos" with id "pan-os" is
  // created a second time, the new record is dropped and the first comes back, along with the
  // fields it has already computed.
  return runtime->Resources->LoadOrStore(plugin::ResourceKey(name, id), std::move(resource)).first;
}

multierr::Error UnknownResource(const std::string& name) {
  return multierr::New("cannot find resource " + multierr::Excerpt(name) + " in this provider");
}

// The rest of createAsset and createPanos, once the arguments are applied.
template <class R>
std::pair<std::shared_ptr<R>, multierr::Error> ApplyRecording(const RuntimePtr& runtime, std::shared_ptr<R> resource) {
  // The recording is looked up by name and id, so the id has to be settled before this call.
  // Recorded fields are stored after the arguments and therefore replace them.
  if (!runtime->HasRecording) return {std::move(resource), {}};
  auto recorded = runtime->ResourceFromRecording(resource->YxlName(), resource->YxlID());
  if (!recorded.ok()) return {std::move(resource), recorded.error()};
  if (recorded->empty()) return {std::move(resource), {}};
  multierr::Error err = SetAllData(resource, *recorded);
  return {std::move(resource), err};
}

}  // namespace

// ---- records ----------------------------------------------------------------

std::string YxlResource::YxlID() const {
  // Returns a copy, since a reference would be read after the lock is released.
  syncx::MutexLock l(id_mu_);
  return id_;
}

// Changes the record only. The cache key was built from the id at filing time, so a later change
// does not move the resource in the cache.
void YxlResource::SetID(std::string id) {
  syncx::MutexLock l(id_mu_);
  id_ = std::move(id);
}

// Works on the same Purl field as PurlReply, so a value computed through one is there for the
// other. GetSystemInfo and SystemInfoReply are paired in the same way.
plugin::TValue<std::string> yxlAsset::GetPurl() {
  return plugin::GetOrCompute(&Purl, [this] { return purl(this); });
}

plugin::TValue<llx::Value> yxlPanos::GetSystemInfo() {
  return plugin::GetOrCompute(&SystemInfo, [this] { return systemInfo(this); });
}

plugin::DataRes yxlAsset::PurlReply() {
  return plugin::GetOrComputeReply(&Purl, types::String(), [this] { return purl(this); });
}

plugin::DataRes yxlPanos::SystemInfoReply() {
  return plugin::GetOrComputeReply(&SystemInfo, types::Dict(), [this] { return systemInfo(this); });
}

// ---- fields -----------------------------------------------------------------

std::pair<llx::Value, multierr::Error> systemInfo(yxlPanos* panos) {
  std::shared_ptr<connection::PanosConnection> conn = ConnectionOf(*panos);
  std::shared_ptr<const connection::Client> client = conn ? conn->Client() : nullptr;
  if (!client) {
    // The null state is stored directly because the returned pair can carry only a value and an
    // error. This covers a runtime that is gone as well as a connection without a client; neither
    // is reported as an error.
    panos->SystemInfo.Store(llx::Value(), plugin::StateSet | plugin::StateNull, {});
    return {llx::Value(), {}};
  }
  std::vector<llx::ValueMap::Entry> entries;
  entries.reserve(client->SystemInfo().size());
  for (const auto& [key, value] : client->SystemInfo()) entries.emplace_back(key, llx::Value::Text(value));
  // FromSorted relies on entries in key order. The loop delivers them so because SystemInfo is a
  // std::map; an unordered source would need a sort first.
  return {llx::Value::Map(llx::ValueMap::FromSorted(std::move(entries))), {}};
}

std::pair<std::string, multierr::Error> purl(yxlAsset* asset) {
  std::shared_ptr<connection::PanosConnection> conn = ConnectionOf(*asset);
  // A lost connection is an error here, while systemInfo answers null in the same case.
  if (!conn) return {"", multierr::New("the asset's connection is closed")};
  // A local copy keeps the platform passed to NewPlatformPurl steady while Connect may be
  // completing the connection's own asset.
  v1::Asset a = conn->Asset();
  // An asset not yet completed gives empty text and no error.
  if (!a.has_platform()) return {"", {}};
  auto text = NewPlatformPurl(&a.platform());
  if (!text.ok()) return {"", text.error()};
  return {std::move(*text), {}};
}

// ---- entry points -------------------------------------------------------------

multierr::Result<ResourcePtr> CreateResource(const RuntimePtr& runtime, const std::string& name, const Args& args) {
  auto it = Factories().find(name);
  if (it == Factories().end()) return UnknownResource(name);
  // Goes straight to Create even if the factory has an Init step; only NewResource runs that step.
  auto created = it->second.Create(runtime, args);
  if (!created.ok()) return created.error();
  return File(runtime, name, std::move(*created));
}

multierr::Result<ResourcePtr> NewResource(const RuntimePtr& runtime, const std::string& name, const Args& args) {
  auto it = Factories().find(name);
  if (it == Factories().end()) return UnknownResource(name);
  const plugin::ResourceFactory& factory = it->second;
  ResourcePtr resource;
  if (factory.Init) {
    auto parsed = factory.Init(runtime, args);
    if (!parsed.ok()) return parsed.error();
    // Init either finds a finished resource or hands back the arguments to create one with. A
    // found resource still passes through File below, so a cached one under the same key wins over
    // it.
    if (parsed->existing) {
      resource = parsed->existing;
    } else {
      auto created = factory.Create(runtime, parsed->args);
      if (!created.ok()) return created.error();
      resource = std::move(*created);
    }
  } else {
    auto created = factory.Create(runtime, args);
    if (!created.ok()) return created.error();
    resource = std::move(*created);
  }
  return File(runtime, name, std::move(resource));
}

DataRes GetData(const ResourcePtr& resource, const std::string& field, const Args&) {
  auto* r = dynamic_cast<YxlResource*>(resource.get());
  // A null resource gets an empty name and falls through to the error reply, so it is not
  // dereferenced.
  std::string name = resource ? resource->YxlName() : std::string();
  if (r != nullptr) {
    auto it = Getters().find(name + "." + field);
    if (it != Getters().end()) return it->second(r);
  }
  DataRes res;
  res.set_error("cannot find '" + multierr::Excerpt(field) + "' in resource '" + name + "'");
  return res;
}

multierr::Error SetData(const ResourcePtr& resource, const std::string& field, const llx::RawDataPtr& value) {
  auto* r = dynamic_cast<YxlResource*>(resource.get());
  std::string name = resource ? resource->YxlName() : std::string();
  // Both branches use the one static table, so the comparison with end() below is valid for a null
  // resource too.
  auto it = r != nullptr ? Setters().find(name + "." + field) : Setters().end();
  if (it == Setters().end()) {
    return multierr::New("[pan-os] cannot set '" + multierr::Excerpt(field) + "' in resource '" + name +
                         "', field not found");
  }
  if (!it->second(r, value)) {
    return multierr::New("[pan-os] cannot set '" + multierr::Excerpt(field) + "' in resource '" + name +
                         "', type does not match");
  }
  return {};
}

multierr::Error SetAllData(const ResourcePtr& resource, const Args& args) {
  // Entries stored before a failing one stay in place; nothing is rolled back.
  for (const auto& [field, value] : args) {
    if (multierr::Error err = SetData(resource, field, value)) return err;
  }
  return {};
}

std::pair<std::shared_ptr<yxlAsset>, multierr::Error> createAsset(const RuntimePtr& runtime, const Args& args) {
  auto asset = std::make_shared<yxlAsset>(runtime);
  if (multierr::Error err = SetAllData(asset, args)) return {asset, err};
  // No default id is set here, unlike in createPanos: without an "__id" argument the recording is
  // looked up under the empty id.
  return ApplyRecording(runtime, std::move(asset));
}

std::pair<std::shared_ptr<yxlPanos>, multierr::Error> createPanos(const RuntimePtr& runtime, const Args& args) {
  auto panos = std::make_shared<yxlPanos>(runtime);
  if (multierr::Error err = SetAllData(panos, args)) return {panos, err};
  // A default only, so an "__id" among the arguments is kept. It must come before ApplyRecording,
  // which would otherwise search the recording with an empty id and miss what is stored for
  // "pan-os".
  if (panos->YxlID().empty()) panos->SetID(connection::kProviderName);
  return ApplyRecording(runtime, std::move(panos));
}

}  // namespace panos::resources
