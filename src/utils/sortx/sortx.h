// Sorted keys of text-keyed maps, for output and checksums that must not
// depend on a map's iteration order.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace sortx {

// Sorts texts ascending by their bytes (unsigned, shorter prefix first).
void SortBytes(std::vector<std::string>& texts);

// All keys of `m` (any map whose keys convert to std::string), ascending by
// their bytes.
template <class M>
std::vector<std::string> Keys(const M& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& kv : m) keys.emplace_back(kv.first);
  SortBytes(keys);
  return keys;
}

}  // namespace sortx
