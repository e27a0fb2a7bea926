// The "secret-service" kind: the desktop Secret Service (GNOME Keyring,
// KeePassXC, ...) through libsecret. Items carry the attributes "service"
// and "key", the item's label, and its data as the secret. We write them
// with a schema of our own; we find them by those two attributes alone,
// whatever wrote them, so that an item a user stored with their own tools
// (`secret-tool store service S key K`) is ours to read.
#include <libsecret/secret.h>

#include <tuple>

#include "providers-sdk/v1/vault/keyring/backend.h"
#include "providers-sdk/v1/vault/keyring/dbus.h"

namespace vault::keyring {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/freedesktop/secrets";
constexpr const char* kSchemaName = "io.vindlux.Vault";
constexpr int kPingTimeoutMs = 10000;

// `flags` SECRET_SCHEMA_DONT_MATCH_NAME: the attributes without the
// schema's name, for searching.
SecretSchema MakeSchema(SecretSchemaFlags flags) {
  return {kSchemaName,
          flags,
          {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
          0,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}

const SecretSchema* Schema() {
  static const SecretSchema schema = MakeSchema(SECRET_SCHEMA_NONE);
  return &schema;
}

const SecretSchema* AnySchema() {
  static const SecretSchema schema = MakeSchema(SECRET_SCHEMA_DONT_MATCH_NAME);
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// What tells apart the items found under one service and key.
struct Found {
  // Whether the item carries no attribute but service and key (and the
  // Secret Service's own "xdg:" ones): the very item of that key. One with
  // more attributes is someone's item that the key only partly names.
  bool exact = false;
  // Whether it was written by another schema than ours.
  bool foreign = false;
  guint64 modified = 0;
};

Found Describe(SecretItem* item) {
  Found f;
  if (HashTable attrs(secret_item_get_attributes(item)); attrs != nullptr) {
    f.exact = true;
    GHashTableIter it;
    gpointer name = nullptr;
    g_hash_table_iter_init(&it, attrs.get());
    while (g_hash_table_iter_next(&it, &name, nullptr)) {
      std::string_view n(static_cast<const char*>(name));
      if (n != "service" && n != "key" && !n.starts_with("xdg:")) f.exact = false;
    }
  }
  gchar* schema = secret_item_get_schema_name(item);
  f.foreign = schema == nullptr || std::string_view(schema) != kSchemaName;
  g_free(schema);
  f.modified = secret_item_get_modified(item);
  return f;
}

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
    auto found = Search(key, SECRET_SEARCH_UNLOCK);
    if (!found.ok()) return found.error();

    // Several items may answer to the key. The very item of the key comes
    // before one that has more attributes, then the newest. Times count in
    // seconds; within one, another tool's copy comes before ours: Set
    // replaces such copies, so one that stands beside ours was written
    // after it.
    SecretItem* best = nullptr;
    Found best_found;
    for (GList* l = found->get(); l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      Found f = Describe(item);
      if (best == nullptr || std::tie(f.exact, f.modified, f.foreign) >
                                 std::tie(best_found.exact, best_found.modified, best_found.foreign)) {
        best = item;
        best_found = f;
      }
    }
    if (best == nullptr) return NoSuchItem(key);

    const std::string locked = "item \"" + key + "\" is locked";
    if (secret_item_get_locked(best)) return multierr::New(locked);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(best, nullptr, &error)) {
      return GError2Error("cannot read item \"" + key + "\"", error);
    }
    SecretValue* value = secret_item_get_secret(best);
    if (value == nullptr) return multierr::New(locked);
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    gchar* label = secret_item_get_label(best);
    Item result{key, label != nullptr ? label : "", std::string(bytes, len)};
    g_free(label);
    secret_value_unref(value);
    return result;
  }

  multierr::Error Set(const Item& item) override {
    if (auto err = CheckText("key", item.key)) return err;
    if (auto err = CheckText("label", item.label)) return err;
    auto attrs = Attributes(item.key);
    SecretValue* value = secret_value_new(item.data.data(), static_cast<gssize>(item.data.size()), "text/plain");
    GError* error = nullptr;
    // Replaces an item of our schema with the same attributes in the
    // default collection.
    gboolean ok = secret_service_store_sync(service_, Schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                            item.label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!ok) return GError2Error("cannot store in the secret service", error);

    // Copies of this item that other tools wrote would still answer to the
    // key and hold the old secret: ours replaces them. Items with more
    // attributes are someone else's and stay.
    auto found = Search(item.key, SECRET_SEARCH_NONE);
    if (!found.ok()) return found.error();
    for (GList* l = found->get(); l != nullptr; l = l->next) {
      auto* other = static_cast<SecretItem*>(l->data);
      Found f = Describe(other);
      if (!f.exact || !f.foreign) continue;
      if (!secret_item_delete_sync(other, nullptr, &error)) {
        return GError2Error("stored, but cannot remove the older copy of item \"" + item.key + "\"", error);
      }
    }
    return {};
  }

 private:
  HashTable Attributes(const std::string& key) const {
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(t, g_strdup("service"), g_strndup(name_.data(), name_.size()));
    g_hash_table_insert(t, g_strdup("key"), g_strndup(key.data(), key.size()));
    return HashTable(t);
  }

  // Every item with this service and key, whatever schema wrote it.
  multierr::Result<ItemList> Search(const std::string& key, SecretSearchFlags flags) {
    auto attrs = Attributes(key);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service_, AnySchema(), attrs.get(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, &error);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return GError2Error("cannot search the secret service", error);
    }
    return ItemList(items);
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
