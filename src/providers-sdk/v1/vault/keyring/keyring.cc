/*
 * Turns vault reads and writes into calls on one keyring backend, and holds the stored forms that
 * the backends share. Vault::Get and Vault::Set each call Open, which tries the allowed kinds in
 * order and hands back the first backend that opens; that backend lives for the one call. Backends
 * use either the full JSON form (EncodeItem, DecodeItem) or the bare secret with JSON as the
 * exception (EncodeSecret, DecodeSecret), and each pair must change together or stored items stop
 * reading back. The factory functions at the end differ just in the Settings they fill in.
 */
#include "providers-sdk/v1/vault/keyring/keyring.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/keyring/backend.h"
#include "utils/base64/base64.h"

namespace vault::keyring {

namespace v1 = ::vindlux::providers::v1;

namespace {

using Opener = multierr::Result<std::unique_ptr<Backend>> (*)(const Settings&);

// A null result means this build has no opener for the kind; Open then decides which message fits.
Opener FindOpener(const std::string& kind) {
  if (kind == "secret-service") return OpenSecretService;
  if (kind == "kwallet") return OpenKWallet;
  if (kind == "pass") return OpenPass;
  if (kind == "keyctl") return OpenKeyctl;
  if (kind == "file") return OpenFile;
  return nullptr;
}

// The JSON form's members, or nothing when `bytes` is not that form.
// `exact`: exactly the three members, as EncodeItem writes them; otherwise
// a missing one reads as empty and others are ignored.
std::optional<Item> ParseItemJson(const std::string& bytes, bool exact) {
  // EncodeItem writes no blank around the object, and most secrets are not
  // JSON objects at all: no parse for them.
  if (exact && (bytes.empty() || bytes.front() != '{' || bytes.back() != '}')) return std::nullopt;
  // With exceptions off, malformed input gives a discarded value, which is not an object, so the
  // next check covers it too.
  nlohmann::json j = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // Three members here, plus the three lookups below that must all succeed, prove that the object
  // holds key, label and data and nothing else.
  if (!j.is_object() || (exact && j.size() != 3)) return std::nullopt;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end()) return exact ? std::nullopt : std::optional<std::string>(std::string());
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto key = text("key");
  auto label = text("label");
  auto data = text("data");
  if (!key || !label || !data) return std::nullopt;
  // Text that is not base64 makes the whole parse fail, so in exact mode such a secret counts as
  // plain bytes.
  auto raw = base64::Decode(*data);
  if (!raw) return std::nullopt;
  return Item{std::move(*key), std::move(*label), std::move(*raw)};
}

}  // namespace

// Each refusal is kept as "kind: reason", so {"wincred", "x"} ends as "no keyring available
// (wincred: not available on Linux; x: unknown keyring kind)".
multierr::Result<std::unique_ptr<Backend>> Open(const Settings& settings) {
  std::string reasons;
  const bool only_one = settings.allowed_backends.size() == 1;
  for (const auto& kind : settings.allowed_backends) {
    multierr::Error why;
    if (Opener open = FindOpener(kind)) {
      auto backend = open(settings);
      if (backend.ok()) return backend;
      why = backend.error();
    } else if (kind == "wincred" || kind == "keychain") {
      why = multierr::New("not available on Linux");
    } else {
      why = multierr::New("unknown keyring kind");
    }
    logger::Debug().Str("kind", kind).Err(why).Msg("keyring kind not available");
    // With a single kind its own error says it best.
    if (only_one) return why;
    reasons += (reasons.empty() ? "" : "; ") + kind + ": " + why.Text();
  }
  // Every failed kind adds at least its name and a colon, so an empty text here means the list
  // itself was empty.
  if (reasons.empty()) return multierr::New("no keyring available: no keyring kind is allowed");
  return multierr::New("no keyring available (" + reasons + ")");
}

multierr::Error NoSuchItem(const std::string& key) { return multierr::New("no item with key \"" + key + "\""); }

// The data is base64 because JSON strings must be UTF-8 while a secret may be any bytes. The dump
// is compact: key "a", label "b" and data "hi" give {"data":"aGk=","key":"a","label":"b"},
// starting and ending with the braces that ParseItemJson looks for in exact mode.
std::string EncodeItem(const Item& item) {
  nlohmann::json j = nlohmann::json::object();
  j["key"] = item.key;
  j["label"] = item.label;
  j["data"] = base64::StdEncoding(item.data);
  // Keys and labels are UTF-8 where they come from JSON or protobuf strings;
  // anything else is replaced rather than refused.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

multierr::Result<Item> DecodeItem(const std::string& bytes, const std::string& key) {
  auto item = ParseItemJson(bytes, false);
  if (!item) return multierr::New("stored item is not readable");
  // A file or entry copied under another name must not pass for that key.
  if (item->key != key) return multierr::New("stored item belongs to another key");
  return *item;
}

// A secret that itself looks like the JSON form is wrapped once more; stored bare, DecodeSecret
// would unwrap it and return its inner data instead. The bare form has no room for the label. With
// empty_allowed false, an empty secret is wrapped as well, for stores that refuse empty content.
std::string EncodeSecret(const Item& item, bool empty_allowed) {
  if ((item.data.empty() && !empty_allowed) || ParseItemJson(item.data, true)) return EncodeItem(item);
  return item.data;
}

// This cannot fail: bytes that are not exactly the JSON form are the secret itself, and the key
// then stands in for the label.
Item DecodeSecret(const std::string& bytes, const std::string& key) {
  // The key inside is not checked: the store's own tools may have moved or
  // copied the entry, and its name is what says whose it is now.
  if (auto item = ParseItemJson(bytes, true)) return Item{key, item->label, item->data};
  return Item{key, key, bytes};
}

multierr::Error CheckNoNul(const std::string& what, const std::string& text, const std::string& where) {
  if (text.find('\0') == std::string::npos) return {};
  return multierr::New(what + " holds a NUL byte, which " + where + " cannot take");
}

// Distinct names give distinct results, because "%" is escaped too: "a/b" becomes "a%2Fb" and
// "a%2Fb" becomes "a%252Fb". The lone "%" for the empty name cannot clash, since any other "%" is
// followed by two hex digits.
std::string EncodeName(const std::string& name) {
  if (name.empty()) return "%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  // The bytes must be unsigned: as a negative char, 0xC3 would index kHex out of range.
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kKeyringName) + settings_.service_name);
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID* id) {
  if (id == nullptr) return multierr::New("id cannot be nil");
  logger::Debug().Str("id", id->key()).Msg("get secret from keyring");

  auto ring = Open(settings_);
  if (!ring.ok()) return ring.error();

  auto item = (*ring)->Get(id->key());
  // The caller gets ErrNotFound whatever the backend reported, so the cause is left to the debug
  // log. A keyring that does not open is different: its error was returned as it is above.
  if (!item.ok()) {
    logger::Debug().Err(item.error()).Msg("could not retrieve secret from keyring");
    return ErrNotFound();
  }

  auto secret = std::make_shared<v1::Secret>();
  secret->set_key(item->key);
  secret->set_label(item->label);
  secret->set_data(item->data);
  secret->set_encoding(kKeyringEncoding);
  return secret;
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret> secret) {
  if (secret == nullptr) return multierr::New("secret cannot be nil");

  auto ring = Open(settings_);
  if (!ring.ok()) return ring.error();

  // Item has no place for the encoding and Get reports a fixed one, so another encoding would be
  // lost on the way back.
  if (secret->encoding() != v1::encoding_json && secret->encoding() != v1::encoding_undefined) {
    return multierr::New("only json encoding is supported");
  }
  if (auto err = (*ring)->Set(Item{secret->key(), secret->label(), secret->data()})) return err;

  v1::SecretID id;
  id.set_key(secret->key());
  return id;
}

std::shared_ptr<Vault> New(std::string service_name) {
  Settings s;
  s.service_name = std::move(service_name);
  // Open rejects the first two kinds on Linux, so in practice the Secret Service is tried first,
  // then KWallet, then pass.
  s.allowed_backends = {"wincred", "keychain", "secret-service", "kwallet", "pass"};
  s.file_dir = "~/.zorbel/";
  s.file_password_func = [](const std::string&) -> multierr::Result<std::string> {
    return multierr::New("file-fallback is not supported");
  };
  return std::make_shared<Vault>(std::move(s));
}

std::shared_ptr<Vault> NewLinuxKernelKeyring(std::string service_name) {
  Settings s;
  s.service_name = std::move(service_name);
  s.allowed_backends = {"keyctl"};
  // For this scope OpenKeyctl also links the user keyring into the process keyring, so that items
  // can be read back.
  s.keyctl_scope = "user";
  return std::make_shared<Vault>(std::move(s));
}

std::shared_ptr<Vault> NewEncryptedFile(std::string service_name, std::string path, std::string password) {
  Settings s;
  s.service_name = std::move(service_name);
  s.allowed_backends = {"file"};
  s.file_dir = std::move(path);
  // The lambda owns its copy of the password, which therefore lives as long as the vault's
  // settings; the prompt is ignored.
  s.file_password_func = [password = std::move(password)](const std::string&) -> multierr::Result<std::string> {
    return password;
  };
  return std::make_shared<Vault>(std::move(s));
}

}  // namespace vault::keyring
