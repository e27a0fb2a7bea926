/*
 * Logs in to a simulated PAN-OS device over TLS and checks both the requests it records and the
 * client that comes back. Device() builds the device's options, For() makes settings that point at
 * it and collect warnings, and Connect runs the login: a key request, system information twice,
 * then plugins where the model and version call for it. Login is checked for putting its own
 * prefix before Connect's error. Faults are set on the device before connecting, and request
 * counts then show at which step the login stopped.
 */
#include "providers/pan-os/connection/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "testutil/env.h"
#include "testutil/http_server.h"
#include "testutil/panos_device.h"
#include "utils/httpx/client.h"

namespace panos::connection {
namespace {

using testutil::PanosDevice;
using Fault = PanosDevice::Fault;
using Kind = PanosDevice::Request;
using Form = std::vector<std::pair<std::string, std::string>>;

// Holds the characters that have a meaning in a form body, so a missing or wrong encoding changes
// what the device reads.
constexpr char kPassword[] = "p&ss=w+rd% 100";
constexpr char kSystemInfoCmd[] = "<show><system><info></info></system></show>";
constexpr char kPluginsCmd[] = "<show><plugins><packages></packages></plugins></show>";

// The text after "YYYY/MM/DD HH:MM:SS WARNING: Failed to get plugin info: "
// when `line` is one such whole line.
std::optional<std::string> PluginWarning(std::string_view line) {
  // A 0 in the shape stands for one digit, and any other character must match itself. Only the
  // form is checked, not the range, so month 99 would pass.
  const std::string_view shape = "0000/00/00 00:00:00 ";
  const std::string_view head = "WARNING: Failed to get plugin info: ";
  // This length check keeps the loop below inside the line. The extra 1 is the closing newline, so
  // a warning with an empty text still qualifies.
  if (line.size() < shape.size() + head.size() + 1 || line.back() != '\n') return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return std::nullopt;
  }
  line.remove_prefix(shape.size());
  if (!line.starts_with(head)) return std::nullopt;
  line.remove_prefix(head.size());
  line.remove_suffix(1);
  // The closing newline is already gone, so another one means the text spans several lines, as a
  // forged log line would.
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(line);
}

httpx::RequestError::Kind KindOf(const multierr::Error& err) {
  auto* e = err.As<httpx::RequestError>();
  // EXPECT is used because ASSERT cannot return from a function with a result. The fallback kind
  // keeps a wrong error type from becoming a null dereference.
  EXPECT_NE(e, nullptr) << err.Text();
  return e ? e->kind() : httpx::RequestError::Kind::kOther;
}

class ClientTest : public ::testing::Test {
 protected:
  // Proxy variables from the surrounding environment would send requests elsewhere than the local
  // device, so they are cleared before each test.
  void SetUp() override { env.ClearProxies(); }

  static PanosDevice::Options Device(PanosDevice::Persona persona = PanosDevice::Persona::kFirewall,
                                     std::string version = "10.1.3") {
    PanosDevice::Options o;
    o.persona = persona;
    o.password = kPassword;
    o.version = std::move(version);
    return o;
  }

  // Settings that trust the device's own certificate: verification stays on.
  Settings For(const PanosDevice& device, std::string password = kPassword) {
    Settings s = SettingsFor(device.Host(), "admin", password, false);
    // The device signs its own certificate, so that certificate has to be handed over as the
    // authority to trust.
    s.ca_pem = device.cert().cert_pem;
    // The line is only a view, so it is copied into the fixture's vector. The callback holds this,
    // so the settings and any client using them must not outlive the test.
    s.warnings = [this](std::string_view line) { warnings.emplace_back(line); };
    return s;
  }

  static std::vector<std::string> Commands(const PanosDevice& device) {
    std::vector<std::string> out;
    for (const auto& r : device.Requests())
      out.push_back(r.Field("type").value_or("?") == "keygen" ? "keygen" : r.Field("cmd").value_or("?"));
    return out;
  }

  testutil::ScopedEnv env;
  std::vector<std::string> warnings;
};

TEST_F(ClientTest, FirewallLoginSendsTheExactSequenceOverOneConnection) {
  PanosDevice device(Device());
  ASSERT_TRUE(device.ok()) << device.error().Text();
  auto client = Connect(For(device));
  ASSERT_TRUE(client.ok()) << client.error().Text();

  EXPECT_TRUE((*client)->IsFirewall());
  EXPECT_EQ((*client)->Type(), ClientType::kFirewall);
  EXPECT_EQ((*client)->Hostname(), device.Host());
  EXPECT_EQ((*client)->Version(), (Version{10, 1, 3, ""}));
  const auto& info = (*client)->SystemInfo();
  EXPECT_EQ(info.at("model"), "PA-VM");
  EXPECT_EQ(info.at("sw-version"), "10.1.3");
  EXPECT_EQ(info.at("serial"), "007951000123456");
  EXPECT_EQ(info.at("platform-family"), "vm");
  EXPECT_EQ(info.at("uptime"), "12 days, 3:04:05");
  // The exact count catches entries that are dropped or added, which the lookups above would not.
  EXPECT_EQ(info.size(), 15u);
  ASSERT_EQ((*client)->Plugins().size(), 2u);
  EXPECT_EQ((*client)->Plugins()[0].name, "vm_series");
  EXPECT_EQ((*client)->Plugins()[0].version, "2.1.4");
  EXPECT_TRUE((*client)->Plugins()[0].installed);
  EXPECT_FALSE((*client)->Plugins()[1].installed);
  EXPECT_TRUE(warnings.empty());

  auto keys = device.IssuedKeys();
  ASSERT_EQ(keys.size(), 1u);
  const std::string& key = keys[0];
  // These three asserts guard the test itself: a key without reserved characters would pass the
  // encoding checks below even if it were sent raw.
  ASSERT_NE(key.find('+'), std::string::npos);
  ASSERT_NE(key.find('/'), std::string::npos);
  ASSERT_NE(key.find('='), std::string::npos);

  auto requests = device.Requests();
  // The size is asserted before the loop, which indexes the four expected forms by request number.
  ASSERT_EQ(requests.size(), 4u);
  const Form want[] = {
      {{"type", "keygen"}, {"user", "admin"}, {"password", kPassword}},
      {{"type", "op"}, {"cmd", kSystemInfoCmd}, {"key", key}},
      {{"type", "op"}, {"cmd", kSystemInfoCmd}, {"key", key}},
      {{"type", "op"}, {"cmd", kPluginsCmd}, {"key", key}},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.http.method, "POST") << i;
    EXPECT_EQ(r.http.target, "/api") << i;
    EXPECT_EQ(r.http.Header("Content-Type"), "application/x-www-form-urlencoded") << i;
    EXPECT_EQ(r.http.Header("Host"), device.Host()) << i;
    // This compares the decoded form including the order of its fields. The raw bytes are checked
    // separately below.
    EXPECT_EQ(r.form, want[i]) << i;
  }
  // Every reserved character is percent-encoded on the wire, so nothing in
  // the password or the key can split or join fields.
  EXPECT_EQ(requests[0].http.body, "type=keygen&user=admin&password=p%26ss%3Dw%2Brd%25%20100");
  // The key contains a plus, a slash and an equals sign, so its raw form cannot appear in a
  // correctly encoded body.
  EXPECT_EQ(requests[1].http.body.find(key), std::string::npos);
  // All four requests share one connection, so the client has to keep it open between them.
  EXPECT_EQ(device.ConnectionCount(), 1u);

  // A second login is a connection of its own, again only one.
  ASSERT_TRUE(Connect(For(device)).ok());
  EXPECT_EQ(device.ConnectionCount(), 2u);
  // Four requests from each of the two logins.
  EXPECT_EQ(device.RequestCount(), 8u);
}

TEST_F(ClientTest, PanoramaLoginAsksForPluginsWhateverItsVersion) {
  // 8.1.0 is below the 9.0.0 from which firewalls are asked for plugins, so a plugin request here
  // shows that the version is ignored for this model.
  PanosDevice device(Device(PanosDevice::Persona::kPanorama, "8.1.0-h5"));
  ASSERT_TRUE(device.ok()) << device.error().Text();
  auto client = Connect(For(device));
  ASSERT_TRUE(client.ok()) << client.error().Text();
  EXPECT_TRUE((*client)->IsPanorama());
  EXPECT_EQ((*client)->Type(), ClientType::kPanorama);
  EXPECT_EQ((*client)->Version().String(), "8.1.0-h5");
  EXPECT_EQ((*client)->SystemInfo().at("model"), "Panorama");
  EXPECT_EQ((*client)->SystemInfo().count("platform-family"), 0u);
  EXPECT_EQ(Commands(device), (std::vector<std::string>{"keygen", kSystemInfoCmd, kSystemInfoCmd, kPluginsCmd}));
  EXPECT_EQ(device.ConnectionCount(), 1u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ClientTest, TheModelDecidesFirewallOrPanorama) {
  struct Case {
    const char* model;
    bool panorama;
  } cases[] = {{"Panorama", true}, {"M-500", true},  {"M-", true},         {"panorama", false},
               {"PA-3220", false}, {"m-500", false}, {"Panorama ", false}, {"PA", false}};
  for (const auto& c : cases) {
    auto o = Device();
    o.model = c.model;
    PanosDevice device(o);
    ASSERT_TRUE(device.ok());
    auto client = Connect(For(device));
    ASSERT_TRUE(client.ok()) << c.model << ": " << client.error().Text();
    EXPECT_EQ((*client)->IsPanorama(), c.panorama) << c.model;
    EXPECT_EQ((*client)->IsFirewall(), !c.panorama) << c.model;
  }
  // A model too short to tell, or none at all, fails the login.
  for (const char* model : {"M", "X"}) {
    auto o = Device();
    o.model = model;
    PanosDevice device(o);
    auto client = Connect(For(device));
    ASSERT_FALSE(client.ok()) << model;
    EXPECT_EQ(client.error().Text(), std::string("unexpected model \"") + model + "\": too short");
  }
  auto o = Device();
  // An empty model gets its own message and not the one for a model that is too short.
  o.system_info = {{"model", ""}};
  PanosDevice device(o);
  auto client = Connect(For(device));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().Text(), "the system information reports no model");
}

TEST_F(ClientTest, FirewallsAskForPluginsFrom900On) {
  struct Case {
    const char* version;
    bool asks;
  } cases[] = {{"8.1.0", false}, {"8.1.25-h1", false}, {"9.0.0", true}, {"9.0.0-b3", true}, {"10.2.4", true}};
  for (const auto& c : cases) {
    PanosDevice device(Device(PanosDevice::Persona::kFirewall, c.version));
    ASSERT_TRUE(device.ok());
    auto client = Connect(For(device));
    ASSERT_TRUE(client.ok()) << c.version << ": " << client.error().Text();
    EXPECT_EQ((*client)->Version().String(), c.version);
    std::vector<std::string> want = {"keygen", kSystemInfoCmd, kSystemInfoCmd};
    if (c.asks) want.push_back(kPluginsCmd);
    EXPECT_EQ(Commands(device), want) << c.version;
    // Plugins are empty exactly when they were not asked for, so an empty list alone does not mean
    // the device has none.
    EXPECT_EQ((*client)->Plugins().empty(), !c.asks) << c.version;
  }
  EXPECT_TRUE(warnings.empty());
}

// Plugin information is optional: whatever goes wrong with that request turns into one warning and
// an empty list, while the same faults in earlier steps fail the login.
TEST_F(ClientTest, APluginFailureWarnsAndStillConnects) {
  struct Case {
    Fault fault;
    bool supported;
    std::string text;  // after the warning's prefix; empty: only checked to be one line
  } cases[] = {
      {Fault::kError, true, "device is busy | try again later"},
      {Fault::kUnauth, true, "Unauthorized"},
      {Fault::kNone, false, "show -> plugins  is unexpected"},
      {Fault::kGarbage, true, ""},
      {Fault::kControlChars, true, "bad\\x0a2024/01/01 00:00:00 WARNING: forged\\x0a\\x1b[2Jline"},
  };
  for (const auto& c : cases) {
    auto o = Device();
    o.plugins_supported = c.supported;
    PanosDevice device(o);
    ASSERT_TRUE(device.ok());
    // The fault is tied to the plugin request, so the three before it succeed and the count still
    // reaches four.
    device.SetFault(Kind::kPlugins, c.fault);
    // The vector belongs to the fixture and gathers warnings across cases, so it is emptied for
    // the count of one below.
    warnings.clear();
    auto client = Connect(For(device));
    ASSERT_TRUE(client.ok()) << client.error().Text();
    EXPECT_TRUE((*client)->IsFirewall());
    EXPECT_TRUE((*client)->Plugins().empty());
    EXPECT_EQ(device.RequestCount(), 4u);
    ASSERT_EQ(warnings.size(), 1u);
    auto text = PluginWarning(warnings[0]);
    ASSERT_TRUE(text.has_value()) << warnings[0];
    if (!c.text.empty()) {
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST_F(ClientTest, WarningsGoToStandardErrorByDefault) {
  PanosDevice device(Device());
  ASSERT_TRUE(device.ok());
  device.SetFault(Kind::kPlugins, Fault::kError);
  Settings s = For(device);
  // A null callback selects standard error, so the one set by For() has to be removed.
  s.warnings = nullptr;
  // Capturing spans just the Connect call, and the captured text must be exactly one warning line:
  // anything more makes PluginWarning return nothing.
  testing::internal::CaptureStderr();
  auto client = Connect(s);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(client.ok()) << client.error().Text();
  EXPECT_EQ(PluginWarning(err), "device is busy | try again later") << err;
}

TEST_F(ClientTest, RefusedLogins) {
  struct Case {
    const char* name;
    std::string password;
    Kind where;
    Fault fault;
    // The number of matching requests answered normally before the fault starts. With 1, the first
    // system information succeeds and the second fails, which makes three requests with the key
    // request.
    size_t skip;
    std::string text;
    size_t requests;
  } cases[] = {
      {"bad password", "wrong", Kind::kKeygen, Fault::kNone, 0, "Invalid Credential", 1},
      // The credential's Password field is not read: an empty secret logs in
      // with an empty password, which the device refuses.
      {"empty password", "", Kind::kKeygen, Fault::kNone, 0, "Invalid Credential", 1},
      {"keygen error lines", kPassword, Kind::kKeygen, Fault::kError, 0, "device is busy | try again later", 1},
      {"keygen unauth", kPassword, Kind::kKeygen, Fault::kUnauth, 0, "Unauthorized", 1},
      {"system info unauth", kPassword, Kind::kSystemInfo, Fault::kUnauth, 0, "Unauthorized", 2},
      {"second system info", kPassword, Kind::kSystemInfo, Fault::kError, 1, "device is busy | try again later", 3},
      {"keygen garbage", kPassword, Kind::kKeygen, Fault::kGarbage, 0,
       "answer with HTTP status 200: could not decode the XML answer: Start-end tags mismatch at offset ", 1},
  };
  for (const auto& c : cases) {
    PanosDevice device(Device());
    ASSERT_TRUE(device.ok());
    device.SetFault(c.where, c.fault, c.skip);
    auto client = Connect(For(device, c.password));
    ASSERT_FALSE(client.ok()) << c.name;
    // A text ending in a blank is a prefix (the rest is the parser's offset).
    bool prefix = c.text.back() == ' ';
    EXPECT_EQ(prefix ? client.error().Text().substr(0, c.text.size()) : client.error().Text(), c.text) << c.name;
    // The count has to be read before Login below, which sends requests of its own to the same
    // device.
    EXPECT_EQ(device.RequestCount(), c.requests) << c.name;
    auto login = Login(For(device, c.password));
    ASSERT_FALSE(login.ok());
    // Login only puts a prefix before Connect's error, so the device's reason stays readable at
    // the end.
    std::string want = "could not create PAN-OS API client: " + c.text;
    EXPECT_EQ(prefix ? login.error().Text().substr(0, want.size()) : login.error().Text(), want) << c.name;
  }
}

TEST_F(ClientTest, AVersionThatDoesNotParseFailsTheLogin) {
  // A version needs exactly three numeric parts. The long first part has 20 digits, more than 64
  // bits can hold, so an overflow must be reported and not wrapped into a valid number.
  for (const char* version : {"10.1", "10.1.3.4", "ten.1.3", "99999999999999999999.1.3", ""}) {
    auto o = Device();
    o.version = version;
    o.plugins_supported = true;
    PanosDevice device(o);
    ASSERT_TRUE(device.ok());
    auto client = Connect(For(device));
    ASSERT_FALSE(client.ok()) << version;
    EXPECT_EQ(client.error().Text().rfind(std::string("Error parsing version ") + version + ": ", 0), 0u)
        << client.error().Text();
    // The key request and the first system information: parsing fails before the second one is
    // sent.
    EXPECT_EQ(device.RequestCount(), 2u);
  }
}

TEST_F(ClientTest, NothingIsSentForABadHostOrNoCredentials) {
  PanosDevice device(Device());
  ASSERT_TRUE(device.ok());
  Settings s = For(device);

  s.hostname = "";
  EXPECT_EQ(Connect(s).error().Text(), "No hostname specified");
  EXPECT_EQ(Login(s).error().Text(), "could not create PAN-OS API client: No hostname specified");

  // Only the lack of both values is caught locally. An empty password with a user name is still
  // sent, as the refused logins above show.
  s = For(device, "");
  s.username = "";
  EXPECT_EQ(Connect(s).error().Text(), "No username/password or API key given");

  const std::string host = device.Host();
  // Each entry would change the meaning of the request's address or leave it unclear: a path,
  // query, user part, scheme or fragment, blanks or a newline, broken or misplaced brackets, and
  // ports that are empty, doubled or outside 1 to 65535. Refusing them keeps the credentials from
  // going to a place the setting did not plainly name.
  const std::string bad[] = {host + "/evil",    host + "?type=keygen", "admin@" + host, "https://" + host,
                             host + "#x",       "127.0.0.1 :1",        "[::1",          "::1",
                             "127.0.0.1:0",     "127.0.0.1:65536",     "host\nname",    "a b",
                             "127.0.0.1:443:1", "[127.0.0.1]",         host + ":"};
  for (const auto& h : bad) {
    s = For(device);
    s.hostname = h;
    auto client = Connect(s);
    ASSERT_FALSE(client.ok()) << h;
    EXPECT_EQ(client.error().Text().rfind("invalid host ", 0), 0u) << client.error().Text();
    // One bad host contains a newline, and the error must not carry it over raw, or it would split
    // a log line.
    EXPECT_EQ(client.error().Text().find('\n'), std::string::npos) << client.error().Text();
  }
  // Checked once at the end, so it covers every refused setting above: not even a connection was
  // opened.
  EXPECT_EQ(device.ConnectionCount(), 0u);
}

TEST_F(ClientTest, VerificationIsOnUnlessInsecure) {
  PanosDevice device(Device());
  ASSERT_TRUE(device.ok());

  // The device's self-signed certificate is not in the system's store.
  Settings s = SettingsFor(device.Host(), "admin", kPassword, false);
  auto client = Connect(s);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(KindOf(client.error()), httpx::RequestError::Kind::kTls);
  // The device saw a connection but no request: the handshake failed before the password was sent.
  EXPECT_EQ(device.RequestCount(), 0u);
  EXPECT_EQ(device.ConnectionCount(), 1u);

  // Only exactly "true" turns verification off.
  struct Case {
    std::map<std::string, std::string> options;
    bool verify;
  } cases[] = {{{}, true},
               {{{"insecure", "True"}}, true},
               {{{"insecure", "1"}}, true},
               {{{"insecure", "TRUE"}}, true},
               {{{"insecure", " true"}}, true},
               {{{"insecure", ""}}, true},
               {{{"Insecure", "true"}}, true},
               {{{"insecure", "true"}}, false}};
  for (const auto& c : cases) {
    Settings t = SettingsFor(device.Host(), "admin", kPassword, c.options);
    EXPECT_EQ(t.verify_tls, c.verify);
    EXPECT_EQ(t.hostname, device.Host());
    EXPECT_EQ(t.username, "admin");
    EXPECT_EQ(t.password, kPassword);
    t.warnings = [](std::string_view) {};
    // The settings carry no authority for the device's certificate, so a login can succeed only
    // with verification off.
    EXPECT_EQ(Connect(t).ok(), !c.verify);
  }
}

TEST_F(ClientTest, AStalledDeviceTimesOutAfterTenSeconds) {
  PanosDevice device(Device());
  ASSERT_TRUE(device.ok());
  // Far longer than the client's timeout, so it is the client that ends the wait.
  device.Stall(std::chrono::seconds(60));
  Settings s = For(device);
  EXPECT_EQ(s.timeout, std::chrono::seconds(10));
  // A steady clock is used because a change of the wall clock would distort the measured time.
  auto start = std::chrono::steady_clock::now();
  auto client = Connect(s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(KindOf(client.error()), httpx::RequestError::Kind::kTimeout);
  // The lower bound leaves half a second for timer inaccuracy. The upper one allows for a slow
  // machine yet stays well under the 60 second stall.
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(30));
  // No retry.
  EXPECT_EQ(device.RequestCount(), 1u);
}

TEST_F(ClientTest, TheProxyVariablesAreUsed) {
  PanosDevice device(Device());
  ASSERT_TRUE(device.ok());
  // Nothing listens on the closed port, so a client that honours the variable fails to connect,
  // while one that ignores it would reach the device and log in.
  env.Set("https_proxy", "http://127.0.0.1:" + std::to_string(testutil::ClosedPort()));
  auto client = Connect(For(device));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(KindOf(client.error()), httpx::RequestError::Kind::kConnect);
  EXPECT_EQ(device.ConnectionCount(), 0u);

  // The proxy variable is still set here, so success shows that the exemption for this host takes
  // precedence over it.
  env.Set("no_proxy", "127.0.0.1");
  EXPECT_TRUE(Connect(For(device)).ok());
}

TEST_F(ClientTest, RedirectsAreNotFollowedAndHugeAnswersRefused) {
  testutil::HttpServer server(testutil::HttpServer::kTls);
  ASSERT_TRUE(server.ok());
  server.SetFallback([&](const testutil::RecordedRequest&) {
    // The redirect has an empty body. A client that does not follow it tries to read that body as
    // XML, which gives the decoding error expected below; one that did would fail in another way.
    return testutil::Reply{302, {{"Location", "https://127.0.0.1:1/api"}}, ""};
  });
  Settings s = SettingsFor(server.HostPort(), "admin", kPassword, false);
  s.ca_pem = server.cert().cert_pem;
  auto client = Connect(s);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().Text().rfind("answer with HTTP status 302: could not decode the XML answer", 0), 0u)
      << client.error().Text();
  EXPECT_EQ(server.RequestCount(), 1u);

  auto o = Device();
  // 5 shifted left by 20 is 5242880 bytes, in a single field. The key request before it is still
  // answered normally, so the refusal comes from the system information.
  o.system_info = {{"huge", std::string(size_t{5} << 20, 'x')}};
  PanosDevice device(o);
  ASSERT_TRUE(device.ok());
  client = Connect(For(device));
  ASSERT_FALSE(client.ok());
  // The kind shows that the size limit stopped the answer, and not a timeout or the XML parser.
  EXPECT_EQ(KindOf(client.error()), httpx::RequestError::Kind::kTooLarge);
}

}  // namespace
}  // namespace panos::connection
