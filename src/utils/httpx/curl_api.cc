#include "utils/httpx/curl_api.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace httpx::internal {

std::atomic<const CurlApi*> loaded_curl{nullptr};

namespace {

// The name the OpenSSL flavour of libcurl 4 (the one the headers come from)
// is installed under; its ABI has kept that name since 2006.
constexpr char kLibrary[] = "libcurl.so.4";

// libcurl's memory, overwritten as libcurl gives it back: its buffers hold
// each request as it is sent (a form body with a password among them, in
// the request it builds and in the buffer TLS sends from), and freed memory
// keeps what it held until it is handed out again.
void WipingFree(void* p) {
  if (p == nullptr) return;
  explicit_bzero(p, malloc_usable_size(p));
  std::free(p);
}

void* WipingRealloc(void* p, size_t size) {
  if (p == nullptr) return std::malloc(size);
  if (size == 0) {
    WipingFree(p);
    return nullptr;
  }
  size_t had = malloc_usable_size(p);
  if (size <= had) return p;
  void* grown = std::malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, p, had);
  WipingFree(p);
  return grown;
}

char* Strdup(const char* text) {
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* Malloc(size_t size) { return std::malloc(size); }
void* Calloc(size_t count, size_t size) { return std::calloc(count, size); }

template <class F>
bool Bind(void* lib, const char* name, F* into, std::string* missing) {
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
  }
  *into = reinterpret_cast<F>(sym);
  return true;
}

std::string Open(CurlApi* api) {
  // Never closed: handles and the connection caches live until the exit.
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return why != nullptr ? why : kLibrary;
  }
  std::string missing;
  bool all = Bind(lib, "curl_global_init_mem", &api->global_init_mem, &missing);
  all = Bind(lib, "curl_easy_init", &api->easy_init, &missing) && all;
  all = Bind(lib, "curl_easy_cleanup", &api->easy_cleanup, &missing) && all;
  all = Bind(lib, "curl_easy_reset", &api->easy_reset, &missing) && all;
  all = Bind(lib, "curl_easy_setopt", &api->easy_setopt, &missing) && all;
  all = Bind(lib, "curl_easy_getinfo", &api->easy_getinfo, &missing) && all;
  all = Bind(lib, "curl_easy_perform", &api->easy_perform, &missing) && all;
  all = Bind(lib, "curl_easy_strerror", &api->easy_strerror, &missing) && all;
  all = Bind(lib, "curl_slist_append", &api->slist_append, &missing) && all;
  all = Bind(lib, "curl_slist_free_all", &api->slist_free_all, &missing) && all;
  all = Bind(lib, "curl_free", &api->free, &missing) && all;
  all = Bind(lib, "curl_url", &api->url, &missing) && all;
  all = Bind(lib, "curl_url_cleanup", &api->url_cleanup, &missing) && all;
  all = Bind(lib, "curl_url_get", &api->url_get, &missing) && all;
  all = Bind(lib, "curl_url_set", &api->url_set, &missing) && all;
  all = Bind(lib, "curl_url_strerror", &api->url_strerror, &missing) && all;
  if (!all) return std::string(kLibrary) + " lacks " + missing;
  CURLcode rc = api->global_init_mem(CURL_GLOBAL_DEFAULT, Malloc, WipingFree, WipingRealloc, Strdup, Calloc);
  if (rc != CURLE_OK) return api->easy_strerror(rc);
  return {};
}

}  // namespace

multierr::Error LoadCurl() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    static CurlApi api{};
    failure = Open(&api);
    if (failure.empty()) loaded_curl.store(&api, std::memory_order_release);
  });
  if (!failure.empty()) return multierr::New("could not set up libcurl: " + failure);
  return {};
}

}  // namespace httpx::internal
