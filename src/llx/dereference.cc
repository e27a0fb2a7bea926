#include "llx/dereference.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "llx/convert.h"
#include "llx/json_encode.h"
#include "llx/primitive.h"
#include "utils/utf8/utf8.h"

namespace llx {
namespace {

using types::Type;
namespace code = types::code;

constexpr std::string_view kUnknownLabel = "<unknown>";

char KeyByte(const Type& t) { return t.size() >= 2 ? t.bytes()[1] : '\xff'; }

// A dict's top node under the type that fits it; the node itself is shared.
RawDataPtr DereferenceDict(const Value& node) {
  switch (node.kind()) {
    case Value::Kind::None:
      return NewRawData(types::Any());
    case Value::Kind::Bool:
      return NewRawData(types::Bool(), node);
    case Value::Kind::Int:
    case Value::Kind::Int32:
      return NewRawData(types::Int(), node);
    case Value::Kind::Float:
      return NewRawData(types::Float(), node);
    case Value::Kind::Text:
      return NewRawData(types::String(), node);
    case Value::Kind::Map:
      return NewRawData(types::Map(types::String(), types::Any()), node);
    case Value::Kind::List:
      return NewRawData(types::Array(types::Any()), node);
    default:
      return NewRawData(types::Any(), node);
  }
}

multierr::Result<RawDataPtr> Deref(const RawDataPtr& v, std::string_view code_id,
                                   const vindlux::llx::CodeBundle* bundle, int depth);

// Each native value wrapped under `child` and dereferenced; the native
// values of the results.
multierr::Result<Value> DerefElement(const Value& e, const Type& child, std::string_view code_id,
                                     const vindlux::llx::CodeBundle* bundle, int depth) {
  auto r = Deref(NewRawData(child, e), code_id, bundle, depth);
  if (!r.ok()) return r.error();
  return (*r)->value;
}

multierr::Result<RawDataPtr> DereferenceBlock(const ValueMap& block, const vindlux::llx::CodeBundle* bundle,
                                              int depth) {
  std::vector<ValueMap::Entry> entries;
  entries.reserve(block.size());
  for (const auto& [key, entry] : block) {
    if (key == "_" || key == "__t" || key == "__s") continue;
    std::string label = CodeLabel(key, bundle);
    const RawDataPtr data = entry.data_ptr();
    if (data == nullptr) {
      // Not a RawData (a wire member without value, or a block read from
      // JSON): kept as it is.
      entries.emplace_back(std::move(label), entry);
      continue;
    }
    auto r = Deref(data, key, bundle, depth + 1);
    if (!r.ok()) return r.error();
    entries.emplace_back(std::move(label), (*r)->value);
  }
  return MapData(ValueMap(std::move(entries)), types::Any());
}

multierr::Result<RawDataPtr> Deref(const RawDataPtr& v, std::string_view code_id,
                                   const vindlux::llx::CodeBundle* bundle, int depth) {
  if (v == nullptr || v->Type.NotSet()) return v;
  const Type& type = v->Type;
  const char first = type.bytes()[0];
  if (v->value.is_none()) {
    // A dict gets its precise type even when it holds nothing.
    if (first == code::Dict) return DereferenceDict(v->value);
    return v;
  }
  if (depth > kMaxValueDepth) return ValueTooDeep();
  switch (first) {
    case code::Array: {
      const ValueList* list = v->value.if_list();
      if (list == nullptr) return v;
      const Type child(std::string_view(type.bytes()).substr(1));
      ValueList out;
      out.reserve(list->size());
      for (const Value& e : *list) {
        auto r = DerefElement(e, child, code_id, bundle, depth + 1);
        if (!r.ok()) return r.error();
        out.push_back(std::move(r).value());
      }
      return NewRawData(type, Value::List(std::move(out)));
    }
    case code::Map: {
      if (KeyByte(type) != code::String) {
        return multierr::New("unable to dereference map, its type is not supported: " + type.SafeLabel() +
                             ", raw: " + ValueLiteral(v->value));
      }
      const ValueMap* m = v->value.if_map();
      if (m == nullptr) return v;
      const Type child(std::string_view(type.bytes()).substr(2));
      std::vector<ValueMap::Entry> entries;
      entries.reserve(m->size());
      for (const auto& [k, e] : *m) {
        auto r = DerefElement(e, child, code_id, bundle, depth + 1);
        if (!r.ok()) return r.error();
        entries.emplace_back(k, std::move(r).value());
      }
      return MapData(ValueMap::FromSorted(std::move(entries)), child);
    }
    case code::Dict:
      return DereferenceDict(v->value);
    case code::Block: {
      const ValueMap* m = v->value.if_map();
      if (m == nullptr) return v;
      return DereferenceBlock(*m, bundle, depth);
    }
    default:
      return v;
  }
}

// The text being written and where it stops. A value may hold one nested
// value many times (it is shared, not copied), so written out it can be
// far larger than what it takes in memory: the text stops at `max` bytes.
struct LiteralText {
  std::string* out;
  size_t max;
  bool cut = false;
  // True once the text has reached `max`: what is left goes unwritten.
  bool full() {
    if (out->size() >= max) cut = true;
    return cut;
  }
};

// A text as a JSON string. Escaping never makes a text shorter, so one that
// cannot fit is escaped only up to the first character beyond `max`: what
// comes after is never shown.
void AppendTextLiteral(LiteralText& text, std::string_view s) {
  const size_t room = text.max - text.out->size();  // full() was false: above 0
  if (room > s.size()) {
    AppendJSONString(text.out, s);
    return;
  }
  size_t end = 0;
  while (end < room) end += utf8::Decode(s, end).width;
  AppendJSONString(text.out, s.substr(0, end));
  text.cut = true;
}

void AppendLiteral(LiteralText& text, const Value& v, int depth);

void AppendBytesLiteral(LiteralText& text, std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string* out = text.out;
  out->append("[]byte{");
  bool first = true;
  for (char c : bytes) {
    if (text.full()) break;
    if (!first) out->append(", ");
    first = false;
    const auto b = static_cast<uint8_t>(c);
    out->append("0x");
    out->push_back(hex[b >> 4]);
    out->push_back(hex[b & 0xF]);
  }
  out->push_back('}');
}

void AppendTimeLiteral(std::string* out, const Value& v) {
  const timex_::Time* t = v.if_time();
  if (t == nullptr) {
    out->append("(*time.Time)(nil)");
    return;
  }
  // A never time is the same never time in every zone, so it is written as
  // the sentinel itself is.
  const int never = NeverRank(*t);
  const timex_::Time& shown = never > 0 ? *NeverFutureTime() : never < 0 ? *NeverPastTime() : *t;
  out->append("time.Time(");
  AppendJSONString(out, shown.FormatRFC3339Nano());
  out->push_back(')');
}

void AppendLiteralKey(std::string* out, const std::string& key) { AppendJSONString(out, key); }
void AppendLiteralKey(std::string* out, int64_t key) { out->append(std::to_string(key)); }

// A list's elements, or a map's keys and values, after `open` and up to
// "}"; the text stops where it is full.
template <typename Elements>
void AppendElementsLiteral(LiteralText& text, std::string_view open, const Elements& elements, int depth) {
  std::string* out = text.out;
  out->append(open);
  bool first = true;
  for (const auto& e : elements) {
    if (text.full()) break;
    if (!first) out->append(", ");
    first = false;
    if constexpr (std::is_same_v<Elements, ValueList>) {
      AppendLiteral(text, e, depth + 1);
    } else {
      AppendLiteralKey(out, e.first);
      out->push_back(':');
      AppendLiteral(text, e.second, depth + 1);
    }
  }
  out->push_back('}');
}

void AppendLiteral(LiteralText& text, const Value& v, int depth) {
  std::string* out = text.out;
  if (text.full()) return;
  if (depth > kMaxValueDepth) {
    out->append("...");
    return;
  }
  switch (v.kind()) {
    case Value::Kind::None:
      out->append("<nil>");
      return;
    case Value::Kind::Bool:
      out->append(v.as_bool() ? "true" : "false");
      return;
    case Value::Kind::Int:
      out->append(std::to_string(v.as_int()));
      return;
    case Value::Kind::Int32:
      out->append("int32(" + std::to_string(v.as_int32()) + ")");
      return;
    case Value::Kind::Uint:
      out->append("uint64(" + std::to_string(v.as_uint()) + ")");
      return;
    case Value::Kind::Float:
      out->append(FloatString(v.as_float()));
      return;
    case Value::Kind::Text:
      AppendTextLiteral(text, v.as_text());
      return;
    case Value::Kind::Bytes:
      AppendBytesLiteral(text, v.as_bytes());
      return;
    case Value::Kind::Time:
      AppendTimeLiteral(out, v);
      return;
    case Value::Kind::List:
      AppendElementsLiteral(text, "[]any{", v.as_list(), depth);
      return;
    case Value::Kind::Map:
      AppendElementsLiteral(text, "map[string]any{", v.as_map(), depth);
      return;
    case Value::Kind::IntMap:
      AppendElementsLiteral(text, "map[int64]any{", v.as_int_map(), depth);
      return;
    case Value::Kind::Data: {
      const RawData& d = v.as_data();
      out->append("&llx.RawData{Type:");
      AppendJSONString(out, d.Type.SafeLabel());
      out->append(", Value:");
      AppendLiteral(text, d.value, depth + 1);
      if (d.Error) {
        out->append(", Error:");
        AppendJSONString(out, d.Error.Text());
      }
      out->push_back('}');
      return;
    }
    case Value::Kind::IP:
      out->append("llx.RawIP{");
      AppendJSONString(out, v.as_ip().String());
      out->push_back('}');
      return;
    case Value::Kind::Resource: {
      const Resource& r = v.as_resource();
      out->append("llx.Resource{Name:");
      AppendJSONString(out, r.YxlName());
      out->append(", ID:");
      AppendJSONString(out, r.YxlID());
      out->push_back('}');
      return;
    }
  }
}

}  // namespace

std::string CodeLabel(std::string_view code_id, const vindlux::llx::CodeBundle* bundle) {
  if (bundle == nullptr) return std::string(kUnknownLabel);
  if (!bundle->has_labels()) return std::string(code_id);
  const auto& labels = bundle->labels().labels();
  auto it = labels.find(std::string(code_id));
  if (it == labels.end() || it->second.empty()) return std::string(kUnknownLabel);
  return it->second;
}

multierr::Result<RawDataPtr> Dereference(const RawDataPtr& v, std::string_view code_id,
                                         const vindlux::llx::CodeBundle* bundle) {
  // Dereferencing copies every block it meets, so a value that holds one
  // block many times would be copied out to its full written-out size.
  if (v) {
    if (auto err = CheckValueSize(v->value)) return err;
  }
  return Deref(v, code_id, bundle, 0);
}

std::string TimeToDurationString(const timex_::Time& t) {
  int64_t s;
  // Only far future instants overflow, and they are no durations; they
  // stop at the end of the range.
  if (__builtin_add_overflow(t.Unix(), -timex_::kYearZeroUnix, &s)) s = std::numeric_limits<int64_t>::max();
  const int64_t minutes = s / 60;
  const int64_t hours = minutes / 60;
  const int64_t days = hours / 24;
  std::string out;
  if (days > 0) out += std::to_string(days) + " days ";
  if (hours % 24 != 0) out += std::to_string(hours % 24) + " hours ";
  if (minutes % 60 != 0) out += std::to_string(minutes % 60) + " minutes ";
  if (minutes == 0 || s % 60 != 0) out += std::to_string(s % 60) + " seconds";
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string StringifyValue(const Value& v, const types::Type& type) {
  switch (v.kind()) {
    case Value::Kind::None:
      return "null";
    case Value::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(v.as_int());
    case Value::Kind::Float:
      return FloatString(v.as_float());
    case Value::Kind::Time: {
      const timex_::Time* t = v.if_time();
      if (t == nullptr) return "null";
      if (IsNeverTime(*t)) return "Never";
      if (t->Unix() > 0) return t->String();
      return TimeToDurationString(*t);
    }
    case Value::Kind::IP:
      return v.as_ip().String();
    case Value::Kind::Text:
      if (type == types::Regex()) return "/" + v.as_text() + "/";
      if (type == types::Version()) return "v" + v.as_text();
      return v.as_text();
    default: {
      std::string out;
      LiteralText text{&out, std::numeric_limits<size_t>::max()};
      AppendLiteral(text, v, 0);
      return out;
    }
  }
}

bool AppendStringified(std::string* out, const Value& v, const types::Type& type, size_t max_bytes) {
  switch (v.kind()) {
    case Value::Kind::Text: {
      // Only a text can be long on its own: it is measured before it is
      // copied.
      const std::string& s = v.as_text();
      const size_t marks = type == types::Regex() ? 2 : type == types::Version() ? 1 : 0;
      if (out->size() > max_bytes || s.size() + marks > max_bytes - out->size()) return false;
      if (type == types::Regex()) {
        out->push_back('/');
        out->append(s);
        out->push_back('/');
      } else {
        if (type == types::Version()) out->push_back('v');
        out->append(s);
      }
      return true;
    }
    case Value::Kind::None:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::Time:
    case Value::Kind::IP:
      out->append(StringifyValue(v, type));
      return out->size() <= max_bytes;
    default: {
      LiteralText text{out, max_bytes};
      AppendLiteral(text, v, 0);
      return !text.cut && out->size() <= max_bytes;
    }
  }
}

std::string ValueLiteral(const Value& v, size_t max_bytes) {
  std::string out;
  LiteralText text{&out, max_bytes};
  AppendLiteral(text, v, 0);
  if (text.cut || out.size() > max_bytes) {
    // Not within a character: the text ends up in UTF-8 fields.
    size_t end = std::min(max_bytes, out.size());
    while (end > 0 && end < out.size() && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    out.append("...");
  }
  return out;
}

}  // namespace llx
