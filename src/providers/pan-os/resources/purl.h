// Package URLs of a platform: "pkg:platform/<name>@<version>?<qualifiers>".
//
// Example:
//
//   multierr::Result<std::string> PurlOf(const vindlux::providers::v1::Platform& platform) {
//     return panos::resources::NewPlatformPurl(&platform);  // "pkg:platform/pan-os@10.1.3?family=firewall&runtime=vm"
//   }
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers-sdk/v1/inventory/inventory.pb.h"
#include "utils/multierr/error.h"

namespace panos::resources {

using Qualifiers = std::vector<std::pair<std::string, std::string>>;

// The qualifier list of a map: sorted by key bytes, pairs with an empty
// value left out.
Qualifiers NewQualifiers(const std::map<std::string, std::string>& values);

// Form-style escaping: ASCII letters, digits and "-_.~" stay, a blank
// becomes "+", every other byte "%XX" with upper-case hex digits.
std::string QueryEscape(std::string_view text);

// The package URL of a platform: type "platform", the platform's name and
// version, the qualifiers "family" ("firewall" or "panorama" for a PAN-OS
// family of exactly two entries) and "runtime" (when not empty). Name and
// version write a blank as "%20", qualifiers as "+". Fails with "platform is
// required" for no platform.
multierr::Result<std::string> NewPlatformPurl(const vindlux::providers::v1::Platform* platform);

}  // namespace panos::resources
