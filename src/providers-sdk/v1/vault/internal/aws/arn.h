// Amazon Resource Names: "arn:partition:service:region:account-id:resource".
#pragma once

#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace vault::internal::aws {

struct Arn {
  std::string partition;
  std::string service;
  std::string region;
  std::string account_id;
  // Everything after the fifth ":", colons and slashes included.
  std::string resource;

  std::string String() const;
};

// Splits `text` into its six sections. Errors: "arn: invalid prefix" when
// it does not begin with "arn:", "arn: not enough sections" when it has
// fewer than six.
multierr::Result<Arn> ParseArn(std::string_view text);

// Whether `text` has the form ParseArn accepts.
bool IsArn(std::string_view text);

}  // namespace vault::internal::aws
