// Resource fields read through the runtime: a watcher per field and step,
// whose updates replace the step's value and wake its chains.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "llx/dereference.h"
#include "llx/exec/executor.h"
#include "providers-sdk/v1/resources/resources.h"
#include "utils/quote/quote.h"

namespace llx::exec {

Outcome blockExecutor::runResourceFunction(const RawDataPtr& bound, const vindlux::llx::Chunk& chunk, uint64_t ref) {
  if (!bound || bound->value.is_none()) {
    cache_.Store(ref, stepCache{NilData(), false});
    return {NilData(), 0, {}};
  }
  ResourcePtr resource = bound->value.resource_ptr();
  if (!resource) {
    return {nullptr, 0,
            multierr::New("cannot cast resource to resource type: &{Type:" + quote::Text(bound->Type.bytes()) +
                          " Value:" + ValueLiteral(bound->value) +
                          " Error:" + (bound->Error ? quote::Text(bound->Error.Text()) : std::string("<nil>")) + "}")};
  }
  std::shared_ptr<const resources::ResourcesSchema> schema = runtime().Schema();
  resources::ResourceInfoPtr info = schema ? schema->Lookup(resource->YxlName()) : nullptr;
  if (!info) {
    return {nullptr, 0, multierr::New("cannot retrieve resource definition for resource " +
                                      quote::Text(resource->YxlName()))};
  }
  // The field's type, also when it is reached through embedded fields;
  // unset when the schema does not list it.
  types::Type field_type = types::Unset();
  resources::FoundField found = schema->FindField(info.get(), chunk.id());
  if (found.Found && !found.Fields.empty() && found.Fields.back()) {
    field_type = types::Type(found.Fields.back()->Type);
  }

  // The field as data the query is given, whichever run reads it: its
  // resource, by name and id, and the field's name.
  std::string resource_key = ResourceKey(*resource);
  std::string watcher_id = id();
  watcher_id.push_back('\0');
  watcher_id += std::to_string(static_cast<int64_t>(ref));
  watcherIds().Store(watcher_id);

  // Held by the runtime: weak references only, so an update after the
  // execution is gone finds nothing and is dropped.
  std::weak_ptr<YxlExecutorV2> weak_ctx = ctx_->weak_from_this();
  std::weak_ptr<blockExecutor> weak_self = weak_from_this();
  Runtime::UpdateFunction update = [weak_ctx, weak_self, ref, field_type, resource_key = std::move(resource_key),
                                    field = chunk.id()](const Value& value, const multierr::Error& error) {
    std::shared_ptr<YxlExecutorV2> ctx = weak_ctx.lock();
    if (!ctx) return;
    BlockExecutorPtr self = weak_self.lock();
    if (!self) return;
    // What the runtime delivers is data the query was given: made by the
    // runtime, outside every step's meter, it widens every step's budget
    // and the bound of values. What the waiters do with it is charged to
    // their steps.
    Metered unmetered(&ctx->budget(), nullptr);
    if (!error) ctx->Delivered(resource_key, field, value);
    RawDataPtr d = NewRawData(field_type, value, error);
    self->cache_.Store(ref, stepCache{d, false});
    if (const std::string* checksum = self->checksumOf(ref)) self->report(d, *checksum);
    if (error) self->triggerChainError(ref, error);
    self->wakeChain(ref, d);
  };

  multierr::Error err = runtime().WatchAndUpdate(resource, chunk.id(), watcher_id, std::move(update));
  if (err && !IsNotReady(err)) {
    cache_.Store(ref, stepCache{NewRawData(field_type, {}, err), false});
    // Nothing will come through a watch that failed for good: the run holds
    // no watcher for it, so that it is released once it has run.
    watcherIds().Delete(watcher_id);
  }
  return {nullptr, 0, err};
}

}  // namespace llx::exec
