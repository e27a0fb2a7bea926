// A runtime for handler tests: a schema the test fills, and every other
// service answering "unused" (tests override what they need).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "llx/builtins/executor.h"

namespace llx::builtins {

// Lets code that reads a schema run without a real provider. AddResource fills one schema object
// and Schema() hands out that same object read-only, so a resource added later is visible through
// a pointer fetched earlier. Calls that would have to yield a resource or a watch return an error,
// while the remaining ones return empty results, among them a null recording.
class StubRuntime : public Runtime {
 public:
  // Adds a resource with fields (name, mandatory) to the schema.
  void AddResource(const std::string& name, const std::vector<std::pair<std::string, bool>>& fields) {
    auto info = std::make_shared<resources::ResourceInfo>();
    info->Name = name;
    // Fields must hold a map before the loop writes through it, and a resource added without
    // fields thereby gets an empty map, not an absent one.
    info->Fields.emplace();
    for (const auto& [field, mandatory] : fields) {
      auto f = std::make_shared<resources::Field>();
      f->Name = field;
      f->IsMandatory = mandatory;
      (*info->Fields)[field] = f;
    }
    // Entries are keyed by name, so adding the same name again replaces the earlier resource with
    // all its fields.
    schema->Resources[name] = info;
  }

  std::shared_ptr<resources::Schema> schema = std::make_shared<resources::Schema>();

  std::shared_ptr<const resources::ResourcesSchema> Schema() override { return schema; }
  multierr::Result<ResourcePtr> CloneResource(const ResourcePtr&, const std::string&, const std::vector<std::string>&,
                                              const ArgMap&) override {
    return multierr::New("unused");
  }
  std::string AssetZEM() override { return ""; }
  void AssetUpdated(const vindlux::providers::v1::Asset&) override {}
  void Close() override {}
  multierr::Result<ResourcePtr> CreateResource(const std::string&, const ArgMap*) override {
    return multierr::New("unused");
  }
  std::shared_ptr<Recording> GetRecording() override { return nullptr; }
  multierr::Error SetRecording(std::shared_ptr<Recording>) override { return {}; }
  multierr::Error Unregister(const std::string&) override { return {}; }
  multierr::Error WatchAndUpdate(const ResourcePtr&, const std::string&, const std::string&, UpdateFunction) override {
    return multierr::New("unused");
  }
};

}  // namespace llx::builtins
