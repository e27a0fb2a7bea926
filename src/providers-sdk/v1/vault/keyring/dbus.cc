/*
 * Opens a private session-bus connection on its own main context, makes blocking method calls over
 * it, and turns GLib failures into multierr errors. Connect pushes that context as the thread
 * default and a SessionBus keeps it pushed until its destructor pops it, so the object must be
 * destroyed on the thread that made it, nested ones in reverse order. Ping is a Call whose reply
 * is thrown away.
 */
#include "providers-sdk/v1/vault/keyring/dbus.h"

#include "providers-sdk/v1/vault/keyring/backend.h"

namespace vault::keyring {

// Takes ownership of `error` and frees it, so the caller must not touch it afterwards; null gives
// "unknown error".
multierr::Error GError2Error(const std::string& what, GError* error) {
  std::string text = "unknown error";
  if (error != nullptr) {
    g_dbus_error_strip_remote_error(error);
    text = error->message;
    g_error_free(error);
  }
  return multierr::New(what + ": " + text);
}

multierr::Error CheckText(const char* what, const std::string& text) {
  // The UTF-8 check would refuse a NUL byte as well; testing for it first gives that case its own
  // message.
  if (auto err = CheckNoNul(what, text, "D-Bus")) return err;
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return {};
  return multierr::New(std::string(what) + " is not valid UTF-8 text");
}

multierr::Result<std::unique_ptr<SessionBus>> SessionBus::Connect() {
  // Signals and idle callbacks of this connection go to a context of its
  // own rather than to the default one, which nobody runs here.
  GMainContext* ctx = g_main_context_new();
  // Must come before the connection is created, since GDBus delivers to the context that is the
  // thread default at that moment.
  g_main_context_push_thread_default(ctx);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return GError2Error("no session bus", error);
  }
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (conn == nullptr) {
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return GError2Error("cannot connect to the session bus", error);
  }
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  return std::unique_ptr<SessionBus>(new SessionBus(ctx, conn));
}

SessionBus::~SessionBus() {
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  g_object_unref(conn_);
  // Let what the connection queued on our context run and free itself.
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx_);
  g_main_context_unref(ctx_);
}

multierr::Result<Variant> SessionBus::Call(const char* dest, const char* path, const char* iface, const char* method,
                                           GVariant* params, const char* reply_type, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(conn_, dest, path, iface, method, params,
                                                reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (reply == nullptr) return GError2Error(std::string(method) + " failed", error);
  return Variant(reply);
}

multierr::Error SessionBus::Ping(const char* name, const char* path, int timeout_ms) {
  // Null parameters send no arguments, and the null reply type accepts any reply, as only the
  // answer itself counts.
  auto reply = Call(name, path, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, timeout_ms);
  if (!reply.ok()) return reply.error();
  return {};
}

}  // namespace vault::keyring
