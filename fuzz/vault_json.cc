// The credential and vault JSON readers on arbitrary bytes: the five vault
// messages, the enumeration readers and the vault type's text form, and a
// credential read from a vault secret in each encoding.
//
// Invariants: nothing aborts or throws; a failed read leaves the message as
// it was; what was read and writes writes strict JSON that reads back to an
// equal message; enumerations read back to themselves; the redacted texts
// never show a secret.
#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/util/message_differencer.h>

#include "fuzz_check.h"
#include "providers-sdk/v1/vault/credential.h"
#include "providers-sdk/v1/vault/json.h"
#include "providers-sdk/v1/vault/types.h"

namespace {

namespace v1 = ::vindlux::providers::v1;
using google::protobuf::util::MessageDifferencer;

const bool kQuiet = fuzz::Quiet();

// A secret that no redacted text may show.
constexpr std::string_view kMarker = "s3cr3t-M4RK3R-value";

// One small valid document for each message type, used to prefill a message before a read that may
// fail. The last branch takes every other type, so a new message type needs a branch of its own or
// it gets the vault configuration's document.
template <class M>
std::string_view DocFor() {
  if constexpr (std::is_same_v<M, v1::Credential>) {
    return R"({"secret_id":"id","type":"password","user":"u","secret":"c2VjcmV0"})";
  } else if constexpr (std::is_same_v<M, v1::Secret>) {
    return R"({"key":"k","label":"l","data":"ZGF0YQ==","encoding":"encoding_json"})";
  } else if constexpr (std::is_same_v<M, v1::SecretID>) {
    return R"({"key":"k"})";
  } else if constexpr (std::is_same_v<M, v1::VaultInfo>) {
    return R"({"name":"n"})";
  } else {
    return R"({"name":"n","type":"keyring","options":{"a":"b"}})";
  }
}

template <class M>
const M& Before() {
  // Built on first use, once for each M, and never freed, so the reference stays valid for the
  // whole run. A document that no longer reads stops the run here instead of weakening the
  // comparison in ReadMessage.
  static const M* m = [] {
    auto* out = new M();
    auto err = vault::UnmarshalJSON(DocFor<M>(), out);
    FUZZ_CHECK(!err, "the prefilled message does not read: " + err.Text());
    return out;
  }();
  return *m;
}

void CheckRedacted(const std::string& text) {
  FUZZ_CHECK(text.find(kMarker) == std::string::npos, "a redacted text shows a secret: " + fuzz::Show(text));
}

// Reads the input twice: into a prefilled copy, to see that a failed read leaves it alone, and
// into an empty message, to test the round trip and the redacted text.
template <class M>
void ReadMessage(std::string_view json, bool marker_in_input) {
  // An empty message would hide a reader that clears its target before it fails; with the fields
  // prefilled, such a change shows.
  M m = Before<M>();
  if (multierr::Error err = vault::UnmarshalJSON(json, &m)) {
    FUZZ_CHECK(MessageDifferencer::Equals(m, Before<M>()), "a failed read changed the message: " + err.Text());
  }

  M fresh;
  if (vault::UnmarshalJSON(json, &fresh)) return;
  auto written = vault::MarshalJSON(fresh);
  // A message may read and still have no written form. That is accepted, and its redacted text is
  // checked all the same.
  if (written.ok()) {
    FUZZ_CHECK(fuzz::ValidJSON(*written), "written form is not JSON: " + fuzz::Show(*written));
    M back;
    multierr::Error again = vault::UnmarshalJSON(*written, &back);
    FUZZ_CHECK(!again, "written form does not read back: " + again.Text() + " in " + fuzz::Show(*written));
    FUZZ_CHECK(MessageDifferencer::Equals(fresh, back),
               "written form reads back to another message: " + fuzz::Show(*written));
  }

  // A key, a user or another field that is not secret may carry the marker from the input, and
  // finding it in the text would then say nothing about redaction.
  if (marker_in_input) return;
  if constexpr (std::is_same_v<M, v1::Credential>) {
    M c = fresh;
    c.set_password(std::string(kMarker));
    c.set_private_key(std::string(kMarker));
    c.set_secret(std::string(kMarker));
    CheckRedacted(vault::RedactedString(c));
    // PreProcess may change the credential, so the marker must stay hidden in the text both before
    // and after it.
    vault::PreProcess(&c);
    CheckRedacted(vault::RedactedString(c));
  } else if constexpr (std::is_same_v<M, v1::Secret>) {
    M s = fresh;
    s.set_data(std::string(kMarker));
    CheckRedacted(vault::RedactedString(s));
  } else if constexpr (std::is_same_v<M, v1::VaultConfiguration>) {
    M c = fresh;
    (*c.mutable_options())["password"] = std::string(kMarker);
    (*c.mutable_options())["token"] = std::string(kMarker);
    CheckRedacted(vault::RedactedString(c));
    (void)vault::Value(c.type());
  }
}

template <class E>
void ReadEnum(std::string_view json) {
  // The start value is not zero, so a reader that resets its target to 0 on failure is caught.
  E before = static_cast<E>(3);
  E e = before;
  if (vault::UnmarshalJSON(&e, json)) {
    FUZZ_CHECK(e == before, "a failed enumeration read changed the value");
    return;
  }
  (void)vault::String(e);
  auto written = vault::MarshalJSON(e);
  if (!written.ok()) return;  // a number without a name
  E back = before;
  multierr::Error again = vault::UnmarshalJSON(&back, *written);
  FUZZ_CHECK(!again, "written enumeration does not read back: " + fuzz::Show(*written));
  FUZZ_CHECK(back == e, "written enumeration reads back to another: " + fuzz::Show(*written));
}

// Takes the raw input as the secret's data, whatever the encoding says. A failed conversion is
// accepted; a credential that does come out must carry the secret's key as its id.
void ReadSecret(std::string_view bytes, v1::SecretEncoding encoding) {
  v1::Secret s;
  s.set_key("key");
  s.set_data(std::string(bytes));
  s.set_encoding(encoding);
  auto c = vault::Credential(s);
  if (c.ok()) {
    FUZZ_CHECK(c->secret_id() == "key", "a credential from a secret lost its key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  bool marker = json.find(kMarker) != std::string_view::npos;
  ReadMessage<v1::Credential>(json, marker);
  ReadMessage<v1::Secret>(json, marker);
  ReadMessage<v1::SecretID>(json, marker);
  ReadMessage<v1::VaultInfo>(json, marker);
  ReadMessage<v1::VaultConfiguration>(json, marker);
  ReadEnum<v1::CredentialType>(json);
  ReadEnum<v1::SecretEncoding>(json);
  ReadEnum<v1::VaultType>(json);

  auto t = vault::NewVaultType(json);
  if (t.ok()) {
    std::string text = vault::Value(*t);
    // Where Value gives an empty text, the name from String must read back instead.
    auto back = vault::NewVaultType(text.empty() ? vault::String(*t) : text);
    FUZZ_CHECK(back.ok() && *back == *t, "a vault type's text does not read back: " + fuzz::Show(text));
  }

  ReadSecret(json, v1::SecretEncoding::encoding_json);
  ReadSecret(json, v1::SecretEncoding::encoding_proto);
  ReadSecret(json, v1::SecretEncoding::encoding_binary);
  return 0;
}
