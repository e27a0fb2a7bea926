/*
 * Builds, takes apart and labels types held as strings of code bytes, and converts them to and
 * from JSON. Labelling runs on two tables: one gives fixed texts, the other maps a composite
 * prefix to a rule that returns a LabelStep, and labelOf loops over those steps. The aborting
 * accessors and their Try twins share the helpers that word their errors. Those helpers use
 * SafeLabel, so that reporting a malformed type cannot itself abort.
 */
#include "types/types.h"

#include <array>
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "utils/multierr/abort.h"
#include "utils/utf8/utf8.h"

namespace types {

namespace {

// The JSON form writes NUL as these six characters before JSON escaping.
constexpr std::string_view kNulEscape = "\\u0000";

// The one-byte types, built once and never destroyed.
const Type& simple(char c) {
  // The static initialiser runs once even when several threads arrive together. 0x20 entries are
  // enough for the highest code byte, Range at 0x1E.
  static const auto* all = [] {
    auto* a = new std::array<Type, 0x20>();
    for (std::size_t i = 0; i < a->size(); i++) (*a)[i] = Type::FromByte(static_cast<char>(i));
    return a;
  }();
  // The index is not checked, so `c` must be below 0x20; a code byte from there up needs a larger
  // array.
  return (*all)[static_cast<unsigned char>(c)];
}

std::string unknownByteText(char c) {
  char buf[16];
  // The inner cast stops a byte from 0x80 up from being sign-extended: 0xFF prints as "ff", not
  // "ffffffff". The text is 11 characters plus the NUL, which fits the buffer.
  std::snprintf(buf, sizeof buf, "?type 0x%02x?", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return buf;
}

bool labelByteStrict(char c, std::string* out);
bool labelByteSafe(char c, std::string* out);

// A bare prefix is labelled "[]" and ends there, not "[]EMPTY", because `more` is set only when
// element bytes follow.
LabelStep arrayRule(std::string_view rest, ByteLabeler) {
  LabelStep s{.text = "[]"};
  if (!rest.empty()) {
    s.more = true;
    s.next = rest;
  }
  return s;
}

// Labels the key byte itself and leaves the value type to the caller's loop: after the prefix, 07
// 05 gives "map[string]" with 05 as `next`. The key is one byte even when it is a composite
// prefix, so 19 07 gives "map[[]]" followed by "string".
LabelStep mapRule(std::string_view rest, ByteLabeler label_byte) {
  if (rest.empty()) return LabelStep{.text = "map"};
  LabelStep s{.text = "map["};
  if (!label_byte(rest[0], &s.text)) {
    s.ok = false;
    s.bad_byte = rest[0];
    return s;
  }
  s.text += "]";
  // A key byte with nothing behind it ends in "EMPTY", the label of the
  // empty type.
  s.more = true;
  s.next = rest.substr(1);
  return s;
}

// The whole remainder is the name, so nothing nested can follow and `more` stays false.
LabelStep resourceRule(std::string_view rest, ByteLabeler) {
  if (rest.empty()) return LabelStep{.text = "resource"};
  return LabelStep{.text = std::string(rest)};
}

// The character and argument types after the prefix do not appear in the label.
LabelStep functionRule(std::string_view, ByteLabeler) { return LabelStep{.text = "func()"}; }

// Appends to `out` only when the byte is known, which lets labelByteSafe add its own text after a
// failure. The rules get an empty rest here and return before calling `self`, so this does not
// recurse.
bool labelByte(char c, std::string* out, ByteLabeler self) {
  const auto& simple_labels = TypeLabels();
  if (auto it = simple_labels.find(c); it != simple_labels.end()) {
    *out += it->second;
    return true;
  }
  const auto& composite = CompositeTypeLabels();
  if (auto it = composite.find(c); it != composite.end()) {
    // A bare prefix never continues.
    LabelStep s = it->second(std::string_view(), self);
    *out += s.text;
    return s.ok;
  }
  return false;
}

bool labelByteStrict(char c, std::string* out) { return labelByte(c, out, labelByteStrict); }

// Because this never returns false, mapRule cannot fail in safe mode.
bool labelByteSafe(char c, std::string* out) {
  if (!labelByte(c, out, labelByteSafe)) *out += unknownByteText(c);
  return true;
}

// Labels `t` without recursion, so that a long chain of prefixes from
// outside cannot exhaust the stack. In safe mode unknown bytes get
// unknownByteText; otherwise the first one stops the walk, and `*bad` is the
// (nested) type whose first byte could not be labelled.
bool labelOf(std::string_view t, bool safe, std::string* out, std::string* bad) {
  if (t.empty()) {
    *out = "EMPTY";
    return true;
  }
  ByteLabeler label_byte = safe ? labelByteSafe : labelByteStrict;
  const auto& simple_labels = TypeLabels();
  const auto& composite = CompositeTypeLabels();
  std::string_view cur = t;
  // `cur` gets shorter on each turn, by one byte for an array and two for a map, so the loop ends.
  // For 19 1A 07 05 the turns add "[]", "map[string]" and "int".
  for (;;) {
    if (cur.empty()) {
      *out += "EMPTY";
      return true;
    }
    char first = cur[0];
    if (auto it = simple_labels.find(first); it != simple_labels.end()) {
      *out += it->second;
      return true;
    }
    auto rule = composite.find(first);
    if (rule == composite.end()) {
      if (safe) {
        *out += unknownByteText(first);
        return true;
      }
      *bad = std::string(cur);
      return false;
    }
    LabelStep s = rule->second(cur.substr(1), label_byte);
    // Here the unlabelled byte is the map key, not the start of `cur`, so it is reported alone.
    if (!s.ok) {
      *bad = std::string(1, s.bad_byte);
      return false;
    }
    *out += s.text;
    if (!s.more) return true;
    cur = s.next;
  }
}

std::string childError(const Type& t) { return "cannot determine child type of " + t.SafeLabel(); }
std::string keyError(const Type& t) { return "cannot retrieve key type of non-map type " + t.SafeLabel(); }
std::string nameError(const Type& t) { return "cannot determine type name of " + t.SafeLabel(); }

// Must hold before childOf is called, since childOf does not check the type itself.
bool hasChild(const Type& t) { return t.IsArray() || t.IsMap() || (!t.NotSet() && t.bytes()[0] == code::Dict); }

Type childOf(const Type& t) {
  const std::string& b = t.bytes();
  if (t.IsArray()) return Type(std::string_view(b).substr(1));
  // Sizes 1 and 2 mean there is no value type. The test also keeps substr(2) from throwing on a
  // bare prefix.
  if (t.IsMap()) return b.size() <= 2 ? Type() : Type(std::string_view(b).substr(2));
  // Given hasChild, only dict is left, and its child is dict again.
  return Dict();
}

}  // namespace

// A code byte missing from both this table and CompositeTypeLabels makes Label abort. The two
// tables have no key in common, so the order of lookup does not matter.
const std::map<char, std::string>& TypeLabels() {
  static const auto* table = new std::map<char, std::string>{
      {code::Unset, "unset"},
      {code::Any, "any"},
      {code::Nil, "null"},
      {code::Ref, "ref"},
      {code::Bool, "bool"},
      {code::Int, "int"},
      {code::Float, "float"},
      {code::String, "string"},
      {code::Regex, "regex"},
      {code::Time, "time"},
      {code::Dict, "dict"},
      {code::Score, "score"},
      {code::Block, "block"},
      {code::Empty, "empty"},
      {code::Version, "version"},
      {code::IP, "ip"},
      {code::StringSlice, "stringslice"},
      {code::Range, "range"},
  };
  return *table;
}

const std::map<char, CompositeLabelRule>& CompositeTypeLabels() {
  static const auto* table = new std::map<char, CompositeLabelRule>{
      {code::Array, arrayRule},
      {code::Map, mapRule},
      {code::Resource, resourceRule},
      {code::Function, functionRule},
  };
  return *table;
}

const Type& Unset() { return simple(code::Unset); }
const Type& Any() { return simple(code::Any); }
const Type& Nil() { return simple(code::Nil); }
const Type& Ref() { return simple(code::Ref); }
const Type& Bool() { return simple(code::Bool); }
const Type& Int() { return simple(code::Int); }
const Type& Float() { return simple(code::Float); }
const Type& String() { return simple(code::String); }
const Type& Regex() { return simple(code::Regex); }
const Type& Time() { return simple(code::Time); }
const Type& Dict() { return simple(code::Dict); }
const Type& Score() { return simple(code::Score); }
const Type& Block() { return simple(code::Block); }
const Type& Empty() { return simple(code::Empty); }
const Type& Version() { return simple(code::Version); }
const Type& IP() { return simple(code::IP); }
const Type& StringSlice() { return simple(code::StringSlice); }
const Type& Range() { return simple(code::Range); }

// Nesting just adds prefixes: an array of arrays of strings is 19 19 07.
Type Array(const Type& element) { return Type(code::Array + element.bytes()); }

// The key must be exactly one byte, because Key and Child read at fixed offsets. With an int array
// as key and a string value the bytes are 1A 19 05 07, and Child would return 05 07.
Type Map(const Type& key, const Type& value) { return Type(code::Map + key.bytes() + value.bytes()); }

Type Resource(std::string_view name) {
  std::string b(1, code::Resource);
  b.append(name);
  return Type(std::move(b));
}

// Arguments are joined without a count or separator: 'f' with an int and a string gives 1C 66 05
// 07.
Type Function(char32_t character, const std::vector<Type>& args) {
  std::string b(1, code::Function);
  utf8::Append(&b, character);
  for (const Type& a : args) b += a.bytes();
  return Type(std::move(b));
}

Type Type::Underlying() const {
  if (bytes_.empty()) return Type();
  return FromByte(bytes_[0]);
}

Type Type::Child() const {
  if (!hasChild(*this)) multierr::Panic(childError(*this));
  return childOf(*this);
}

multierr::Result<Type> Type::TryChild() const {
  if (!hasChild(*this)) return multierr::New(childError(*this));
  return childOf(*this);
}

Type Type::Key() const {
  if (!IsMap()) multierr::Panic(keyError(*this));
  // Without the size test a bare map would read the string's terminating NUL and report the unset
  // type instead of the empty one.
  return bytes_.size() < 2 ? Type() : FromByte(bytes_[1]);
}

multierr::Result<Type> Type::TryKey() const {
  if (!IsMap()) return multierr::New(keyError(*this));
  return bytes_.size() < 2 ? Type() : FromByte(bytes_[1]);
}

std::string Type::ResourceName() const {
  if (!IsResource()) multierr::Panic(nameError(*this));
  return bytes_.substr(1);
}

multierr::Result<std::string> Type::TryResourceName() const {
  if (!IsResource()) return multierr::New(nameError(*this));
  return bytes_.substr(1);
}

std::string Type::Label() const {
  std::string out;
  std::string bad;
  // On failure `out` may hold the part labelled so far; it is dropped and only `bad` is reported.
  if (!labelOf(bytes_, false, &out, &bad)) multierr::Panic("cannot find label for type " + bad);
  return out;
}

multierr::Result<std::string> Type::TryLabel() const {
  std::string out;
  std::string bad;
  if (!labelOf(bytes_, false, &out, &bad)) {
    return multierr::New("cannot find label for type " + bad);
  }
  return out;
}

std::string Type::SafeLabel() const {
  std::string out;
  std::string bad;
  // The result can be ignored because safe mode labels unknown bytes instead of stopping.
  labelOf(bytes_, true, &out, &bad);
  return out;
}

// Follows element and value types only; a map's key byte is skipped unseen. So 1A 07 19 1B is
// true, while 1A 1B 07 is false.
bool Type::ContainsResource() const {
  std::string_view cur = bytes_;
  for (;;) {
    if (cur.empty()) return false;
    switch (cur[0]) {
      case code::Resource:
        return true;
      case code::Array:
        cur.remove_prefix(1);
        break;
      case code::Map:
        // The limit lets a bare map prefix empty the view, which ends the walk with false on the
        // next turn.
        cur.remove_prefix(cur.size() < 2 ? cur.size() : 2);
        break;
      default:
        return false;
    }
  }
}

nlohmann::json Type::ToJSONValue() const {
  std::string text;
  text.reserve(bytes_.size());
  for (char c : bytes_) {
    if (c == '\0') {
      text += kNulEscape;
    } else {
      text.push_back(c);
    }
  }
  return nlohmann::json(std::move(text));
}

std::string Type::ToJSON() const {
  // With the library's default handler, dump would throw on invalid UTF-8; `replace` avoids that.
  // The -1 asks for compact output.
  return ToJSONValue().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

multierr::Result<Type> Type::FromJSONValue(const nlohmann::json& value) {
  if (value.is_null()) return Type();
  if (!value.is_string()) {
    return multierr::New(std::string("cannot read type from JSON: expected a string, got ") + value.type_name());
  }
  const std::string& text = value.get_ref<const std::string&>();
  std::string b;
  b.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // compare shortens its range at the end of the text, so a tail of fewer than six characters
    // simply does not match and is copied.
    if (text.compare(i, kNulEscape.size(), kNulEscape) == 0) {
      b.push_back('\0');
      i += kNulEscape.size();
    } else {
      b.push_back(text[i]);
      i++;
    }
  }
  return Type(std::move(b));
}

multierr::Result<Type> Type::FromJSON(std::string_view json) {
  nlohmann::json value;
  // The parser throws on malformed text; the catch turns that into an error result for the caller.
  try {
    value = nlohmann::json::parse(json.begin(), json.end());
  } catch (const std::exception& e) {
    return multierr::New(std::string("cannot read type from JSON: ") + e.what());
  }
  return FromJSONValue(value);
}

multierr::Error Type::UnmarshalJSON(std::string_view json) {
  auto r = FromJSON(json);
  if (!r.ok()) return r.error();
  *this = std::move(r).value();
  return multierr::Error();
}

}  // namespace types
