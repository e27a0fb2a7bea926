// A simulated PAN-OS device whose certificate the process trusts through
// SSL_CERT_FILE, as a user points the provider at a private authority, and
// the asset a host sends for it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "providers-sdk/v1/inventory/inventory.pb.h"
#include "testutil/env.h"
#include "testutil/panos_device.h"

namespace panos_test {

namespace v1 = ::vindlux::providers::v1;

inline constexpr char kUser[] = "admin";
inline constexpr char kPassword[] = "s3cret pa&ss=w+rd%";

inline testutil::PanosDevice::Options DeviceOptions(
    testutil::PanosDevice::Persona persona = testutil::PanosDevice::Persona::kFirewall) {
  testutil::PanosDevice::Options o;
  o.persona = persona;
  o.user = kUser;
  o.password = kPassword;
  return o;
}

// An asset with one connection to `host`, its credential in the normalised
// form a host sends (the password in the secret).
inline v1::Asset AssetFor(const std::string& host, uint32_t id = 1, std::string password = kPassword) {
  v1::Asset asset;
  v1::Config* conf = asset.add_connections();
  conf->set_id(id);
  conf->set_type("pan-os");
  conf->set_host(host);
  v1::Credential* cred = conf->add_credentials();
  cred->set_type(v1::CredentialType::password);
  cred->set_user(kUser);
  cred->set_secret(std::move(password));
  return asset;
}

class TrustedDevice {
 public:
  explicit TrustedDevice(testutil::PanosDevice::Options options = DeviceOptions()) : device(std::move(options)) {
    env.ClearProxies();
    env.Unset("SSL_CERT_DIR");
    if (!device.ok()) return;
    static int counter = 0;
    ca_file =
        ::testing::TempDir() + "/panos-ca-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".pem";
    std::ofstream(ca_file) << device.cert().cert_pem;
    env.Set("SSL_CERT_FILE", ca_file);
  }
  ~TrustedDevice() {
    if (!ca_file.empty()) std::remove(ca_file.c_str());
  }

  std::string Host() const { return device.Host(); }

  // An asset with one connection to the device.
  v1::Asset Asset(uint32_t id = 1, std::string password = kPassword) const;

  testutil::ScopedEnv env;
  testutil::PanosDevice device;
  std::string ca_file;
};

inline v1::Asset TrustedDevice::Asset(uint32_t id, std::string password) const {
  return AssetFor(Host(), id, std::move(password));
}

}  // namespace panos_test
