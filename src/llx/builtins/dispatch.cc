// Calls on a bound value, and the start-up check of the table.
#include <algorithm>
#include <string>
#include <vector>

#include "llx/builtins/table.h"
#include "logger/logger.h"
#include "utils/multierr/abort.h"
#include "utils/quote/quote.h"

namespace llx::builtins {

namespace {

// Whether the bound resource's schema has a field of that name (also one
// reached through embedded fields).
//
// Every call on a resource asks this, most of them for builtins ("length",
// "where", the comparisons) of resources without embedded fields: the
// resource's own fields answer those, and the search through embedded
// resources (which allocates its path) runs only where there are any.
bool IsSchemaField(Executor& e, const Resource& resource, const std::string& field) {
  std::shared_ptr<const resources::ResourcesSchema> schema = e.runtime().Schema();
  if (!schema) return false;
  resources::ResourceInfoPtr info = schema->Lookup(resource.YxlName());
  if (!info || !info->Fields) return false;
  if (auto it = info->Fields->find(field); it != info->Fields->end() && it->second) return true;
  bool embeds = std::any_of(info->Fields->begin(), info->Fields->end(),
                            [](const auto& entry) { return entry.second && entry.second->IsEmbedded; });
  return embeds && schema->FindField(info.get(), field).Found;
}

}  // namespace

Outcome runBoundFunction(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                         const BuiltinTable& table) {
  logger::Trace().Uint("ref", ref).Str("id", chunk.id()).Msg("exec> run bound function");
  static const types::Type kNoType;
  const types::Type& type = bound ? bound->Type : kNoType;
  const bool resource = type.IsResource();
  if (resource) {
    const Value* native = !bound->value.is_none() ? &bound->value : nullptr;
    const Resource* r = native ? native->if_resource() : nullptr;
    // A field of the resource takes precedence over a builtin of the same
    // name.
    if (r != nullptr && IsSchemaField(e, *r, chunk.id())) return e.runResourceFunction(bound, chunk, ref);
  }
  const chunkHandlerV2* row = type.NotSet() ? nullptr : table.Find(type.bytes()[0], chunk.id());
  if (row == nullptr) {
    if (resource) return e.runResourceFunction(bound, chunk, ref);
    multierr::Result<chunkHandlerV2> lookup = BuiltinFunctionV2(type, chunk.id(), &table);
    return Outcome{nullptr, 0, lookup.ok() ? multierr::New("cannot find function '" + chunk.id() + "'") : lookup.error()};
  }
  if (!row->f) {
    // Rows that only the query compiler reads (the generic array operators
    // without a handler): correct code never calls them.
    return Outcome{nullptr, 0,
                   multierr::New("cannot call function '" + chunk.id() + "' for type '" + type.SafeLabel() +
                                 "': the row has no handler")};
  }
  Outcome o = row->f(e, bound, chunk, ref);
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
  for (const std::string& key : keys) lines.push_back("dict> missing dict counterpart of string function " + quote::Text(key));
  return lines;
}

void checkBuiltinFunctionsV2(const BuiltinTable& table) {
  std::vector<std::string> lines = validateBuiltinFunctionsV2(table);
  if (lines.empty()) return;
  // Standard output carries the plugin's handshake line: the report goes
  // to the log.
  logger::Error().Msg("Missing functions:");
  for (const std::string& line : lines) logger::Error().Msg(line);
  multierr::Panic("missing functions must be added");
}

}  // namespace llx::builtins
