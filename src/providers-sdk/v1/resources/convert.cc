/*
 * Converts a resource schema from protobuf messages to shared records and back, and writes it as
 * compact JSON. Reading builds new records recursively; writing walks the records behind the
 * ResourcesSchema interface and carries the chain of enclosing records along, so that circular
 * others come to an end. JSON is made in two stages, ToProto first and then a generic walk by
 * protobuf reflection, with WriteMessage and WriteSingle calling each other for nested messages. A
 * new string, bool or message field therefore needs code in the converters but none in the JSON
 * walk.
 */
#include "providers-sdk/v1/resources/convert.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "utils/multierr/abort.h"

namespace resources {

namespace pb = ::zorbel::resources;

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using nlohmann::ordered_json;

FieldPtr FieldFromProto(const pb::Field& m) {
  auto f = std::make_shared<Field>();
  f->Name = m.name();
  f->Type = m.type();
  f->IsMandatory = m.is_mandatory();
  f->Refs.assign(m.refs().begin(), m.refs().end());
  f->Title = m.title();
  f->Desc = m.desc();
  f->IsPrivate = m.is_private();
  f->MinZorbelVersion = m.min_zorbel_version();
  f->IsImplicitResource = m.is_implicit_resource();
  f->IsEmbedded = m.is_embedded();
  f->Provider = m.provider();
  // The nested record has just been built and cannot lead back to `f`, so Add keeps a strong link
  // and its result, which would report a weak one, can be ignored.
  for (const auto& other : m.others()) f->Others.Add(f.get(), FieldFromProto(other));
  return f;
}

ResourceInfoPtr ResourceFromProto(const pb::ResourceInfo& m) {
  auto r = std::make_shared<ResourceInfo>();
  r->Id = m.id();
  r->Name = m.name();
  // With no fields on the wire, Fields stays unset instead of present and empty, and LookupField
  // then goes on to search the others of the resource.
  if (!m.fields().empty()) {
    r->Fields.emplace();
    for (const auto& [name, field] : m.fields()) (*r->Fields)[name] = FieldFromProto(field);
  }
  // Presence decides here, not content: an init without arguments still gives a non-null Init.
  if (m.has_init()) {
    auto init = std::make_shared<Init>();
    for (const auto& arg : m.init().args()) init->Args.push_back({arg.name(), arg.type(), arg.optional()});
    r->Init = std::move(init);
  }
  r->ListType = m.list_type();
  r->Title = m.title();
  r->Desc = m.desc();
  r->Private = m.private_();
  r->IsExtension = m.is_extension();
  r->MinZorbelVersion = m.min_zorbel_version();
  r->Defaults = m.defaults();
  r->Context = m.context();
  r->Provider = m.provider();
  for (const auto& other : m.others()) r->Others.Add(r.get(), ResourceFromProto(other));
  return r;
}

// `path` holds the records this one is nested in.
void FieldToProto(const Field& f, std::vector<const Field*>& path, pb::Field* m) {
  // The plain values are set before the circle check below, so a repeated record still shows up
  // with its name, type and provider.
  m->set_name(f.Name);
  m->set_type(f.Type);
  m->set_is_mandatory(f.IsMandatory);
  for (const auto& ref : f.Refs) m->add_refs(ref);
  m->set_title(f.Title);
  m->set_desc(f.Desc);
  m->set_is_private(f.IsPrivate);
  m->set_min_zorbel_version(f.MinZorbelVersion);
  m->set_is_implicit_resource(f.IsImplicitResource);
  m->set_is_embedded(f.IsEmbedded);
  m->set_provider(f.Provider);
  // Records are compared by address, so a different record with the same name is still written in
  // full.
  if (std::find(path.begin(), path.end(), &f) != path.end()) return;
  path.push_back(&f);
  for (const auto& other : f.Others.List()) FieldToProto(*other, path, m->add_others());
  // Taking the record off again limits the check to enclosing records; a sibling that shares this
  // record is written out once more.
  path.pop_back();
}

// Writes one resource and, below it, its others. If A lists B and B lists A, the result is A with
// its fields, inside it B with its fields, and inside that A once more with plain values and init
// only. `path` must be empty for an outermost resource and is restored on return.
void ResourceToProto(const ResourceInfo& r, std::vector<const ResourceInfo*>& path, pb::ResourceInfo* m) {
  m->set_id(r.Id);
  m->set_name(r.Name);
  if (r.Init) {
    // mutable_init marks the message as present even when the loop adds nothing, so an Init
    // without arguments survives a round trip and appears in JSON as an empty object.
    auto* init = m->mutable_init();
    for (const auto& arg : r.Init->Args) {
      auto* a = init->add_args();
      a->set_name(arg.Name);
      a->set_type(arg.Type);
      a->set_optional(arg.Optional);
    }
  }
  m->set_list_type(r.ListType);
  m->set_title(r.Title);
  m->set_desc(r.Desc);
  m->set_private_(r.Private);
  m->set_is_extension(r.IsExtension);
  m->set_min_zorbel_version(r.MinZorbelVersion);
  m->set_defaults(r.Defaults);
  m->set_context(r.Context);
  m->set_provider(r.Provider);
  if (std::find(path.begin(), path.end(), &r) != path.end()) return;
  if (r.Fields) {
    for (const auto& [name, field] : *r.Fields) {
      // This has to come before the map is indexed, since indexing would create an entry for the
      // name.
      if (!field) continue;
      // Each field starts its own chain, because this path only has to catch circles among field
      // records.
      std::vector<const Field*> field_path;
      FieldToProto(*field, field_path, &(*m->mutable_fields())[name]);
    }
  }
  path.push_back(&r);
  for (const auto& other : r.Others.List()) ResourceToProto(*other, path, m->add_others());
  path.pop_back();
}

// JSON in declaration order, from the wire form.
ordered_json WriteMessage(const Message& message);

// Reads one value: element `index` of a repeated field, or the singular value when `index` is
// negative. The caller decides whether an empty value is written at all; this function converts
// whatever it is pointed at.
ordered_json WriteSingle(const Message& message, const FieldDescriptor* field, int index) {
  const auto* r = message.GetReflection();
  const bool rep = index >= 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return rep ? r->GetRepeatedString(message, field, index) : r->GetString(message, field);
    case FieldDescriptor::CPPTYPE_BOOL:
      return rep ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field);
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Both branches are references to Message, so the nested message is walked in place and not
      // copied.
      return WriteMessage(rep ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field));
    default:
      // Reached for numbers, enums and bytes-free kinds without a case above, as list elements or
      // map values; such a type needs its own case first.
      multierr::Panic("resources json: field " + field->full_name() + " has no JSON form");
  }
}

ordered_json WriteMessage(const Message& message) {
  ordered_json out = ordered_json::object();
  const auto* descriptor = message.GetDescriptor();
  const auto* r = message.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    // Map fields also count as repeated in protobuf, so this test must precede is_repeated or a
    // map would come out as a list of entries.
    if (field->is_map()) {
      int n = r->FieldSize(message, field);
      if (n == 0) continue;
      const auto* key = field->message_type()->map_key();
      const auto* value = field->message_type()->map_value();
      std::vector<std::pair<std::string, const Message*>> entries;
      for (int k = 0; k < n; ++k) {
        const Message& entry = r->GetRepeatedMessage(message, field, k);
        // Only string keys are supported, as GetString is called on the key whatever its type. The
        // entry pointers stay valid because the message is not changed during the walk.
        entries.emplace_back(entry.GetReflection()->GetString(entry, key), &entry);
      }
      // Protobuf promises no map order, so sorting makes the output repeatable. The comparison is
      // by byte: "B" (0x42) comes before "a" (0x61).
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      ordered_json map = ordered_json::object();
      for (const auto& [k, entry] : entries) map[k] = WriteSingle(*entry, value, -1);
      out[field->name()] = std::move(map);
    } else if (field->is_repeated()) {
      int n = r->FieldSize(message, field);
      if (n == 0) continue;
      ordered_json list = ordered_json::array();
      // Elements are written even when empty, which keeps their count and positions.
      for (int k = 0; k < n; ++k) list.push_back(WriteSingle(message, field, k));
      out[field->name()] = std::move(list);
    } else {
      // Messages are judged by presence, bools by being true and strings by length. A false bool
      // is thus left out, while a message that is set but has no content is written as {}.
      bool empty = field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? !r->HasField(message, field)
                   : field->cpp_type() == FieldDescriptor::CPPTYPE_BOOL  ? !r->GetBool(message, field)
                                                                         : r->GetString(message, field).empty();
      if (empty) continue;
      out[field->name()] = WriteSingle(message, field, -1);
    }
  }
  return out;
}

}  // namespace

// Builds the whole schema from new records, so the result does not depend on `message` staying
// alive.
std::shared_ptr<Schema> FromProto(const pb::Schema& message) {
  auto schema = std::make_shared<Schema>();
  for (const auto& [name, resource] : message.resources()) schema->Resources[name] = ResourceFromProto(resource);
  for (const auto& [id, provider] : message.dependencies()) {
    schema->Dependencies[id] = ProviderInfo{provider.id(), provider.name()};
  }
  return schema;
}

pb::Schema ToProto(const ResourcesSchema& schema) {
  pb::Schema out;
  for (const auto& [name, resource] : schema.AllResources()) {
    if (!resource) continue;
    // Every top-level resource begins with an empty path, so one that also appears among another's
    // others is still written in full under its own name.
    std::vector<const ResourceInfo*> path;
    ResourceToProto(*resource, path, &(*out.mutable_resources())[name]);
  }
  for (const auto& [id, provider] : schema.AllDependencies()) {
    auto& p = (*out.mutable_dependencies())[id];
    p.set_id(provider.Id);
    p.set_name(provider.Name);
  }
  return out;
}

std::string MarshalJSON(const ResourcesSchema& schema) {
  // An indent of -1 gives a single line and `false` leaves non-ASCII text unescaped. With
  // `replace`, invalid UTF-8 becomes U+FFFD, where the default handler would throw.
  return WriteMessage(ToProto(schema)).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace resources
