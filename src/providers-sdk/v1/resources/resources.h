// The resource schema: the resources providers offer to queries, their
// fields and value types, init arguments, documentation and defining
// provider. Schemas of several providers are merged with Schema::Add; the
// executor looks resources up by name and searches fields, also through
// embedded fields.
//
// Example:
//
//   resources::FoundField Ec2Name(const resources::ResourcesSchema* os_schema,
//                                 const resources::ResourcesSchema* aws_schema) {
//     auto merged = std::make_shared<resources::Schema>();
//     merged->Add(os_schema).Add(aws_schema);
//     return merged->FindField(merged->Lookup("aws.ec2").get(), "name");
//   }
//
// Records are shared, not copied: a merged schema holds the very
// ResourceInfo and Field records of the schemas merged into it, and Add
// changes records shared with other schemas (their `others`). So merges must
// not run while another task reads any of the schemas involved; once the
// merges are done, lookups only read and may run on any thread.
//
// Merging schemas that share records can make the `others` links circular
// (A added to B, then B to A). A link that would close such a circle is held
// weakly, and the schema whose Add made it keeps the record alive, so that
// no record owns itself; lookups, FindField and the JSON and wire writers
// all end on a circle.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "utils/multierr/error.h"

namespace resources {

struct ProviderInfo {
  std::string Id;
  std::string Name;
};

struct TypedArg {
  std::string Name;
  // A type string.
  std::string Type;
  bool Optional = false;
};

struct Init {
  std::vector<TypedArg> Args;
};

// Definitions of a record of the same name by other providers, in the order
// they were added. Links are strong unless they would close a circle of
// links back to the owner.
template <class T>
class OtherList {
 public:
  // The definitions still alive, in order.
  std::vector<std::shared_ptr<T>> List() const {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) {
      if (e.strong) {
        out.push_back(e.strong);
      } else if (auto p = e.weak.lock()) {
        out.push_back(std::move(p));
      }
    }
    return out;
  }
  size_t size() const { return List().size(); }
  bool empty() const { return size() == 0; }

  // Appends `other` to the list of `owner`; returns true when the link is
  // weak (it would have closed a circle), in which case the caller keeps
  // `other` alive.
  bool Add(const T* owner, std::shared_ptr<T> other) {
    if (!other) return false;
    if (Reaches(other.get(), owner)) {
      entries_.push_back({nullptr, other});
      return true;
    }
    entries_.push_back({std::move(other), {}});
    return false;
  }

 private:
  struct Entry {
    std::shared_ptr<T> strong;
    std::weak_ptr<T> weak;
  };

  // Whether `target` can be reached from `from` along strong links (or is
  // `from`).
  static bool Reaches(const T* from, const T* target) {
    std::vector<const T*> stack = {from};
    std::unordered_set<const T*> seen;
    while (!stack.empty()) {
      const T* node = stack.back();
      stack.pop_back();
      if (node == target) return true;
      if (!seen.insert(node).second) continue;
      for (const auto& e : node->Others.entries_) {
        if (e.strong) stack.push_back(e.strong.get());
      }
    }
    return false;
  }

  std::vector<Entry> entries_;
};

struct Field {
  std::string Name;
  // The value type as a type string; an embedded field's type is the
  // resource type (0x1B and the name) of the resource it embeds.
  std::string Type;
  bool IsMandatory = false;
  std::vector<std::string> Refs;
  std::string Title;
  std::string Desc;
  bool IsPrivate = false;
  std::string MinZorbelVersion;
  bool IsImplicitResource = false;
  // The fields of the field's resource can be reached as fields of this
  // resource (FindField).
  bool IsEmbedded = false;
  // Id of the provider that defines the field.
  std::string Provider;
  OtherList<Field> Others;
};

using FieldPtr = std::shared_ptr<Field>;
using FieldMap = std::map<std::string, FieldPtr>;

struct ResourceInfo {
  std::string Id;
  std::string Name;
  // May be absent, which LookupField tells apart from empty.
  std::optional<FieldMap> Fields;
  std::shared_ptr<resources::Init> Init;
  std::string ListType;
  std::string Title;
  std::string Desc;
  bool Private = false;
  // The resource extends one that another provider defines.
  bool IsExtension = false;
  std::string MinZorbelVersion;
  std::string Defaults;
  std::string Context;
  // Id of the provider that defines the resource.
  std::string Provider;
  OtherList<ResourceInfo> Others;

  // False when an init argument is not optional or a field is mandatory.
  bool HasEmptyInit() const;
};

using ResourceInfoPtr = std::shared_ptr<ResourceInfo>;
using ResourceMap = std::map<std::string, ResourceInfoPtr>;
using DependencyMap = std::map<std::string, ProviderInfo>;

// The path from a resource through embedded fields to a field.
using FieldPath = std::vector<std::string>;

struct FoundField {
  FieldPath Path;
  // The fields along the path, outermost first.
  std::vector<FieldPtr> Fields;
  bool Found = false;
};

struct ResourceField {
  ResourceInfoPtr resource;
  FieldPtr field;
};

class ResourcesSchema {
 public:
  virtual ~ResourcesSchema() = default;
  // Provider id to provider.
  virtual const DependencyMap& AllDependencies() const = 0;
  // Resource name to resource.
  virtual const ResourceMap& AllResources() const = 0;
  // The field of that name on the resource, or one reached through its
  // embedded fields, with the path to it.
  virtual FoundField FindField(const ResourceInfo* resource, std::string_view field) const = 0;
  // The resource of that name, or null.
  virtual ResourceInfoPtr Lookup(std::string_view resource) const = 0;
  // The resource and its field; when the resource has no fields map at all,
  // the first of its others that has the field is the resource given.
  virtual ResourceField LookupField(std::string_view resource, std::string_view field) const = 0;
};

class Schema final : public ResourcesSchema {
 public:
  ResourceMap Resources;
  DependencyMap Dependencies;

  const DependencyMap& AllDependencies() const override { return Dependencies; }
  const ResourceMap& AllResources() const override { return Resources; }
  FoundField FindField(const ResourceInfo* resource, std::string_view field) const override;
  ResourceInfoPtr Lookup(std::string_view resource) const override;
  ResourceField LookupField(std::string_view resource, std::string_view field) const override;

  // Merges `other` into this schema (nothing for null) and gives this schema
  // back.
  Schema& Add(const ResourcesSchema* other);

 private:
  // Records linked weakly into an others list by this schema's merges.
  std::vector<std::shared_ptr<const void>> retained_;
};

// The error of a runtime operation whose data is not available yet; the
// executor recognises the kind (error.As<NotReadyError>()) and does not
// cache such a failure.
class NotReadyError final : public multierr::ErrorImpl {
 public:
  std::string Text() const override;
};

multierr::Error NewNotReadyError();

}  // namespace resources
