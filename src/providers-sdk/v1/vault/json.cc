/*
 * Converts vault protobuf messages to and from JSON by walking their descriptors, so that one
 * writer and one reader serve all the message types offered here. The text entry points add
 * parsing or dumping around that pair, while ToJSON and FromJSON use it directly on JSON values.
 * Writing leaves out empty and zero fields. Reading merges into the given message: absent keys
 * keep their old values, and an error leaves the message as it was. A field kind without a JSON
 * form is a programming error and panics.
 */
#include "providers-sdk/v1/vault/json.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "providers-sdk/v1/vault/types.h"
#include "utils/base64/base64.h"
#include "utils/multierr/abort.h"

namespace vault {

namespace v1 = ::vindlux::providers::v1;

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using nlohmann::ordered_json;

// The one map field of the schema; every other field is text, bytes or one
// of the three enumerations.
google::protobuf::Map<std::string, std::string>* MutableOptions(Message* message) {
  // The cast gives typed access to the map without protobuf's reflection for map fields. A map
  // field added to another message would end in this panic, here and in Options, until both handle
  // it.
  auto* config = dynamic_cast<v1::VaultConfiguration*>(message);
  if (config == nullptr) multierr::Panic("vault json: map field outside VaultConfiguration");
  return config->mutable_options();
}

const google::protobuf::Map<std::string, std::string>& Options(const Message& message) {
  const auto* config = dynamic_cast<const v1::VaultConfiguration*>(&message);
  if (config == nullptr) multierr::Panic("vault json: map field outside VaultConfiguration");
  return config->options();
}

// Picks the conversion by comparing descriptor pointers, which works because a generated
// enumeration has a single descriptor. A new enumeration needs a branch here and in ReadEnum, or
// both panic.
multierr::Result<std::string> EnumName(const FieldDescriptor* field, int number) {
  const auto* type = field->enum_type();
  if (type == v1::CredentialType_descriptor()) return internal::JSONName(static_cast<v1::CredentialType>(number));
  if (type == v1::SecretEncoding_descriptor()) return internal::JSONName(static_cast<v1::SecretEncoding>(number));
  if (type == v1::VaultType_descriptor()) return internal::JSONName(static_cast<v1::VaultType>(number));
  multierr::Panic("vault json: enumeration " + type->full_name() + " has no JSON form");
}

// number goes in as the current value and comes out as the new one, so a reader that leaves v
// alone keeps what was there. It is written back even on an error, but ReadField returns before
// storing it.
multierr::Error ReadEnum(const FieldDescriptor* field, const ordered_json& value, int* number) {
  const auto* type = field->enum_type();
  if (type == v1::CredentialType_descriptor()) {
    auto v = static_cast<v1::CredentialType>(*number);
    auto err = internal::ReadCredentialType(value, internal::RawText(value), &v);
    *number = v;
    return err;
  }
  if (type == v1::SecretEncoding_descriptor()) {
    auto v = static_cast<v1::SecretEncoding>(*number);
    auto err = internal::ReadSecretEncoding(value, internal::RawText(value), &v);
    *number = v;
    return err;
  }
  if (type == v1::VaultType_descriptor()) {
    auto v = static_cast<v1::VaultType>(*number);
    auto err = internal::ReadVaultType(value, &v);
    *number = v;
    return err;
  }
  multierr::Panic("vault json: enumeration " + type->full_name() + " has no JSON form");
}

// Names the JSON type and the field but not the value, so that secret content stays out of error
// messages. A number for a text field reads "cannot unmarshal number into field ... of type
// string".
multierr::Error TypeError(const ordered_json& value, const FieldDescriptor* field, std::string_view want) {
  return multierr::New("cannot unmarshal " + std::string(value.type_name()) + " into field " + field->name() +
                       " of type " + std::string(want));
}

// Folds only A to Z and does not depend on the locale: "KEY" equals "key", while bytes outside
// ASCII must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An exact name wins over one that differs in case. Among several that differ only in case, the
// first declared field is taken. A null result means that the key is unknown.
const FieldDescriptor* FieldByKey(const google::protobuf::Descriptor* descriptor, const std::string& key) {
  if (const auto* field = descriptor->FindFieldByName(key)) return field;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    if (EqualFoldAscii(descriptor->field(i)->name(), key)) return descriptor->field(i);
  }
  return nullptr;
}

// Follows the declaration order of the fields, and ordered_json keeps insertion order, so equal
// messages give the same output.
multierr::Result<ordered_json> Write(const Message& message) {
  ordered_json out = ordered_json::object();
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_map()) {
      const auto& options = Options(message);
      if (options.empty()) continue;
      // Iteration order of a protobuf map is unspecified, so the entries are copied and sorted by
      // key. Without this the same configuration could be written differently from one run to the
      // next.
      std::vector<std::pair<std::string, std::string>> entries(options.begin(), options.end());
      std::sort(entries.begin(), entries.end());
      ordered_json map = ordered_json::object();
      for (auto& [key, value] : entries) map[key] = std::move(value);
      out[field->name()] = std::move(map);
      continue;
    }
    switch (field->type()) {
      case FieldDescriptor::TYPE_STRING: {
        std::string text = reflection->GetString(message, field);
        if (!text.empty()) out[field->name()] = std::move(text);
        break;
      }
      case FieldDescriptor::TYPE_BYTES: {
        std::string bytes = reflection->GetString(message, field);
        // JSON strings cannot hold arbitrary bytes, so bytes fields travel as base64, which
        // ReadField decodes again.
        if (!bytes.empty()) out[field->name()] = base64::StdEncoding(bytes);
        break;
      }
      case FieldDescriptor::TYPE_ENUM: {
        int number = reflection->GetEnumValue(message, field);
        // Zero is the unset value and is omitted like empty text; reading the result into a fresh
        // message gives zero again.
        if (number == 0) break;
        auto name = EnumName(field, number);
        if (!name.ok()) return name.error();
        out[field->name()] = std::move(*name);
        break;
      }
      default:
        multierr::Panic("vault json: field " + field->full_name() + " has no JSON form");
    }
  }
  return out;
}

// Sets one field from its JSON value. For map, text and bytes fields a null changes nothing; for
// enumerations the matching reader decides. A failure can leave message partly changed, which is
// why Read passes in a copy.
multierr::Error ReadField(const FieldDescriptor* field, const ordered_json& value, Message* message) {
  const auto* reflection = message->GetReflection();
  if (field->is_map()) {
    if (value.is_null()) return {};
    if (!value.is_object()) return TypeError(value, field, "map");
    auto* options = MutableOptions(message);
    // Entries are merged, not replaced: with "a" already set, reading {"b": "2"} leaves both. A
    // null entry stores an empty string, unlike a null for the whole map, which is ignored.
    for (const auto& [key, entry] : value.items()) {
      if (entry.is_null()) {
        (*options)[key] = "";
      } else if (entry.is_string()) {
        (*options)[key] = entry.get<std::string>();
      } else {
        return TypeError(entry, field, "string");
      }
    }
    return {};
  }
  switch (field->type()) {
    case FieldDescriptor::TYPE_STRING:
      if (value.is_null()) return {};
      if (!value.is_string()) return TypeError(value, field, "string");
      reflection->SetString(message, field, value.get<std::string>());
      return {};
    case FieldDescriptor::TYPE_BYTES: {
      if (value.is_null()) return {};
      if (!value.is_string()) return TypeError(value, field, "bytes");
      auto bytes = base64::Decode(value.get_ref<const std::string&>());
      if (!bytes) return multierr::New("illegal base64 data in field " + field->name());
      reflection->SetString(message, field, std::move(*bytes));
      return {};
    }
    case FieldDescriptor::TYPE_ENUM: {
      // Starts from the stored value, because ReadEnum hands it to the reader as the initial one.
      int number = reflection->GetEnumValue(*message, field);
      if (auto err = ReadEnum(field, value, &number)) return err;
      reflection->SetEnumValue(message, field, number);
      return {};
    }
    default:
      multierr::Panic("vault json: field " + field->full_name() + " has no JSON form");
  }
}

// JSON null is accepted and changes nothing, so it has to be tested before the object check, which
// would refuse it.
multierr::Error Read(const ordered_json& value, Message* message) {
  if (message == nullptr) return multierr::New("cannot unmarshal JSON into no message");
  if (value.is_null()) return {};
  const auto* descriptor = message->GetDescriptor();
  if (!value.is_object()) {
    return multierr::New("cannot unmarshal " + std::string(value.type_name()) + " into " + descriptor->name());
  }
  // Work on a copy, so that a failure leaves the message untouched.
  std::unique_ptr<Message> copy(message->New());
  // Starting from the current contents is what makes this a merge: fields the input does not
  // mention survive the swap below.
  copy->CopyFrom(*message);
  // Keys are applied in input order. Two spellings of one name, such as "Key" and "key", reach the
  // same field, and for text the later one wins.
  for (const auto& [key, field_value] : value.items()) {
    const FieldDescriptor* field = FieldByKey(descriptor, key);
    // Unknown keys are skipped without an error, so input with additional fields can still be
    // read.
    if (field == nullptr) continue;
    if (auto err = ReadField(field, field_value, copy.get())) return err;
  }
  // Reached only when every known field was read without error. Swap needs two messages of the
  // same type, which New() ensures.
  message->GetReflection()->Swap(message, copy.get());
  return {};
}

multierr::Result<std::string> Marshal(const Message& message) {
  auto value = Write(message);
  if (!value.ok()) return value.error();
  // Compact output with UTF-8 left unescaped. The replace handler puts U+FFFD in place of invalid
  // UTF-8 where dump would otherwise throw, so such text does not come back byte for byte.
  return value->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A syntax error returns before message is looked at, so broken text is reported as such even when
// message is null.
multierr::Error Unmarshal(std::string_view data, Message* message) {
  auto value = internal::ParseJSON(data);
  if (!value.ok()) return value.error();
  return Read(*value, message);
}

}  // namespace

// One overload per message type keeps the generic Marshal private, so a message without a JSON
// form is refused at compile time instead of panicking.
multierr::Result<std::string> MarshalJSON(const v1::Credential& message) { return Marshal(message); }
multierr::Result<std::string> MarshalJSON(const v1::Secret& message) { return Marshal(message); }
multierr::Result<std::string> MarshalJSON(const v1::SecretID& message) { return Marshal(message); }
multierr::Result<std::string> MarshalJSON(const v1::VaultInfo& message) { return Marshal(message); }
multierr::Result<std::string> MarshalJSON(const v1::VaultConfiguration& message) { return Marshal(message); }

multierr::Error UnmarshalJSON(std::string_view data, v1::Credential* message) { return Unmarshal(data, message); }
multierr::Error UnmarshalJSON(std::string_view data, v1::Secret* message) { return Unmarshal(data, message); }
multierr::Error UnmarshalJSON(std::string_view data, v1::SecretID* message) { return Unmarshal(data, message); }
multierr::Error UnmarshalJSON(std::string_view data, v1::VaultInfo* message) { return Unmarshal(data, message); }
multierr::Error UnmarshalJSON(std::string_view data, v1::VaultConfiguration* message) {
  return Unmarshal(data, message);
}

// Returns the tree without dumping it, for use inside a larger document. Invalid UTF-8 is still in
// it, because the replacement happens only in Marshal.
multierr::Result<ordered_json> ToJSON(const v1::Credential& message) { return Write(message); }
multierr::Result<ordered_json> ToJSON(const v1::Secret& message) { return Write(message); }
multierr::Result<ordered_json> ToJSON(const v1::SecretID& message) { return Write(message); }
multierr::Result<ordered_json> ToJSON(const v1::VaultInfo& message) { return Write(message); }
multierr::Result<ordered_json> ToJSON(const v1::VaultConfiguration& message) { return Write(message); }

// Same merge and all-or-nothing behavior as UnmarshalJSON, for a value that is already parsed.
multierr::Error FromJSON(const ordered_json& value, v1::Credential* message) { return Read(value, message); }
multierr::Error FromJSON(const ordered_json& value, v1::Secret* message) { return Read(value, message); }
multierr::Error FromJSON(const ordered_json& value, v1::SecretID* message) { return Read(value, message); }
multierr::Error FromJSON(const ordered_json& value, v1::VaultInfo* message) { return Read(value, message); }
multierr::Error FromJSON(const ordered_json& value, v1::VaultConfiguration* message) { return Read(value, message); }

}  // namespace vault
