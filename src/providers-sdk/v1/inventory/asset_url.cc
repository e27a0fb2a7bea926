/*
 * Follows a chain of key and value pairs through a tree of asset-URL branches. FindPath checks
 * each step's key against the current branch and its value with ValidateValue, then moves to the
 * child stored under that value. The last step ends the walk, and a failure comes back in the
 * result's error.
 */
#include "providers-sdk/v1/inventory/asset_url.h"

#include <re2/re2.h>

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

const RE2& ValuePattern() {
  static const RE2* pattern = new RE2(std::string(kAssetUrlValuePattern));
  return *pattern;
}

FindPathResult Fail(std::string text) {
  FindPathResult result;
  result.error = multierr::New(std::move(text));
  return result;
}

// A child that carries nothing at all stands for no child.
bool IsNoChild(const v1::AssetUrlBranch& child) { return child.ByteSizeLong() == 0; }

}  // namespace

namespace internal {

multierr::Error ValidateValue(std::string_view value) {
  // Tested first, so that the messages below never quote an overlong value.
  if (value.size() > kMaxAssetUrlValueLength) {
    return multierr::New("asset url branch value is too long: " + std::string(value.substr(0, 100)) + "...");
  }
  if (value.empty()) return multierr::New("asset url branch value cannot be empty");
  // The pattern has no "*", so the wildcard needs its own case.
  if (value == "*") return {};
  if (RE2::FullMatch(re2::StringPiece(value.data(), value.size()), ValuePattern())) return {};
  return multierr::New("asset url branch value '" + std::string(value) +
                       "' must only contain valid characters: " + std::string(kAssetUrlValuePattern));
}

}  // namespace internal

FindPathResult FindPath(const v1::AssetUrlBranch* branch, const AssetUrlChain& chain) {
  if (chain.size() > kMaxAssetUrlChainLength) return Fail("asset url branch path is too long");
  if (branch == nullptr) return Fail("no asset url branch to search");
  if (chain.empty()) return FindPathResult{branch, "", {}};
  const v1::AssetUrlBranch* current = branch;
  for (size_t i = 0; i < chain.size(); ++i) {
    const KV& step = chain[i];
    if (step.Key != current->key()) {
      return Fail("asset url path key is invalid (expected '" + current->key() + "', got '" + step.Key + "')");
    }
    if (auto err = internal::ValidateValue(step.Value)) {
      FindPathResult result;
      result.error = err;
      return result;
    }
    // The last value is not looked up among the branch's values: with technology=os, family=unix,
    // "os" selects the child, and that child is returned with "unix" even if it lists no such
    // value.
    if (i + 1 == chain.size()) return FindPathResult{current, step.Value, {}};
    const auto& values = current->values();
    if (values.empty()) return Fail("asset url search ended prematurely, no more keys in this chain");
    auto it = values.find(step.Value);
    if (it == values.end()) it = values.find("*");
    if (it == values.end()) return Fail("cannot find asset url branch for '" + step.Key + "=" + step.Value + "'");
    if (IsNoChild(it->second)) {
      return Fail("ran into premature end for asset url branch '" + step.Key + "=" + step.Value + "'");
    }
    // Points into the caller's tree, so the result is valid only as long as that tree is.
    current = &it->second;
  }
  return FindPathResult{current, "", {}};  // not reached: the last step returns
}

}  // namespace inventory
