// Calls on a bound value, and the start-up check of the table.
#include <algorithm>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/meter.h"
#include "logger/logger.h"
#include "utils/multierr/abort.h"
#include "utils/quote/quote.h"

namespace llx::builtins {

namespace {

// Whether the bound resource's schema has a field of that name (also one
// reached through embedded fields).
//
// Every call of a builtin on a resource ("length", "where", the
// comparisons) asks this first, so it copies nothing it can borrow: the
// resource is found in the schema's map under the name the resource lends
// (no copy of the name, no reference taken on the record, which `schema`
// keeps alive). The resource's own fields answer most calls; the
// search through embedded resources (which allocates its path) runs only
// where there are any.
bool IsSchemaField(Executor& e, const Resource& resource, const std::string& field) {
  std::shared_ptr<const resources::ResourcesSchema> schema = e.runtime().Schema();
  if (!schema) return false;
  const resources::ResourceMap& all = schema->AllResources();
  auto found = all.find(resource.YxlName());
  if (found == all.end() || !found->second) return false;
  const resources::ResourceInfo& info = *found->second;
  if (!info.Fields) return false;
  if (auto it = info.Fields->find(field); it != info.Fields->end() && it->second) return true;
  bool embeds = std::any_of(info.Fields->begin(), info.Fields->end(),
                            [](const auto& entry) { return entry.second && entry.second->IsEmbedded; });
  return embeds && schema->FindField(&info, field).Found;
}

}  // namespace

Outcome runBoundFunction(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                         const BuiltinTable& table) {
  // Trace is off in a provider, and this runs for every call on a value:
  // the event is built only when trace events are written (at the lowest
  // level).
  if (logger::GlobalLevel() <= logger::Level::kTrace) {
    logger::Trace().Uint("ref", ref).Str("id", chunk.id()).Msg("exec> run bound function");
  }
  static const types::Type kNoType;
  const types::Type& type = bound ? bound->Type : kNoType;
  const bool resource = type.IsResource();
  const chunkHandlerV2* row = type.NotSet() ? nullptr : table.Find(type.bytes()[0], chunk.id());
  if (resource && row != nullptr) {
    // A field of the resource takes precedence over a builtin of the same
    // name. Without a row the field is read either way, so only a call that
    // has one asks the schema.
    const Value* native = !bound->value.is_none() ? &bound->value : nullptr;
    const Resource* r = native ? native->if_resource() : nullptr;
    if (r != nullptr && IsSchemaField(e, *r, chunk.id())) return e.runResourceFunction(bound, chunk, ref);
  }
  if (row == nullptr) {
    if (resource) return e.runResourceFunction(bound, chunk, ref);
    multierr::Result<chunkHandlerV2> lookup = BuiltinFunctionV2(type, chunk.id(), &table);
    return Outcome{nullptr, 0,
                   lookup.ok() ? multierr::New("cannot find function '" + chunk.id() + "'") : lookup.error()};
  }
  if (!row->f) {
    // Rows that only the query compiler reads (the generic array operators
    // without a handler): correct code never calls them.
    return Outcome{nullptr, 0,
                   multierr::New("cannot call function '" + chunk.id() + "' for type '" + type.SafeLabel() +
                                 "': the row has no handler")};
  }
  Outcome o = row->f(e, bound, chunk, ref);
  // Whatever a row built is held to the execution's bounds, and charged to
  // its budget, before anything else sees it; a row whose loops were halted
  // built nothing (llx/meter.h).
  if (o.value || meter::Halted()) {
    if (multierr::Error err = e.Built(o.value ? o.value->value : Value())) o = Outcome{nullptr, 0, std::move(err)};
  }
  if (o.value) e.Store(ref, stepCache{o.value, false});
  if (o.error) e.Store(ref, stepCache{NewRawData(types::Type(), {}, o.error), false});
  return o;
}

Outcome runBoundFunction(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return runBoundFunction(e, bound, chunk, ref, BuiltinFunctionsV2());
}

std::vector<std::string> validateBuiltinFunctionsV2(const BuiltinTable& table) {
  std::vector<std::string> keys;
  if (const FamilyRows* strings = table.Family(types::code::String)) {
    for (const auto& [key, row] : *strings) {
      if (table.Find(types::code::Dict, key) == nullptr) keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> lines;
  lines.reserve(keys.size());
  for (const std::string& key : keys)
    lines.push_back("dict> missing dict counterpart of string function " + quote::Text(key));
  return lines;
}

void CheckBuiltinFunctionsV2(const BuiltinTable& table) {
  std::vector<std::string> lines = validateBuiltinFunctionsV2(table);
  if (lines.empty()) return;
  // Standard output carries the plugin's handshake line: the report goes
  // to the log.
  logger::Error().Msg("Missing functions:");
  for (const std::string& line : lines) logger::Error().Msg(line);
  multierr::Panic("missing functions must be added");
}

}  // namespace llx::builtins
