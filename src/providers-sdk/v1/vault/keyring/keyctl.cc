// The "keyctl" kind: the Linux kernel keyring. Items are "user" keys named
// by their key in a keyring named by the service, which is linked into the
// keyring of the configured scope; a key's payload is the secret itself
// (EncodeSecret), so `keyctl print` shows it and `keyctl padd` stores one.
#include <errno.h>
#include <keyutils.h>

#include <cstdlib>
#include <cstring>

#include "providers-sdk/v1/vault/keyring/backend.h"

namespace vault::keyring {

namespace {

// The kernel refuses larger payloads of "user" keys.
constexpr size_t kMaxPayload = 32767;
constexpr const char* kFacility = "the kernel keyring";

multierr::Error Errno(const std::string& what, int err) { return multierr::New(what + ": " + std::strerror(err)); }

multierr::Result<key_serial_t> ScopeKeyring(const std::string& scope) {
  if (scope == "user") return KEY_SPEC_USER_KEYRING;
  if (scope == "session") return KEY_SPEC_SESSION_KEYRING;
  if (scope == "process") return KEY_SPEC_PROCESS_KEYRING;
  if (scope == "thread") return KEY_SPEC_THREAD_KEYRING;
  if (scope == "usersession") return KEY_SPEC_USER_SESSION_KEYRING;
  return multierr::New("unknown kernel keyring scope \"" + scope + "\"");
}

class KeyctlBackend final : public Backend {
 public:
  KeyctlBackend(key_serial_t scope, std::string service) : scope_(scope), service_(std::move(service)) {}

  std::string Kind() const override { return "keyctl"; }

  multierr::Result<Item> Get(const std::string& key) override {
    if (key.empty()) return NoSuchItem(key);
    if (auto err = CheckNoNul("key", key, kFacility)) return err;
    auto ring = ServiceKeyring(false);
    if (!ring.ok()) return ring.error();
    if (*ring == 0) return NoSuchItem(key);
    long id = keyctl_search(*ring, "user", key.c_str(), 0);
    if (id < 0) {
      if (errno == ENOKEY || errno == EKEYEXPIRED || errno == EKEYREVOKED) return NoSuchItem(key);
      return Errno("cannot search the kernel keyring for \"" + key + "\"", errno);
    }
    void* buf = nullptr;
    long n = keyctl_read_alloc(static_cast<key_serial_t>(id), &buf);
    if (n < 0) return Errno("cannot read key \"" + key + "\" from the kernel keyring", errno);
    std::string payload(static_cast<const char*>(buf), static_cast<size_t>(n));
    std::memset(buf, 0, static_cast<size_t>(n));
    std::free(buf);
    Item item = DecodeSecret(payload, key);
    std::fill(payload.begin(), payload.end(), '\0');
    return item;
  }

  multierr::Error Set(const Item& item) override {
    // The kernel takes no empty description.
    if (item.key.empty()) return multierr::New("the kernel keyring cannot store an empty key");
    if (auto err = CheckNoNul("key", item.key, kFacility)) return err;
    // Nor an empty payload of a "user" key.
    std::string payload = EncodeSecret(item, /*empty_allowed=*/false);
    if (payload.size() > kMaxPayload) {
      std::fill(payload.begin(), payload.end(), '\0');
      return multierr::New("secret too large for the kernel keyring");
    }
    auto ring = ServiceKeyring(true);
    if (!ring.ok()) return ring.error();
    // add_key replaces the payload of a key with the same description.
    key_serial_t id = add_key("user", item.key.c_str(), payload.data(), payload.size(), *ring);
    int err = errno;
    std::fill(payload.begin(), payload.end(), '\0');
    if (id < 0) return Errno("cannot store key \"" + item.key + "\" in the kernel keyring", err);
    return {};
  }

 private:
  // The service's keyring, created when `create` is set; 0 when it does not
  // exist.
  multierr::Result<key_serial_t> ServiceKeyring(bool create) {
    if (service_.empty()) return multierr::New("the kernel keyring needs a service name");
    long id = keyctl_search(scope_, "keyring", service_.c_str(), 0);
    if (id >= 0) return static_cast<key_serial_t>(id);
    if (errno != ENOKEY && errno != EKEYEXPIRED && errno != EKEYREVOKED) {
      return Errno("cannot search the kernel keyring for \"" + service_ + "\"", errno);
    }
    if (!create) return key_serial_t{0};
    key_serial_t ring = add_key("keyring", service_.c_str(), nullptr, 0, scope_);
    if (ring < 0) return Errno("cannot create kernel keyring \"" + service_ + "\"", errno);
    return ring;
  }

  key_serial_t scope_;
  std::string service_;
};

}  // namespace

multierr::Result<std::unique_ptr<Backend>> OpenKeyctl(const Settings& settings) {
  if (auto err = CheckNoNul("service name", settings.service_name, kFacility)) return err;
  auto scope = ScopeKeyring(settings.keyctl_scope);
  if (!scope.ok()) return scope.error();
  // Also tells whether this system (or its sandbox) lets us use keyctl.
  if (keyctl_get_keyring_ID(*scope, 1) < 0) return Errno("kernel keyring not available", errno);
  // The kernel lets a process read a key only when it possesses it, that is
  // when the key is reachable from its own thread, process or session
  // keyring. A login session links the user keyring into the session
  // keyring; a sandbox or service session often does not, and then items
  // could be written but not read back. Linking the user keyring into this
  // process's own keyring (private to it, gone when it ends) restores that.
  if (*scope == KEY_SPEC_USER_KEYRING || *scope == KEY_SPEC_USER_SESSION_KEYRING) {
    (void)keyctl_link(*scope, KEY_SPEC_PROCESS_KEYRING);
  }
  return std::unique_ptr<Backend>(new KeyctlBackend(*scope, settings.service_name));
}

}  // namespace vault::keyring
