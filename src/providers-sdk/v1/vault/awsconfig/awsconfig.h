// The AWS configuration that the two AWS backends are built with: what the
// standard AWS configuration chain yields.
#pragma once

#include <string>

#include "utils/multierr/error.h"

namespace vault::awsconfig {

struct Config {
  // The default region of the chain; a backend that reads an ARN uses the
  // ARN's region on a copy instead.
  std::string region;
};

// The default configuration from the standard chain, with no overrides.
// Fails when the chain's sources cannot be read.
//
// The chain itself is not built yet: this gives an empty configuration,
// which the AWS backends (not available yet either) never use.
multierr::Result<Config> LoadDefaultConfig();

}  // namespace vault::awsconfig
