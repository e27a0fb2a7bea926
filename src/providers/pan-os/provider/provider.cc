/*
 * Turns the host's command-line flags into an asset, then logs that asset in to a device through
 * the plugin runtime's registry. ParseCLI only builds the connection config. Connect works on the
 * reply's copy of the request's asset: connect registers its first connection and writes the id
 * into it, and detect fills in name, platform and platform ids when the platform is missing. A
 * connection holds an asset of its own, so Connect writes the detected values there too when this
 * call opened the connection.
 */
#include "providers/pan-os/provider/provider.h"

#include <utility>

#include "llx/convert.h"
#include "providers-sdk/v1/upstream/upstream.h"
#include "providers/pan-os/resources/resources.h"
#include "vindlux/features.h"

namespace panos::provider {

namespace v1 = ::vindlux::providers::v1;

namespace {

using Flags = google::protobuf::Map<std::string, vindlux::llx::Primitive>;

// A flag's raw value bytes as text, whatever its type; an absent flag (or
// one without a primitive) has none.
const std::string* FlagBytes(const Flags& flags, const std::string& name) {
  auto it = flags.find(name);
  if (it == flags.end()) return nullptr;
  // A flag that is present without bytes gives a pointer to an empty string, not null. ParseCLI
  // needs the difference: an empty hostname passes, an absent one is an error. The pointer leads
  // into the request, so it must not outlive it.
  return &it->second.value();
}

std::string HostnameId(const std::string& host) {
  return std::string("//") + kPlatformIdAuthority + "/runtime/pan-os/hostname/" + host;
}

std::string SerialId(const std::string& serial) {
  return std::string("//") + kPlatformIdAuthority + "/runtime/pan-os/serial/" + serial;
}

// A missing name reads as empty text, so detect can leave the runtime empty or skip the serial id
// without a lookup of its own.
std::string InfoEntry(const std::map<std::string, std::string>& info, const std::string& name) {
  auto it = info.find(name);
  return it != info.end() ? it->second : std::string();
}

}  // namespace

Service::Service(std::unique_ptr<plugin::Service> registry) : registry_(std::move(registry)) {}

std::shared_ptr<Service> Init() { return std::make_shared<Service>(plugin::NewService()); }

// ---- ParseCLI -----------------------------------------------------------------

multierr::Result<plugin::ParseCLIRes> Service::ParseCLI(const plugin::ParseCLIReq& req) {
  const Flags& flags = req.flags();
  v1::Config conf;
  conf.set_type(req.connector());

  const std::string* hostname = FlagBytes(flags, "hostname");
  if (hostname == nullptr) return multierr::New("hostname is required");
  conf.set_host(*hostname);

  const std::string* username = FlagBytes(flags, "username");
  if (username == nullptr || username->empty()) return multierr::New("username is required");
  const std::string* password = FlagBytes(flags, "password");
  if (password == nullptr || password->empty()) return multierr::New("password is required");

  v1::Credential* cred = conf.add_credentials();
  cred->set_type(v1::CredentialType::password);
  cred->set_user(*username);
  cred->set_password(*password);

  auto insecure = flags.find("insecure");
  // A flag without bytes counts as not given, and the option is then not written at all.
  if (insecure != flags.end() && !insecure->second.value().empty()) {
    // Unlike the text flags, this value is an encoded primitive and has to be decoded before use.
    // A failed decode and a value of another type both end as a null `b`.
    llx::RawDataPtr decoded = llx::PrimitiveRawData(insecure->second);
    const bool* b = decoded ? decoded->value.if_bool() : nullptr;
    if (b == nullptr) return multierr::New("insecure must be a bool");
    (*conf.mutable_options())["insecure"] = *b ? "true" : "false";
  }

  plugin::ParseCLIRes res;
  *res.mutable_asset()->add_connections() = std::move(conf);
  return res;
}

// ---- Connect ------------------------------------------------------------------

multierr::Result<plugin::ConnectRes> Service::Connect(const plugin::ConnectReq& req,
                                                      std::shared_ptr<plugin::ProviderCallback> callback) {
  if (!req.has_asset()) return multierr::New("no connection data provided");
  plugin::ConnectRes res;
  v1::Asset* asset = res.mutable_asset();
  *asset = req.asset();

  // Stays false when the id was registered before, or when a racing call's connection was kept. If
  // calls A and B both build for one id and A's is registered, A gets true and B false, so only A
  // writes to the connection's own asset.
  bool created = false;
  auto conn = connect(req, asset, callback, &created);
  if (!conn.ok()) return conn.error();

  // An asset that arrives with a platform keeps it: the connection is registered all the same, but
  // detection does not run.
  if (!asset->has_platform()) {
    if (multierr::Error err = detect(asset, **conn)) return err;
    // The connection's own asset is completed too when this call opened
    // it: it is the asset that asset.purl reads. Under the connection's
    // lock, so a concurrent read sees all of the platform or none.
    if (created) {
      (*conn)->UpdateAsset([asset](v1::Asset* own) {
        own->set_id(asset->id());
        own->set_name(asset->name());
        *own->mutable_platform() = asset->platform();
        *own->mutable_platform_ids() = asset->platform_ids();
      });
    }
  }

  res.set_id((*conn)->ID());
  res.set_name(connection::kProviderName);
  return res;
}

multierr::Result<std::shared_ptr<connection::PanosConnection>> Service::connect(
    const plugin::ConnectReq& req, v1::Asset* asset, const std::shared_ptr<plugin::ProviderCallback>& callback,
    bool* created) {
  if (asset->connections_size() == 0) return multierr::New("no connection options for asset");
  // Points into the reply's asset, so the id the factory sets here travels back to the host.
  // Further connections of the asset are not looked at.
  v1::Config* conf = asset->mutable_connections(0);

  std::shared_ptr<connection::PanosConnection> built;
  // The factory captures this call's locals by reference, so it must not be run after connect
  // returns.
  auto factory = [&](uint32_t id) -> multierr::Result<plugin::RuntimePtr> {
    auto conn = connection::NewPanosConnection(id, *asset, *conf);
    if (!conn.ok()) return conn.error();

    std::shared_ptr<const upstream::UpstreamClient> up;
    // An incognito request gets no upstream client; `up` stays null and goes to the runtime that
    // way.
    if (req.has_upstream() && !req.upstream().incognito()) {
      auto client = upstream::InitClient(req.upstream(), vindlux::Context());
      if (!client.ok()) return client.error();
      up = std::move(*client);
    }

    // Reached only after the connection and the upstream client have both succeeded, so `built`
    // stays null when the factory fails.
    conf->set_id((*conn)->ID());
    built = *conn;
    return plugin::NewRuntime(*conn, callback, req.has_recording(), resources::CreateResource, resources::NewResource,
                              resources::GetData, resources::SetData, std::move(up));
  };

  auto rt = registry_->AddRuntime(conf, factory);
  if (!rt.ok()) return rt.error();
  auto conn = std::dynamic_pointer_cast<connection::PanosConnection>((*rt)->Connection);
  if (!conn) return multierr::New("connection " + std::to_string(conf->id()) + " is not a PAN-OS connection");
  // Two calls racing on one new id both build a connection; only the one
  // registered counts.
  *created = built != nullptr && built == conn;
  return conn;
}

multierr::Result<plugin::ConnectRes> Service::MockConnect(const plugin::ConnectReq&,
                                                          std::shared_ptr<plugin::ProviderCallback>) {
  return multierr::New("mock connect not yet implemented");
}

// ---- detection ----------------------------------------------------------------

multierr::Error Service::detect(v1::Asset* asset, const connection::PanosConnection& conn) const {
  // Checked before the first write, so that a failure leaves the asset as it was.
  std::shared_ptr<const connection::Client> client = conn.Client();
  if (!client) return multierr::New("could not detect PAN-OS asset platform: no client available");
  const std::map<std::string, std::string>& info = client->SystemInfo();

  asset->set_id(conn.Conf().type());
  asset->set_name(client->Hostname());

  v1::Platform* platform = asset->mutable_platform();
  // Without the clear, a second detection on the same asset would append to the old family list.
  platform->Clear();
  platform->set_name(kPlatformName);
  // The order and number of families matter: NewPlatformPurl wants exactly two entries and reads
  // the firewall or Panorama one at index 1. A third entry would drop the family qualifier from
  // the package URL.
  platform->add_family("pan-os");
  platform->set_kind(kPlatformKind);
  platform->set_title(kPlatformTitle);
  platform->set_version(client->Version().String());
  platform->set_runtime(InfoEntry(info, "platform-family"));
  platform->add_family(conn.IsPanorama() ? kFamilyPanorama : kFamilyFirewall);

  asset->clear_platform_ids();
  asset->add_platform_ids(HostnameId(client->Hostname()));
  std::string serial = InfoEntry(info, "serial");
  // The id is skipped for an empty serial, because every device without one would otherwise share
  // the same serial id.
  if (!serial.empty()) asset->add_platform_ids(SerialId(serial));
  return {};
}

}  // namespace panos::provider
