/*
 * Brings credentials from several sources into one shape and prints them with their secrets
 * hidden. Credential decodes a vault secret by its encoding, stamps it with the secret's key and
 * passes it to PreProcess, which gathers the secret material into one field. The getters replace a
 * null message by a shared empty string or an undefined enum value. The RedactedString overloads
 * choose field by field what is quoted, redacted or printed raw, and assemble the text through
 * TextForm.
 */
#include "providers-sdk/v1/vault/credential.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "providers-sdk/v1/vault/json.h"
#include "providers-sdk/v1/vault/types.h"

namespace vault {

namespace v1 = ::vindlux::providers::v1;

namespace {

// Allocated once and never freed, so references handed out by the getters stay valid even while
// static objects are being destroyed at exit.
const std::string& Empty() {
  static const std::string* empty = new std::string();
  return *empty;
}

// Protobuf text-format quoting: printable ASCII as it is, the rest escaped.
std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  // Bytes are read as unsigned so that those from 0x80 up compare and print as positive numbers.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          // Three octal digits are always written, so a digit that follows in the text cannot be
          // read as part of the escape: byte 0x01 becomes \001 and 0xC3 becomes \303.
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Builds the line field by field, with one space between fields. Text and Redacted skip empty
// values, while Raw and Message write whatever they are given, so their callers decide about
// omission and quoting.
class TextForm {
 public:
  void Text(std::string_view name, const std::string& value) {
    if (!value.empty()) Add(name, QuoteText(value));
  }
  void Redacted(std::string_view name, const std::string& value) {
    if (!value.empty()) Add(name, "<redacted>");
  }
  void Raw(std::string_view name, const std::string& value) { Add(name, value); }
  void Message(std::string_view name, const std::string& body) {
    if (!out_.empty()) out_ += ' ';
    out_.append(name).append(" { ").append(body).append(" }");
  }
  // Callable only on an rvalue because it moves the buffer out; the form is finished afterwards.
  std::string Done() && { return std::move(out_); }

 private:
  void Add(std::string_view name, const std::string& value) {
    if (!out_.empty()) out_ += ' ';
    out_.append(name).append(": ").append(value);
  }
  std::string out_;
};

// Matches substrings without regard to ASCII case: "Access_Token" counts as secret because it
// contains "token", while "kms-key-id" does not and is shown.
bool IsSecretOption(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (std::string_view word : {"password", "token", "secret"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void PreProcess(v1::Credential* credential) {
  if (credential == nullptr) return;

  // With type undefined and both fields set, the private key wins: the type becomes private_key,
  // which skips the password step. With type password, the password step runs as well and its
  // value replaces the key in secret.
  if (!credential->private_key().empty()) {
    *credential->mutable_secret() = std::move(*credential->mutable_private_key());
    // A moved-from string has unspecified content, so the field is cleared explicitly.
    credential->clear_private_key();
    if (credential->type() == v1::undefined) credential->set_type(v1::private_key);
  }

  if ((credential->type() == v1::undefined || credential->type() == v1::password) && !credential->password().empty()) {
    *credential->mutable_secret() = std::move(*credential->mutable_password());
    credential->clear_password();
    credential->set_type(v1::password);
  }

  // Must stay after the password step. It sets the type to password, so running it earlier would
  // let a non-empty password field overwrite the value just read.
  if (credential->type() == v1::env) {
    std::string name(internal::TrimSpace(credential->env()));
    // getenv returns null for an unset variable, and building a string from null is undefined,
    // hence the check on the next line.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    credential->set_secret(value == nullptr ? std::string() : std::string(value));
    credential->set_type(v1::password);
  }
}

multierr::Result<v1::Credential> Credential(const v1::Secret& secret) {
  v1::Credential credential;
  multierr::Error err;
  switch (secret.encoding()) {
    case v1::encoding_json:
      err = UnmarshalJSON(secret.data(), &credential);
      break;
    case v1::encoding_proto:
      if (!credential.ParseFromString(secret.data())) {
        // The parser says nothing useful and must not quote the data.
        err = multierr::New("cannot parse invalid wire-format data");
      }
      break;
    case v1::encoding_binary:
      // The type stays undefined here, and PreProcess leaves such a credential alone because its
      // private_key and password are empty.
      credential.set_secret(secret.data());
      break;
    default:
      err = multierr::New("unknown secret encoding");
  }
  if (err) return multierr::Wrap(err, "unknown secret format");

  // Set after decoding, so the secret's own key replaces any secret_id found in the data.
  credential.set_secret_id(secret.key());
  PreProcess(&credential);
  return credential;
}

// The string getters return a reference into the message, which must outlive its use and not be
// modified meanwhile.
const std::string& GetSecretId(const v1::Credential* c) { return c ? c->secret_id() : Empty(); }
v1::CredentialType GetType(const v1::Credential* c) { return c ? c->type() : v1::undefined; }
const std::string& GetUser(const v1::Credential* c) { return c ? c->user() : Empty(); }
const std::string& GetSecret(const v1::Credential* c) { return c ? c->secret() : Empty(); }
const std::string& GetPassword(const v1::Credential* c) { return c ? c->password() : Empty(); }
const std::string& GetPrivateKey(const v1::Credential* c) { return c ? c->private_key() : Empty(); }
const std::string& GetPrivateKeyPath(const v1::Credential* c) { return c ? c->private_key_path() : Empty(); }
const std::string& GetEnv(const v1::Credential* c) { return c ? c->env() : Empty(); }
const std::string& GetKey(const v1::Secret* s) { return s ? s->key() : Empty(); }
const std::string& GetLabel(const v1::Secret* s) { return s ? s->label() : Empty(); }
const std::string& GetData(const v1::Secret* s) { return s ? s->data() : Empty(); }
v1::SecretEncoding GetEncoding(const v1::Secret* s) { return s ? s->encoding() : v1::encoding_undefined; }
const std::string& GetKey(const v1::SecretID* id) { return id ? id->key() : Empty(); }

std::string RedactedString(const v1::Credential& c) {
  TextForm form;
  form.Text("secret_id", c.secret_id());
  if (c.type() != 0) form.Raw("type", String(c.type()));
  form.Text("user", c.user());
  form.Redacted("secret", c.secret());
  form.Redacted("password", c.password());
  form.Redacted("private_key", c.private_key());
  form.Text("private_key_path", c.private_key_path());
  form.Text("env", c.env());
  return std::move(form).Done();
}

std::string RedactedString(const v1::Secret& s) {
  TextForm form;
  form.Text("key", s.key());
  form.Text("label", s.label());
  form.Redacted("data", s.data());
  if (s.encoding() != 0) form.Raw("encoding", String(s.encoding()));
  return std::move(form).Done();
}

std::string RedactedString(const v1::VaultConfiguration& config) {
  TextForm form;
  form.Text("name", config.name());
  if (config.type() != 0) form.Raw("type", String(config.type()));
  // Protobuf map order is unspecified; sorting a copy gives equal configurations equal text.
  std::vector<std::pair<std::string, std::string>> options(config.options().begin(), config.options().end());
  std::sort(options.begin(), options.end());
  for (const auto& [key, value] : options) {
    // An empty secret option prints as "" to show that it is unset, while a filled one gives
    // options { key: "token" value: <redacted> }.
    std::string shown = IsSecretOption(key) ? (value.empty() ? "\"\"" : "<redacted>") : QuoteText(value);
    form.Message("options", "key: " + QuoteText(key) + " value: " + shown);
  }
  return std::move(form).Done();
}

}  // namespace vault
