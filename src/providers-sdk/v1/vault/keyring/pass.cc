// The "pass" kind: the standard Unix password store, driven through its
// `pass` program. An item is the entry "<service>/<key>", named as pass
// users write it: the key's "/" separates folders as everywhere in pass,
// and the service is one folder. Only what pass or the file system cannot
// hold as a name is escaped (PassSegment). The entry holds the secret
// itself (EncodeSecret), followed by the newline that ends every entry
// `pass insert` writes.
//
// Earlier versions escaped every byte but letters, digits, "-" and "_"
// (EncodeName), first with the whole key as one segment, then part by
// part. Entries under those names are still read when the plain name holds
// none, and writing the item again moves it to the plain name.
//
// Newlines: `pass insert` of a single line stores that line and "\n", and
// `pass insert -m` stores its input as it came, which usually ends with
// "\n" too. Reading takes one final "\n" off, so a password inserted by hand
// reads as the password; writing adds one, so whatever we store, trailing
// newlines included, reads back unchanged, and `pass show` prints it as
// pass prints every entry.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/keyring/backend.h"
#include "providers-sdk/v1/vault/keyring/process.h"

namespace vault::keyring {

namespace {

// gpg may wait for an agent or a smart card; a call never waits longer.
constexpr std::chrono::seconds kPassTimeout{60};

std::string StoreDir() {
  if (const char* dir = std::getenv("PASSWORD_STORE_DIR"); dir != nullptr && *dir != '\0') return dir;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.password-store";
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One segment of an entry's name, kept as it is but for what pass or the
// file system cannot hold: NUL becomes "%00"; a leading "." becomes "%2E",
// so that "." and ".." are no steps and no name hides among pass's own
// (".gpg-id", ".git"); in the service, which is one segment, "/" becomes
// "%2F"; and "%" becomes "%25", so that the escaped names of earlier
// versions never read as plain ones. The empty service is "%", which no
// other text gives.
std::string PassSegment(std::string_view text) {
  if (text.empty()) return "%";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') {
      out += "%00";
    } else if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else if (c == '.' && i == 0) {
      out += "%2E";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The parts of a key between its "/"; empty ones included.
std::vector<std::string_view> KeyParts(std::string_view key) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = key.find('/', start);
    parts.push_back(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 300) line.resize(300);
  return line;
}

class PassBackend final : public Backend {
 public:
  PassBackend(std::string store, std::string service) : store_(std::move(store)), service_(std::move(service)) {}

  std::string Kind() const override { return "pass"; }

  multierr::Result<Item> Get(const std::string& key) override {
    std::string entry;
    auto name = Name(key);
    if (name.ok() && IsEntry(*name)) {
      entry = *name;
    } else {
      for (const auto& old : EarlierNames(key)) {
        if (IsEntry(old)) {
          entry = old;
          break;
        }
      }
    }
    if (entry.empty()) return NoSuchItem(key);
    auto run = RunProcess({"pass", "show", "--", entry}, "", kPassTimeout);
    if (!run.ok()) return run.error();
    if (run->exit_code != 0) return multierr::New("pass show failed: " + FirstLine(run->err));
    if (!run->out.empty() && run->out.back() == '\n') run->out.pop_back();
    Item item = DecodeSecret(run->out, key);
    std::fill(run->out.begin(), run->out.end(), '\0');
    return item;
  }

  multierr::Error Set(const Item& item) override {
    auto name = Name(item.key);
    if (!name.ok()) return name.error();
    std::string content = EncodeSecret(item, /*empty_allowed=*/true) + "\n";
    // The content goes through standard input, never the command line.
    auto run = RunProcess({"pass", "insert", "--multiline", "--force", "--", *name}, content, kPassTimeout);
    std::fill(content.begin(), content.end(), '\0');
    if (!run.ok()) return run.error();
    if (run->exit_code != 0) return multierr::New("pass insert failed: " + FirstLine(run->err));
    // The item now lives under its plain name; a copy under an earlier name
    // would keep an old secret in the store. The write itself succeeded, so
    // a copy that cannot be removed is only reported.
    for (const auto& old : EarlierNames(item.key)) {
      if (old == *name || !IsEntry(old)) continue;
      auto rm = RunProcess({"pass", "rm", "--force", "--", old}, "", kPassTimeout);
      multierr::Error why;
      if (!rm.ok()) {
        why = rm.error();
      } else if (rm->exit_code != 0) {
        why = multierr::New("pass rm failed: " + FirstLine(rm->err));
      }
      if (why) logger::Warn().Str("entry", old).Err(why).Msg("could not remove the pass entry under an earlier name");
    }
    return {};
  }

 private:
  // The entry's name below the store: the service's folder, then the key's
  // parts as folders and entry. A key with an empty part ("", "a//b", "/a",
  // "a/") has no such name: pass would read the empty part as no folder at
  // all and so as another key.
  multierr::Result<std::string> Name(const std::string& key) const {
    std::string name = PassSegment(service_);
    for (std::string_view part : KeyParts(key)) {
      if (part.empty()) return multierr::New("pass cannot store a key with an empty part between its \"/\"");
      name += "/" + PassSegment(part);
    }
    return name;
  }

  // The names earlier versions wrote the item under, newest first: each
  // part escaped (written only for keys without empty, "." or ".." parts),
  // and the whole key as one escaped segment.
  std::vector<std::string> EarlierNames(const std::string& key) const {
    std::vector<std::string> names;
    std::string folders = EncodeName(service_);
    bool writable = true;
    for (std::string_view part : KeyParts(key)) {
      if (part.empty() || part == "." || part == "..") writable = false;
      folders += "/" + EncodeName(std::string(part));
    }
    if (writable) names.push_back(std::move(folders));
    std::string single = EncodeName(service_) + "/" + EncodeName(key);
    if (names.empty() || names.front() != single) names.push_back(std::move(single));
    return names;
  }

  // `pass show` of a folder would list it; only an entry file is an item.
  bool IsEntry(const std::string& name) const { return IsFile(store_ + "/" + name + ".gpg"); }

  std::string store_;
  std::string service_;
};

}  // namespace

multierr::Result<std::unique_ptr<Backend>> OpenPass(const Settings& settings) {
  if (FindOnPath("pass").empty()) return multierr::New("the pass program is not installed");
  std::string store = StoreDir();
  if (!IsFile(store + "/.gpg-id")) return multierr::New("no password store at \"" + store + "\"");
  return std::unique_ptr<Backend>(new PassBackend(std::move(store), settings.service_name));
}

}  // namespace vault::keyring
