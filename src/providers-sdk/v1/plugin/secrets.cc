/*
 * Walks provider messages down to their credentials and wipes the secret fields in place, so
 * callers must be done reading them.
 */
#include "providers-sdk/v1/plugin/secrets.h"

#include "utils/openssl/openssl.h"

namespace plugin {

void WipeCredentials(Config* conf) {
  for (auto& cred : *conf->mutable_credentials()) {
    openssl::Wipe(cred.mutable_secret());
    openssl::Wipe(cred.mutable_password());
    openssl::Wipe(cred.mutable_private_key());
  }
}

void WipeCredentials(Asset* asset) {
  for (auto& conf : *asset->mutable_connections()) WipeCredentials(&conf);
  // Related assets are assets themselves, so the walk goes on through every level of nesting.
  for (auto& related : *asset->mutable_related_assets()) WipeCredentials(&related);
}

void WipeSecrets(ParseCLIReq* req) {
  // find() leaves the map alone when the flag is missing; operator[] would add an empty one.
  auto flag = req->mutable_flags()->find("password");
  if (flag != req->mutable_flags()->end()) openssl::Wipe(flag->second.mutable_value());
}

void WipeSecrets(ParseCLIRes* res) { WipeCredentials(res->mutable_asset()); }

void WipeSecrets(ConnectReq* req) { WipeCredentials(req->mutable_asset()); }

void WipeSecrets(ConnectRes* res) { WipeCredentials(res->mutable_asset()); }

}  // namespace plugin
