// The request plugins every upstream client carries besides its signer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kettix-rpc/header.h"
#include "kettix-rpc/plugins/scope/scope.h"

namespace kettix {

// [request-id plugin, custom-header plugin]: "X-Request-Id", and
// "User-Agent" ("PN/linux build/<build> vindlux/<version>") with
// "Zorbel-Features" (the feature bytes in standard base64; present, empty,
// without features).
std::vector<std::shared_ptr<const kettix_rpc::ClientPlugin>> DefaultKettixPlugins(const std::string& features);

// The custom-header plugin of the system information and `features`.
std::shared_ptr<kettix_rpc::plugins::scope::CustomHeaderPlugin> SysInfoHeader(const std::string& features);

// "key/value" pairs in ascending byte order of the keys, joined by one
// space, with every space inside a key or value made "-"; "" for no pairs.
std::string XInfoHeader(const std::map<std::string, std::string>& info);

}  // namespace kettix
