#include "utils/httpx/curl_api.h"

#include <dlfcn.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifndef VX_CURL_LOAD_ORDER
#define VX_CURL_LOAD_ORDER ""
#endif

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
bool shares_openssl = false;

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

// Whether the loader's global lookup, which every library it loads later
// tries first, finds the OpenSSL this program calls: the program's own
// copy, exported for libcurl, or the shared libraries it was linked with.
// libcurl makes every TLS context with this function.
bool ProgramServesOpenssl() { return ::dlsym(RTLD_DEFAULT, "SSL_CTX_new") == reinterpret_cast<void*>(&SSL_CTX_new); }

bool IsOpen(const char* soname) {
  void* h = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return false;
  ::dlclose(h);
  return true;
}

// A memory file holding a carried library; -1 on any failure.
int MemoryFile(const EmbeddedFile& file) {
  int fd = ::memfd_create(file.name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < file.size) {
    ssize_t n = ::write(fd, file.data + done, file.size - done);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

// Opens each group of stand-ins (stand_in.c) whose names are none of them
// open yet: all of a group or none. Never closed, as libcurl itself.
void OpenStandIns(std::initializer_list<std::span<const EmbeddedFile>> groups) {
  // The files stay open until all are loaded: the loader knows a library
  // by its path, and a number given again would name one loaded already.
  std::vector<int> fds;
  for (std::span<const EmbeddedFile> group : groups) {
    bool free = true;
    for (const EmbeddedFile& f : group) free = free && !IsOpen(f.name);
    if (!free) continue;
    std::vector<void*> opened;
    for (const EmbeddedFile& f : group) {
      int fd = MemoryFile(f);
      if (fd < 0) break;
      fds.push_back(fd);
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      void* lib = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (lib == nullptr) break;
      opened.push_back(lib);
    }
    if (opened.size() != group.size()) {
      for (void* lib : opened) ::dlclose(lib);
      (void)::dlerror();
    }
  }
  for (int fd : fds) ::close(fd);
}

// libcurl's dependencies, each after the ones it needs, so that each is
// bound within its own dependencies rather than searched for through all of
// libcurl's; a name that is missing is left to libcurl's own loading.
void OpenDependencies() {
  std::string_view order = VX_CURL_LOAD_ORDER;
  while (!order.empty()) {
    size_t end = order.find(':');
    std::string name(order.substr(0, end));
    order = end == std::string_view::npos ? std::string_view() : order.substr(end + 1);
    // Never closed, as libcurl itself.
    if (::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL) == nullptr) (void)::dlerror();
  }
}

std::string Open(CurlApi* api) {
  // The shared OpenSSL would be loaded, but none of its code run, where the
  // program serves libcurl from its own copy. Every LDAP and RTMP function
  // libcurl takes from their stand-ins traps: the client allows http and
  // https only, on every handle.
  std::span<const EmbeddedFile> openssl;
  if (ProgramServesOpenssl()) openssl = OpensslStandIns();
  OpenStandIns({openssl, ProtocolStandIns()});
  OpenDependencies();
  // Never closed: handles and the connection caches live until the exit.
  // Lazy: the functions of the libraries that allow it are bound when first
  // called, and most never are.
  void* lib = ::dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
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
  all = Bind(lib, "curl_version_info", &api->version_info, &missing) && all;
  if (!all) return std::string(kLibrary) + " lacks " + missing;
  CURLcode rc = api->global_init_mem(CURL_GLOBAL_DEFAULT, Malloc, WipingFree, WipingRealloc, Strdup, Calloc);
  if (rc != CURLE_OK) return api->easy_strerror(rc);
  const curl_version_info_data* info = api->version_info(CURLVERSION_NOW);
  std::string_view tls = info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "";
  shares_openssl = tls.starts_with("OpenSSL/") && ProgramServesOpenssl();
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

bool CurlSharesOpenssl() { return loaded_curl.load(std::memory_order_acquire) != nullptr && shares_openssl; }

}  // namespace httpx::internal
