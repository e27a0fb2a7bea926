/*
 * Opens PAN-OS connections against a simulated device and checks what they keep, what they refuse
 * and how they share their asset. NewPanosConnection takes an id, an asset and one of its
 * connections, logs in over TLS and hands back either the connection or an error text. The device
 * counts requests and issued keys, which shows how far an attempt got before it failed. Trust in
 * the device's certificate comes from the process environment, so that has to be set before a
 * connection is opened.
 */
#include "providers/pan-os/connection/panos_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "providers/pan-os/device_fixture.h"

namespace panos::connection {

namespace v1 = ::vindlux::providers::v1;

namespace {

using panos_test::TrustedDevice;
using testutil::PanosDevice;

TEST(PanosConnectionTest, LogsInAndKeepsWhatTheConnectionWasOpenedFor) {
  for (auto persona : {PanosDevice::Persona::kFirewall, PanosDevice::Persona::kPanorama}) {
    TrustedDevice d(panos_test::DeviceOptions(persona));
    ASSERT_TRUE(d.device.ok()) << d.device.error().Text();
    // The asset is sent with id 0 while the call below passes 9, so a 9 in the stored config and
    // asset can only have been put there by the connection.
    v1::Asset asset = d.Asset(0);
    asset.mutable_connections(0)->set_parent_connection_id(3);

    auto conn = NewPanosConnection(9, asset, asset.connections(0));
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    EXPECT_EQ((*conn)->ID(), 9u);
    EXPECT_EQ((*conn)->ParentID(), 3u);
    EXPECT_EQ((*conn)->Name(), "pan-os");
    bool panorama = persona == PanosDevice::Persona::kPanorama;
    EXPECT_EQ((*conn)->IsPanorama(), panorama);
    EXPECT_EQ((*conn)->IsFirewall(), !panorama);
    ASSERT_NE((*conn)->Client(), nullptr);
    EXPECT_EQ((*conn)->Client()->Hostname(), d.Host());
    // Its copies carry the id the registry will know it by.
    EXPECT_EQ((*conn)->Conf().id(), 9u);
    EXPECT_EQ((*conn)->Conf().host(), d.Host());
    EXPECT_EQ((*conn)->Asset().connections(0).id(), 9u);
    // One issued key means that opening the connection logged in exactly once; a second login
    // would raise the count.
    EXPECT_EQ(d.device.IssuedKeys().size(), 1u);
  }
}

TEST(PanosConnectionTest, RefusalsAndTheirTexts) {
  TrustedDevice d;
  ASSERT_TRUE(d.device.ok()) << d.device.error().Text();

  v1::Asset none = d.Asset();
  none.mutable_connections(0)->clear_credentials();
  auto no_creds = NewPanosConnection(1, none, none.connections(0));
  ASSERT_FALSE(no_creds.ok());
  EXPECT_EQ(no_creds.error().Text(), "no credentials provided for PAN-OS connection");
  // A count of 0 proves that missing credentials are noticed before anything is sent.
  EXPECT_EQ(d.device.RequestCount(), 0u);

  // A password left outside the secret is not read: the login sends an
  // empty password, which the device refuses.
  v1::Asset raw = d.Asset(1, "");
  raw.mutable_connections(0)->mutable_credentials(0)->set_password(panos_test::kPassword);
  auto refused = NewPanosConnection(1, raw, raw.connections(0));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "could not create PAN-OS API client: Invalid Credential");
  ASSERT_EQ(d.device.RequestCount(), 1u);
  EXPECT_EQ(d.device.Requests()[0].Field("password"), "");

  v1::Asset empty_host = d.Asset();
  empty_host.mutable_connections(0)->set_host("");
  auto no_host = NewPanosConnection(1, empty_host, empty_host.connections(0));
  ASSERT_FALSE(no_host.ok());
  EXPECT_EQ(no_host.error().Text(), "could not create PAN-OS API client: No hostname specified");
  // Still the one request of the refused login above: an empty host fails without reaching the
  // device.
  EXPECT_EQ(d.device.RequestCount(), 1u);
}

TEST(PanosConnectionTest, OnlyInsecureTrueTurnsVerificationOff) {
  // The plain device is used here instead of TrustedDevice, which would put the certificate into
  // SSL_CERT_FILE and let verification succeed for any option value.
  PanosDevice device(panos_test::DeviceOptions());
  ASSERT_TRUE(device.ok()) << device.error().Text();
  testutil::ScopedEnv env;
  env.ClearProxies();
  env.Unset("SSL_CERT_FILE");
  env.Unset("SSL_CERT_DIR");
  // The option is compared as exact text, so even "True" and "1" leave verification on and the
  // unknown certificate ends the attempt.
  for (const char* value : {"True", "1", "yes", ""}) {
    v1::Asset asset = panos_test::AssetFor(device.Host());
    (*asset.mutable_connections(0)->mutable_options())["insecure"] = value;
    auto conn = NewPanosConnection(1, asset, asset.connections(0));
    ASSERT_FALSE(conn.ok()) << value;
    EXPECT_TRUE(conn.error().Text().starts_with("could not create PAN-OS API client: ")) << conn.error().Text();
  }
  // The handshakes failed, so no login request, and with it no password, arrived.
  EXPECT_EQ(device.RequestCount(), 0u);

  v1::Asset asset = panos_test::AssetFor(device.Host());
  (*asset.mutable_connections(0)->mutable_options())["insecure"] = "true";
  auto conn = NewPanosConnection(1, asset, asset.connections(0));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE((*conn)->IsFirewall());
}

// Readers of the asset see a platform whole or not at all while another
// thread completes it.
TEST(PanosConnectionTest, AssetUpdatesAreWhole) {
  plugin::connection base(1, 0);
  // With a null client the connection is neither firewall nor Panorama; both questions answer
  // false.
  PanosConnection conn(base, v1::Config(), v1::Asset(), nullptr);
  EXPECT_EQ(conn.Client(), nullptr);
  EXPECT_FALSE(conn.IsFirewall());
  EXPECT_FALSE(conn.IsPanorama());

  std::atomic<bool> done{false};
  // The reader counts bad copies and the main thread judges the sum after the join. No fatal
  // assertion may return between starting the thread and joining it, since destroying a joinable
  // std::thread ends the process.
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      v1::Asset a = conn.Asset();
      // An asset without a platform is fine, as that is the state before the first update; a
      // platform with a part missing is not.
      if (a.has_platform() &&
          (a.platform().family_size() != 2 || a.platform().version().empty() || a.platform_ids_size() != 2)) {
        ++torn;
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    conn.UpdateAsset([i](v1::Asset* a) {
      // Clearing first makes each round pass through incomplete states, for example one family and
      // no version, which the reader would catch if UpdateAsset let them out.
      a->Clear();
      v1::Platform* p = a->mutable_platform();
      p->add_family("pan-os");
      p->add_family("pan-os-firewall");
      p->set_version("10.1." + std::to_string(i));
      a->add_platform_ids("a");
      a->add_platform_ids("b");
    });
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace panos::connection
