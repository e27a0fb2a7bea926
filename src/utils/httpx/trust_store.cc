#include "utils/httpx/trust_store.h"

#include <openssl/ssl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "utils/httpx/curl_api.h"
#include "utils/syncx/mutex.h"

namespace httpx::internal {

namespace {

// A few sets of trust settings at most are in use at a time; the oldest
// store beyond these goes (the connections that use it keep it while they
// live).
constexpr size_t kMaxStores = 8;

struct Kept {
  TrustKey key;
  std::shared_ptr<X509_STORE> store;
};

syncx::Mutex stores_mu;
std::vector<Kept>& Stores() REQUIRES(stores_mu) {
  static auto* stores = new std::vector<Kept>();
  return *stores;
}

// Files changed less than this long ago are not told apart from their next
// change: a file's times step by the kernel's tick, so a file written twice
// within one tick to the same size looks the same both times.
constexpr int64_t kSettleNanos = 1'000'000'000;

int64_t Nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// What identifies the file at `path` as it is now: a file replaced or
// written again, or a directory whose entries changed, reads differently.
// Nothing when it changed too recently for that (kSettleNanos).
std::optional<std::string> StateOf(const std::string& path, int64_t now) {
  if (path.empty()) return "-";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  // The change time follows every write and every change of the others.
  if (now - Nanos(st.st_ctim) < kSettleNanos || now - Nanos(st.st_mtim) < kSettleNanos) return std::nullopt;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(Nanos(st.st_mtim)) + ":" + std::to_string(Nanos(st.st_ctim));
}

}  // namespace

std::optional<TrustKey> KeyOf(const TrustSettings& settings) {
  const curl_version_info_data* info = Curl().version_info(CURLVERSION_NOW);
  std::string file = settings.ca_file;
  if (file.empty() && info != nullptr && info->cainfo != nullptr) file = info->cainfo;
  std::string dir = settings.ca_dir;
  if (dir.empty() && info != nullptr && info->capath != nullptr) dir = info->capath;
  // Anchors given as text replace the bundle file: libcurl does not read it.
  if (!settings.ca_pem.empty()) file.clear();
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::optional<std::string> file_state = StateOf(file, Nanos(now));
  std::optional<std::string> dir_state = StateOf(dir, Nanos(now));
  if (!file_state || !dir_state) return std::nullopt;
  return TrustKey{settings, file + "=" + *file_state + " " + dir + "=" + *dir_state};
}

std::shared_ptr<X509_STORE> FindStore(const TrustKey& key) {
  syncx::MutexLock lock(stores_mu);
  for (const Kept& k : Stores()) {
    if (k.key == key) return k.store;
  }
  return nullptr;
}

CURLcode KeepStore(CURL*, void* ssl_ctx, void* key) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_up_ref(store) != 1) return CURLE_OK;
  std::shared_ptr<X509_STORE> kept(store, X509_STORE_free);
  const TrustKey& k = *static_cast<const TrustKey*>(key);
  syncx::MutexLock lock(stores_mu);
  std::vector<Kept>& stores = Stores();
  std::erase_if(stores, [&](const Kept& e) { return e.key.settings == k.settings; });
  if (stores.size() >= kMaxStores) stores.erase(stores.begin());
  stores.push_back(Kept{k, std::move(kept)});
  return CURLE_OK;
}

CURLcode UseStore(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace httpx::internal
