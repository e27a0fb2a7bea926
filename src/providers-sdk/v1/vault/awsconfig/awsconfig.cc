/*
 * Passes the internal loader's result, or its error, through unchanged.
 */
#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"

namespace vault::awsconfig {

multierr::Result<Config> LoadDefaultConfig() { return vault::internal::aws::LoadDefaultConfig(); }

}  // namespace vault::awsconfig
