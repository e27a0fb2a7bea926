#include "providers-sdk/v1/inventory/inventory.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <re2/re2.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "providers-sdk/v1/inventory/json.h"
#include "providers-sdk/v1/vault/config/config.h"
#include "providers-sdk/v1/vault/credential.h"
#include "utils/ksuid/ksuid.h"

namespace inventory {

namespace {

using nlohmann::ordered_json;

void EnsureRequiredMetadataStructs(v1::Inventory* inventory) {
  // Maps of generated messages always exist; only the messages need making.
  inventory->mutable_spec();
  inventory->mutable_metadata();
}

// Inline secrets of a credential that already names its secret are dropped.
void CleanSecrets(v1::Credential* credential) {
  credential->clear_secret();
  credential->clear_password();
  credential->clear_private_key();
  credential->clear_private_key_path();
}

// What stays in a connection once its credential is stored: a reference.
void CleanCred(v1::Credential* credential) {
  credential->set_type(v1::undefined);
  credential->clear_user();
  CleanSecrets(credential);
}

multierr::Result<std::string> HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  uid_t uid = getuid();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
    return multierr::New("user: unknown userid " + std::to_string(uid));
  }
  return std::string(entry.pw_dir);
}

multierr::Result<std::string> WorkingDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= (1u << 20)) {
      return multierr::New(std::string("getwd: ") + std::strerror(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

multierr::Result<std::string> ResolveKeyPath(const std::string& path, const v1::Inventory& inventory) {
  if (path.starts_with("~/")) {
    auto home = HomeDirectory();
    if (!home.ok()) return home.error();
    return internal::JoinPath(*home, std::string_view(path).substr(2));
  }
  if (path.starts_with("/")) return path;
  const auto& labels = inventory.metadata().labels();
  if (auto it = labels.find(std::string(kSourceFileLabel)); it != labels.end()) {
    return internal::JoinPath(internal::DirPath(it->second), path);
  }
  auto cwd = WorkingDirectory();
  if (!cwd.ok()) return cwd.error();
  return internal::JoinPath(*cwd, path);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (ok) *out = std::move(data);
  return ok;
}

// Writing YAML from the JSON form.

void EmitText(YAML::Emitter& out, const std::string& text) {
  if (internal::YAMLNeedsQuotes(text)) {
    out << YAML::DoubleQuoted << text;
  } else {
    out << text;
  }
}

void EmitValue(YAML::Emitter& out, const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::object: {
      if (value.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      std::vector<std::pair<std::string, const ordered_json*>> entries;
      for (const auto& [key, item] : value.items()) entries.emplace_back(key, &item);
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out << YAML::BeginMap;
      for (const auto& [key, item] : entries) {
        out << YAML::Key;
        EmitText(out, key);
        out << YAML::Value;
        EmitValue(out, *item);
      }
      out << YAML::EndMap;
      return;
    }
    case ordered_json::value_t::array:
      if (value.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::BeginSeq;
      for (const auto& item : value) EmitValue(out, item);
      out << YAML::EndSeq;
      return;
    case ordered_json::value_t::string:
      EmitText(out, value.get_ref<const std::string&>());
      return;
    case ordered_json::value_t::boolean:
      out << value.get<bool>();
      return;
    case ordered_json::value_t::number_integer:
      out << value.get<int64_t>();
      return;
    case ordered_json::value_t::number_unsigned:
      out << value.get<uint64_t>();
      return;
    case ordered_json::value_t::number_float:
      // JSON's own text of the number is also a YAML float.
      out << value.dump();
      return;
    default:
      out << YAML::Null;
      return;
  }
}

}  // namespace

multierr::Error PreProcess(v1::Inventory* inventory) {
  if (inventory == nullptr) return {};
  EnsureRequiredMetadataStructs(inventory);
  auto* stored = inventory->mutable_spec()->mutable_credentials();

  for (auto& asset : *inventory->mutable_spec()->mutable_assets()) {
    for (auto& connection : *asset.mutable_connections()) {
      for (auto& credential : *connection.mutable_credentials()) {
        if (!credential.secret_id().empty()) {
          CleanSecrets(&credential);
          continue;
        }
        auto id = ksuid::New();
        if (!id.ok()) return id.error();
        credential.set_secret_id(id->String());
        (*stored)[credential.secret_id()] = credential;
        CleanCred(&credential);
      }
    }
  }

  for (auto& [id, credential] : *stored) {
    credential.set_secret_id(id);
    vault::PreProcess(&credential);
    if (credential.private_key_path().empty()) continue;
    auto path = ResolveKeyPath(credential.private_key_path(), *inventory);
    if (!path.ok()) return path.error();
    std::string data;
    if (!ReadWholeFile(*path, &data)) return multierr::New("cannot read credential: " + *path);
    credential.set_secret(std::move(data));
    if (credential.type() == v1::undefined) credential.set_type(v1::private_key);
  }
  return {};
}

multierr::Error Validate(const v1::Inventory& inventory) {
  for (const auto& asset : inventory.spec().assets()) {
    for (const auto& connection : asset.connections()) {
      for (const auto& credential : connection.credentials()) {
        if (credential.secret_id().empty()) return multierr::New("credential is missing the secret_id");
        if (credential.type() != v1::undefined) {
          return multierr::New("credential reference has a wrong type defined");
        }
      }
    }
  }
  return {};
}

multierr::Result<std::shared_ptr<vault::Vault>> GetVault(const v1::Inventory& inventory) {
  const v1::VaultConfiguration* config =
      inventory.has_spec() && inventory.spec().has_vault() ? &inventory.spec().vault() : nullptr;
  return vault::config::New(config);
}

multierr::Result<std::string> ToYAML(const v1::Inventory& inventory) {
  auto json = MarshalJSON(inventory);
  if (!json.ok()) return multierr::Wrap(json.error(), "error marshaling into JSON");
  // Through the JSON text, as a YAML reader of it would see the document
  // (text that is not UTF-8 has been replaced there).
  ordered_json value;
  try {
    value = ordered_json::parse(*json);
  } catch (const ordered_json::exception& e) {
    return multierr::New(std::string("yaml: cannot read the JSON form: ") + e.what());
  }
  YAML::Emitter out;
  try {
    EmitValue(out, value);
  } catch (const YAML::Exception& e) {
    return multierr::New(std::string("yaml: ") + e.what());
  }
  if (!out.good()) return multierr::New("yaml: " + out.GetLastError());
  std::string text(out.c_str(), out.size());
  text.push_back('\n');
  return text;
}

void MarkConnectionsInsecure(v1::Inventory* inventory) {
  if (inventory == nullptr || !inventory->has_spec()) return;
  for (auto& asset : *inventory->mutable_spec()->mutable_assets()) {
    for (auto& connection : *asset.mutable_connections()) connection.set_insecure(true);
  }
}

void AddAssets(v1::Inventory* inventory, std::vector<std::unique_ptr<v1::Asset>> assets) {
  if (inventory == nullptr) return;
  auto* list = inventory->mutable_spec()->mutable_assets();
  for (auto& asset : assets) {
    if (asset) list->AddAllocated(asset.release());
  }
}

void ApplyLabels(v1::Inventory* inventory, const std::map<std::string, std::string>& labels) {
  if (inventory == nullptr || !inventory->has_spec()) return;
  for (auto& asset : *inventory->mutable_spec()->mutable_assets()) {
    auto* target = asset.mutable_labels();
    for (const auto& [key, value] : labels) (*target)[key] = value;
  }
}

void ApplyCategory(v1::Inventory* inventory, v1::AssetCategory category) {
  if (inventory == nullptr || !inventory->has_spec()) return;
  for (auto& asset : *inventory->mutable_spec()->mutable_assets()) asset.set_category(category);
}

namespace internal {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

bool YAMLNeedsQuotes(std::string_view text) {
  // What YAML 1.1 and 1.2 readers resolve as null, bool, int, float or
  // timestamp; quoting more than needed is harmless, less is not.
  static const RE2* pattern = new RE2(
      "(?:"
      "|~|null|Null|NULL"
      "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
      "|[-+]?[0-9][0-9_]*"
      "|[-+]?0b[01_]+"
      "|[-+]?0o[0-7_]+"
      "|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\\.[0-9_]*)?"
      "|[-+]?(?:[0-9][0-9_]*)?\\.[0-9_]*(?:[eE][-+]?[0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?:\\.[0-9_]*)?[eE][-+]?[0-9]+"
      "|[-+]?\\.(?:inf|Inf|INF)"
      "|\\.(?:nan|NaN|NAN)"
      "|<<|="
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt \\t].*)?"
      ")");
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *pattern);
}

}  // namespace internal

}  // namespace inventory
