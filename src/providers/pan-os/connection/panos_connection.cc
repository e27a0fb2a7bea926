/*
 * Logs in to a device and wraps the resulting client, together with private copies of the
 * configuration and asset, in one connection object. NewPanosConnection does the work that can
 * fail before it constructs the object, so the constructor only stores its arguments and strips
 * the asset's credentials.
 */
#include "providers/pan-os/connection/panos_connection.h"

#include <utility>

#include "providers-sdk/v1/plugin/secrets.h"
#include "providers-sdk/v1/vault/credential.h"

namespace panos::connection {

namespace v1 = ::vindlux::providers::v1;

namespace {

int TypeOf(const std::shared_ptr<const panos::connection::Client>& client) {
  return client ? static_cast<int>(client->Type()) : 0;
}

}  // namespace

// PanOS must stay declared before clientType, because members are initialised in declaration order
// and clientType is computed from PanOS.
PanosConnection::PanosConnection(plugin::connection base, v1::Config conf, v1::Asset asset,
                                 std::shared_ptr<const panos::connection::Client> client)
    : plugin::connection(std::move(base)),
      conf_(std::move(conf)),
      asset_(std::move(asset)),
      PanOS(std::move(client)),
      clientType(TypeOf(PanOS)) {
  plugin::WipeCredentials(&asset_);
}

PanosConnection::~PanosConnection() { plugin::WipeCredentials(&conf_); }

v1::Asset PanosConnection::Asset() const {
  syncx::MutexLock l(asset_mu_);
  return asset_;
}

void PanosConnection::UpdateAsset(const std::function<void(v1::Asset*)>& change) {
  syncx::MutexLock l(asset_mu_);
  // The callback runs with the lock held, so it should be brief and must not keep the pointer
  // after it returns.
  change(&asset_);
}

std::shared_ptr<const panos::connection::Client> PanosConnection::Client() const {
  if (!IsFirewall() && !IsPanorama()) return nullptr;
  return PanOS;
}

multierr::Result<std::shared_ptr<PanosConnection>> NewPanosConnection(uint32_t id, const v1::Asset& asset,
                                                                      const v1::Config& conf) {
  plugin::connection base = plugin::NewConnection(id, &asset);
  if (conf.credentials_size() == 0) return multierr::New("no credentials provided for PAN-OS connection");

  // Credentials arrive normalised: the password is the secret. A password
  // left in the password field is not read.
  const v1::Credential& cred = conf.credentials(0);
  // The temporary settings live until Login returns; their destructor then wipes that copy of the
  // password.
  auto client = Login(SettingsFor(conf.host(), vault::GetUser(&cred), vault::GetSecret(&cred), conf.options()));
  if (!client.ok()) return client.error();
  if (!(*client)->IsFirewall() && !(*client)->IsPanorama()) return multierr::New("unknown PAN-OS client type");

  v1::Config own_conf = conf;
  own_conf.set_id(id);
  v1::Asset own_asset = asset;
  // Both copies get the new id; an asset without connections has no entry to number and is left
  // alone.
  if (own_asset.connections_size() > 0) own_asset.mutable_connections(0)->set_id(id);
  return std::make_shared<PanosConnection>(base, std::move(own_conf), std::move(own_asset), std::move(*client));
}

}  // namespace panos::connection
