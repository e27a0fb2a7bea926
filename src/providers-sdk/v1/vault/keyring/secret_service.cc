// The "secret-service" kind: the desktop Secret Service (GNOME Keyring,
// KeePassXC, ...) through libsecret. Items carry the attributes "service"
// and "key", the item's label, and its data as the secret.
#include <libsecret/secret.h>

#include "providers-sdk/v1/vault/keyring/backend.h"
#include "providers-sdk/v1/vault/keyring/dbus.h"

namespace vault::keyring {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/freedesktop/secrets";
constexpr int kPingTimeoutMs = 10000;

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "io.vindlux.Vault",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

class SecretServiceBackend final : public Backend {
 public:
  SecretServiceBackend(GDBusConnection* bus, SecretService* service, std::string name)
      : bus_(bus), service_(service), name_(std::move(name)) {}
  ~SecretServiceBackend() override {
    g_object_unref(service_);
    // Drops libsecret's cached service, so that the next call connects
    // afresh (to whatever bus the environment names then) instead of using
    // a connection whose bus may have gone.
    secret_service_disconnect();
    g_object_unref(bus_);
  }

  std::string Kind() const override { return "secret-service"; }

  multierr::Result<Item> Get(const std::string& key) override {
    if (auto err = CheckText("key", key)) return err;
    auto attrs = Attributes(key);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service_, Schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    if (error != nullptr) return GError2Error("cannot search the secret service", error);
    if (items == nullptr) return NoSuchItem(key);

    auto* item = static_cast<SecretItem*>(items->data);
    multierr::Result<Item> result = multierr::New("item \"" + key + "\" is locked");
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize len = 0;
      const gchar* bytes = secret_value_get(value, &len);
      gchar* label = secret_item_get_label(item);
      result = Item{key, label != nullptr ? label : "", std::string(bytes, len)};
      g_free(label);
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  multierr::Error Set(const Item& item) override {
    if (auto err = CheckText("key", item.key)) return err;
    if (auto err = CheckText("label", item.label)) return err;
    auto attrs = Attributes(item.key);
    SecretValue* value = secret_value_new(item.data.data(), static_cast<gssize>(item.data.size()), "text/plain");
    GError* error = nullptr;
    // Replaces an item with the same attributes in the default collection.
    gboolean ok = secret_service_store_sync(service_, Schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                            item.label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!ok) return GError2Error("cannot store in the secret service", error);
    return {};
  }

 private:
  std::unique_ptr<GHashTable, HashTableUnref> Attributes(const std::string& key) const {
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(t, g_strdup("service"), g_strndup(name_.data(), name_.size()));
    g_hash_table_insert(t, g_strdup("key"), g_strndup(key.data(), key.size()));
    return std::unique_ptr<GHashTable, HashTableUnref>(t);
  }

  GDBusConnection* bus_;
  SecretService* service_;
  std::string name_;
};

}  // namespace

multierr::Result<std::unique_ptr<Backend>> OpenSecretService(const Settings& settings) {
  if (auto err = CheckText("service name", settings.service_name)) return err;
  auto bus = SessionBus::Connect();
  if (!bus.ok()) return bus.error();
  if (auto err = (*bus)->Ping(kBusName, kPath, kPingTimeoutMs)) {
    return multierr::Wrap(err, "no secret service on the session bus");
  }
  bus->reset();

  // libsecret works on GLib's shared session-bus connection. That one would
  // end the process when the bus goes away; it must not.
  GError* error = nullptr;
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (shared == nullptr) return GError2Error("cannot connect to the session bus", error);
  g_dbus_connection_set_exit_on_close(shared, FALSE);
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    secret_service_disconnect();
    g_object_unref(shared);
    return GError2Error("cannot open the secret service", error);
  }
  return std::unique_ptr<Backend>(new SecretServiceBackend(shared, service, settings.service_name));
}

}  // namespace vault::keyring
