// The "file" kind: one JWE file per key, named by the encoded key, in a
// directory of the user's choosing.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "providers-sdk/v1/vault/keyring/backend.h"
#include "providers-sdk/v1/vault/keyring/jwe.h"

namespace vault::keyring {

namespace {

// Items are small; a larger file is not one of ours.
constexpr off_t kMaxFileBytes = off_t{16} << 20;

multierr::Error Errno(const std::string& what, int err) { return multierr::New(what + ": " + std::strerror(err)); }

// "~" and "~/..." stand for the home directory.
multierr::Result<std::string> ExpandHome(const std::string& dir) {
  if (dir != "~" && dir.rfind("~/", 0) != 0) return dir;
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else if (struct passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  } else {
    return multierr::New("cannot find the home directory for \"" + dir + "\"");
  }
  return home + dir.substr(1);
}

// Creates the directory and its missing parents, each with mode 0700.
multierr::Error MakeDirs(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return multierr::New("\"" + dir + "\" is not a directory");
    return {};
  }
  if (errno != ENOENT) return Errno("cannot use directory \"" + dir + "\"", errno);
  if (auto slash = dir.find_last_of('/'); slash != std::string::npos && slash > 0) {
    if (auto err = MakeDirs(dir.substr(0, slash))) return err;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Errno("cannot create directory \"" + dir + "\"", errno);
  return {};
}

class FileBackend final : public Backend {
 public:
  FileBackend(std::string dir, std::string password) : dir_(std::move(dir)), password_(std::move(password)) {}
  ~FileBackend() override {
    // The password should not linger in freed memory.
    std::fill(password_.begin(), password_.end(), '\0');
  }

  std::string Kind() const override { return "file"; }

  multierr::Result<Item> Get(const std::string& key) override {
    const std::string path = dir_ + "/" + EncodeName(key);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return NoSuchItem(key);
      return Errno("cannot open \"" + path + "\"", errno);
    }
    std::string token;
    struct stat st {};
    multierr::Error err;
    if (fstat(fd, &st) != 0) {
      err = Errno("cannot read \"" + path + "\"", errno);
    } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
      err = multierr::New("\"" + path + "\" is not an item file");
    } else {
      char buf[8192];
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = Errno("cannot read \"" + path + "\"", errno);
          break;
        }
        if (n == 0) break;
        token.append(buf, static_cast<size_t>(n));
        if (token.size() > static_cast<size_t>(kMaxFileBytes)) {
          err = multierr::New("\"" + path + "\" is not an item file");
          break;
        }
      }
    }
    close(fd);
    if (err) return err;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();

    auto plain = jwe::Decrypt(token, password_);
    if (!plain.ok()) return multierr::Wrap(plain.error(), "cannot decrypt \"" + path + "\"");
    auto item = DecodeItem(*plain, key);
    std::fill(plain->begin(), plain->end(), '\0');
    return item;
  }

  multierr::Error Set(const Item& item) override {
    std::string plain = EncodeItem(item);
    auto token = jwe::Encrypt(plain, password_);
    std::fill(plain.begin(), plain.end(), '\0');
    if (!token.ok()) return token.error();

    const std::string path = dir_ + "/" + EncodeName(item.key);
    // Written next to its final name and renamed over it, so a reader sees
    // the old file or the new one, never a part. Encoded names never begin
    // with ".", so the temporary name cannot be an item's.
    std::string tmp = dir_ + "/.tmp-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return Errno("cannot create a file in \"" + dir_ + "\"", errno);
    multierr::Error err;
    if (fchmod(fd, 0600) != 0) err = Errno("cannot set the mode of \"" + tmp + "\"", errno);
    const std::string data = *token + "\n";
    for (size_t off = 0; !err && off < data.size();) {
      ssize_t n = write(fd, data.data() + off, data.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = Errno("cannot write \"" + tmp + "\"", errno);
        break;
      }
      off += static_cast<size_t>(n);
    }
    if (!err && fsync(fd) != 0) err = Errno("cannot write \"" + tmp + "\"", errno);
    if (close(fd) != 0 && !err) err = Errno("cannot write \"" + tmp + "\"", errno);
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = Errno("cannot write \"" + path + "\"", errno);
    if (err) {
      unlink(tmp.c_str());
      return err;
    }
    // The rename itself must reach the disk too.
    if (int dfd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
    return {};
  }

 private:
  std::string dir_;
  std::string password_;
};

}  // namespace

multierr::Result<std::unique_ptr<Backend>> OpenFile(const Settings& settings) {
  if (settings.file_dir.empty()) return multierr::New("no directory is set for the encrypted files");
  auto dir = ExpandHome(settings.file_dir);
  if (!dir.ok()) return dir.error();
  std::string d = *dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();

  if (!settings.file_password_func) return multierr::New("no password is set for the encrypted files");
  auto password = settings.file_password_func("Enter passphrase to unlock \"" + d + "\"");
  if (!password.ok()) return password.error();
  // Files under an empty password would be readable by anyone who can read
  // the directory.
  if (password->empty()) return multierr::New("the password of the encrypted files cannot be empty");

  if (auto err = MakeDirs(d)) return err;
  return std::unique_ptr<Backend>(new FileBackend(std::move(d), std::move(*password)));
}

}  // namespace vault::keyring
