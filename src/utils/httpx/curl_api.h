// libcurl, opened the first time a request or a URL needs it instead of at
// the program's start. The library brings some two dozen others (TLS stacks,
// Kerberos, LDAP, SSH, IDN, compressors) whose loading and relocation were
// most of a provider's start-up time and resident size, while a provider
// needs HTTP only from its first Connect on.
//
// Opening it is what a process pays once: libraries that hold nothing stand
// in for the ones libcurl names for LDAP and RTMP, which the client never
// speaks (it allows http and https only), and, in a program that carries
// OpenSSL for libcurl (cmake/StaticGrpc.cmake), for the shared OpenSSL, so
// that only one OpenSSL is ever loaded; the other libraries it needs are
// opened first, each after its own dependencies (cmake/CurlLibraries.cmake),
// so that the loader binds each within the few libraries it names.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <span>

#include "utils/multierr/error.h"

namespace httpx::internal {

// The libcurl functions the client and the URL helpers call.
struct CurlApi {
  decltype(&curl_global_init_mem) global_init_mem;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_free) free;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_version_info) version_info;
};

// Opens libcurl and runs its global set-up, once for the process, with
// memory functions that overwrite what libcurl frees (see curl_api.cc);
// later calls give the first one's outcome. Safe from any thread (libcurl's
// global set-up is thread-safe from 7.84 on).
multierr::Error LoadCurl();

extern std::atomic<const CurlApi*> loaded_curl;

// The loaded functions. Only code that holds a libcurl object, or that
// checked LoadCurl, calls it.
inline const CurlApi& Curl() {
  const CurlApi* api = loaded_curl.load(std::memory_order_acquire);
  if (api == nullptr) multierr::Panic("httpx: libcurl used before it was loaded");
  return *api;
}

// Whether libcurl's TLS runs on the OpenSSL this program calls, so that
// OpenSSL objects may pass between the two (trust_store.h). Only after
// LoadCurl succeeded.
bool CurlSharesOpenssl();

// A file carried in the program.
struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// The stand-ins (stand_in.c), by soname, of the libraries libcurl names for
// LDAP and RTMP, and of the shared OpenSSL libraries (only in a program that
// serves libcurl from its own OpenSSL; none elsewhere).
std::span<const EmbeddedFile> ProtocolStandIns();
std::span<const EmbeddedFile> OpensslStandIns();

}  // namespace httpx::internal
