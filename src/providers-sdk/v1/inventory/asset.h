// Operations on assets, platforms and connection configurations: display
// names, platform ids, labels, platform merging and titles, and cloning or
// writing a connection as a URL. They work in place, keep no state and take
// no lock: a record is changed by one task at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers-sdk/v1/inventory/inventory.pb.h"

namespace inventory {

// The maker's main domain; label keys in its namespace ("zorbel.com/env",
// "k8s.zorbel.com/owner") are the ones AddZorbelLabels copies.
inline constexpr std::string_view kMainDomain = "zorbel.com";

// Asset.

// "name", "platform-id".
const std::vector<std::string>& PrintableKeys();
// 0: HumanName; 1: the platform ids joined with blanks; any other index the
// empty text.
std::string PrintableValue(const vindlux::providers::v1::Asset* asset, size_t index);
// name, or name + " (" + platform title + ")" with a platform; empty for no
// asset.
std::string HumanName(const vindlux::providers::v1::Asset* asset);
std::string Display(const vindlux::providers::v1::Asset* asset);

// Appends each id that the asset did not hold before the call (an id given
// twice that was new is appended twice).
void EnsurePlatformID(vindlux::providers::v1::Asset* asset, const std::vector<std::string>& ids);
// Appends all ids.
void AddPlatformID(vindlux::providers::v1::Asset* asset, const std::vector<std::string>& ids);
void AddLabels(vindlux::providers::v1::Asset* asset, const std::map<std::string, std::string>& labels);
void AddAnnotations(vindlux::providers::v1::Asset* asset, const std::map<std::string, std::string>& annotations);
// Copies the labels of `other` whose keys are in the maker's namespace.
void AddZorbelLabels(vindlux::providers::v1::Asset* asset, const vindlux::providers::v1::Asset* other);
// True when the key is in the maker's label namespace.
bool IsZorbelLabel(std::string_view key);

// Merges the platform into the asset's one, or makes it the asset's platform
// (the record itself) when the asset has none. Null platforms change
// nothing.
void MergePlatform(vindlux::providers::v1::Asset* asset, std::unique_ptr<vindlux::providers::v1::Platform> platform);

// Platform.

// Field-wise merge of `source` into `target`: non-empty texts and non-empty
// lists replace the target's, map entries are set in the target's maps. A
// null source changes nothing; a null target is logged at error level
// ("unable to merge platform details") and nothing changes.
void Merge(vindlux::providers::v1::Platform* target, const vindlux::providers::v1::Platform* source);
bool IsFamily(const vindlux::providers::v1::Platform* platform, std::string_view family);
// For platforms of the families "os" and "k8s-workload", the title together
// with the label of the runtime or, without a runtime, the kind (e.g.
// "Ubuntu, Virtual machine"); otherwise the title.
std::string PrettyTitle(const vindlux::providers::v1::Platform* platform);

// Config.

struct CloneSettings {
  bool noDiscovery = false;
  std::optional<uint32_t> parentConnectionId;
  bool withFilters = false;
};

class CloneOption {
 public:
  virtual ~CloneOption() = default;
  virtual void Apply(CloneSettings& settings) const = 0;
};

using CloneOptionPtr = std::shared_ptr<const CloneOption>;

// The clone gets an empty discovery.
CloneOptionPtr WithoutDiscovery();
// The clone gets this parent connection id.
CloneOptionPtr WithParentConnectionId(uint32_t id);
// The clone keeps the discovery filter of the configuration (not its
// targets).
CloneOptionPtr WithFilters();

// A deep copy with id 0 and the options applied in order; null for no
// configuration.
std::unique_ptr<vindlux::providers::v1::Config> Clone(const vindlux::providers::v1::Config* config,
                                                      const std::vector<CloneOptionPtr>& options = {});

// scheme "://" host path: the scheme is "tls" with the option "tls" set, else
// type; "sha256:" is removed from a host that starts with it; a path gets a
// leading "/". The port is left out.
std::string ToUrl(const vindlux::providers::v1::Config* config);

}  // namespace inventory
