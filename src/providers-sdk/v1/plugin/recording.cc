// Rebuilding resources from the host's recording, and resources that other
// providers serve, both through the host's callback.
#include <utility>

#include "llx/convert.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "types/types.h"
#include "utils/multierr/cut.h"

namespace plugin {
namespace {

multierr::Error NoCallback() { return multierr::New("the connection has no callback to the host"); }

multierr::Error Mismatch(const types::Type& type) {
  return multierr::New("recorded value does not match its type '" + type.SafeLabel() + "'");
}

// `value` with every resource reference inside it (as `type` says)
// replaced by the resource rebuilt from the recording.
multierr::Result<llx::Value> Rebuild(Runtime* rt, const llx::Value& value, const types::Type& type) {
  // The recursion ends here: a value without content, or a type that holds no resource, has
  // nothing to rebuild and goes back as it came.
  if (value.is_none() || !type.ContainsResource()) return value;
  switch (type.bytes()[0]) {
    case types::code::Array: {
      auto child = type.TryChild();
      const llx::ValueList* list = value.if_list();
      if (!child.ok() || list == nullptr) return Mismatch(type);
      llx::ValueList out;
      out.reserve(list->size());
      for (const llx::Value& el : *list) {
        // The first element that fails ends the whole list, so a caller never gets a partly
        // rebuilt one.
        auto r = Rebuild(rt, el, *child);
        if (!r.ok()) return r.error();
        out.push_back(std::move(*r));
      }
      return llx::Value::List(std::move(out));
    }
    case types::code::Map: {
      auto child = type.TryChild();
      if (!child.ok()) return Mismatch(type);
      // The value, not the type, decides here whether the keys are strings or integers; a value
      // that is neither kind of map is a mismatch.
      if (const llx::ValueMap* m = value.if_map()) {
        std::vector<llx::ValueMap::Entry> out;
        out.reserve(m->size());
        for (const auto& [k, v] : *m) {
          auto r = Rebuild(rt, v, *child);
          if (!r.ok()) return r.error();
          out.emplace_back(k, std::move(*r));
        }
        // FromSorted takes the entries as already in order. They are pushed in the source map's
        // own order with unchanged keys, so a change that reorders or renames keys here has to
        // sort them again.
        return llx::Value::Map(llx::ValueMap::FromSorted(std::move(out)));
      }
      if (const llx::IntValueMap* m = value.if_int_map()) {
        std::vector<llx::IntValueMap::Entry> out;
        out.reserve(m->size());
        for (const auto& [k, v] : *m) {
          auto r = Rebuild(rt, v, *child);
          if (!r.ok()) return r.error();
          out.emplace_back(k, std::move(*r));
        }
        return llx::Value::IntMap(llx::IntValueMap(std::move(out)));
      }
      return Mismatch(type);
    }
    case types::code::Resource: {
      const llx::Resource* ref = value.if_resource();
      if (ref == nullptr) return Mismatch(type);
      std::string name = ref->YxlName();
      // The reference gives just a name and an id, so the fields need a request of their own.
      // ResourceFromRecording leaves out fields whose type holds a resource, so Rebuild does not
      // follow references from one recorded resource to the next.
      auto args = rt->ResourceFromRecording(name, ref->YxlID());
      if (!args.ok()) return args.error();
      // The name comes from the host's recording.
      if (!rt->CreateResource) {
        return multierr::New("cannot create resource " + multierr::Excerpt(name) + ": no resource factory");
      }
      // weak_from_this().lock() gives a null pointer when no shared pointer owns the runtime,
      // where shared_from_this() would throw.
      auto created = rt->CreateResource(rt->weak_from_this().lock(), name, *args);
      if (!created.ok()) return created.error();
      if (!*created) {
        return multierr::New("cannot create resource " + multierr::Excerpt(name) + ": the factory returned none");
      }
      return llx::Value::Resource(std::move(*created));
    }
    default:
      return value;
  }
}

}  // namespace

multierr::Result<Args> Runtime::ResourceFromRecording(const std::string& name, const std::string& id) {
  if (!Callback) return NoCallback();
  // The field name stays unset, so the request names the resource as a whole;
  // FieldResourceFromRecording sets it to ask for one field.
  DataReq req;
  req.set_resource(name);
  req.set_resource_id(id);
  auto res = Callback->GetRecording(req);
  if (!res.ok()) return res.error();
  Args out;
  for (const auto& [field, result] : res->fields()) {
    if (types::Type(result.data().type()).ContainsResource()) continue;
    out[field] = llx::ResultRawData(&result);
  }
  return out;
}

// Two kinds of failure stay apart here: an error recorded with the field travels inside the
// returned value as raw->Error, while a failed callback or rebuild goes into the error member.
ValueAndError Runtime::FieldResourceFromRecording(const std::string& name, const std::string& id,
                                                  const std::string& field) {
  if (!Callback) return {nullptr, NoCallback()};
  DataReq req;
  req.set_resource(name);
  req.set_resource_id(id);
  req.set_field(field);
  auto res = Callback->GetRecording(req);
  if (!res.ok()) return {nullptr, res.error()};
  auto it = res->fields().find(field);
  if (it == res->fields().end()) return {};
  llx::RawDataPtr raw = llx::ResultRawData(&it->second);
  auto rebuilt = Rebuild(this, raw->value, raw->Type);
  // The type and the recorded error are kept although the content could not be rebuilt, so the
  // caller still sees what kind of value was meant.
  if (!rebuilt.ok()) return {llx::NewRawData(raw->Type, {}, raw->Error), rebuilt.error()};
  return {llx::NewRawData(raw->Type, std::move(*rebuilt), raw->Error), {}};
}

multierr::Result<llx::ResourcePtr> Runtime::CreateSharedResource(const std::string& name, const Args& args) {
  // The arguments are converted before the callback is checked, so an argument that carries an
  // error is reported even on a connection without a callback.
  auto prim = RawDataArgsToPrimitiveArgs(args);
  if (!prim.ok()) return prim.error();
  if (!Callback) return NoCallback();
  DataReq req;
  req.set_resource(name);
  // Swapping moves the converted arguments into the request without copying them; prim is not read
  // again.
  req.mutable_args()->swap(*prim);
  auto res = Callback->GetData(req);
  if (!res.ok()) return res.error();
  // A call can succeed and still carry a failure: the first check covers the call itself, this one
  // the error text in the reply.
  if (!res->error().empty()) return multierr::New(res->error());
  llx::RawDataPtr d = llx::PrimitiveRawData(res->has_data() ? &res->data() : nullptr);
  // Both the type and the value must be a resource. A reply typed as a resource whose value holds
  // none falls through to the error below.
  if (d->Type.IsResource()) {
    if (llx::ResourcePtr r = d->value.resource_ptr()) return r;
  }
  return multierr::New("failed to create shared resource '" + multierr::Excerpt(name) + "' (non-resource return)");
}

multierr::Result<llx::RawDataPtr> Runtime::GetSharedData(const std::string& name, const std::string& id,
                                                         const std::string& field) {
  if (!Callback) return NoCallback();
  DataReq req;
  req.set_resource(name);
  req.set_resource_id(id);
  req.set_field(field);
  auto res = Callback->GetData(req);
  if (!res.ok()) return res.error();
  if (!res->error().empty()) return multierr::New(res->error());
  // The value is returned as decoded, without a pass through Rebuild. Missing data is passed on as
  // a null pointer, not as an empty Primitive.
  return llx::PrimitiveRawData(res->has_data() ? &res->data() : nullptr);
}

}  // namespace plugin
