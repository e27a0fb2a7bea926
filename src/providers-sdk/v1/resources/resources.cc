/*
 * Merges the schemas of several providers into one and answers lookups on the result. Schema::Add
 * keeps the first record under a name as the main one, then either folds a later record into it or
 * links it into its others, depending on provider and extension flag. LookupField turns to those
 * others only when the main record has no fields map. FindField follows embedded fields instead,
 * resolving the resource each one names through Lookup in the same schema.
 */
#include "providers-sdk/v1/resources/resources.h"

#include <utility>

namespace resources {

namespace {

constexpr char kResourceTypeCode = 0x1B;

// The resource an embedded field names; empty when its type is no resource
// type.
std::string_view EmbeddedResourceName(const Field& field) {
  // The type must hold the code and at least one more character: 0x1B followed by "aws.ec2" gives
  // "aws.ec2", a lone 0x1B gives nothing. The view points into field.Type and is valid only as
  // long as that string.
  if (field.Type.size() < 2 || field.Type.front() != kResourceTypeCode) return {};
  return std::string_view(field.Type).substr(1);
}

// Gives the merged schema its own top-level record, so later merges can change its values and add
// field names without touching `v`. Init and the field records remain shared. Fields is always
// present in the copy, even when `v` has none.
ResourceInfoPtr NewResourceFrom(const ResourceInfo& v) {
  auto r = std::make_shared<ResourceInfo>();
  r->Id = v.Id;
  r->Name = v.Name;
  r->Init = v.Init;
  r->ListType = v.ListType;
  r->Title = v.Title;
  r->Desc = v.Desc;
  r->Private = v.Private;
  r->IsExtension = v.IsExtension;
  r->MinZorbelVersion = v.MinZorbelVersion;
  r->Defaults = v.Defaults;
  r->Context = v.Context;
  r->Provider = v.Provider;
  // Others stay empty; the field records are shared.
  r->Fields = v.Fields ? *v.Fields : FieldMap();
  return r;
}

void ReplaceIfSet(const std::string& from, std::string& to) {
  if (!from.empty()) to = from;
}

}  // namespace

// An absent Init or Fields demands nothing, so a resource with neither gives true. A single
// required argument or mandatory field is enough for false.
bool ResourceInfo::HasEmptyInit() const {
  if (Init) {
    for (const auto& arg : Init->Args) {
      if (!arg.Optional) return false;
    }
  }
  if (Fields) {
    for (const auto& [name, field] : *Fields) {
      if (field && field->IsMandatory) return false;
    }
  }
  return true;
}

Schema& Schema::Add(const ResourcesSchema* other) {
  if (other == nullptr) return *this;
  // Copies of the incoming maps: `other` may be this schema.
  const std::vector<std::pair<std::string, ResourceInfoPtr>> incoming(other->AllResources().begin(),
                                                                      other->AllResources().end());
  for (const auto& [name, v] : incoming) {
    if (!v) continue;
    auto it = Resources.find(name);
    // A null record under the name counts as missing and is replaced.
    if (it == Resources.end() || !it->second) {
      Resources[name] = NewResourceFrom(*v);
      continue;
    }
    const ResourceInfoPtr& r = it->second;
    // Two full definitions from different providers are not mixed. If "os" and "aws" both define
    // "asset" and "os" was added first, its record stays the main one and the "aws" record only
    // joins its others.
    if (!r->IsExtension && !v->IsExtension && r->Provider != v->Provider) {
      if (r->Others.Add(r.get(), v)) retained_.push_back(v);
      continue;
    }
    // Provider, Init and the extension flag follow the incoming record unless it is an extension
    // and the present one is a full definition. So a full definition takes over from an extension
    // whichever comes first, and between two extensions the later one wins.
    if (!v->IsExtension || r->IsExtension) {
      r->IsExtension = v->IsExtension;
      r->Provider = v->Provider;
      r->Init = v->Init;
    }
    ReplaceIfSet(v->Title, r->Title);
    ReplaceIfSet(v->Name, r->Name);
    ReplaceIfSet(v->MinZorbelVersion, r->MinZorbelVersion);
    ReplaceIfSet(v->Desc, r->Desc);
    ReplaceIfSet(v->Defaults, r->Defaults);
    ReplaceIfSet(v->Context, r->Context);
    // One public definition is enough to make the merged resource public.
    r->Private = r->Private && v->Private;
    // Done before the check on `v`, so a folded resource has a fields map even if neither side
    // brought one.
    if (!r->Fields) r->Fields.emplace();
    if (!v->Fields) continue;
    // A copy, because `r` and `v` are the same record when a schema is added to itself.
    const std::vector<std::pair<std::string, FieldPtr>> fields(v->Fields->begin(), v->Fields->end());
    for (const auto& [field_name, f] : fields) {
      if (!f) continue;
      auto existing = r->Fields->find(field_name);
      // A field of another provider is linked behind the existing one, which keeps its place in
      // the map. One of the same provider replaces it, as does any field where the slot is missing
      // or null.
      if (existing != r->Fields->end() && existing->second && existing->second->Provider != f->Provider) {
        if (existing->second->Others.Add(existing->second.get(), f)) retained_.push_back(f);
      } else {
        (*r->Fields)[field_name] = f;
      }
    }
  }

  const std::vector<std::pair<std::string, ProviderInfo>> dependencies(other->AllDependencies().begin(),
                                                                       other->AllDependencies().end());
  for (const auto& [id, p] : dependencies) {
    auto it = Dependencies.find(id);
    if (it != Dependencies.end()) {
      // A known dependency keeps its id, and an empty incoming name does not erase the present
      // one.
      ReplaceIfSet(p.Name, it->second.Name);
    } else {
      Dependencies.emplace(id, ProviderInfo{p.Id, p.Name});
    }
  }
  return *this;
}

ResourceInfoPtr Schema::Lookup(std::string_view resource) const {
  auto it = Resources.find(std::string(resource));
  return it == Resources.end() ? nullptr : it->second;
}

ResourceField Schema::LookupField(std::string_view resource, std::string_view field) const {
  ResourceInfoPtr r = Lookup(resource);
  if (!r) return {};
  const std::string name(field);
  if (!r->Fields) {
    // The others are tried in the order they were added, and the resource returned is the one that
    // holds the field. If none has it, the main resource comes back with a null field, which
    // differs from an unknown resource, where both are null.
    for (const auto& other : r->Others.List()) {
      if (!other->Fields) continue;
      auto it = other->Fields->find(name);
      if (it != other->Fields->end() && it->second) return {other, it->second};
    }
    return {r, nullptr};
  }
  auto it = r->Fields->find(name);
  return {r, it == r->Fields->end() ? nullptr : it->second};
}

namespace {

// Depth first through embedded fields; `path` holds the resources being
// searched, so that embedded fields leading back to one of them are skipped.
FoundField FindIn(const Schema& schema, const ResourceInfo* resource, const std::string& name,
                  std::vector<const ResourceInfo*>& path) {
  if (resource == nullptr || !resource->Fields) return {};
  // A direct field wins over any embedded one, and the innermost call starts the path with its own
  // name.
  if (auto it = resource->Fields->find(name); it != resource->Fields->end() && it->second) {
    return {{name}, {it->second}, true};
  }
  path.push_back(resource);
  // Embedded fields are tried in name order and the first hit ends the search, so a deeper match
  // under "a" wins over a shallower one under "b".
  for (const auto& [field_name, field] : *resource->Fields) {
    if (!field || !field->IsEmbedded) continue;
    std::string_view target = EmbeddedResourceName(*field);
    if (target.empty()) continue;
    ResourceInfoPtr child = schema.Lookup(target);
    if (!child) continue;
    bool on_path = false;
    for (const ResourceInfo* p : path) on_path = on_path || p == child.get();
    if (on_path) continue;
    FoundField found = FindIn(schema, child.get(), name, path);
    if (!found.Found) continue;
    // The path grows from the inside out: "name" found in the resource embedded as "instance"
    // becomes {"instance", "name"}. Path and Fields are extended together so that their positions
    // match.
    found.Path.insert(found.Path.begin(), field_name);
    found.Fields.insert(found.Fields.begin(), field);
    path.pop_back();
    return found;
  }
  path.pop_back();
  return {};
}

}  // namespace

FoundField Schema::FindField(const ResourceInfo* resource, std::string_view field) const {
  std::vector<const ResourceInfo*> path;
  return FindIn(*this, resource, std::string(field), path);
}

std::string NotReadyError::Text() const { return "not ready"; }

multierr::Error NewNotReadyError() { return multierr::Error(std::make_shared<NotReadyError>()); }

}  // namespace resources
