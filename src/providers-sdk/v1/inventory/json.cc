/*
 * Converts protobuf messages to JSON and back by walking their descriptors through reflection, so
 * ordinary fields need no code of their own. Writing goes down from WriteMessage through maps,
 * lists and scalars, and reading takes the same route through ReadMessage and ReadField. Both hand
 * the two vault message types to the vault's own converters and count nesting depth on the way
 * down. Reading merges into what the message already holds, but works on a copy that is swapped in
 * only after the whole value was read. A Source travels along with the reader so that errors about
 * some enumerations can quote the received text.
 */
#include "providers-sdk/v1/inventory/json.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "providers-sdk/v1/inventory/enums.h"
#include "providers-sdk/v1/inventory/json_document.h"
#include "providers-sdk/v1/vault/json.h"
#include "providers-sdk/v1/vault/types.h"
#include "utils/base64/base64.h"
#include "utils/multierr/abort.h"

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using nlohmann::ordered_json;

multierr::Error TooDeep() { return multierr::New("inventory json: messages nested too deeply"); }

multierr::Result<ordered_json> WriteMessage(const Message& message, int depth);

// `index` picks the element of a repeated field and is ignored for a singular one, which is why
// callers pass -1 or 0 there. The field must not be a message: that case falls out of the switch
// into the panic.
multierr::Result<ordered_json> WriteScalar(const Message& message, const FieldDescriptor* field, int index) {
  const Reflection* r = message.GetReflection();
  const bool rep = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string text = rep ? r->GetRepeatedString(message, field, index) : r->GetString(message, field);
      // JSON strings hold text, so raw bytes travel as base64; ReadScalarInto decodes them again.
      if (field->type() == FieldDescriptor::TYPE_BYTES) return ordered_json(base64::StdEncoding(text));
      return ordered_json(std::move(text));
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      return ordered_json(rep ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field));
    case FieldDescriptor::CPPTYPE_INT32:
      return ordered_json(rep ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64:
      return ordered_json(rep ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return ordered_json(rep ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return ordered_json(rep ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return ordered_json(rep ? r->GetRepeatedFloat(message, field, index) : r->GetFloat(message, field));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return ordered_json(rep ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field));
    // Enumerations are written as their number, so a value without a name still has a form.
    case FieldDescriptor::CPPTYPE_ENUM:
      return ordered_json(rep ? r->GetRepeatedEnumValue(message, field, index) : r->GetEnumValue(message, field));
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  multierr::Panic("inventory json: field " + field->full_name() + " is no scalar");
}

// Decides whether WriteMessage leaves a singular field out. Scalars are judged by value, so a
// field explicitly set to 0, false or "" is omitted as well. A message is judged by presence: one
// that is set but has no content still counts as not empty.
bool IsEmptyScalar(const Message& message, const FieldDescriptor* field) {
  const Reflection* r = message.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return r->GetString(message, field).empty();
    case FieldDescriptor::CPPTYPE_BOOL:
      return !r->GetBool(message, field);
    case FieldDescriptor::CPPTYPE_INT32:
      return r->GetInt32(message, field) == 0;
    case FieldDescriptor::CPPTYPE_INT64:
      return r->GetInt64(message, field) == 0;
    case FieldDescriptor::CPPTYPE_UINT32:
      return r->GetUInt32(message, field) == 0;
    case FieldDescriptor::CPPTYPE_UINT64:
      return r->GetUInt64(message, field) == 0;
    case FieldDescriptor::CPPTYPE_FLOAT:
      return r->GetFloat(message, field) == 0;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return r->GetDouble(message, field) == 0;
    case FieldDescriptor::CPPTYPE_ENUM:
      return r->GetEnumValue(message, field) == 0;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return !r->HasField(message, field);
  }
  return true;
}

// An object with room for `size` members, and a member appended to it
// without a look at the keys before it (ordered_json's operator[] searches
// them all); the room spares a deep copy of the members when it grows.
ordered_json Object(size_t size) {
  ordered_json object = ordered_json::object();
  object.get_ref<ordered_json::object_t&>().reserve(size);
  return object;
}

// The key must not be in the object yet, since a second one would simply be stored beside the
// first. The cast reaches the vector beneath ordered_json's map type, whose own emplace would
// search the keys.
void AddMember(ordered_json& object, std::string key, ordered_json value) {
  auto& members = static_cast<ordered_json::object_t::Container&>(object.get_ref<ordered_json::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

// Map entries sorted by key; maps of this schema have text keys only.
multierr::Result<ordered_json> WriteMap(const Message& message, const FieldDescriptor* field, int depth) {
  const Reflection* r = message.GetReflection();
  const FieldDescriptor* key_field = field->message_type()->map_key();
  const FieldDescriptor* value_field = field->message_type()->map_value();
  if (key_field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
    multierr::Panic("inventory json: map " + field->full_name() + " without text keys");
  }
  int n = r->FieldSize(message, field);
  std::vector<std::pair<std::string, const Message*>> entries;
  entries.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Message& entry = r->GetRepeatedMessage(message, field, i);
    // Keeps a pointer into the message rather than a copy, so the message must stay unchanged
    // until the map is written.
    entries.emplace_back(entry.GetReflection()->GetString(entry, key_field), &entry);
  }
  // Protobuf promises no order for map entries; sorting makes equal maps give equal output. The
  // comparison is by bytes, so "b", "a", "B" come out as "B", "a", "b".
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ordered_json out = Object(entries.size());
  for (auto& [key, entry] : entries) {
    // Within an entry the value is a singular field, so the index 0 has no effect. An empty value
    // is written too, because leaving it out would lose its key.
    auto value = value_field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
                     ? WriteMessage(entry->GetReflection()->GetMessage(*entry, value_field), depth + 1)
                     : WriteScalar(*entry, value_field, 0);
    if (!value.ok()) return value.error();
    AddMember(out, std::move(key), std::move(*value));
  }
  return out;
}

multierr::Result<ordered_json> WriteMessage(const Message& message, int depth) {
  // The outermost message has depth 0, so a message at depth kMaxDepth is still written and the
  // next one below it fails. This bounds the recursion and with it the stack.
  if (depth > kMaxDepth) return TooDeep();
  // The vault's messages have JSON forms of their own (named enumerations).
  if (const auto* c = dynamic_cast<const v1::Credential*>(&message)) return vault::ToJSON(*c);
  if (const auto* c = dynamic_cast<const v1::VaultConfiguration*>(&message)) return vault::ToJSON(*c);

  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* r = message.GetReflection();
  ordered_json out = Object(static_cast<size_t>(descriptor->field_count()));
  // Fields come out in the order of their declaration, under their declared names. Those that are
  // empty are left out altogether rather than written as null, [] or {}.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    // Protobuf counts a map field as repeated too, so this test has to come before is_repeated();
    // otherwise a map would be written as a list of entries.
    if (field->is_map()) {
      if (r->FieldSize(message, field) == 0) continue;
      // Passes its own depth, as WriteMap adds the one level for its values itself.
      auto map = WriteMap(message, field, depth);
      if (!map.ok()) return map.error();
      AddMember(out, field->name(), std::move(*map));
    } else if (field->is_repeated()) {
      int n = r->FieldSize(message, field);
      if (n == 0) continue;
      ordered_json list = ordered_json::array();
      // Elements are written even when they are empty, since dropping one would shift the others:
      // "", "a" stays a list of two.
      for (int k = 0; k < n; ++k) {
        multierr::Result<ordered_json> item = field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
                                                  ? WriteMessage(r->GetRepeatedMessage(message, field, k), depth + 1)
                                                  : WriteScalar(message, field, k);
        if (!item.ok()) return item.error();
        list.push_back(std::move(*item));
      }
      AddMember(out, field->name(), std::move(list));
    } else {
      if (IsEmptyScalar(message, field)) continue;
      multierr::Result<ordered_json> value = field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
                                                 ? WriteMessage(r->GetMessage(message, field), depth + 1)
                                                 : WriteScalar(message, field, -1);
      if (!value.ok()) return value.error();
      AddMember(out, field->name(), std::move(*value));
    }
  }
  return out;
}

// Reading.

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds only A to Z and does not depend on the locale; other bytes, such as those of accented
  // letters, must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The exact name wins; only without one is the first declared field taken whose name differs in
// case alone, so "SPEC" finds `spec`. Returns null for an unknown key, which ReadMessage skips.
const FieldDescriptor* FieldByKey(const Descriptor* descriptor, const std::string& key) {
  if (const auto* field = descriptor->FindFieldByName(key)) return field;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    if (EqualFoldAscii(descriptor->field(i)->name(), key)) return descriptor->field(i);
  }
  return nullptr;
}

// Only a number is quoted; for other kinds the message gives just the kind, so the contents of a
// text stay out of it. A string for a bool field f of message M gives "cannot unmarshal string
// into field M.f of type bool". For a map's value, the containing type is the entry type protobuf
// generates for the map.
multierr::Error TypeError(const ordered_json& value, const FieldDescriptor* field, std::string_view want) {
  std::string kind = value.is_number() ? "number " + vault::internal::RawText(value) : value.type_name();
  return multierr::New("cannot unmarshal " + kind + " into field " + field->containing_type()->name() + "." +
                       field->name() + " of type " + std::string(want));
}

// Where a value being read came from: the text and the document parsed
// from it, so that an error can quote a value as it was received. Without
// them, errors quote the value as nlohmann writes it.
struct Source {
  // Neither member owns anything: the text and the parsed document must outlive the Source.
  std::string_view text;
  const ordered_json* root = nullptr;

  // The value is looked up in the document by its address, so callers must pass on references to
  // the parsed nodes and not copies. When no raw text is found, the form without a source is used.
  std::string Raw(const ordered_json& value) const {
    if (root != nullptr) {
      std::string_view raw = internal::RawValueText(text, *root, &value);
      if (!raw.empty()) return std::string(raw);
    }
    return vault::internal::RawText(value);
  }
};

multierr::Error ReadMessage(const ordered_json& value, Message* message, int depth, const Source& source);

bool Int64Of(const ordered_json& value, int64_t* out) {
  // nlohmann also reports unsigned numbers as integers, so the unsigned case has to be handled
  // first. Otherwise 9223372036854775808, one above INT64_MAX, would be converted to a signed
  // value instead of being refused. Floating-point numbers such as 1.0 match neither case and are
  // refused.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(n);
    return true;
  }
  if (value.is_number_integer()) {
    *out = value.get<int64_t>();
    return true;
  }
  return false;
}

bool Uint64Of(const ordered_json& value, uint64_t* out) {
  if (value.is_number_unsigned()) {
    *out = value.get<uint64_t>();
    return true;
  }
  // The parser stores numbers from zero up as unsigned, but a document built in code can hold a 5
  // as a signed integer. That is accepted, while -1 is refused.
  if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    if (n < 0) return false;
    *out = static_cast<uint64_t>(n);
    return true;
  }
  return false;
}

// `number` holds the current value on entry and the result on return. It may have been written
// even when an error comes back, so the caller stores it only on success.
multierr::Error ReadEnum(const FieldDescriptor* field, const ordered_json& value, int* number, const Source& source) {
  const auto* type = field->enum_type();
  // A callable rather than a string, so that the raw text need only be searched for when it is
  // wanted for an error.
  auto raw = [&] { return source.Raw(value); };
  if (type == v1::ProviderType_descriptor()) {
    auto v = static_cast<v1::ProviderType>(*number);
    auto err = internal::ReadProviderType(value, raw, &v);
    *number = v;
    return err;
  }
  if (type == v1::AssetCategory_descriptor()) {
    auto v = static_cast<v1::AssetCategory>(*number);
    auto err = internal::ReadAssetCategory(value, raw, &v);
    *number = v;
    return err;
  }
  // State, and any other enumeration: a number.
  if (value.is_null()) return {};
  // The number is not compared with the declared values here, so one without a name passes this
  // function.
  int32_t n = 0;
  if (!vault::internal::Int32Of(value, &n)) return TypeError(value, field, type->name());
  *number = n;
  return {};
}

// A scalar field's value: set, or with `add` appended as a list element.
// null leaves a set field as it was and appends the zero value.
multierr::Error ReadScalarInto(const FieldDescriptor* field, const ordered_json& value, Message* message, bool add,
                               const Source& source) {
  // Every case checks and converts the value completely before it touches the field, so an error
  // leaves the field as it was.
  const Reflection* r = message->GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string text;
      if (!value.is_null()) {
        if (!value.is_string()) return TypeError(value, field, "string");
        text = value.get<std::string>();
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
          auto bytes = base64::Decode(text);
          // Names the field but does not quote the text, which may be confidential.
          if (!bytes) return multierr::New("illegal base64 data in field " + field->name());
          text = std::move(*bytes);
        }
      } else if (!add) {
        return {};
      }
      // With `add`, a null arrives here as the empty text, so the list ["a", null] becomes two
      // elements, "a" and "".
      add ? r->AddString(message, field, std::move(text)) : r->SetString(message, field, std::move(text));
      return {};
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      bool b = false;
      if (!value.is_null()) {
        if (!value.is_boolean()) return TypeError(value, field, "bool");
        b = value.get<bool>();
      } else if (!add) {
        return {};
      }
      add ? r->AddBool(message, field, b) : r->SetBool(message, field, b);
      return {};
    }
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64: {
      if (value.is_null() && !add) return {};
      int64_t s = 0;
      uint64_t u = 0;
      const auto t = field->cpp_type();
      // A null that gets this far is being appended and counts as a valid 0. Anything else must
      // first fit the widest type of its signedness and then the field's own: 2147483648 fails for
      // int32, and -1 or 4294967296 for uint32.
      bool ok = value.is_null();
      if (!ok && (t == FieldDescriptor::CPPTYPE_INT32 || t == FieldDescriptor::CPPTYPE_INT64)) {
        ok = Int64Of(value, &s) && (t == FieldDescriptor::CPPTYPE_INT64 || (s >= INT32_MIN && s <= INT32_MAX));
      } else if (!ok) {
        ok = Uint64Of(value, &u) && (t == FieldDescriptor::CPPTYPE_UINT64 || u <= UINT32_MAX);
      }
      if (!ok) return TypeError(value, field, field->cpp_type_name());
      // The casts to 32 bits below lose nothing, because the range was checked above.
      switch (t) {
        case FieldDescriptor::CPPTYPE_INT32:
          add ? r->AddInt32(message, field, static_cast<int32_t>(s))
              : r->SetInt32(message, field, static_cast<int32_t>(s));
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          add ? r->AddInt64(message, field, s) : r->SetInt64(message, field, s);
          break;
        case FieldDescriptor::CPPTYPE_UINT32:
          add ? r->AddUInt32(message, field, static_cast<uint32_t>(u))
              : r->SetUInt32(message, field, static_cast<uint32_t>(u));
          break;
        default:
          add ? r->AddUInt64(message, field, u) : r->SetUInt64(message, field, u);
          break;
      }
      return {};
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      // Starting from the current value makes a null that ReadEnum ignores write back what was
      // there; an appended element starts from 0 instead.
      int number = add ? 0 : r->GetEnumValue(*message, field);
      if (auto err = ReadEnum(field, value, &number, source)) return err;
      add ? r->AddEnumValue(message, field, number) : r->SetEnumValue(message, field, number);
      return {};
    }
    default:
      multierr::Panic("inventory json: field " + field->full_name() + " has no JSON form");
  }
}

// Writes seven bits per byte, lowest first, with the top bit set on all but the last byte: 300
// becomes 0xAC 0x02.
void AppendVarint(std::string& out, uint64_t value) {
  for (; value >= 0x80; value >>= 7) out += static_cast<char>(value | 0x80);
  out += static_cast<char>(value);
}

// Must agree with AppendVarint, since ReadTextMap writes an entry's length before its contents.
// 127 takes one byte, 128 takes two.
size_t VarintSize(uint64_t value) {
  size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// A length-delimited field of number 1 to 15 in wire form.
void AppendBytesField(std::string& out, int number, std::string_view bytes) {
  // The 2 is the wire type for length-delimited data. Field 15 gives 122, which fits one byte;
  // field 16 would give 130 and need a varint of two.
  out += static_cast<char>(number << 3 | 2);
  AppendVarint(out, bytes.size());
  out += bytes;
}

// A map of texts goes through the wire form of its entries: the generated
// parser puts them into the map itself, a key that comes again replacing
// the earlier value. Entries added through reflection would go into a list
// beside the map, to be looked up in an index of our own and copied into
// the map on its first use, several times the work. The entries go in
// batches, so that the buffer stays small.
multierr::Error ReadTextMap(const FieldDescriptor* field, const ordered_json& value, Message* message) {
  // 65536 bytes. The size is checked after an entry was appended, so a batch can exceed this by up
  // to one entry.
  constexpr size_t kBatch = 64 << 10;
  const FieldDescriptor* value_field = field->message_type()->map_value();
  // Unlike the tags inside an entry this one is written as a varint, as the map may have any field
  // number: number 20 gives 162, two bytes.
  const uint64_t entry_tag = static_cast<uint64_t>(field->number()) << 3 | 2;
  std::string wire;
  auto flush = [&] {
    // Fails only for texts that are not UTF-8, which a parsed document
    // never holds.
    bool ok = message->MergeFromString(wire);
    // The buffer must be empty before the next batch, or its entries would be merged again.
    wire.clear();
    return ok ? multierr::Error() : multierr::New("invalid UTF-8 in map field " + field->name());
  };
  for (const auto& [key, item] : value.items()) {
    if (!item.is_null() && !item.is_string()) return TypeError(item, value_field, "string");
    // A view into the document, so a long text is copied only once, into the buffer. A null value
    // becomes the empty text and its key is kept.
    const std::string_view text = item.is_null() ? std::string_view() : item.get_ref<const std::string&>();
    // The entry: its key is field 1, its value field 2.
    AppendVarint(wire, entry_tag);
    // The length of the entry's contents; the leading 2 stands for the one-byte tags of key and
    // value. For "env" and "prod" it is 2 + 1 + 3 + 1 + 4 = 11.
    AppendVarint(wire, 2 + VarintSize(key.size()) + key.size() + VarintSize(text.size()) + text.size());
    AppendBytesField(wire, 1, key);
    AppendBytesField(wire, 2, text);
    // Batches merged before a later failure stay in the message; that is harmless to the caller's
    // message because Read works on a copy.
    if (wire.size() >= kBatch) {
      if (auto err = flush()) return err;
    }
  }
  // Merges the rest that did not fill a batch.
  return flush();
}

multierr::Error ReadMap(const FieldDescriptor* field, const ordered_json& value, Message* message, int depth,
                        const Source& source) {
  // A null leaves the map as it is, and an object is merged into it: entries whose keys it does
  // not name stay. ReadList, by contrast, replaces the whole list.
  if (value.is_null()) return {};
  if (!value.is_object()) return TypeError(value, field, "map");
  const Reflection* r = message->GetReflection();
  const FieldDescriptor* key_field = field->message_type()->map_key();
  const FieldDescriptor* value_field = field->message_type()->map_value();
  if (key_field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
    multierr::Panic("inventory json: map " + field->full_name() + " without text keys");
  }
  // Tests the declared type and not the C++ type, which bytes share with strings: bytes values
  // still need their base64 decoded below.
  if (value_field->type() == FieldDescriptor::TYPE_STRING) return ReadTextMap(field, value, message);
  // An entry replaces the one of the same key, so find the existing ones.
  std::unordered_map<std::string, int> index;
  for (int i = 0; i < r->FieldSize(*message, field); ++i) {
    const Message& entry = r->GetRepeatedMessage(*message, field, i);
    index[entry.GetReflection()->GetString(entry, key_field)] = i;
  }
  for (const auto& [key, item] : value.items()) {
    Message* entry;
    if (auto it = index.find(key); it != index.end()) {
      entry = r->MutableRepeatedMessage(message, field, it->second);
    } else {
      entry = r->AddMessage(message, field);
      entry->GetReflection()->SetString(entry, key_field, key);
      // The new entry was appended last, hence size - 1. Recording it lets a key that comes again
      // in the same object find this entry instead of adding a second one.
      index.emplace(key, r->FieldSize(*message, field) - 1);
    }
    const Reflection* er = entry->GetReflection();
    // The old value goes entirely, so a record is replaced and not merged: fields the new one does
    // not mention end up unset. A null then leaves the key with an empty value.
    er->ClearField(entry, value_field);
    if (value_field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // Comes before the null check so that a null still leaves an empty record present under the
      // key.
      Message* target = er->MutableMessage(entry, value_field);
      if (item.is_null()) continue;
      if (auto err = ReadMessage(item, target, depth + 1, source)) return err;
    } else if (item.is_null()) {
      continue;
    } else if (auto err = ReadScalarInto(value_field, item, entry, false, source)) {
      return err;
    }
  }
  return {};
}

multierr::Error ReadList(const FieldDescriptor* field, const ordered_json& value, Message* message, int depth,
                         const Source& source) {
  if (value.is_null()) return {};
  if (!value.is_array()) return TypeError(value, field, "list");
  const Reflection* r = message->GetReflection();
  // The document's list replaces the present one, so [] empties it, and of two lists under the
  // same key the second one remains. A null has returned before this and changes nothing.
  r->ClearField(message, field);
  for (const auto& item : value) {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // A list holds records only: a null element is no record.
      if (item.is_null()) continue;
      if (auto err = ReadMessage(item, r->AddMessage(message, field), depth + 1, source)) return err;
    } else if (auto err = ReadScalarInto(field, item, message, true, source)) {
      return err;
    }
  }
  return {};
}

multierr::Error ReadField(const FieldDescriptor* field, const ordered_json& value, Message* message, int depth,
                          const Source& source) {
  // Map fields are repeated fields as well, so they have to be picked out first.
  if (field->is_map()) return ReadMap(field, value, message, depth, source);
  if (field->is_repeated()) return ReadList(field, value, message, depth, source);
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    if (value.is_null()) return {};
    // Reads into the submessage already there, so its fields that the document does not mention
    // keep their values. An empty object makes an absent submessage present.
    return ReadMessage(value, message->GetReflection()->MutableMessage(message, field), depth + 1, source);
  }
  return ReadScalarInto(field, value, message, false, source);
}

// Keys in document order: a key that comes twice is read twice, the second
// time over what the first one read.
multierr::Error ReadMessage(const ordered_json& value, Message* message, int depth, const Source& source) {
  if (depth > kMaxDepth) return TooDeep();
  // The vault's types leave before the null and object checks below, so their converter sees
  // whatever value was given, null included.
  if (auto* c = dynamic_cast<v1::Credential*>(message)) return vault::FromJSON(value, c);
  if (auto* c = dynamic_cast<v1::VaultConfiguration*>(message)) return vault::FromJSON(value, c);
  if (value.is_null()) return {};
  const Descriptor* descriptor = message->GetDescriptor();
  if (!value.is_object()) {
    return multierr::New("cannot unmarshal " + std::string(value.type_name()) + " into " + descriptor->name());
  }
  for (const auto& [key, field_value] : value.items()) {
    const FieldDescriptor* field = FieldByKey(descriptor, key);
    // Unknown keys are skipped with their whole value, which is neither checked nor reported.
    if (field == nullptr) continue;
    if (auto err = ReadField(field, field_value, message, depth, source)) return err;
  }
  return {};
}

multierr::Error Read(const ordered_json& value, Message* message, const Source& source) {
  if (message == nullptr) return multierr::New("cannot unmarshal JSON into no message");
  // Work on a copy, so that a failure leaves the message untouched.
  std::unique_ptr<Message> copy(message->New());
  // The present contents have to be copied in, as reading merges into them; starting from an empty
  // message would drop the fields the document does not mention.
  copy->CopyFrom(*message);
  if (auto err = ReadMessage(value, copy.get(), 0, source)) return err;
  // The only step that changes the caller's message, reached after everything was read. Swap needs
  // both to be of the same type, which New() ensures.
  message->GetReflection()->Swap(message, copy.get());
  return {};
}

}  // namespace

multierr::Result<ordered_json> ToJSON(const Message& message) { return WriteMessage(message, 0); }

// Without a source text, so an error that quotes a value uses the form nlohmann writes.
multierr::Error FromJSON(const ordered_json& value, Message* message) { return Read(value, message, Source{}); }

multierr::Result<std::string> MarshalJSON(const Message& message) {
  auto value = ToJSON(message);
  if (!value.ok()) return value.error();
  // Compact, on one line, with characters outside ASCII written as they are. The replace handler
  // turns invalid UTF-8 into U+FFFD, where the default one would throw an exception.
  return value->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

multierr::Error UnmarshalJSON(std::string_view data, Message* message) {
  auto value = internal::ParseDocument(data);
  if (!value.ok()) return value.error();
  // The Source points at both `data` and the parsed value, and the same value is passed for
  // reading, so that addresses of its nodes can be found again in the text.
  return Read(*value, message, Source{data, &*value});
}

}  // namespace inventory
