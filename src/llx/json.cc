/*
 * Turns a value and its type into JSON text for people. Write is the centre: it picks a form by
 * the first byte of the type, and the list and map writers strip their own leading bytes from that
 * type and come back to Write for each child, one level deeper. The writers append to one shared
 * string, and the first failure among them ends the walk with partial text left there. The
 * functions at the end start the walk at depth 0, and JSON swaps partial text for an error object.
 * The code bundle travels down unchanged, since a block at any level may need it to label its
 * entries.
 */
#include "llx/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llx/convert.h"
#include "llx/dereference.h"
#include "llx/json_encode.h"
#include "llx/number.h"
#include "llx/primitive.h"
#include "llx/score.h"

namespace llx {
namespace {

using types::Type;
namespace code = types::code;
using Bundle = vindlux::llx::CodeBundle;

// Adds the quotes and escapes nothing, so `plain` must not contain a quote, a backslash or a
// control character. The callers pass dates, durations and "ref:" numbers; other text goes through
// AppendJSONString.
void AppendQuoted(std::string* out, std::string_view plain) {
  out->push_back('"');
  out->append(plain);
  out->push_back('"');
}

// Tries three forms in order: never, a date for instants after the epoch, then a duration. The
// never test has to come first, because a never time in the future would otherwise be taken for a
// date and fail in MarshalRFC3339Nano. Not to be confused with the AppendTime in primitive.cc,
// which stores twelve binary bytes.
multierr::Error AppendTime(std::string* out, const timex_::Time& t) {
  // By the instant alone: a never time read back in another zone is still
  // never, and as a date it lies outside any year that can be written.
  if (IsNeverTime(t)) {
    out->append("\"Never\"");
    return {};
  }
  if (t.Unix() > 0) {
    auto text = t.MarshalRFC3339Nano();
    if (!text.ok()) return multierr::Wrap(text.error(), "Time.MarshalJSON");
    AppendQuoted(out, *text);
    return {};
  }
  // Durations count from year 0, so they all lie at or before the epoch.
  AppendQuoted(out, TimeToDurationString(t));
  return {};
}

multierr::Error Write(std::string* out, const Type& type, const Value& v, std::string_view code_id,
                      const Bundle* bundle, int depth);

// An entry that carries an error becomes the string "Error: ..." and the rest of the block is
// still written, whereas a value that cannot be written ends the whole block. The error wins here
// even if the entry also has a value, while JSON prefers the value.
multierr::Error WriteBlock(std::string* out, const ValueMap& block, const Bundle* bundle, int depth) {
  out->push_back('{');
  bool first = true;
  for (const auto& [key, entry] : block) {
    // Internal entries ("_", "__t", "__s") are not shown.
    if (key.empty() || key[0] == '_') continue;
    // `first` changes only for entries that are shown, so skipped entries leave no stray comma.
    if (!first) out->push_back(',');
    first = false;
    AppendJSONString(out, CodeLabel(key, bundle));
    out->push_back(':');
    if (const RawData* d = entry.if_data()) {
      if (d->Error) {
        AppendJSONString(out, "Error: " + d->Error.Text());
      } else if (auto err = Write(out, d->Type, d->value, key, bundle, depth + 1)) {
        return err;
      }
    } else if (auto err = AppendNativeJSON(out, entry, NeverTimes::kAsNever)) {
      // Not a RawData: a wire member without value (null), or a block read
      // from JSON.
      return err;
    }
  }
  out->push_back('}');
  return {};
}

// Writes the elements of a list, or the member values of a map, one level
// down under `child`.
struct ChildWriter {
  std::string* out;
  // A reference, so the child type must outlive the writer. The callers use each writer up within
  // the statement that creates it.
  const Type& child;
  std::string_view code_id;
  const Bundle* bundle;
  // The depth of the container itself; the call operator adds one for the child.
  int depth;
  multierr::Error operator()(const Value& e) const { return Write(out, child, e, code_id, bundle, depth + 1); }
};

// An object of `members` (key and value pairs) in their order, each value
// written under `child`.
template <typename Members>
multierr::Error WriteMembers(std::string* out, const Members& members, const Type& child, std::string_view code_id,
                             const Bundle* bundle, int depth) {
  return AppendJSONObject(out, members, ChildWriter{out, child, code_id, bundle, depth});
}

// An int-keyed map as the wire decodes it: decimal texts as keys. Keys are
// ordered as numbers; a key that is no decimal integer follows them in byte
// order. Keys are written as they are.
multierr::Error WriteTextKeyedIntMap(std::string* out, const ValueMap& m, const Type& child, std::string_view code_id,
                                     const Bundle* bundle, int depth) {
  struct Key {
    bool numeric;
    int64_t n;
    // Text and value point into the map, so nothing is copied and the map must stay unchanged
    // until the members are written.
    const std::string* text;
    const Value* value;
  };
  std::vector<Key> keys;
  keys.reserve(m.size());
  for (const auto& [k, e] : m) {
    int64_t n = 0;
    auto r = std::from_chars(k.data(), k.data() + k.size(), n);
    // from_chars accepts "12x" and merely stops early, so the end pointer is checked as well. A
    // number beyond the int64 range reports an error and counts as text. Keys "10", "9" and "x"
    // come out as "9", "10", "x"; "07" and "7" compare equal and, the sort being stable, keep
    // their map order.
    const bool numeric = !k.empty() && r.ec == std::errc() && r.ptr == k.data() + k.size();
    keys.push_back(Key{numeric, n, &k, &e});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.numeric != b.numeric) return a.numeric;
    return a.numeric && a.n < b.n;  // non-numeric keys keep their byte order
  });
  // A pair can hold a reference_wrapper where a plain reference would be awkward; it converts back
  // to `const Value&` when ChildWriter is called.
  std::vector<std::pair<std::string_view, std::reference_wrapper<const Value>>> members;
  members.reserve(keys.size());
  for (const Key& k : keys) members.emplace_back(*k.text, *k.value);
  return WriteMembers(out, members, child, code_id, bundle, depth);
}

multierr::Error WriteMap(std::string* out, const Type& type, const Value& v, std::string_view code_id,
                         const Bundle* bundle, int depth) {
  // A map type is the map code, one byte for the key type, then the value type: the codes map,
  // string, array, int give the child type array, int. A type too short for that gets a key byte
  // that matches neither case and so ends in the error at the bottom.
  const char key = type.size() >= 2 ? type.bytes()[1] : '\xff';
  const Type child = type.size() >= 2 ? Type(std::string_view(type.bytes()).substr(2)) : Type();
  if (key == code::String) {
    const ValueMap* m = v.if_map();
    if (m == nullptr) return errInvalidConversion(v, type);
    return WriteMembers(out, *m, child, code_id, bundle, depth);
  }
  if (key == code::Int) {
    // Text keys must be tried first and sorted as numbers; an IntValueMap is written in its own
    // order.
    if (const ValueMap* m = v.if_map()) return WriteTextKeyedIntMap(out, *m, child, code_id, bundle, depth);
    const IntValueMap* m = v.if_int_map();
    if (m == nullptr) return errInvalidConversion(v, type);
    return WriteMembers(out, *m, child, code_id, bundle, depth);
  }
  return multierr::New("unable to marshal map, its type is not supported: " + type.SafeLabel() +
                       ", raw: " + ValueLiteral(v));
}

// A ref, an int or a float, from each native value it may be held in.
multierr::Error WriteRef(std::string* out, const Type& type, const Value& v) {
  if (const uint64_t* u = v.if_uint()) {
    AppendQuoted(out, "ref:" + std::to_string(*u));
  } else if (const int32_t* i32 = v.if_int32()) {
    AppendQuoted(out, "ref:" + std::to_string(*i32));
  } else if (const int64_t* i = v.if_int()) {
    AppendQuoted(out, "ref:" + std::to_string(*i));
  } else {
    return errInvalidConversion(v, type);
  }
  return {};
}

// A float goes through FloatToInt first: 2.9 prints as 2, NaN as 0, and positive infinity becomes
// the largest int64, which AppendIntJSON writes as Inf. An int32 cannot reach those extremes, so
// its digits are written directly.
multierr::Error WriteInt(std::string* out, const Type& type, const Value& v) {
  if (const int64_t* i = v.if_int()) {
    AppendIntJSON(out, *i);
  } else if (const int32_t* i32 = v.if_int32()) {
    out->append(std::to_string(*i32));
  } else if (const uint64_t* u = v.if_uint()) {
    out->append(std::to_string(*u));
  } else if (const double* f = v.if_float()) {
    // Ints read from JSON inside lists and maps stay floats.
    AppendIntJSON(out, FloatToInt(*f));
  } else {
    return errInvalidConversion(v, type);
  }
  return {};
}

// Ints are accepted under a float type but follow the float notation, so the int 1000000 prints as
// 1e+06. Above 2^53 the cast from int64 may round. An unsigned value gives the conversion error.
multierr::Error WriteFloat(std::string* out, const Type& type, const Value& v) {
  if (const double* f = v.if_float()) {
    out->append(FloatGeneralText(*f));
  } else if (const int64_t* i = v.if_int()) {
    out->append(FloatGeneralText(static_cast<double>(*i)));
  } else if (const int32_t* i32 = v.if_int32()) {
    out->append(FloatGeneralText(*i32));
  } else {
    return errInvalidConversion(v, type);
  }
  return {};
}

// A string, or a regex as "/pattern/".
multierr::Error WriteText(std::string* out, const Type& type, const Value& v) {
  const std::string* s = v.if_text();
  if (s == nullptr) return errInvalidConversion(v, type);
  if (type.bytes()[0] == code::String) {
    AppendJSONString(out, *s);
    return {};
  }
  // The pattern is escaped as a whole JSON string and then loses its outer quotes, so that the
  // slashes land inside the new ones: a"b becomes "/a\"b/". An empty pattern still yields two
  // quotes, so the size minus 2 cannot wrap around.
  std::string quoted = JSONString(*s);
  out->append("\"/");
  out->append(quoted, 1, quoted.size() - 2);
  out->append("/\"");
  return {};
}

multierr::Error WriteArray(std::string* out, const Type& type, const Value& v, std::string_view code_id,
                           const Bundle* bundle, int depth) {
  const ValueList* list = v.if_list();
  if (list == nullptr) return errInvalidConversion(v, type);
  // Without the array code, the rest is the element type. If nothing is left, the child type is
  // unset and Write fails on the first element, while an empty list still prints as [].
  const Type child(std::string_view(type.bytes()).substr(1));
  return AppendJSONArray(out, *list, ChildWriter{out, child, code_id, bundle, depth});
}

multierr::Error Write(std::string* out, const Type& type, const Value& v, std::string_view code_id,
                      const Bundle* bundle, int depth) {
  // Checked before the value, so a missing value also fails when it has no type. It also
  // guarantees that the switch below has a first byte to read.
  if (type.NotSet()) return multierr::New("type information is missing");
  if (v.is_none()) {
    out->append("null");
    return {};
  }
  // Bounds the recursion. The outermost value is at depth 0 and a value at exactly kMaxValueDepth
  // is still written; a missing value has already been printed as null by now.
  if (depth > kMaxValueDepth) return ValueTooDeep();
  switch (type.bytes()[0]) {
    case code::Nil:
      out->append("null");
      return {};
    case code::Ref:
      return WriteRef(out, type, v);
    case code::Int:
      return WriteInt(out, type, v);
    case code::Float:
      return WriteFloat(out, type, v);
    case code::Bool:
      if (const bool* b = v.if_bool()) {
        out->append(*b ? "true" : "false");
        return {};
      }
      return errInvalidConversion(v, type);
    case code::String:
    case code::Regex:
      return WriteText(out, type, v);
    case code::Time:
      // Two cases that must stay apart: a value of another kind is an error, but a time value that
      // holds no instant prints as null.
      if (!v.is(Value::Kind::Time)) return errInvalidConversion(v, type);
      if (const timex_::Time* t = v.if_time()) return AppendTime(out, *t);
      out->append("null");
      return {};
    case code::Dict:
      return AppendDictJSON(out, v, depth);
    case code::Score:
      if (const std::string* b = v.if_bytes()) {
        out->append(ScoreString(*b));
        return {};
      }
      return errInvalidConversion(v, type);
    case code::Block:
      if (const ValueMap* m = v.if_map()) return WriteBlock(out, *m, bundle, depth);
      return errInvalidConversion(v, type);
    case code::Array:
      return WriteArray(out, type, v, code_id, bundle, depth);
    case code::Map:
      return WriteMap(out, type, v, code_id, bundle, depth);
    case code::Resource:
      if (const Resource* r = v.if_resource()) {
        std::string text = r->YxlName();
        if (std::string id = r->YxlID(); !id.empty()) text += " id = " + id;
        AppendJSONString(out, text);
        return {};
      }
      return errInvalidConversion(v, type);
    default:  // any, and the kinds without a form of their own
      return AppendNativeJSON(out, v, NeverTimes::kAsNever);
  }
}

}  // namespace

multierr::Error rawDataJSON(const types::Type& type, const Value& v, std::string_view code_id, const Bundle* bundle,
                            std::string* out) {
  // Runs before the first append, so a value refused here leaves `out` as it was.
  if (auto err = CheckValueSize(v)) return err;
  return Write(out, type, v, code_id, bundle, 0);
}

std::string JSONerror(const multierr::Error& err) {
  std::string out = "{\"error\":";
  AppendJSONString(&out, err.Text());
  out.push_back('}');
  return out;
}

std::string JSON(const RawData& v, std::string_view code_id, const Bundle* bundle) {
  if (v.value.is_none() && v.Error) return JSONerror(v.Error);
  std::string out;
  // `out` is local, so the partial text of a failed write is dropped with it.
  if (auto err = rawDataJSON(v.Type, v.value, code_id, bundle, &out)) return JSONerror(err);
  return out;
}

// A value that cannot be written still yields a whole member, because JSON reports the failure as
// an error object in the value's place.
std::string JSONfield(const RawData& v, std::string_view code_id, const Bundle* bundle) {
  std::string out = JSONString(CodeLabel(code_id, bundle));
  out.push_back(':');
  out += JSON(v, code_id, bundle);
  return out;
}

}  // namespace llx
