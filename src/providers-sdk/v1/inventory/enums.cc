/*
 * Converts the inventory's enumerations to text and JSON and back. UnmarshalJSON parses its text
 * through ReadRaw and then calls the matching reader in internal, which code holding a parsed
 * value can call directly. The two enumerations with name tables share ReadNamed, while ReadState
 * accepts no names. A failing read returns its error before anything is written to the output.
 */
#include "providers-sdk/v1/inventory/enums.h"

#include <cstdint>
#include <limits>

#include "providers-sdk/v1/inventory/json_document.h"
#include "providers-sdk/v1/vault/types.h"
#include "utils/quote/quote.h"
#include "utils/utf8/utf8.h"

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

// The descriptor returns null for a number the schema does not name; the digits then stand in, so
// String has no failure case.
std::string EnumName(const google::protobuf::EnumDescriptor* descriptor, int number) {
  if (const auto* value = descriptor->FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

// The text as it came, but for control characters and bytes that are not
// UTF-8, which an error text must not carry to a terminal or a log.
multierr::Error UnknownBackendValue(std::string_view raw) {
  std::string text = "unknown backend value: ";
  for (size_t i = 0; i < raw.size();) {
    const utf8::Decoded d = utf8::Decode(raw, i);
    const size_t len = d.width;
    const int32_t r = d.valid ? static_cast<int32_t>(d.value) : -1;  // -1: a byte that is not UTF-8
    // The codes 7 to 13 index the letters directly: a newline is 10, and 10 - 7 = 3 picks 'n'.
    // This test must come before the next one, whose range includes these codes.
    if (r >= '\a' && r <= '\r') {
      text += '\\';
      text += "abtnvfr"[r - '\a'];
    } else if (r < 0x20 || r == 0x7F) {
      // Other controls, and bytes that are not UTF-8 (r < 0): the byte.
      text += "\\x";
      // The cast to unsigned char keeps a byte of 0x80 or above from being widened as a negative
      // number.
      quote::AppendHex(text, static_cast<unsigned char>(raw[i]), 2);
    } else if (r >= 0x80 && r <= 0x9F) {
      text += "\\u";
      quote::AppendHex(text, static_cast<uint32_t>(r), 4);
    } else {
      text.append(raw.substr(i, len));
    }
    i += len;
  }
  return multierr::New(text);
}

// Number first, then a name from `names`; both enumerations read alike.
template <class T>
multierr::Error ReadNamed(const nlohmann::ordered_json& value, const internal::RawText& raw,
                          const std::map<std::string, T, std::less<>>& names, T* out) {
  // Stays 0 for null, because the || below then skips Int32Of. A number is stored without checking
  // that the enumeration names it.
  int32_t number = 0;
  if (value.is_null() || vault::internal::Int32Of(value, &number)) {
    *out = static_cast<T>(number);
    return {};
  }
  // Stays empty for a value that is not a string, so a boolean or an array misses the table and is
  // reported like an unknown name.
  std::string_view text;
  if (value.is_string()) text = vault::internal::TrimSpace(value.get_ref<const std::string&>());
  auto it = names.find(text);
  if (it == names.end()) return UnknownBackendValue(raw());
  *out = it->second;
  return {};
}

// Text that is not JSON at all reads, for the named enumerations, like a
// value that is not a string: as the empty name, which no table holds.
template <class T, class Read>
multierr::Error ReadRaw(std::string_view data, T* out, bool unknown_on_bad_json, Read read) {
  // Checked here because the readers write through out without testing it.
  if (out == nullptr) return multierr::New("cannot unmarshal JSON into no value");
  auto parsed = internal::ParseDocument(data);
  if (!parsed.ok()) return unknown_on_bad_json ? UnknownBackendValue(data) : parsed.error();
  return read(*parsed, out);
}

}  // namespace

std::string String(v1::State state) { return EnumName(v1::State_descriptor(), state); }
std::string String(v1::AssetCategory category) { return EnumName(v1::AssetCategory_descriptor(), category); }
std::string String(v1::ProviderType type) { return EnumName(v1::ProviderType_descriptor(), type); }

// The mapping is one-way: "ssh", "aws-ec2-connect" and "aws-ec2-ssm" all read as SSH, so the
// number cannot be turned back into the name that was stored.
const std::map<std::string, v1::ProviderType, std::less<>>& LegacyBackendNames() {
  static const auto* names = new std::map<std::string, v1::ProviderType, std::less<>>{
      {"local", v1::LOCAL_OS},
      {"ssh", v1::SSH},
      {"winrm", v1::WINRM},
      {"docker", v1::DOCKER},
      {"docker+image", v1::DOCKER_ENGINE_IMAGE},
      {"docker+container", v1::DOCKER_ENGINE_CONTAINER},
      {"aws+ssm", v1::AWS_SSM_RUN_COMMAND},
      {"cr", v1::CONTAINER_REGISTRY},
      {"tar", v1::TAR},
      {"mock", v1::MOCK},
      {"vsphere", v1::VSPHERE},
      {"arista", v1::ARISTAEOS},
      {"aws", v1::AWS},
      {"gcp", v1::GCP},
      {"az", v1::AZURE},
      {"ms365", v1::MS365},
      {"ipmi", v1::IPMI},
      {"vsphere+vm", v1::VSPHERE_VM},
      {"fs", v1::FS},
      {"k8s", v1::K8S},
      {"equinix", v1::EQUINIX_METAL},
      {"github", v1::GITHUB},
      {"vagrant", v1::VAGRANT},
      {"aws-ec2-ebs", v1::AWS_EC2_EBS},
      {"gitlab", v1::GITLAB},
      {"terraform", v1::TERRAFORM},
      {"host", v1::HOST},
      // Both EC2 connection flavours were SSH connections underneath.
      {"aws-ec2-connect", v1::SSH},
      {"aws-ec2-ssm", v1::SSH},
      {"okta", v1::OKTA},
      {"googleworkspace", v1::GOOGLE_WORKSPACE},
      {"slack", v1::SLACK},
      {"vcd", v1::VCD},
      {"oci", v1::OCI},
      {"opc-ua", v1::OPCUA},
      {"gcp-compute-instance", v1::GCP_COMPUTE_INSTANCE_SNAPSHOT},
  };
  return *names;
}

const std::map<std::string, v1::AssetCategory, std::less<>>& AssetCategoryNames() {
  static const auto* names = new std::map<std::string, v1::AssetCategory, std::less<>>{
      {"fleet", v1::CATEGORY_INVENTORY},
      {"inventory", v1::CATEGORY_INVENTORY},
      {"cicd", v1::CATEGORY_CICD},
  };
  return *names;
}

// Written by number, so a value the schema does not name survives a write and a read unchanged.
std::string MarshalJSON(v1::State state) { return std::to_string(static_cast<int32_t>(state)); }
std::string MarshalJSON(v1::AssetCategory category) { return std::to_string(static_cast<int32_t>(category)); }
std::string MarshalJSON(v1::ProviderType type) { return std::to_string(static_cast<int32_t>(type)); }

// Passes false, so text that is not JSON gives the parser's error rather than the unknown backend
// one.
multierr::Error UnmarshalJSON(v1::State* out, std::string_view data) {
  return ReadRaw(data, out, false,
                 [](const nlohmann::ordered_json& v, v1::State* o) { return internal::ReadState(v, o); });
}

multierr::Error UnmarshalJSON(v1::AssetCategory* out, std::string_view data) {
  // The lambdas hold data by reference, which works because ReadRaw calls them before it returns.
  return ReadRaw(data, out, true, [&](const nlohmann::ordered_json& v, v1::AssetCategory* o) {
    return internal::ReadAssetCategory(
        v, [&] { return std::string(data); }, o);
  });
}

multierr::Error UnmarshalJSON(v1::ProviderType* out, std::string_view data) {
  return ReadRaw(data, out, true, [&](const nlohmann::ordered_json& v, v1::ProviderType* o) {
    return internal::ReadProviderType(
        v, [&] { return std::string(data); }, o);
  });
}

namespace internal {

multierr::Error ReadState(const nlohmann::ordered_json& value, v1::State* out) {
  // Null succeeds and leaves *out as it was, whereas ReadNamed stores 0 for null.
  if (value.is_null()) return {};
  int32_t number = 0;
  if (vault::internal::Int32Of(value, &number)) {
    *out = static_cast<v1::State>(number);
    return {};
  }
  // For a number the type alone would not explain the refusal, so its text is added, as for
  // 3000000000, which exceeds 32 bits signed. A string gives "cannot unmarshal string into State".
  std::string kind = value.is_number() ? "number " + vault::internal::RawText(value) : value.type_name();
  return multierr::New("cannot unmarshal " + kind + " into State");
}

multierr::Error ReadAssetCategory(const nlohmann::ordered_json& value, const RawText& raw, v1::AssetCategory* out) {
  return ReadNamed(value, raw, AssetCategoryNames(), out);
}

multierr::Error ReadProviderType(const nlohmann::ordered_json& value, const RawText& raw, v1::ProviderType* out) {
  return ReadNamed(value, raw, LegacyBackendNames(), out);
}

}  // namespace internal

}  // namespace inventory
