// Walking the asset-URL tree: each AssetUrlBranch names one key, and each
// value of that key leads on to the next branch ("*" matches any value that
// has no entry of its own). The tree is only read, so several walks may run
// on one tree at once.
//
// Example:
//
//   multierr::Result<std::string> UnixFamily(const vindlux::providers::v1::AssetUrlBranch& root) {
//     auto found = inventory::FindPath(&root, {{"technology", "os"}, {"family", "unix"}});
//     if (found.error) return found.error;
//     return found.value;
//   }
//
// The generated map cannot tell an absent `values` from an empty one, nor
// hold an entry without a child: an empty `values` counts as absent, and an
// entry whose child is the empty message as one without a child.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "providers-sdk/v1/inventory/inventory.pb.h"
#include "utils/multierr/error.h"

namespace inventory {

struct KV {
  std::string Key;
  std::string Value;
};

using AssetUrlChain = std::vector<KV>;

inline constexpr size_t kMaxAssetUrlValueLength = 200;
inline constexpr size_t kMaxAssetUrlChainLength = 100;
// The characters a value may hold (besides the lone wildcard "*").
inline constexpr std::string_view kAssetUrlValuePattern = "^[A-Za-z0-9_ .-]+$";

struct FindPathResult {
  // The branch whose key the chain's last step names (a node of the tree
  // walked); null on error.
  const vindlux::providers::v1::AssetUrlBranch* branch = nullptr;
  // The chain's last value; empty on error and for an empty chain.
  std::string value;
  multierr::Error error;
};

// Walks `chain` down from `branch`; the errors name the step that failed.
FindPathResult FindPath(const vindlux::providers::v1::AssetUrlBranch* branch, const AssetUrlChain& chain);

namespace internal {

// A value of a chain step: at most 200 bytes, not empty, "*" or matching
// kAssetUrlValuePattern.
multierr::Error ValidateValue(std::string_view value);

}  // namespace internal

}  // namespace inventory
