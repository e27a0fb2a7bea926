// A value's own JSON form: {"type":..,"value":..} or {"error":..}, and the
// JSON writer it shares with the output for people.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "llx/convert.h"
#include "llx/ip.h"
#include "llx/json_encode.h"
#include "llx/number.h"
#include "llx/primitive.h"
#include "llx/rawdata.h"
#include "utils/base64/base64.h"
#include "utils/utf8/utf8.h"

namespace llx {
namespace {

const char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string* out, uint32_t cp) {
  out->append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(cp >> shift) & 0xF]);
}

// The type's JSON text: NUL bytes as the six characters \u0000, then as a
// JSON string.
void AppendTypeJSON(std::string* out, const types::Type& t) {
  std::string text;
  text.reserve(t.size());
  for (char c : t.bytes()) {
    if (c == '\0') {
      text += "\\u0000";
    } else {
      text.push_back(c);
    }
  }
  AppendJSONString(out, text);
}

template <bool kDict>
multierr::Error AppendValue(std::string* out, const Value& v, NeverTimes never, int depth);

multierr::Error AppendRawData(std::string* out, const RawData& d, NeverTimes never, int depth) {
  if (d.Error) {
    out->append("{\"error\":");
    AppendJSONString(out, d.Error.Text());
    out->push_back('}');
    return {};
  }
  out->append("{\"type\":");
  AppendTypeJSON(out, d.Type);
  out->append(",\"value\":");
  const timex_::Time* t = d.value.if_time();
  const RawIP* ip = d.value.if_ip();
  if (t != nullptr && d.Type == types::Time()) {
    out->append(std::to_string(t->Unix()));
  } else if (ip != nullptr && d.Type == types::IP()) {
    auto bytes = ip->Marshal();
    if (!bytes.ok()) return multierr::Wrap(bytes.error(), "failed to marshal IP address " + ip->CIDR());
    out->push_back('"');
    out->append(base64::StdEncoding(*bytes));
    out->push_back('"');
  } else if (auto err = AppendValue<false>(out, d.value, never, depth)) {
    return err;
  }
  out->push_back('}');
  return {};
}

// A list or map element, one level down. The output for people writes a
// missing element as null at any depth.
template <bool kDict>
multierr::Error AppendElement(std::string* out, const Value& e, NeverTimes never, int depth) {
  if (kDict && e.is_none()) {
    out->append("null");
    return {};
  }
  return AppendValue<kDict>(out, e, never, depth);
}

template <bool kDict, typename Container>
multierr::Error AppendContainer(std::string* out, const Container& c, NeverTimes never, int depth) {
  auto element = [out, never, depth](const Value& e) { return AppendElement<kDict>(out, e, never, depth + 1); };
  if constexpr (std::is_same_v<Container, ValueList>) {
    return AppendJSONArray(out, c, element);
  } else {
    return AppendJSONObject(out, c, element);
  }
}

// The kinds only the general form writes itself.
multierr::Error AppendOther(std::string* out, const Value& v, NeverTimes never, int depth) {
  switch (v.kind()) {
    case Value::Kind::None:
      out->append("null");
      return {};
    case Value::Kind::Uint:
      out->append(std::to_string(v.as_uint()));
      return {};
    case Value::Kind::Bytes:
      out->push_back('"');
      out->append(base64::StdEncoding(v.as_bytes()));
      out->push_back('"');
      return {};
    case Value::Kind::Time: {
      const timex_::Time* t = v.if_time();
      if (t == nullptr) {
        out->append("null");
        return {};
      }
      if (never == NeverTimes::kAsNever && IsNeverTime(*t)) {
        out->append("\"Never\"");
        return {};
      }
      auto text = t->MarshalRFC3339Nano();
      if (!text.ok()) return multierr::Wrap(text.error(), "Time.MarshalJSON");
      out->push_back('"');
      out->append(*text);
      out->push_back('"');
      return {};
    }
    case Value::Kind::IntMap:
      return AppendContainer<false>(out, v.as_int_map(), never, depth);
    case Value::Kind::Data:
      return AppendRawData(out, v.as_data(), never, depth + 1);
    case Value::Kind::IP: {
      auto text = v.as_ip().MarshalText();
      if (!text.ok()) return text.error();
      AppendJSONString(out, *text);
      return {};
    }
    case Value::Kind::Resource: {
      const Resource& r = v.as_resource();
      out->append("{\"Name\":");
      AppendJSONString(out, r.YxlName());
      out->append(",\"ID\":");
      AppendJSONString(out, r.YxlID());
      out->push_back('}');
      return {};
    }
    default:
      return multierr::New("json: unsupported native value " + std::string(v.KindName()));
  }
}

// The one walk of both forms: the general form (kDict false) and the output
// for people's form of a dict's values (AppendDictJSON), which differ in
// their ints, floats and missing elements, and in that the latter leaves
// every other kind to the general form.
template <bool kDict>
multierr::Error AppendValue(std::string* out, const Value& v, NeverTimes never, int depth) {
  if (depth > kMaxValueDepth) return ValueTooDeep();
  switch (v.kind()) {
    case Value::Kind::Bool:
      out->append(v.as_bool() ? "true" : "false");
      return {};
    case Value::Kind::Int:
      if constexpr (kDict) {
        AppendIntJSON(out, v.as_int());
      } else {
        out->append(std::to_string(v.as_int()));
      }
      return {};
    case Value::Kind::Int32:
      out->append(std::to_string(v.as_int32()));
      return {};
    case Value::Kind::Float: {
      const double f = v.as_float();
      if constexpr (kDict) {
        out->append(FloatGeneralText(f));
        return {};
      }
      if (!std::isfinite(f)) return multierr::New("json: unsupported value: " + FloatString(f));
      out->append(FloatString(f));
      return {};
    }
    case Value::Kind::Text:
      AppendJSONString(out, v.as_text());
      return {};
    case Value::Kind::List:
      return AppendContainer<kDict>(out, v.as_list(), never, depth);
    case Value::Kind::Map:
      return AppendContainer<kDict>(out, v.as_map(), never, depth);
    default:
      break;
  }
  // The output for people writes a dict's other values in the general form,
  // nested from a depth of their own; times too: a dict holds dates, not
  // durations, but never is never there.
  if constexpr (kDict) return AppendNativeJSON(out, v, NeverTimes::kAsNever);
  return AppendOther(out, v, never, depth);
}

// ---- reading ------------------------------------------------------------------

// The JSON library refuses a whole document for one number beyond the range
// of a double ("1e400"), while to a reader of values that is only a value
// that does not read. TameNumbers writes each such number as 0 padded with
// blanks (a number still, so error texts name the same kinds, and offsets
// stay) and names the top-level members that held one.
struct TamedNumbers {
  std::string json;
  std::vector<std::string> members;
};

bool IsBeyondDouble(std::string_view number) {
  try {
    // Only whether it throws; gcc's unused-result warning is not silenced by a
    // cast to void, so the value is bound and dropped.
    [[maybe_unused]] auto parsed = nlohmann::json::parse(number.begin(), number.end());
  } catch (const nlohmann::json::out_of_range&) {
    return true;
  } catch (const nlohmann::json::exception&) {
    // Not a number on its own: the document does not parse either way.
  }
  return false;
}

// A member name as JSON text ("\u0076alue" is "value").
std::string MemberName(std::string_view quoted) {
  try {
    nlohmann::json name = nlohmann::json::parse(quoted.begin(), quoted.end());
    if (name.is_string()) return name.get<std::string>();
  } catch (const nlohmann::json::exception&) {
    // A broken name: the document does not parse either way.
  }
  return {};
}

TamedNumbers TameNumbers(std::string_view json) {
  auto in_number = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  TamedNumbers out{std::string(json), {}};
  int64_t depth = 0;
  std::string_view last_text;  // the last string seen at the top level
  std::string member;          // the top-level member being read
  size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < json.size() && json[j] != '"') j += json[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, json.size());
      if (depth == 1) last_text = json.substr(i, j - i);
      i = j;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i + 1;
      while (j < json.size() && in_number(json[j])) ++j;
      if (IsBeyondDouble(json.substr(i, j - i))) {
        out.json.replace(i, j - i, "0" + std::string(j - i - 1, ' '));
        if (depth > 0) out.members.push_back(member);
      }
      i = j;
      continue;
    }
    if (c == ':' && depth == 1) {
      member = MemberName(last_text);
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
    ++i;
  }
  return out;
}

// Beyond 2^53 seconds a double no longer holds every second; such times
// stand for never.
constexpr double kNeverLimit = 9007199254740992.0;

multierr::Result<Value> FromJSON(const nlohmann::json& j, int depth) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value::Bool(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value::Float(static_cast<double>(j.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return Value::Float(static_cast<double>(j.get<uint64_t>()));
    case nlohmann::json::value_t::number_float:
      return Value::Float(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value::Text(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      if (depth >= kMaxValueDepth) return ValueTooDeep();
      ValueList list;
      list.reserve(j.size());
      for (const auto& e : j) {
        auto v = FromJSON(e, depth + 1);
        if (!v.ok()) return v.error();
        list.push_back(std::move(v).value());
      }
      return Value::List(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      if (depth >= kMaxValueDepth) return ValueTooDeep();
      std::vector<ValueMap::Entry> entries;
      entries.reserve(j.size());
      for (const auto& [k, e] : j.items()) {
        auto v = FromJSON(e, depth + 1);
        if (!v.ok()) return v.error();
        entries.emplace_back(k, std::move(v).value());
      }
      return Value::Map(ValueMap(std::move(entries)));
    }
    default:
      return multierr::New(std::string("cannot read value from JSON: unsupported ") + j.type_name());
  }
}

multierr::Error NotA(std::string_view what, std::string_view wanted, const Value& got) {
  return multierr::New("cannot read " + std::string(what) + " value from JSON: expected " + std::string(wanted) +
                       ", got " + std::string(got.KindName()));
}

// Brings a value read under a one-byte type to that type's native form.
multierr::Result<Value> NativeForm(char code, Value v) {
  if (v.is_none()) return v;
  switch (code) {
    case types::code::Int: {
      const double* f = v.if_float();
      if (f == nullptr) return NotA("int", "a number", v);
      return Value::Int(FloatToInt(*f));
    }
    case types::code::Time: {
      const double* f = v.if_float();
      if (f == nullptr) return NotA("time", "a number", v);
      if (*f > kNeverLimit) return Value::Time(NeverFutureTime());
      if (*f < -kNeverLimit) return Value::Time(NeverPastTime());
      return Value::Time(timex_::Time::FromUnix(FloatToInt(*f), 0, timex_::Zone::Local()));
    }
    case types::code::IP: {
      const std::string* text = v.if_text();
      if (text == nullptr) return NotA("ip", "a string", v);
      auto bytes = base64::Decode(*text);
      if (!bytes) {
        return multierr::Wrap(multierr::New("illegal base64 data"), "failed to unmarshal IP bytes");
      }
      auto ip = UnmarshalIP(*bytes);
      if (!ip.ok()) return multierr::Wrap(ip.error(), "failed to unmarshal IP data");
      return Value::IP(std::move(ip).value());
    }
    default:
      return v;
  }
}

}  // namespace

void AppendJSONString(std::string* out, std::string_view text) {
  out->reserve(out->size() + text.size() + 2);
  out->push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const utf8::Decoded d = utf8::Decode(text, i);
    if (!d.valid) {
      out->append("\\ufffd");
      i++;
      continue;
    }
    if (d.width > 1) {
      if (d.value == 0x2028 || d.value == 0x2029) {
        AppendUnicodeEscape(out, d.value);
      } else {
        out->append(text.substr(i, d.width));
      }
      i += d.width;
      continue;
    }
    const char c = text[i++];
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '<':
      case '>':
      case '&':
        AppendUnicodeEscape(out, static_cast<uint8_t>(c));
        break;
      default:
        if (static_cast<uint8_t>(c) < 0x20) {
          AppendUnicodeEscape(out, static_cast<uint8_t>(c));
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

std::string JSONString(std::string_view text) {
  std::string out;
  AppendJSONString(&out, text);
  return out;
}

std::string FloatGeneralText(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  if (r.ec != std::errc()) return "NaN";  // cannot happen: 64 bytes hold every shortest form
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  int exp = 0;
  if (e != std::string_view::npos) std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.end(), exp);
  if (exp < -4 || exp > 5) return std::string(sci);
  char fixed[64];
  auto rf = std::to_chars(fixed, fixed + sizeof fixed, f, std::chars_format::fixed);
  if (rf.ec != std::errc()) return std::string(sci);
  return std::string(fixed, rf.ptr);
}

void AppendIntJSON(std::string* out, int64_t i) {
  if (i == std::numeric_limits<int64_t>::max()) {
    out->append("Inf");
  } else if (i == std::numeric_limits<int64_t>::min()) {
    out->append("-Inf");
  } else {
    out->append(std::to_string(i));
  }
}

multierr::Error AppendNativeJSON(std::string* out, const Value& v, NeverTimes never) {
  if (auto err = CheckValueSize(v)) return err;
  return AppendValue<false>(out, v, never, 0);
}

multierr::Error AppendDictJSON(std::string* out, const Value& v, int depth) {
  return AppendValue<true>(out, v, NeverTimes::kAsNever, depth);
}

multierr::Result<std::string> RawData::MarshalJSON() const {
  std::string out;
  if (!Error) {
    if (auto err = CheckValueSize(value)) return err;
  }
  if (auto err = AppendRawData(&out, *this, NeverTimes::kAsDates, 0)) return err;
  return out;
}

multierr::Error RawData::UnmarshalJSON(std::string_view json) {
  nlohmann::json doc;
  bool value_unread = false;
  // The library's messages quote the text they stopped at, which may be
  // anything a value holds; only the offset is passed on.
  try {
    try {
      doc = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::out_of_range&) {
      TamedNumbers tamed = TameNumbers(json);
      doc = nlohmann::json::parse(tamed.json.begin(), tamed.json.end());
      value_unread = std::find(tamed.members.begin(), tamed.members.end(), "value") != tamed.members.end();
    }
  } catch (const nlohmann::json::parse_error& e) {
    return multierr::New("cannot read value from JSON: syntax error at byte " + std::to_string(e.byte));
  } catch (const std::exception&) {
    return multierr::New("cannot read value from JSON: not valid JSON");
  }
  if (doc.is_null()) doc = nlohmann::json::object();
  if (!doc.is_object()) {
    return multierr::New(std::string("cannot read value from JSON: expected an object, got ") + doc.type_name());
  }

  // The value form: "type" and "value"; other members are ignored.
  bool read = !value_unread;
  types::Type type;
  Value value;
  if (auto it = doc.find("type"); it != doc.end()) {
    auto t = types::Type::FromJSONValue(*it);
    if (t.ok()) {
      type = std::move(t).value();
    } else {
      read = false;
    }
  }
  if (auto it = doc.find("value"); read && it != doc.end()) {
    auto v = FromJSON(*it, 0);
    // Too deep a document is no error object either.
    if (!v.ok()) return v.error();
    value = std::move(v).value();
  }
  if (read && !type.NotSet()) {
    if (type.size() == 1) {
      auto v = NativeForm(type.bytes()[0], std::move(value));
      if (!v.ok()) return v.error();
      value = std::move(v).value();
    }
    *this = RawData{std::move(type), std::move(value), {}};
    return {};
  }

  // The error form; a value read without a type stays beside the error.
  std::string text;
  if (auto it = doc.find("error"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) {
      return multierr::New(std::string("cannot read error from JSON: expected a string, got ") + it->type_name());
    }
    text = it->get<std::string>();
  }
  if (!read) value = Value();
  *this = RawData{types::Type(), std::move(value), multierr::New(std::move(text))};
  return {};
}

}  // namespace llx
