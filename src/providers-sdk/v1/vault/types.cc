/*
 * Converts the vault enumerations between numbers, text and JSON. Writing goes from a number
 * through JSONName, which fails when there is no name for it, and then through Quote. Reading goes
 * through ReadRaw, which parses the text and hands the value to the matching reader in internal;
 * those readers also work directly on a value already parsed. Credential types and secret
 * encodings take their names from the protobuf descriptors, while vault types use kVaultTypeText
 * first, whose index is the enum number, so its order must follow the schema's numbers.
 */
#include "providers-sdk/v1/vault/types.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace vault {

namespace v1 = ::vindlux::providers::v1;

namespace {

// Text forms by number; they do not follow the schema names (5 is singular
// "secret", 4 carries "-vault").
constexpr std::array<std::string_view, 10> kVaultTypeText = {
    "none",
    "keyring",
    "linux-kernel-keyring",
    "encrypted-file",
    "hashicorp-vault",
    "gcp-secret-manager",
    "aws-secrets-manager",
    "aws-parameter-store",
    "gcp-berglas",
    "memory",
};

// Falls back to the digits instead of failing, which suits display; the JSON writers go through
// JSONName because there a number without a name must be an error.
std::string EnumName(const google::protobuf::EnumDescriptor* descriptor, int number) {
  if (const auto* value = descriptor->FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

// The number of the value named exactly `name`.
bool EnumNumber(const google::protobuf::EnumDescriptor* descriptor, std::string_view name, int* out) {
  const auto* value = descriptor->FindValueByName(std::string(name));
  if (value == nullptr) return false;
  *out = value->number();
  return true;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, whatever the locale; bytes of a multi-byte UTF-8 character pass through
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

multierr::Error UnknownTypeValue(std::string_view text) {
  return multierr::New("unknown type value: " + std::string(text));
}

std::string Quote(std::string_view text) {
  // With the replace handler, invalid UTF-8 becomes the replacement character; the default handler
  // would throw out of a function that reports errors by value.
  return nlohmann::ordered_json(std::string(text))
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Parses `data` and hands the value to `read`; for a CredentialType or
// SecretEncoding, text that is not JSON is an unknown value like any other.
template <class T, class Read>
multierr::Error ReadRaw(std::string_view data, T* out, bool unknown_on_bad_json, Read read) {
  auto parsed = internal::ParseJSON(data);
  // A bare word without JSON quotes, such as password, thus gives "unknown type value: password"
  // for a credential type, but a JSON syntax error for a vault type.
  if (!parsed.ok()) return unknown_on_bad_json ? UnknownTypeValue(data) : parsed.error();
  return read(*parsed, out);
}

}  // namespace

std::string String(v1::CredentialType type) { return EnumName(v1::CredentialType_descriptor(), type); }
std::string String(v1::SecretEncoding encoding) { return EnumName(v1::SecretEncoding_descriptor(), encoding); }
std::string String(v1::VaultType type) { return EnumName(v1::VaultType_descriptor(), type); }

std::string Value(v1::VaultType type) {
  auto n = static_cast<int64_t>(type);
  // An enum variable can hold a number outside the table, so the range is checked before indexing:
  // 10 gives an empty text, which JSONName turns into an error.
  if (n < 0 || n >= static_cast<int64_t>(kVaultTypeText.size())) return "";
  return std::string(kVaultTypeText[static_cast<size_t>(n)]);
}

std::string Value(const v1::VaultType* type) { return type == nullptr ? std::string() : Value(*type); }

multierr::Result<v1::VaultType> NewVaultType(std::string_view text) {
  // " Hashicorp-Vault " becomes "hashicorp-vault", which matches index 4 and so gives the vault
  // type numbered 4.
  std::string lowered = AsciiLower(internal::TrimSpace(text));
  for (size_t i = 0; i < kVaultTypeText.size(); ++i) {
    if (lowered == kVaultTypeText[i]) return static_cast<v1::VaultType>(i);
  }
  int number;
  // The fallback looks up the text as given, neither trimmed nor lowered: "HashiCorp" is found
  // here, since "hashicorp" is not in the table, but " HashiCorp " is unknown.
  if (EnumNumber(v1::VaultType_descriptor(), text, &number)) return static_cast<v1::VaultType>(number);
  return UnknownTypeValue(text);
}

multierr::Result<std::string> MarshalJSON(v1::CredentialType type) {
  auto name = internal::JSONName(type);
  if (!name.ok()) return name.error();
  return Quote(*name);
}

multierr::Result<std::string> MarshalJSON(v1::SecretEncoding encoding) {
  auto name = internal::JSONName(encoding);
  if (!name.ok()) return name.error();
  return Quote(*name);
}

multierr::Result<std::string> MarshalJSON(v1::VaultType type) {
  auto name = internal::JSONName(type);
  if (!name.ok()) return name.error();
  return Quote(*name);
}

multierr::Error UnmarshalJSON(v1::CredentialType* out, std::string_view data) {
  return ReadRaw(data, out, true, [&](const nlohmann::ordered_json& v, v1::CredentialType* o) {
    return internal::ReadCredentialType(v, data, o);
  });
}

multierr::Error UnmarshalJSON(v1::SecretEncoding* out, std::string_view data) {
  return ReadRaw(data, out, true, [&](const nlohmann::ordered_json& v, v1::SecretEncoding* o) {
    return internal::ReadSecretEncoding(v, data, o);
  });
}

multierr::Error UnmarshalJSON(v1::VaultType* out, std::string_view data) {
  return ReadRaw(data, out, false,
                 [](const nlohmann::ordered_json& v, v1::VaultType* o) { return internal::ReadVaultType(v, o); });
}

namespace internal {

bool Int32Of(const nlohmann::ordered_json& value, int32_t* out) {
  // Unsigned values must be tested first, because is_number_integer() is true for them too:
  // 18446744073709551615 read as int64_t would become -1 and pass the range check below.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    *out = static_cast<int32_t>(n);
    return true;
  }
  if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return false;
    *out = static_cast<int32_t>(n);
    return true;
  }
  // Floating-point numbers end here, even whole ones such as 1.0.
  return false;
}

multierr::Result<std::string> JSONName(v1::CredentialType type) {
  const auto* value = v1::CredentialType_descriptor()->FindValueByNumber(type);
  if (value == nullptr) return multierr::New("could not marshal CredentialType");
  return value->name();
}

multierr::Result<std::string> JSONName(v1::SecretEncoding encoding) {
  const auto* value = v1::SecretEncoding_descriptor()->FindValueByNumber(encoding);
  if (value == nullptr) return multierr::New("could not marshal SecretEncoding " + std::to_string(encoding));
  return value->name();
}

multierr::Result<std::string> JSONName(v1::VaultType type) {
  std::string text = Value(type);
  // No entry of the table is empty, so an empty text can only mean a number outside it.
  if (text.empty()) return multierr::New("could not marshal VaultType " + std::to_string(type));
  return text;
}

// The result is a view into `text`, so it must not outlive the caller's buffer.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

multierr::Error ReadCredentialType(const nlohmann::ordered_json& value, std::string_view raw, v1::CredentialType* out) {
  int32_t number = 0;
  // Null skips Int32Of and leaves the number at 0. The number is not checked against the schema,
  // so 99 is accepted here even if writing it back would fail for want of a name.
  if (value.is_null() || Int32Of(value, &number)) {
    *out = static_cast<v1::CredentialType>(number);
    return {};
  }
  if (value.is_string()) {
    int found;
    if (EnumNumber(v1::CredentialType_descriptor(), TrimSpace(value.get_ref<const std::string&>()), &found)) {
      *out = static_cast<v1::CredentialType>(found);
      return {};
    }
  }
  return UnknownTypeValue(raw);
}

multierr::Error ReadSecretEncoding(const nlohmann::ordered_json& value, std::string_view raw, v1::SecretEncoding* out) {
  int32_t number = 0;
  if (value.is_null() || Int32Of(value, &number)) {
    *out = static_cast<v1::SecretEncoding>(number);
    return {};
  }
  if (value.is_string()) {
    // " JSON " becomes "json" and is found as "encoding_json". A full name first fails as
    // "encoding_encoding_json" and is then found by the second lookup.
    std::string name = AsciiLower(TrimSpace(value.get_ref<const std::string&>()));
    int found;
    // The short name ("json") is the documented input; the full name is
    // what the writer produces, so a written secret reads back.
    if (EnumNumber(v1::SecretEncoding_descriptor(), "encoding_" + name, &found) ||
        EnumNumber(v1::SecretEncoding_descriptor(), name, &found)) {
      *out = static_cast<v1::SecretEncoding>(found);
      return {};
    }
  }
  return UnknownTypeValue(raw);
}

multierr::Error ReadVaultType(const nlohmann::ordered_json& value, v1::VaultType* out) {
  int32_t number = 0;
  if (value.is_null() || Int32Of(value, &number)) {
    *out = static_cast<v1::VaultType>(number);
    return {};
  }
  if (value.is_string()) {
    // NewVaultType does its own trimming, and its error shows the bare string, whereas the other
    // two readers quote the raw JSON with its quotes.
    auto type = NewVaultType(value.get_ref<const std::string&>());
    if (!type.ok()) return type.error();
    *out = *type;
    return {};
  }
  // Numbers get here when they are fractional or out of range: 1.5 gives "cannot unmarshal number
  // 1.5 into VaultType". Other kinds are named by type alone, without their content.
  std::string kind = value.is_number() ? "number " + RawText(value) : value.type_name();
  return multierr::New("cannot unmarshal " + kind + " into VaultType");
}

multierr::Result<nlohmann::ordered_json> ParseJSON(std::string_view data) {
  try {
    return nlohmann::ordered_json::parse(data.begin(), data.end());
  } catch (const nlohmann::ordered_json::parse_error& e) {
    // The parser counts bytes from 1 and reports size + 1 when the input runs out: {"a": has 5
    // bytes and fails at byte 6, so it is a premature end, while a lone } fails at byte 1.
    if (e.byte >= data.size() + 1 || data.empty()) return multierr::New("unexpected end of JSON input");
    return multierr::New("invalid JSON at byte " + std::to_string(e.byte));
  } catch (const nlohmann::ordered_json::exception&) {
    // Reached by errors other than syntax, such as a number too large for a double. This handler
    // must come after parse_error, which derives from the same base class.
    return multierr::New("invalid JSON");
  }
}

std::string RawText(const nlohmann::ordered_json& value) {
  // Depth first without recursion; dump() itself recurses, so it only runs
  // on values known to be shallow.
  constexpr size_t kMaxDepth = 64;
  // The pending nodes live on the heap, so deep nesting costs memory, not call stack. The
  // outermost value has depth 1: 64 nested empty arrays are still printed, but a number inside the
  // innermost one has depth 65 and gives "[...]".
  std::vector<std::pair<const nlohmann::ordered_json*, size_t>> stack = {{&value, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    // Only an array or object has children, so a value that goes too deep is one of the two, and
    // its outermost kind picks the placeholder.
    if (depth > kMaxDepth) return value.is_array() ? "[...]" : "{...}";
    if (node->is_structured()) {
      for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
    }
  }
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace internal

}  // namespace vault
