/*
 * Judges typed values as true or false and as success or failure, reads scores, and renders values
 * as display text. A type is a byte string: its first byte picks the case, and ElementType strips
 * the outer bytes so that arrays and maps recurse with their child type. A default Verdict means
 * undetermined, and loops over elements skip such results. RawData's verdict methods check Error
 * before they hand value and type to the free functions, which know nothing of errors.
 */
#include "llx/rawdata.h"

#include <charconv>
#include <cmath>
#include <string>

#include "llx/meter.h"
#include "llx/score.h"

namespace llx {
namespace {

char First(const types::Type& t) { return t.NotSet() ? '\xff' : t.bytes()[0]; }

// The element type of an array, the value type of a map: the bytes after
// the prefix (and key byte). Never aborts.
types::Type ElementType(const types::Type& t) {
  const std::string& b = t.bytes();
  if (b.empty()) return {};
  if (b[0] == types::code::Array) return types::Type(std::string_view(b).substr(1));
  if (b[0] == types::code::Map) return b.size() <= 2 ? types::Type() : types::Type(std::string_view(b).substr(2));
  return {};
}

// 0xff stands for a missing key byte, so a type cut short is never read past its end.
char KeyByte(const types::Type& t) { return t.size() >= 2 ? t.bytes()[1] : '\xff'; }

// Truthiness of a number of any width (JSON reading leaves ints as floats).
std::optional<bool> NumberTruth(const Value& v) {
  if (auto* i = v.if_int()) return *i != 0;
  if (auto* f = v.if_float()) return *f != 0;  // NaN is true
  if (auto* i = v.if_int32()) return *i != 0;
  if (auto* u = v.if_uint()) return *u != 0;
  return std::nullopt;
}

// Adds the outer quotes only; quotes and control characters inside the text are copied unescaped.
std::string Quote(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  out += s;
  out.push_back('"');
  return out;
}

std::string Unknown(const types::Type& t) { return "?value? (typ:" + t.SafeLabel() + ")"; }

// Integer text of an int-like native value; nullopt for other kinds.
std::optional<std::string> IntText(const Value& v) {
  if (auto* i = v.if_int()) return std::to_string(*i);
  if (auto* i = v.if_int32()) return std::to_string(*i);
  if (auto* u = v.if_uint()) return std::to_string(*u);
  return std::nullopt;
}

}  // namespace

// The record is const behind a shared pointer, so many holders can use one object.
RawDataPtr NewRawData(types::Type type, Value value, multierr::Error error) {
  return std::make_shared<const RawData>(RawData{std::move(type), std::move(value), std::move(error)});
}

// This and the next three instances are built on first call and never freed, so their references
// stay valid even during static destruction.
const RawDataPtr& UnsetData() {
  static const RawDataPtr* d = new RawDataPtr(NewRawData(types::Unset()));
  return *d;
}
const RawDataPtr& NilData() {
  static const RawDataPtr* d = new RawDataPtr(NewRawData(types::Nil()));
  return *d;
}
const RawDataPtr& BoolTrueData() {
  static const RawDataPtr* d = new RawDataPtr(NewRawData(types::Bool(), Value::Bool(true)));
  return *d;
}
const RawDataPtr& BoolFalseData() {
  static const RawDataPtr* d = new RawDataPtr(NewRawData(types::Bool(), Value::Bool(false)));
  return *d;
}

// Takes over a reference to the map instead of copying its entries; the key type is fixed to
// string.
RawDataPtr MapData(std::shared_ptr<const ValueMap> m, const types::Type& value_type) {
  return NewRawData(types::Map(types::String(), value_type), Value::Map(std::move(m)));
}
RawDataPtr MapData(ValueMap m, const types::Type& value_type) {
  return MapData(std::make_shared<const ValueMap>(std::move(m)), value_type);
}

// ---- truthiness and success -------------------------------------------------

namespace {

// The composite cases of isTruthy, each a function of its own: a walk down
// a deep value recurses through them, and their locals stay out of the
// frames of every other case. Each counts the values it walks: every run
// of a block judges what it reports, however large.
[[gnu::noinline]] Verdict BlockTruth(const Value& v) {
  auto* m = v.if_map();
  if (m == nullptr) return {};
  // A "__t" entry that holds data decides alone. It goes through RawData::IsTruthy, so an error
  // stored there leaves the block undetermined.
  if (const Value* t = m->Find("__t"); t != nullptr && t->if_data() != nullptr) {
    return t->if_data()->IsTruthy();
  }
  // Undetermined entries are skipped, so a block that is empty or has nothing to judge is true. An
  // entry without a value does count, as false, because isTruthy tests for that before it looks at
  // the type.
  bool all = true;
  meter::Walked(m->size());
  for (const auto& [k, e] : *m) {
    Verdict r = isTruthy(e, types::Any());
    if (r.determined) all = all && r.value;
  }
  return {all, true};
}

[[gnu::noinline]] Verdict ListTruth(const Value& v, const types::Type& type) {
  auto* l = v.if_list();
  if (l == nullptr) return {};
  // An empty list is false, whereas an empty block or map is true.
  if (l->empty()) return {false, true};
  const types::Type child = ElementType(type);
  bool all = true;
  meter::Walked(l->size());
  for (const auto& e : *l) {
    Verdict r = isTruthy(e, child);
    if (r.determined) all = all && r.value;
  }
  return {all, true};
}

[[gnu::noinline]] Verdict MapTruth(const Value& v, const types::Type& type) {
  const char key = KeyByte(type);
  if (key != types::code::String && key != types::code::Int) return {};
  const types::Type child = ElementType(type);
  bool all = true;
  // An int-keyed map decoded from the wire may hold its keys as texts;
  // both forms are judged by their values.
  if (auto* m = v.if_map()) {
    meter::Walked(m->size());
    for (const auto& [k, e] : *m) {
      Verdict r = isTruthy(e, child);
      if (r.determined) all = all && r.value;
    }
    return {all, true};
  }
  if (auto* m = v.if_int_map()) {
    meter::Walked(m->size());
    for (const auto& [k, e] : *m) {
      Verdict r = isTruthy(e, child);
      if (r.determined) all = all && r.value;
    }
    return {all, true};
  }
  return {};
}

}  // namespace

Verdict isTruthy(const Value& v, const types::Type& type) {
  const char c = First(type);
  // Comes before the switch, so a missing value is false under every type but resource, where it
  // is true.
  if (v.is_none()) return {c == types::code::Resource, true};
  switch (c) {
    case types::code::Any:
      // Any says nothing about the value: a plain bool is taken as it is, nested data is judged by
      // the type stored with it, and other native values stay undetermined.
      if (auto* b = v.if_bool()) return {*b, true};
      if (auto* d = v.if_data()) return isTruthy(d->value, d->Type);
      return {};
    case types::code::Nil:
      return {false, true};
    case types::code::Bool:
      if (auto* b = v.if_bool()) return {*b, true};
      return {};
    case types::code::Int:
    case types::code::Float:
      if (auto t = NumberTruth(v)) return {*t, true};
      return {};
    case types::code::String:
    case types::code::Regex:
    case types::code::Version:
      if (auto* s = v.if_text()) return {!s->empty(), true};
      return {};
    case types::code::Time:
      // Tells two cases of a null if_time() apart: a time that refers to no instant is false, a
      // value of another kind is undetermined.
      if (!v.is(Value::Kind::Time)) return {};
      if (auto* t = v.if_time()) return {!t->IsZero(), true};
      return {false, true};
    case types::code::Block:
      return BlockTruth(v);
    case types::code::IP:
      if (auto* ip = v.if_ip()) return {!ip->bytes().empty(), true};
      return {};
    case types::code::Array:
      return ListTruth(v, type);
    case types::code::Map:
      return MapTruth(v, type);
    case types::code::Resource:
      return {true, true};
    default:
      return {};
  }
}

// Narrower than isTruthy: verdicts come from bools, a block's "__s" data and arrays, with Any
// unwrapped first. A missing value, a number, a text or a map is undetermined here.
Verdict isSuccess(const Value& v, const types::Type& type) {
  if (v.is_none()) return {};
  switch (First(type)) {
    case types::code::Any:
      if (auto* b = v.if_bool()) return {*b, true};
      if (auto* d = v.if_data()) return isSuccess(d->value, d->Type);
      return {};
    case types::code::Bool:
      if (auto* b = v.if_bool()) return {*b, true};
      return {};
    case types::code::Block: {
      auto* m = v.if_map();
      if (m == nullptr) return {};
      if (const Value* s = m->Find("__s"); s != nullptr && s->if_data() != nullptr) {
        return s->if_data()->IsSuccess();
      }
      // Without "__s" the block's entries are not consulted, unlike in BlockTruth.
      return {};
    }
    case types::code::Array: {
      auto* l = v.if_list();
      if (l == nullptr) return {};
      const types::Type child = ElementType(type);
      // `any` separates an array with nothing to judge from a successful one. Typed as an array of
      // any, [true, 5] succeeds because 5 is skipped, while [5] and [] are undetermined.
      bool any = false;
      bool all = true;
      meter::Walked(l->size());
      for (const auto& e : *l) {
        Verdict r = isSuccess(e, child);
        if (!r.determined) continue;
        any = true;
        all = all && r.value;
      }
      if (!any) return {};
      return {all, true};
    }
    default:
      return {};
  }
}

Verdict RawData::IsTruthy() const {
  // With an error set, the value is neither true nor false, whatever is stored beside it.
  if (Error) return {};
  return isTruthy(value, Type);
}

Verdict RawData::IsSuccess() const {
  if (Error) return {};
  return isSuccess(value, Type);
}

ScoreVerdict RawData::Score() const {
  // The type must equal the score type exactly, not just start with its byte. Bytes that
  // scoreValue rejects are undetermined, and its error is dropped.
  if (Error || Type != types::Score()) return {};
  auto* b = value.if_bytes();
  if (b == nullptr) return {};
  auto n = scoreValue(*b);
  if (!n.ok()) return {};
  return {*n, true};
}

// ---- display text -----------------------------------------------------------

std::string FloatString(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // Fixed notation of the shortest round-trip digits: up to 309 integer
  // digits, or 0. and up to 323 zeros before the digits of a subnormal.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (r.ec != std::errc()) return "?";
  // to_chars writes no terminator, so `r.ptr` marks the end of the text.
  return std::string(buf, r.ptr);
}

// A dict type does not describe its contents, so the native kind picks the text at every level: a
// map from "a" to the list 1, true gives {"a":[1,true]}. Kinds without a case get the placeholder.
std::string dictRawDataString(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(v.as_int());
    case Value::Kind::Int32:
      return std::to_string(v.as_int32());
    case Value::Kind::Float:
      return FloatString(v.as_float());
    case Value::Kind::Text:
      return Quote(v.as_text());
    case Value::Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v.as_list()) {
        if (!first) out.push_back(',');
        first = false;
        out += dictRawDataString(e);
      }
      out.push_back(']');
      return out;
    }
    case Value::Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : v.as_map()) {
        if (!first) out.push_back(',');
        first = false;
        out += Quote(k);
        out.push_back(':');
        out += dictRawDataString(e);
      }
      out.push_back('}');
      return out;
    }
    default:
      return "?value? (type:dict)";
  }
}

namespace {

// The composite cases of rawDataString, as isTruthy's.
[[gnu::noinline]] std::string ListString(const ValueList& l, const types::Type& type) {
  const types::Type child = ElementType(type);
  std::string out = "[";
  bool first = true;
  for (const auto& e : l) {
    if (!first) out.push_back(',');
    first = false;
    out += rawDataString(child, e);
  }
  out.push_back(']');
  return out;
}

[[gnu::noinline]] std::string MapString(const ValueMap& m, const types::Type& type) {
  const types::Type child = ElementType(type);
  std::string out = "{";
  bool first = true;
  // Entries appear in the order in which ValueMap iterates; nothing is sorted here.
  for (const auto& [k, e] : m) {
    if (!first) out.push_back(',');
    first = false;
    out += Quote(k);
    out.push_back(':');
    out += rawDataString(child, e);
  }
  out.push_back('}');
  return out;
}

}  // namespace

// Cases test the native kinds their type may hold and break when none fits, which leads to the
// placeholder at the end. Types without a case of their own land there too.
std::string rawDataString(const types::Type& type, const Value& v) {
  if (v.is_none()) return "<null>";
  switch (First(type)) {
    case types::code::Bool:
      if (auto* b = v.if_bool()) return *b ? "true" : "false";
      break;
    case types::code::Int:
      // The int and float cases accept each other's kinds but try their own first, so an int-typed
      // 3.0 prints as "3".
      if (auto s = IntText(v)) return *s;
      if (auto* f = v.if_float()) return FloatString(*f);
      break;
    case types::code::Float:
      if (auto* f = v.if_float()) return FloatString(*f);
      if (auto s = IntText(v)) return *s;
      break;
    case types::code::String:
      if (auto* s = v.if_text()) return Quote(*s);
      break;
    case types::code::Regex:
      if (auto* s = v.if_text()) return "/" + *s + "/";
      break;
    case types::code::Version:
      if (auto* s = v.if_text()) return *s;
      break;
    case types::code::Time:
      if (auto* t = v.if_time()) return t->String();
      if (v.is(Value::Kind::Time)) return "<null>";  // a reference to no instant
      break;
    case types::code::Dict:
      return dictRawDataString(v);
    case types::code::Score:
      if (auto* b = v.if_bytes()) return ScoreString(*b);
      break;
    case types::code::IP:
      if (auto* ip = v.if_ip()) return ip->CIDR();
      break;
    case types::code::Array:
      if (auto* l = v.if_list()) return ListString(*l, type);
      break;
    case types::code::Map:
      // Other key types get a fixed text, and their entries are not read.
      if (KeyByte(type) != types::code::String) return "map[?]?";
      if (auto* m = v.if_map()) return MapString(*m, type);
      break;
    default:
      break;
  }
  return Unknown(type);
}

// Error is not consulted, so the text shows type and value alone.
std::string RawData::String() const { return rawDataString(Type, value); }

}  // namespace llx
