// Trust stores shared by the process's TLS connections.
//
// libcurl builds each TLS connection's store of trust anchors from what the
// client names: parsing a certificate bundle is most of what a connection
// costs after the first. The store libcurl built for one set of trust
// settings is kept for the process and given to each later connection with
// the same settings while the files it was read from are unchanged; a
// change of settings or of the files makes libcurl build a new one.
// OpenSSL's stores are made to be shared and serve several connections at
// once. This needs libcurl to run on the program's own OpenSSL
// (CurlSharesOpenssl); otherwise each connection builds its own, as
// libcurl does by itself.
#pragma once

#include <openssl/x509.h>

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace httpx::internal {

// What a client's connections trust, as libcurl is told it.
struct TrustSettings {
  bool verify = true;
  // CAINFO: a bundle file (the client's own or SSL_CERT_FILE); empty:
  // libcurl's default.
  std::string ca_file;
  // CAPATH: a hashed directory (SSL_CERT_DIR); empty: libcurl's default.
  std::string ca_dir;
  // CAINFO_BLOB: anchors as PEM text, read in place of the bundle file.
  std::string ca_pem;

  bool operator==(const TrustSettings&) const = default;
};

// The settings with the state of the files libcurl reads for them: equal
// keys trust the same anchors.
struct TrustKey {
  TrustSettings settings;
  std::string files;

  bool operator==(const TrustKey&) const = default;
};

// The key of `settings` as its files stand now (one stat of the bundle and
// one of the directory); nothing while a file changed too recently to tell
// its next change by its state, and libcurl reads them for each connection.
std::optional<TrustKey> KeyOf(const TrustSettings& settings);

// The store kept for `key`, or null.
std::shared_ptr<X509_STORE> FindStore(const TrustKey& key);

// CURLOPT_SSL_CTX_FUNCTION callbacks. KeepStore, with a `const TrustKey*`
// as its data, keeps the store libcurl built for a new connection under
// that key (replacing one kept for the same settings and older files);
// UseStore, with an `X509_STORE*`, gives a new connection that store in
// place of the one libcurl made, which libcurl was told to fill with
// nothing.
CURLcode KeepStore(CURL* handle, void* ssl_ctx, void* key);
CURLcode UseStore(CURL* handle, void* ssl_ctx, void* store);

}  // namespace httpx::internal
