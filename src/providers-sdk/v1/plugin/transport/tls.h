// Mutual TLS between the host and the provider process: the provider's own
// certificate, made fresh at every start, and the host certificates it trusts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>

#include "utils/multierr/error.h"

namespace plugin::transport {

struct ServerCertificate {
  std::string cert_pem;
  std::string key_pem;
  std::string der;  // the certificate, for the handshake line
};

// A self-signed certificate authority on a new P-521 key: common name and DNS
// name "localhost", valid from 30 seconds ago for 262,980 hours, usable for
// client and server authentication.
multierr::Result<ServerCertificate> GenerateServerCertificate();

// The certificates found in a PEM text, each re-encoded; texts around and
// between them and blocks that do not parse are left out.
struct CertPool {
  std::string pem;
  size_t count = 0;
};
CertPool ParseCertPool(std::string_view pem_text);

// The TLS settings of the process: one certificate for everything, client
// certificates required and checked against the host's pool, which is also
// the root set when the provider dials the host.
struct TlsConfig {
  ServerCertificate cert;
  // The host certificates. When "PLUGIN_CLIENT_CERT" held none, this is the
  // provider's own certificate, whose key never leaves the process: the pool
  // then trusts nobody, and an empty pool never falls back to the system's
  // roots.
  std::string trusted_pem;
};

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const TlsConfig& tls);
std::shared_ptr<grpc::ChannelCredentials> ChannelCredentials(const TlsConfig& tls);

}  // namespace plugin::transport
