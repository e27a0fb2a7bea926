#include "providers-sdk/v1/inventory/inventory.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "providers-sdk/v1/inventory/json.h"
#include "providers-sdk/v1/vault/config/config.h"
#include "providers-sdk/v1/vault/credential.h"
#include "utils/ksuid/ksuid.h"
#include "utils/quote/quote.h"
#include "utils/utf8/utf8.h"

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

using nlohmann::json;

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

// Writing YAML from the JSON form: block style with two-space indents,
// texts plain where every YAML reader reads them back as the same text, else
// double-quoted with YAML's escapes.

// Readers allow at most 1024 characters from an implicit key's start to
// its colon; a longer key is written as an explicit one ("? key").
constexpr size_t kMaxImplicitKey = 1024;

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  out += prefix;
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (4 * i)) & 15];
}

// Every character a reader would refuse, fold, take as a line break or drop
// is escaped; the rest stands as it is.
void AppendDoubleQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::Decode(text, i);
    const size_t len = d.width;
    const int32_t r = d.valid ? static_cast<int32_t>(d.value) : -1;  // -1: a byte that is not UTF-8
    const std::string_view raw = text.substr(i, len);
    i += len;
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0x1B:
        out += "\\e";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    if (r < 0) {
      // Bytes that are not UTF-8 cannot stand in a YAML stream; the JSON
      // form has the replacement character in their place too.
      out += "\xEF\xBF\xBD";
    } else if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) {
      // NEL too: yaml-cpp reads "\N" as the lone byte 0x85, "\x85" right.
      AppendHex(out, "\\x", static_cast<uint32_t>(r), 2);
    } else if (r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) {
      AppendHex(out, "\\u", static_cast<uint32_t>(r), 4);
    } else {
      out.append(raw);
    }
  }
  out += '"';
}

void AppendText(std::string& out, std::string_view text) {
  if (internal::YAMLNeedsQuotes(text)) {
    AppendDoubleQuoted(out, text);
  } else {
    out.append(text);
  }
}

bool IsBlock(const json& value) { return value.is_structured() && !value.empty(); }

// A scalar or an empty collection, on the line of its key or dash.
void AppendInline(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      out += "{}";
      return;
    case json::value_t::array:
      out += "[]";
      return;
    case json::value_t::string:
      AppendText(out, value.get_ref<const std::string&>());
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case json::value_t::number_float:
      // JSON's own text of the number is also a YAML float.
      out += value.dump();
      return;
    default:
      out += '~';
      return;
  }
}

void AppendMapping(std::string& out, const json& map, size_t indent, bool continues);
void AppendSequence(std::string& out, const json& list, size_t indent);

// A node after its key's colon or its dash, its own lines at `indent`: a
// scalar or an empty collection on the same line, a mapping after a dash
// too (its first entry on the dash's line), anything else below.
void AppendNode(std::string& out, const json& value, size_t indent, bool after_dash) {
  if (!IsBlock(value)) {
    out += ' ';
    AppendInline(out, value);
    out += '\n';
  } else if (value.is_object() && after_dash) {
    out += ' ';
    AppendMapping(out, value, indent, true);
  } else if (value.is_object()) {
    out += '\n';
    AppendMapping(out, value, indent, false);
  } else {
    out += '\n';
    AppendSequence(out, value, indent);
  }
}

// The entries of a non-empty mapping, each on a line of its own at
// `indent`; the first one continues the current line when `continues`.
void AppendMapping(std::string& out, const json& map, size_t indent, bool continues) {
  for (const auto& [key, value] : map.items()) {
    if (!continues) out.append(indent, ' ');
    continues = false;
    std::string text;
    AppendText(text, key);
    if (text.size() > kMaxImplicitKey) {
      out += "? ";
      out += text;
      out += '\n';
      out.append(indent, ' ');
    } else {
      out += text;
    }
    out += ':';
    AppendNode(out, value, indent + 2, false);
  }
}

void AppendSequence(std::string& out, const json& list, size_t indent) {
  for (const auto& item : list) {
    out.append(indent, ' ');
    out += '-';
    AppendNode(out, item, indent + 2, true);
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
  auto text = MarshalJSON(inventory);
  if (!text.ok()) return multierr::Wrap(text.error(), "error marshaling into JSON");
  // Through the JSON text, as a YAML reader of it would see the document
  // (text that is not UTF-8 has been replaced there); its objects come back
  // with their keys in ascending byte order.
  json value;
  try {
    value = json::parse(*text);
  } catch (const json::exception& e) {
    return multierr::New(std::string("yaml: cannot read the JSON form: ") + e.what());
  }
  std::string out;
  if (IsBlock(value) && value.is_object()) {
    AppendMapping(out, value, 0, false);
  } else {
    AppendInline(out, value);
    out += '\n';
  }
  return out;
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
  if (text.empty()) return true;
  // Line breaks (NEL and U+2028/U+2029 among them), tabs, controls and what
  // readers refuse in a stream, or strip as a byte order mark.
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::Decode(text, i);
    const size_t len = d.width;
    const int32_t r = d.valid ? static_cast<int32_t>(d.value) : -1;  // -1: a byte that is not UTF-8
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE ||
        r == 0xFFFF) {
      return true;
    }
    i += len;
  }
  // Indicators: at the start, where "-", "?" and ":" are plain only before
  // a character that is not a blank; a blank at either end is stripped;
  // ": " ends a key and " #" begins a comment.
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  const char first = text.front();
  if (kIndicators.find(first) != std::string_view::npos &&
      !((first == '-' || first == '?' || first == ':') && text.size() > 1 && text[1] != ' ')) {
    return true;
  }
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return true;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return true;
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
