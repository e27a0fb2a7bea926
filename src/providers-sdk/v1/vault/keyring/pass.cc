// The "pass" kind: the standard Unix password store, driven through its
// `pass` program. Items are entries "<service>/<key>" (both encoded), each
// holding the item's JSON form.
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
    const std::string name = Name(key);
    // `pass show` of a folder would list it; only an entry file is an item.
    if (!IsFile(store_ + "/" + name + ".gpg")) return NoSuchItem(key);
    auto run = RunProcess({"pass", "show", "--", name}, "", kPassTimeout);
    if (!run.ok()) return run.error();
    if (run->exit_code != 0) return multierr::New("pass show failed: " + FirstLine(run->err));
    auto item = DecodeItem(run->out, key);
    std::fill(run->out.begin(), run->out.end(), '\0');
    return item;
  }

  multierr::Error Set(const Item& item) override {
    std::string content = EncodeItem(item);
    // The content goes through standard input, never the command line.
    auto run = RunProcess({"pass", "insert", "--multiline", "--force", "--", Name(item.key)}, content, kPassTimeout);
    std::fill(content.begin(), content.end(), '\0');
    if (!run.ok()) return run.error();
    if (run->exit_code != 0) return multierr::New("pass insert failed: " + FirstLine(run->err));
    return {};
  }

 private:
  std::string Name(const std::string& key) const { return EncodeName(service_) + "/" + EncodeName(key); }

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
