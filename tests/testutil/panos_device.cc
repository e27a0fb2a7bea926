/*
 * Simulates the XML API of a device on top of HttpServer. The constructor fills a shared State
 * with the options and the system record, then starts the TLS server and routes "/api" to
 * State::Serve. Serve decodes the form fields, sends a key request to Keygen and reduces an
 * operational command to a list of element names; a fault set by the test can replace or cut the
 * answer before the normal one goes out. Issued keys, faults and request counts are shared between
 * the test and the server's handlers under one mutex, while the rest of State stays unchanged once
 * the server runs.
 */
#include "testutil/panos_device.h"

#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <random>

#include "utils/base64/base64.h"

namespace testutil {

namespace {

using Fault = PanosDevice::Fault;
using Persona = PanosDevice::Persona;
using Kind = PanosDevice::Request;

// Gives -1 for a character that is not a hex digit, which Unescape uses to tell a real escape from
// a stray percent sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one form name or value. An incomplete or invalid escape stays as it is, so "100%" and
// "%zz" come out unchanged.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign. It is added to the output directly, so it is
      // not turned into a blank as a literal "+" would be.
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Needed for text placed directly in elements. Text inside CDATA sections must not go through it,
// since entities are not decoded there.
std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const char kXmlType[] = "application/xml; charset=UTF-8";

Reply Xml(int status, std::string body) { return Reply{status, {{"Content-Type", kXmlType}}, std::move(body)}; }

// The error form of the command parser: one CDATA line.
Reply Unexpected(std::string_view what) {
  return Xml(200, "<response status=\"error\"><msg><line><![CDATA[ " + std::string(what) +
                      "  is unexpected]]></line></msg></response>");
}

// Used both for a key request with wrong credentials and for Fault::kForbidden, so a client cannot
// tell the two apart.
Reply InvalidCredential() {
  return Xml(403, "<response status = 'error' code = '403'><result><msg>Invalid Credential</msg></result></response>");
}

// Builds the replies that do not depend on the request. kReset needs the normal answer first, so
// Serve and Keygen handle it, and kNone, before they call this.
Reply FaultReply(Fault fault) {
  switch (fault) {
    case Fault::kError:
      return Xml(200,
                 "<response status=\"error\" code=\"17\"><msg>"
                 "<line><![CDATA[   device is busy  ]]></line>"
                 "<line><![CDATA[\n\ttry again later \n]]></line>"
                 "</msg></response>");
    case Fault::kUnauth:
      return Xml(403, "<response status = 'unauth' code = '16'></response>");
    case Fault::kForbidden:
      return InvalidCredential();
    case Fault::kGarbage:
      return Reply{200, {{"Content-Type", "text/html"}}, "<html><body><h1>502 Bad Gateway"};
    case Fault::kControlChars:
      return Xml(200,
                 "<response status=\"error\"><msg><line><![CDATA[bad\n"
                 "2024/01/01 00:00:00 WARNING: forged\r\x1b[2Jline]]></line></msg></response>");
    case Fault::kRawGarbage: {
      static constexpr char kNoise[] = "\x16\x03\x00\xff\x00garbage \x01\x02\xfe\xff not a device\r\n";
      // The length is passed explicitly because the bytes contain zeros, at which a plain C string
      // would end. The - 1 drops the literal's own terminator. Status 0 is never sent, as a raw
      // reply has no status line.
      Reply r{0, {}, std::string(kNoise, sizeof kNoise - 1)};
      r.raw = true;
      return r;
    }
    case Fault::kReset:
    case Fault::kNone:
      break;
  }
  return Xml(500, "<response status=\"error\"/>");
}

// "a.b.c..." at least; false for a text that does not start with a
// number and ".". The major part is compared as a text of digits, so that
// any width a device writes counts (2147483648.0.0 is at least 9).
bool AtLeast900(std::string_view version) {
  size_t digits = 0;
  while (digits < version.size() && version[digits] >= '0' && version[digits] <= '9') ++digits;
  // A bare "9" without a dot is refused here, as is an empty text.
  if (digits == 0 || digits == version.size() || version[digits] != '.') return false;
  std::string_view major = version.substr(0, digits);
  while (major.size() > 1 && major.front() == '0') major.remove_prefix(1);
  // With leading zeros gone, two or more digits mean at least 10. "10.1.3" passes by length,
  // "9.0.0" by its digit, and "08.1" is cut to "8" and fails.
  return major.size() > 1 || major[0] >= '9';
}

std::string NewKey() {
  std::random_device rd;
  std::string raw(40, '\0');
  for (char& c : raw) c = static_cast<char>(rd() & 0xff);
  // 40 bytes give 54 characters and "==".
  std::string b = base64::StdEncoding(raw);
  // Random base64 may happen to hold neither "+" nor "/". Setting both by hand, with the "==" from
  // the padding, makes every key one that a client must percent-encode in a form.
  b[5] = '+';
  b[9] = '/';
  return "LUFRPT" + b;
}

}  // namespace

// Splits before decoding, so an escaped "&" or "=" stays inside its name or value.
// "a=1&&b=x%3Dy&c" gives a = "1", b = "x=y" and c = "", the empty pair being skipped.
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(Unescape(pair), "");
    } else {
      // Only the first "=" separates, so "k=ab==" keeps the value "ab==".
      out.emplace_back(Unescape(pair.substr(0, eq)), Unescape(pair.substr(eq + 1)));
    }
  }
  return out;
}

std::optional<std::string> PanosDevice::DeviceRequest::Field(std::string_view name) const {
  for (const auto& [n, v] : form) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The server's handler holds its own shared_ptr to this, so it stays alive for as long as that
// handler does.
struct PanosDevice::State {
  Options options;
  std::vector<std::pair<std::string, std::string>> system;
  bool plugins_supported = false;

  // Guards keys, faults and seen. Each helper locks and releases it by itself; calling one while
  // already holding the lock would deadlock, as std::mutex is not recursive.
  std::mutex mu;
  std::vector<std::string> keys;
  // For each kind, the fault and the number of requests, counted from the start, that still get
  // the normal answer.
  std::map<Kind, std::pair<Fault, size_t>> faults;
  std::map<Kind, size_t> seen;

  // The fault for the request of `kind` now arriving, counting it.
  Fault Next(Kind kind) {
    std::lock_guard<std::mutex> lock(mu);
    // Counts even when no fault is set, because SetFault measures its skip from this number.
    size_t n = ++seen[kind];
    auto it = faults.find(kind);
    if (it == faults.end() || n <= it->second.second) return Fault::kNone;
    return it->second.first;
  }

  bool KnownKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& k : keys) {
      if (k == key) return true;
    }
    return false;
  }

  // Checks in the order method, type, cmd, XML syntax, fault, key. A fault therefore shows even
  // when the request carries no valid key.
  Reply Serve(const RecordedRequest& r) {
    std::vector<std::pair<std::string, std::string>> form;
    if (r.method == "POST") {
      form = DecodeForm(r.body);
    } else if (r.method == "GET") {
      size_t q = r.target.find('?');
      if (q != std::string::npos) form = DecodeForm(std::string_view(r.target).substr(q + 1));
    } else {
      return Reply{405, {{"Allow", "GET, POST"}}, ""};
    }
    // The first of several fields with the same name wins. A field sent empty is an empty string,
    // not a missing one.
    auto field = [&form](std::string_view name) -> std::optional<std::string> {
      for (const auto& [n, v] : form) {
        if (n == name) return v;
      }
      return std::nullopt;
    };

    auto type = field("type");
    if (!type) {
      return Xml(
          400,
          "<response status=\"error\" code=\"400\"><result><msg>Missing parameter 'type'.</msg></result></response>");
    }
    if (*type == "keygen") return Keygen(field("user"), field("password"));
    if (*type != "op") {
      return Xml(400, "<response status=\"error\" code=\"400\"><result><msg>Illegal value for parameter 'type' [" +
                          XmlEscape(*type) + "].</msg></result></response>");
    }
    auto cmd = field("cmd");
    if (!cmd) {
      return Xml(
          400,
          "<response status=\"error\" code=\"400\"><result><msg>Missing parameter 'cmd'.</msg></result></response>");
    }
    pugi::xml_document doc;
    if (!doc.load_string(cmd->c_str())) {
      return Xml(200, "<response status=\"error\" code=\"18\"><msg><line>Malformed command</line></msg></response>");
    }
    // The command as its words: each element must hold exactly one element,
    // down to an empty one.
    std::vector<std::string> words;
    // Walks down one child element per level; text and comments between elements are ignored.
    // <show><system><info/></system></show> gives show, system, info.
    for (pugi::xml_node n = doc.document_element(); n;) {
      words.emplace_back(n.name());
      pugi::xml_node next;
      size_t count = 0;
      for (pugi::xml_node c : n.children()) {
        if (c.type() == pugi::node_element) {
          next = c;
          ++count;
        }
      }
      // next holds the last child element here, so <show><a/><b/></show> is reported as "show ->
      // b".
      if (count > 1) return Unexpected(words.back() + " -> " + next.name());
      n = next;
    }
    std::optional<Kind> kind;
    if (words == std::vector<std::string>{"show", "system", "info"}) kind = Kind::kSystemInfo;
    if (words == std::vector<std::string>{"show", "plugins", "packages"}) kind = Kind::kPlugins;

    // A command that is neither of the two known ones has no kind, so it is not counted and cannot
    // get a fault.
    Fault fault = kind ? Next(*kind) : Fault::kNone;
    // The normal answer is built first and then cut, so with an unknown key it is the 403 answer
    // that breaks off.
    if (fault == Fault::kReset) return CutShort(Answer(words, kind, field("key")));
    if (fault != Fault::kNone) return FaultReply(fault);
    return Answer(words, kind, field("key"));
  }

  // The normal answer to the op command `words` of `kind` (nothing: one the
  // device does not know).
  Reply Answer(const std::vector<std::string>& words, std::optional<Kind> kind, const std::optional<std::string>& key) {
    if (!key || !KnownKey(*key)) {
      return Xml(403,
                 "<response status=\"unauth\" code=\"16\"><msg><line><![CDATA[ Unauthorized request "
                 "]]></line></msg></response>");
    }
    if (kind == Kind::kSystemInfo) return SystemInfo();
    if (kind == Kind::kPlugins) {
      if (!plugins_supported) return Unexpected("show -> plugins");
      return Plugins();
    }
    // The first word the device does not know.
    static const std::vector<std::vector<std::string>> known = {{"show", "system", "info"},
                                                                {"show", "plugins", "packages"}};
    // Finds how many leading words agree with some known command. The message then names those
    // words and the first one after them: "show system foo" has depth 2 and gives "show -> system
    // -> foo". A command that stops too early, such as "show system", is named in full.
    size_t depth = 0;
    for (const auto& k : known) {
      size_t d = 0;
      while (d < k.size() && d < words.size() && k[d] == words[d]) ++d;
      depth = std::max(depth, d);
    }
    std::string where;
    for (size_t i = 0; i <= depth && i < words.size(); ++i) where += (i ? " -> " : " ") + words[i];
    // Drops the leading blank put before the first word. There is at least one word, because
    // pugixml refuses a document without a root element.
    return Unexpected(where.substr(1));
  }

  static Reply CutShort(Reply r) {
    // Rounds down, so a body of 101 bytes is cut after 50.
    r.reset_after = r.body.size() / 2;
    return r;
  }

  Reply Keygen(const std::optional<std::string>& user, const std::optional<std::string>& password) {
    Fault fault = Next(Kind::kKeygen);
    // With valid credentials the key is created and stored although the client receives only part
    // of the answer, so IssuedKeys lists it. The other faults issue no key.
    if (fault == Fault::kReset) return CutShort(IssueKey(user, password));
    if (fault != Fault::kNone) return FaultReply(fault);
    return IssueKey(user, password);
  }

  Reply IssueKey(const std::optional<std::string>& user, const std::optional<std::string>& password) {
    if (!user || !password || *user != options.user || *password != options.password) return InvalidCredential();
    std::string key = NewKey();
    {
      // The key is stored before the reply is returned, so a client can use it as soon as it has
      // read it.
      std::lock_guard<std::mutex> lock(mu);
      keys.push_back(key);
    }
    return Xml(200, "<response status = 'success'><result><key>" + XmlEscape(key) + "</key></result></response>");
  }

  Reply SystemInfo() const {
    std::string body = "<response status=\"success\"><result><system>";
    // The names become tags as they stand, so an entry in Options::system_info needs a valid XML
    // element name. Only the values are escaped.
    for (const auto& [name, value] : system) body += "<" + name + ">" + XmlEscape(value) + "</" + name + ">";
    body += "</system></result></response>";
    return Xml(200, body);
  }

  Reply Plugins() const {
    std::string body = "<response status=\"success\"><result><plugins>";
    for (const auto& p : options.plugins) {
      body += "<entry><name>" + XmlEscape(p.name) + "</name><version>" + XmlEscape(p.version) +
              "</version><release-date>2023/05/10</release-date><pkg-file>" + XmlEscape(p.name) + "-" +
              XmlEscape(p.version) + "</pkg-file><platform>any</platform><installed>" + (p.installed ? "yes" : "no") +
              "</installed><downloaded>yes</downloaded></entry>";
    }
    body += "</plugins></result></response>";
    return Xml(200, body);
  }
};

PanosDevice::PanosDevice(Options options) : options_(std::move(options)), state_(std::make_shared<State>()) {
  // Without a password no server is created. server_ stays null, which is why the accessors below
  // test it.
  if (options_.password.empty()) {
    error_ = multierr::New("the simulated device needs a password");
    return;
  }
  bool panorama = options_.persona == Persona::kPanorama;
  if (options_.model.empty()) options_.model = panorama ? "Panorama" : "PA-VM";
  if (options_.hostname.empty()) options_.hostname = panorama ? "panorama-sim" : "pa-vm-sim";
  // Copied only after the model and hostname defaults are filled in, so the handler and options()
  // see the same values.
  state_->options = options_;
  state_->plugins_supported = options_.plugins_supported.value_or(panorama || AtLeast900(options_.version));

  auto& sys = state_->system;
  sys = {{"hostname", options_.hostname},      {"ip-address", "192.0.2.10"},
         {"netmask", "255.255.255.0"},         {"default-gateway", "192.0.2.1"},
         {"mac-address", "00:50:56:8a:12:34"}, {"uptime", "12 days, 3:04:05"},
         {"devicename", options_.hostname},    {"model", options_.model},
         {"serial", options_.serial},          {"sw-version", options_.version},
         {"app-version", "8600-7843"}};
  if (panorama) {
    sys.insert(sys.end(), {{"system-mode", "panorama"}, {"licensed-device-capacity", "1000"}});
  } else {
    sys.insert(sys.end(), {{"family", "vm"}, {"platform-family", "vm"}, {"multi-vsys", "off"}});
  }
  sys.emplace_back("operational-mode", "normal");
  // Later entries win: a name given twice in system_info ends up once, with its last value, at its
  // first position.
  for (const auto& [name, value] : options_.system_info) {
    bool replaced = false;
    for (auto& entry : sys) {
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) sys.emplace_back(name, value);
  }
  // Must come after the overrides, as an empty override is what removes a standard element. It
  // also drops an empty serial.
  std::erase_if(sys, [](const auto& entry) { return entry.second.empty(); });

  HttpServer::Options server_options;
  server_options.tls = true;
  server_options.cert = options_.cert;
  server_ = std::make_unique<HttpServer>(server_options);
  if (!server_->ok()) {
    error_ = server_->error();
    return;
  }
  // The empty method lets all methods through, so that Serve itself can answer 405 with the Allow
  // header. Registered last, when State is complete, since Serve reads most of it without the
  // lock.
  server_->Handle("", "/api", [state = state_](const RecordedRequest& r) { return state->Serve(r); });
}

PanosDevice::~PanosDevice() { Stop(); }

void PanosDevice::Stop() {
  if (server_) server_->Stop();
}

int PanosDevice::port() const { return server_ ? server_->port() : 0; }

std::string PanosDevice::Host() const { return "127.0.0.1:" + std::to_string(port()); }

const Certificate& PanosDevice::cert() const {
  // Gives the returned reference something to refer to when there is no server.
  static const Certificate none;
  return server_ ? server_->cert() : none;
}

void PanosDevice::SetFault(Request which, Fault fault, size_t skip) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Turns skip into an absolute count. With 2 requests seen and skip 1 the limit is 3, so the
  // third is still normal and the fault starts with the fourth. A new call replaces the earlier
  // fault of that kind.
  state_->faults[which] = {fault, state_->seen[which] + skip};
}

void PanosDevice::Stall(std::chrono::milliseconds delay) {
  if (server_) server_->Stall(delay);
}

void PanosDevice::CloseDuringHandshake(bool on) {
  if (server_) server_->CloseDuringHandshake(on);
}

// Decodes the recorded requests afresh on each call, so it also shows those that Serve refused or
// that went to another path.
std::vector<PanosDevice::DeviceRequest> PanosDevice::Requests() const {
  std::vector<DeviceRequest> out;
  if (!server_) return out;
  for (auto& r : server_->Requests()) {
    DeviceRequest d;
    if (r.method == "GET") {
      size_t q = r.target.find('?');
      if (q != std::string::npos) d.form = DecodeForm(std::string_view(r.target).substr(q + 1));
    } else {
      d.form = DecodeForm(r.body);
    }
    // Moving r empties its strings, so the form has to be decoded before this. The list is the
    // server's returned copy, so its own record is not touched.
    d.http = std::move(r);
    out.push_back(std::move(d));
  }
  return out;
}

size_t PanosDevice::RequestCount() const { return server_ ? server_->RequestCount() : 0; }

size_t PanosDevice::ConnectionCount() const { return server_ ? server_->ConnectionCount() : 0; }

std::vector<std::string> PanosDevice::IssuedKeys() const {
  // The handler may be adding a key at this moment, so the list is copied under the lock.
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->keys;
}

}  // namespace testutil
