/*
 * Follows the PAN-OS provider from command-line flags to a registered, detected connection.
 * ParseCLI turns flags into an asset with one connection, Connect logs in, detects the platform
 * and files a runtime under the connection's id, and detect fills an asset from the device's
 * answers. Detection is also run directly on a connection, to see its effect on an asset apart
 * from the registry. The device's count of issued keys tells whether a step logged in or reused a
 * connection.
 */
#include "providers/pan-os/provider/provider.h"

#include <gtest/gtest.h>

#include "llx/primitive.h"
#include "providers/pan-os/device_fixture.h"

namespace panos::provider {

namespace v1 = ::vindlux::providers::v1;

namespace {

using panos_test::TrustedDevice;
using testutil::PanosDevice;
using Primitive = vindlux::llx::Primitive;

Primitive Str(const std::string& s) { return llx::StringPrimitive(s); }

// Builds a request that also carries a positional argument; the expected asset has no trace of it,
// so ParseCLI reads the flags alone.
plugin::ParseCLIReq CLI(std::map<std::string, Primitive> flags) {
  plugin::ParseCLIReq req;
  req.set_connector("pan-os");
  req.add_args("ignored");
  for (auto& [k, v] : flags) (*req.mutable_flags())[k] = v;
  return req;
}

TEST(ParseCLITest, FlagsBecomeOneConnection) {
  // The blanks around the host and the case of the user must survive unchanged. The password lands
  // in the password field, not in the secret that the login reads, so the asset is not yet in the
  // form the fixture's AssetFor builds.
  auto svc = Init();
  auto res = svc->ParseCLI(CLI({{"hostname", Str(" fw.example ")},
                                {"username", Str("Admin")},
                                {"password", Str("p w")},
                                {"insecure", llx::BoolPrimitive(false)}}));
  ASSERT_TRUE(res.ok()) << res.error().Text();
  v1::Asset want;
  v1::Config* conf = want.add_connections();
  conf->set_type("pan-os");
  conf->set_host(" fw.example ");
  (*conf->mutable_options())["insecure"] = "false";
  v1::Credential* cred = conf->add_credentials();
  cred->set_type(v1::CredentialType::password);
  cred->set_user("Admin");
  cred->set_password("p w");
  // Comparing the serialized bytes also catches a field that is set but not expected, such as an
  // id. The options map has a single entry, so map order cannot disturb the comparison.
  EXPECT_EQ(res->asset().SerializeAsString(), want.SerializeAsString()) << res->asset().ShortDebugString();

  // The raw bytes of a flag are its text, whatever its type; an empty host
  // passes; "insecure" true, or present without bytes.
  Primitive typed_as_int = Str("user");
  typed_as_int.set_type(std::string(1, '\x05'));
  Primitive empty_insecure;
  empty_insecure.set_type(std::string(1, '\x04'));
  auto loose = svc->ParseCLI(CLI(
      {{"hostname", Primitive()}, {"username", typed_as_int}, {"password", Str("x")}, {"insecure", empty_insecure}}));
  ASSERT_TRUE(loose.ok()) << loose.error().Text();
  // A hostname flag without a value is present and passes as an empty host; leaving the flag out
  // is what gets refused.
  EXPECT_EQ(loose->asset().connections(0).host(), "");
  EXPECT_EQ(loose->asset().connections(0).credentials(0).user(), "user");
  // An "insecure" flag without bytes leaves no option behind, unlike an explicit false, which is
  // written as "false" above.
  EXPECT_TRUE(loose->asset().connections(0).options().empty());
  auto secure = svc->ParseCLI(CLI({{"hostname", Str("h")},
                                   {"username", Str("u")},
                                   {"password", Str("x")},
                                   {"insecure", llx::BoolPrimitive(true)}}));
  ASSERT_TRUE(secure.ok());
  EXPECT_EQ(secure->asset().connections(0).options().at("insecure"), "true");
}

// Flags are checked in the order hostname, username, password, insecure, and the first failure is
// the one reported. An empty username or password counts as missing, though an empty hostname does
// not.
TEST(ParseCLITest, RefusalsInOrder) {
  auto svc = Init();
  struct Case {
    std::map<std::string, Primitive> flags;
    std::string want;
  } cases[] = {
      {{}, "hostname is required"},
      {{{"username", Str("")}}, "hostname is required"},
      {{{"hostname", Str("h")}}, "username is required"},
      {{{"hostname", Str("h")}, {"username", Str("")}}, "username is required"},
      {{{"hostname", Str("h")}, {"username", Str("u")}}, "password is required"},
      {{{"hostname", Str("h")}, {"username", Str("u")}, {"password", Str("")}}, "password is required"},
      {{{"hostname", Str("h")}, {"username", Str("u")}, {"password", Str("p")}, {"insecure", Str("yes")}},
       "insecure must be a bool"},
  };
  for (const auto& c : cases) {
    auto res = svc->ParseCLI(CLI(c.flags));
    ASSERT_FALSE(res.ok()) << c.want;
    EXPECT_EQ(res.error().Text(), c.want);
  }
  EXPECT_EQ(svc->MockConnect(plugin::ConnectReq(), nullptr).error().Text(), "mock connect not yet implemented");
}

// The connection's login, then detection on a fresh asset.
struct Detected {
  multierr::Error err;
  v1::Asset asset;
};

// Runs detection on the asset passed in, while the connection is opened from another one, so what
// the result holds was either there before or written by detect. The device lives only until the
// return; the result keeps copies and no reference to the connection.
Detected Detect(PanosDevice::Options options, v1::Asset asset = {}) {
  TrustedDevice d(std::move(options));
  if (!d.device.ok()) return {d.device.error(), {}};
  v1::Asset conn_asset = d.Asset();
  auto conn = connection::NewPanosConnection(1, conn_asset, conn_asset.connections(0));
  if (!conn.ok()) return {conn.error(), {}};
  Detected out;
  out.asset = std::move(asset);
  // The first star opens the result and the second follows the pointer, since detect takes the
  // connection itself.
  out.err = Init()->detect(&out.asset, **conn);
  return out;
}

// Joins the ids with line breaks, so one comparison checks their number, order and text.
std::string Ids(const v1::Asset& a) {
  std::string out;
  for (const auto& id : a.platform_ids()) out += id + "\n";
  return out;
}

TEST(DetectTest, FirewallAndPanorama) {
  // The asset starts with an id and a platform id of its own to show that detection replaces both:
  // the id becomes "pan-os" and "//old" is gone from the list.
  v1::Asset before;
  before.set_id("old-id");
  before.add_platform_ids("//old");
  auto options = panos_test::DeviceOptions();
  // A name reported by the device must not win over the configured host, so it is set to something
  // that would stand out.
  options.hostname = "ignored-by-detection";
  auto fw = Detect(options, before);
  ASSERT_TRUE(fw.err.ok()) << fw.err.Text();
  const v1::Platform& p = fw.asset.platform();
  EXPECT_EQ(fw.asset.id(), "pan-os");  // the connection's type
  EXPECT_EQ(p.name(), "pan-os");
  EXPECT_EQ(p.title(), "Palo Alto Networks PAN-OS");
  EXPECT_EQ(p.kind(), "network-device");
  EXPECT_EQ(p.version(), "10.1.3");
  EXPECT_EQ(p.runtime(), "vm");
  ASSERT_EQ(p.family_size(), 2);
  EXPECT_EQ(p.family(0), "pan-os");
  EXPECT_EQ(p.family(1), "pan-os-firewall");
  EXPECT_EQ(p.arch(), "");
  EXPECT_EQ(p.build(), "");
  // The name and the host-name id are the host as configured.
  const std::string host = fw.asset.name();
  EXPECT_TRUE(host.starts_with("127.0.0.1:")) << host;
  EXPECT_EQ(Ids(fw.asset), "//platformid.api.zorbel.app/runtime/pan-os/hostname/" + host +
                               "\n//platformid.api.zorbel.app/runtime/pan-os/serial/007951000123456\n");

  auto pano_options = panos_test::DeviceOptions(PanosDevice::Persona::kPanorama);
  pano_options.version = "10.2.4-h2";
  auto pano = Detect(pano_options);
  ASSERT_TRUE(pano.err.ok()) << pano.err.Text();
  EXPECT_EQ(pano.asset.platform().family(1), "pan-os-panorama");
  EXPECT_EQ(pano.asset.platform().version(), "10.2.4-h2");
  // The runtime is empty here, while the firewall above has "vm"; the Panorama still gets both
  // platform ids.
  EXPECT_EQ(pano.asset.platform().runtime(), "");
  EXPECT_EQ(pano.asset.platform_ids_size(), 2);
}

TEST(DetectTest, NoSerialNoPlatformIdOfItsOwn) {
  auto options = panos_test::DeviceOptions();
  // An empty serial drops the serial id altogether instead of producing one that ends in "/",
  // which devices without a serial would share. An empty platform-family likewise leaves the
  // runtime empty.
  options.serial = "";
  options.system_info = {{"platform-family", ""}};
  auto fw = Detect(options);
  ASSERT_TRUE(fw.err.ok()) << fw.err.Text();
  ASSERT_EQ(fw.asset.platform_ids_size(), 1);
  EXPECT_TRUE(fw.asset.platform_ids(0).starts_with("//platformid.api.zorbel.app/runtime/pan-os/hostname/"));
  EXPECT_EQ(fw.asset.platform().runtime(), "");

  connection::PanosConnection bare(plugin::connection(1, 0), v1::Config(), v1::Asset(), nullptr);
  v1::Asset untouched;
  untouched.set_id("keep");
  auto err = Init()->detect(&untouched, bare);
  EXPECT_EQ(err.Text(), "could not detect PAN-OS asset platform: no client available");
  // The client is checked before the asset is written to, so a failed detection leaves the id as
  // it was and adds no platform.
  EXPECT_EQ(untouched.id(), "keep");
  EXPECT_FALSE(untouched.has_platform());
}

class ConnectTest : public ::testing::Test {
 protected:
  plugin::ConnectReq Request(uint32_t id) {
    plugin::ConnectReq req;
    *req.mutable_asset() = d.Asset(id);
    return req;
  }
  // The device is declared before the service, so it is destroyed after it and outlives the
  // connections the service holds. GoogleTest builds a new fixture for each test, which gives
  // every one its own device and key count.
  TrustedDevice d;
  std::shared_ptr<Service> svc = Init();
};

TEST_F(ConnectTest, RefusalsRegisterNothing) {
  ASSERT_TRUE(d.device.ok()) << d.device.error().Text();
  EXPECT_EQ(svc->Connect(plugin::ConnectReq(), nullptr).error().Text(), "no connection data provided");
  plugin::ConnectReq empty;
  // Calling mutable_asset is enough to make the field present. The request then has an asset
  // without connections, which is a different refusal from having no asset.
  empty.mutable_asset();
  EXPECT_EQ(svc->Connect(empty, nullptr).error().Text(), "no connection options for asset");

  // A broken upstream configuration fails the connect after the login.
  plugin::ConnectReq up = Request(3);
  up.mutable_upstream()->set_api_endpoint("https://127.0.0.1:1");
  auto failed = svc->Connect(up, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().Text().starts_with("could not initialize client authentication")) << failed.error().Text();
  EXPECT_EQ(svc->GetRuntime(3).error().Text(), "connection 3 not found");
  // One key was issued, so the login had succeeded before the upstream step failed, and still
  // nothing was registered under id 3. The same id can therefore be used again just below.
  EXPECT_EQ(d.device.IssuedKeys().size(), 1u);

  // Incognito: no upstream client, nothing to fail.
  up.mutable_upstream()->set_incognito(true);
  auto ok = svc->Connect(up, nullptr);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  auto rt = svc->GetRuntime(3);
  ASSERT_TRUE(rt.ok());
  // The upstream settings are still in the request, but incognito keeps a client from being made
  // out of them.
  EXPECT_EQ((*rt)->Upstream, nullptr);

  // A parent that is not registered.
  plugin::ConnectReq child = Request(4);
  child.mutable_asset()->mutable_connections(0)->set_parent_connection_id(99);
  // Id 99 was never connected in this test, so the lookup of the parent has to fail.
  EXPECT_EQ(svc->Connect(child, nullptr).error().Text(), "parent connection 99 not found");
}

TEST_F(ConnectTest, DetectionCompletesTheConnectionsOwnAsset) {
  ASSERT_TRUE(d.device.ok()) << d.device.error().Text();
  auto res = svc->Connect(Request(5), nullptr);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  auto rt = svc->GetRuntime(5);
  ASSERT_TRUE(rt.ok());
  // The runtime holds the general connection type; the cast reaches the PAN-OS one, whose Asset
  // returns the connection's own copy.
  auto conn = std::dynamic_pointer_cast<connection::PanosConnection>((*rt)->Connection);
  ASSERT_NE(conn, nullptr);
  v1::Asset own = conn->Asset();
  // The response and the connection's own asset are separate messages, so detection has to be
  // written to both; otherwise resources reading the connection would find no platform.
  EXPECT_EQ(own.platform().SerializeAsString(), res->asset().platform().SerializeAsString());
  EXPECT_EQ(own.platform_ids_size(), 2);
  EXPECT_EQ(own.name(), res->asset().name());

  // A second connect with its own platform leaves the connection's asset
  // as the first connect completed it.
  plugin::ConnectReq second = Request(5);
  second.mutable_asset()->mutable_platform()->set_name("custom");
  auto again = svc->Connect(second, nullptr);
  ASSERT_TRUE(again.ok());
  // A platform sent by the caller is kept in the response and not overwritten by detection.
  EXPECT_EQ(again->asset().platform().name(), "custom");
  EXPECT_EQ(conn->Asset().platform().name(), "pan-os");
  // The second request has the same id 5, so the registered connection is used again and no second
  // login takes place.
  EXPECT_EQ(d.device.IssuedKeys().size(), 1u);
}

}  // namespace
}  // namespace panos::provider
