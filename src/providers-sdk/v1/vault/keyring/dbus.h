// A private connection to the D-Bus session bus for one keyring call: KDE
// Wallet's calls and the probe for a Secret Service go through it.
//
// Private rather than GLib's shared one: the shared connection ends the
// process when the bus goes away and never notices a new bus, while each
// call here opens its own connection and closes it afterwards.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "utils/multierr/error.h"

namespace vault::keyring {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The error's message, remote D-Bus error names stripped.
multierr::Error GError2Error(const std::string& what, GError* error);

// D-Bus strings are UTF-8 without NUL bytes; anything else is refused here
// rather than by GLib, which would treat it as a programming error.
multierr::Error CheckText(const char* what, const std::string& text);

class SessionBus {
 public:
  // Connects to the session bus the environment names.
  static multierr::Result<std::unique_ptr<SessionBus>> Connect();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  GDBusConnection* connection() const { return conn_; }

  // Calls a method; `params` is consumed when it is floating. A reply that is
  // not of `reply_type` is an error.
  multierr::Result<Variant> Call(const char* dest, const char* path, const char* iface, const char* method,
                                 GVariant* params, const char* reply_type, int timeout_ms);

  // Whether `name` answers on the bus (starting it when it is activatable).
  multierr::Error Ping(const char* name, const char* path, int timeout_ms);

 private:
  SessionBus(GMainContext* ctx, GDBusConnection* conn) : ctx_(ctx), conn_(conn) {}
  GMainContext* ctx_;
  GDBusConnection* conn_;
};

}  // namespace vault::keyring
