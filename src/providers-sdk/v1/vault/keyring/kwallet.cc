// The "kwallet" kind: KDE Wallet over D-Bus. Items are password entries of
// the default ("network") wallet, in a folder named by the service, each
// holding the item's JSON form.
#include "providers-sdk/v1/vault/keyring/backend.h"
#include "providers-sdk/v1/vault/keyring/dbus.h"

namespace vault::keyring {

namespace {

constexpr const char* kIface = "org.kde.KWallet";
// The application name the wallet shows when it asks the user for access.
constexpr const char* kAppId = "vindlux";
constexpr int kCallTimeoutMs = 25000;
// Opening may wait for the user to type the wallet's password.
constexpr int kOpenTimeoutMs = 120000;

// Bus name and object path of one daemon generation; both generations are called through the same
// interface, kIface.
struct Daemon {
  const char* name;
  const char* path;
};
// The order matters: OpenKWallet settles on the first daemon that answers.
constexpr Daemon kDaemons[] = {{"org.kde.kwalletd6", "/modules/kwalletd6"},
                               {"org.kde.kwalletd5", "/modules/kwalletd5"}};

// Get and Set both start with OpenWallet, which stores the handle that the later calls pass along
// with the folder and application name. The connection and the daemon are fixed at construction.
class KWalletBackend final : public Backend {
 public:
  KWalletBackend(std::unique_ptr<SessionBus> bus, Daemon daemon, std::string folder)
      : bus_(std::move(bus)), daemon_(daemon), folder_(std::move(folder)) {}
  ~KWalletBackend() override {
    // A negative handle means no wallet was ever opened, so there is nothing to close. The bus is
    // still usable here because members are destroyed after this body.
    if (handle_ >= 0) {
      // Leaves the wallet open for others as the daemon's policy says.
      (void)Call("close", g_variant_new("(ibs)", handle_, FALSE, kAppId), "(i)");
    }
  }

  std::string Kind() const override { return "kwallet"; }

  multierr::Result<Item> Get(const std::string& key) override {
    if (auto err = CheckText("key", key)) return err;
    if (auto err = OpenWallet()) return err;
    // Folder and entry are looked up before the read, so a missing item gives NoSuchItem and is
    // not confused with a failed call or unreadable content.
    auto has_folder = Bool("hasFolder", g_variant_new("(iss)", handle_, folder_.c_str(), kAppId));
    if (!has_folder.ok()) return has_folder.error();
    if (!*has_folder) return NoSuchItem(key);
    auto has_entry = Bool("hasEntry", g_variant_new("(isss)", handle_, folder_.c_str(), key.c_str(), kAppId));
    if (!has_entry.ok()) return has_entry.error();
    if (!*has_entry) return NoSuchItem(key);
    auto reply = Call("readPassword", g_variant_new("(isss)", handle_, folder_.c_str(), key.c_str(), kAppId), "(s)");
    if (!reply.ok()) return reply.error();
    const gchar* text = nullptr;
    // "&s" borrows the string from the reply, so it must not be freed and the reply has to outlive
    // its use.
    g_variant_get(reply->get(), "(&s)", &text);
    return DecodeItem(text, key);
  }

  multierr::Error Set(const Item& item) override {
    if (auto err = CheckText("key", item.key)) return err;
    if (auto err = OpenWallet()) return err;
    auto has_folder = Bool("hasFolder", g_variant_new("(iss)", handle_, folder_.c_str(), kAppId));
    if (!has_folder.ok()) return has_folder.error();
    // The first item stored for a service finds no folder yet, so it is created here; the daemon
    // can also answer false without a D-Bus error.
    if (!*has_folder) {
      auto created = Bool("createFolder", g_variant_new("(iss)", handle_, folder_.c_str(), kAppId));
      if (!created.ok()) return created.error();
      if (!*created) return multierr::New("cannot create wallet folder \"" + folder_ + "\"");
    }
    std::string content = EncodeItem(item);
    auto reply =
        Call("writePassword",
             g_variant_new("(issss)", handle_, folder_.c_str(), item.key.c_str(), content.c_str(), kAppId), "(i)");
    // g_variant_new has copied the string, so it can be wiped here, ahead of the checks, which
    // covers the failure paths as well.
    std::fill(content.begin(), content.end(), '\0');
    if (!reply.ok()) return reply.error();
    gint32 rc = -1;
    g_variant_get(reply->get(), "(i)", &rc);
    // A completed call may still carry a refusal: a nonzero code in the reply means the entry was
    // not written.
    if (rc != 0) return multierr::New("cannot write to the wallet (error " + std::to_string(rc) + ")");
    return {};
  }

 private:
  // reply_type has to agree with the format the caller then gives to g_variant_get.
  multierr::Result<Variant> Call(const char* method, GVariant* params, const char* reply_type,
                                 int timeout_ms = kCallTimeoutMs) {
    return bus_->Call(daemon_.name, daemon_.path, kIface, method, params, reply_type, timeout_ms);
  }

  // An error means the call itself failed, while false is the daemon's own answer; callers must
  // check them separately.
  multierr::Result<bool> Bool(const char* method, GVariant* params) {
    auto reply = Call(method, params, "(b)");
    if (!reply.ok()) return reply.error();
    // g_variant_get writes a gboolean, which is an int, so a C++ bool would be too small to
    // receive it.
    gboolean b = FALSE;
    g_variant_get(reply->get(), "(b)", &b);
    return b != FALSE;
  }

  multierr::Error OpenWallet() {
    auto wallet = Call("networkWallet", nullptr, "(s)");
    if (!wallet.ok()) return wallet.error();
    const gchar* name = nullptr;
    g_variant_get(wallet->get(), "(&s)", &name);
    // The arguments are variadic, so the zero must be a gint64 to match "x"; a plain 0 would be
    // passed as an int.
    auto reply = Call("open", g_variant_new("(sxs)", name, gint64{0}, kAppId), "(i)", kOpenTimeoutMs);
    if (!reply.ok()) return reply.error();
    gint32 handle = -1;
    g_variant_get(reply->get(), "(i)", &handle);
    // The name still points into the wallet reply, which must stay alive up to here. handle_
    // changes after this check, so a refused open leaves it as it was.
    if (handle < 0) return multierr::New(std::string("cannot open wallet \"") + name + "\"");
    handle_ = handle;
    return {};
  }

  std::unique_ptr<SessionBus> bus_;
  Daemon daemon_;
  std::string folder_;
  gint32 handle_ = -1;
};

}  // namespace

// The service name becomes the wallet folder and travels as a D-Bus string, so it is checked
// before connecting.
multierr::Result<std::unique_ptr<Backend>> OpenKWallet(const Settings& settings) {
  if (auto err = CheckText("service name", settings.service_name)) return err;
  auto bus = SessionBus::Connect();
  if (!bus.ok()) return bus.error();
  multierr::Error last;
  for (const Daemon& d : kDaemons) {
    // Starts the daemon when it is installed but not running yet.
    auto reply = (*bus)->Call(d.name, d.path, kIface, "isEnabled", nullptr, "(b)", kCallTimeoutMs);
    if (!reply.ok()) {
      // Just the last daemon's error is kept, and it is what the final message wraps when none
      // answers.
      last = reply.error();
      continue;
    }
    gboolean enabled = FALSE;
    g_variant_get(reply->get(), "(b)", &enabled);
    // A daemon that answers but is disabled ends the search; the next one is not tried.
    if (!enabled) return multierr::New("KDE Wallet is turned off");
    // The connection is moved out only on this returning path, so earlier rounds of the loop still
    // have it.
    return std::unique_ptr<Backend>(new KWalletBackend(std::move(*bus), d, settings.service_name));
  }
  return multierr::Wrap(last, "no KDE Wallet on the session bus");
}

}  // namespace vault::keyring
