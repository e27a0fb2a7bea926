// The "pass" kind: the standard Unix password store, driven through its
// `pass` program. An item is the entry "<service>/<key>": the key's "/"
// separates folders as everywhere in pass, and the service and each part of
// the key are encoded as one path segment (EncodeName). The entry holds the
// secret itself (EncodeSecret), followed by the newline that ends every
// entry `pass insert` writes.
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
    auto name = Name(key);
    // Entries written before keys became folders are one segment each; a
    // key that may no longer be written is still read from there.
    if (!name.ok() || !IsEntry(*name)) name = LegacyName(key);
    if (!IsEntry(*name)) return NoSuchItem(key);
    auto run = RunProcess({"pass", "show", "--", *name}, "", kPassTimeout);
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
    return {};
  }

 private:
  // The entry's name below the store: the service's folder, then the key's
  // parts. Parts that pass would read as no folder or as a step up are
  // refused rather than encoded, so that the entry stays where pass users
  // look for it.
  multierr::Result<std::string> Name(const std::string& key) const {
    std::string name = EncodeName(service_);
    size_t start = 0;
    for (;;) {
      size_t slash = key.find('/', start);
      std::string part = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (part.empty() || part == "." || part == "..") {
        return multierr::New("pass cannot store a key with an empty, \".\" or \"..\" part between its \"/\"");
      }
      name += "/" + EncodeName(part);
      if (slash == std::string::npos) return name;
      start = slash + 1;
    }
  }

  std::string LegacyName(const std::string& key) const { return EncodeName(service_) + "/" + EncodeName(key); }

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
