// A simulated PAN-OS device for tests: a loopback HTTPS server that answers
// the XML API at "/api" the way a firewall or a Panorama server does.
//
//   testutil::PanosDevice::Options o;
//   o.persona = testutil::PanosDevice::Persona::kPanorama;
//   o.password = "s3cret&=+%";
//   testutil::PanosDevice device(o);
//   ASSERT_TRUE(device.ok()) << device.error().Text();
//   ... log in to device.Host(), trusting device.cert().cert_pem
//   EXPECT_EQ(device.ConnectionCount(), 1u);
//
// What it answers (POST form fields, or GET query fields):
// - type=keygen with the right user and password: a new API key holding
//   "+", "/" and "="; a wrong one: HTTP 403 with
//   <response status = 'error' code = '403'> and the result message
//   "Invalid Credential".
// - type=op with a key it issued and cmd <show><system><info/></system></show>:
//   the system record of the persona; <show><plugins><packages/></plugins></show>:
//   the plugin list where the device has plugins, else the error answer
//   "show -> plugins  is unexpected" in a CDATA line. An unknown key gets
//   HTTP 403 with status="unauth" code="16" and the line "Unauthorized
//   request".
// - anything else: the error answers a device gives for it.
// Every request is recorded; connections are counted.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testutil/http_server.h"
#include "testutil/tls.h"
#include "utils/multierr/error.h"

namespace testutil {

class PanosDevice {
 public:
  enum class Persona { kFirewall, kPanorama };

  // The requests a fault can be set on.
  enum class Request { kKeygen, kSystemInfo, kPlugins };

  // What such a request gets in place of its normal answer.
  enum class Fault {
    kNone,
    // HTTP 200, <response status="error" code="17"> with two CDATA message
    // lines with blanks around them: "device is busy" and "try again later".
    kError,
    // HTTP 403, <response status = 'unauth' code = '16'> without a message.
    kUnauth,
    // HTTP 403, the invalid-credential answer of a key generation.
    kForbidden,
    // HTTP 200 with a body that is not XML.
    kGarbage,
    // HTTP 200, an error whose message line holds a newline, a forged log
    // line and a terminal escape.
    kControlChars,
    // The head and half the body of the normal answer, then a connection
    // reset.
    kReset,
    // Bytes that are not HTTP at all, then the connection closes.
    kRawGarbage,
  };

  struct PluginPackage {
    std::string name;
    std::string version;
    bool installed = true;
  };

  struct Options {
    Persona persona = Persona::kFirewall;
    std::string user = "admin";
    // Must be set: there is no built-in password.
    std::string password;
    std::string version = "10.1.3";
    // Empty: "PA-VM" for a firewall, "Panorama" for Panorama.
    std::string model;
    // Empty: "pa-vm-sim" or "panorama-sim".
    std::string hostname;
    // Empty: no serial element.
    std::string serial = "007951000123456";
    // More elements of the system record, after the standard ones; one
    // with the name of a standard element replaces it in place, one with
    // an empty value removes it.
    std::vector<std::pair<std::string, std::string>> system_info;
    // Whether the device knows the plugin-packages command. Unset:
    // Panorama always, a firewall from version 9.0.0 on.
    std::optional<bool> plugins_supported;
    std::vector<PluginPackage> plugins = {{"vm_series", "2.1.4", true}, {"dlp", "1.0.2", false}};
    // Unset: a fresh self-signed certificate for localhost and 127.0.0.1.
    std::optional<Certificate> cert;
  };

  // One request as the device understood it.
  struct DeviceRequest {
    RecordedRequest http;
    // The form fields (body of a POST, query of a GET), decoded, in order.
    std::vector<std::pair<std::string, std::string>> form;
    // The first value of a form field; nothing when it was not sent.
    std::optional<std::string> Field(std::string_view name) const;
  };

  explicit PanosDevice(Options options);
  ~PanosDevice();
  PanosDevice(const PanosDevice&) = delete;
  PanosDevice& operator=(const PanosDevice&) = delete;

  bool ok() const { return error_.ok(); }
  const multierr::Error& error() const { return error_; }

  int port() const;
  // "127.0.0.1:<port>", the host text a client is configured with.
  std::string Host() const;
  const Certificate& cert() const;
  const Options& options() const { return options_; }

  // From now on, requests of kind `which` after the first `skip` of them
  // get `fault` (kNone puts the normal answer back).
  void SetFault(Request which, Fault fault, size_t skip = 0);
  // Every request waits this long before it is answered (zero: off); Stop
  // ends the wait.
  void Stall(std::chrono::milliseconds delay);
  // While on, every connection is closed once the client's TLS hello has
  // arrived.
  void CloseDuringHandshake(bool on);

  std::vector<DeviceRequest> Requests() const;
  size_t RequestCount() const;
  size_t ConnectionCount() const;
  // Every key handed out so far, in order.
  std::vector<std::string> IssuedKeys() const;

  void Stop();

 private:
  struct State;
  Options options_;
  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServer> server_;
  multierr::Error error_;
};

// Decodes an application/x-www-form-urlencoded text ("+" is a blank).
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text);

}  // namespace testutil
