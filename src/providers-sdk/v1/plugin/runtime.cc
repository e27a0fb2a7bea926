/*
 * Assembles runtimes and converts arguments between wire messages and in-memory values.
 * ResourceKey defines the key under which resources are cached, and the argument conversion uses
 * it to turn a reference back into the cached object, so code that stores and code that looks up
 * must both build keys with it.
 */
#include "providers-sdk/v1/plugin/runtime.h"

#include <utility>

#include "llx/convert.h"
#include "types/types.h"

namespace plugin {

std::string ResourceKey(std::string_view name, std::string_view id) {
  std::string key;
  key.reserve(name.size() + 1 + id.size());
  key.append(name);
  // The zero byte keeps name and id apart: without it "ab" with "c" and "a" with "bc" would share
  // the key "abc".
  key.push_back('\0');
  key.append(id);
  return key;
}

RuntimePtr NewRuntime(std::shared_ptr<plugin::Connection> connection, std::shared_ptr<ProviderCallback> callback,
                      bool has_recording, CreateNamedResource create_resource, plugin::NewResource new_resource,
                      plugin::GetData get_data, plugin::SetData set_data,
                      std::shared_ptr<const upstream::UpstreamClient> upstream) {
  auto rt = std::make_shared<Runtime>();
  rt->Connection = std::move(connection);
  rt->Resources = std::make_shared<Resources>();
  rt->Callback = std::move(callback);
  rt->HasRecording = has_recording;
  rt->CreateResource = std::move(create_resource);
  rt->NewResource = std::move(new_resource);
  rt->GetData = std::move(get_data);
  rt->SetData = std::move(set_data);
  rt->Upstream = std::move(upstream);
  return rt;
}

Args PrimitiveArgsToRawDataArgs(const PrimitiveArgs& args, const Runtime& runtime) {
  Args out;
  for (const auto& [name, p] : args) {
    const std::string& type = p.type();
    if (!type.empty() && type[0] == types::code::Resource && runtime.Resources) {
      // The type is one code byte followed by the resource's name, and the primitive's value is
      // its id, which together give the cache key.
      std::string key = ResourceKey(std::string_view(type).substr(1), p.value());
      if (auto [r, found] = runtime.Resources->Get(key); found && r) {
        out[name] = llx::NewRawData(types::Type(type), llx::Value::Resource(r));
        continue;
      }
    }
    out[name] = llx::PrimitiveRawData(p);
  }
  return out;
}

multierr::Result<PrimitiveArgs> RawDataArgsToPrimitiveArgs(const Args& args) {
  PrimitiveArgs out;
  for (const auto& [name, raw] : args) {
    vindlux::llx::Result result;
    if (raw) {
      raw->Result(&result);
    } else {
      // An absent value is sent as a default RawData, so its name still appears among the
      // arguments.
      llx::RawData{}.Result(&result);
    }
    if (!result.error().empty()) return multierr::New("failed to serialize, error in raw data '" + name + "'");
    out[name].Swap(result.mutable_data());
  }
  return out;
}

Args ProtoArgsToRawDataArgs(const ResultArgs& fields) {
  Args out;
  for (const auto& [name, result] : fields) out[name] = llx::ResultRawData(&result);
  return out;
}

}  // namespace plugin
