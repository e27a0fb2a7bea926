// The AWS configuration that the two AWS backends are built with: what the
// standard AWS configuration chain yields (region, credentials, endpoint
// overrides, instance metadata; see internal/aws/config.h).
#pragma once

#include "providers-sdk/v1/vault/internal/aws/config.h"
#include "utils/multierr/error.h"

namespace vault::awsconfig {

// The default region of the chain is `region`; a backend that reads an ARN
// uses the ARN's region on a copy instead.
using Config = vault::internal::aws::Config;

// The default configuration from the standard chain, with no overrides.
// Fails when the chain's sources cannot be read.
multierr::Result<Config> LoadDefaultConfig();

}  // namespace vault::awsconfig
