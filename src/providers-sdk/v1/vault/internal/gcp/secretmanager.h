// Google Cloud Secret Manager: reading one version of a secret.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/internal/gcp/api.h"
#include "utils/multierr/error.h"

namespace vault::internal::gcp {

// "projects/<project>/secrets/<secret>/versions/<version>".
std::string SecretVersionName(std::string_view project, std::string_view secret, std::string_view version);

// Whether `id` is a secret id the service accepts: 1 to 255 letters,
// digits, "-" and "_".
bool IsValidSecretId(std::string_view id);

class SecretManagerClient {
 public:
  // With the default credentials; fails when there are none.
  static multierr::Result<SecretManagerClient> New();
  explicit SecretManagerClient(std::shared_ptr<TokenSource> tokens);

  // The payload of the version (AccessSecretVersion). Each part goes into
  // the path as one escaped segment; a secret id the service would refuse
  // fails before anything is sent.
  multierr::Result<std::string> AccessSecretVersion(std::string_view project, std::string_view secret,
                                                    std::string_view version) const;

 private:
  ApiClient api_;
};

}  // namespace vault::internal::gcp
