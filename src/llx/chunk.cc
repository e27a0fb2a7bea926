/*
 * Translates chunk kinds between numbers and names through two tables built on first use. The
 * reverse table is filled from the forward one, so a new kind needs one entry, and neither is
 * freed, which keeps returned references valid until exit.
 */
#include "llx/chunk.h"

namespace llx {

const std::map<std::int32_t, std::string>& ChunkCallNames() {
  static const auto* table = new std::map<std::int32_t, std::string>{
      {0, "PRIMITIVE"},
      {1, "FUNCTION"},
      {2, "PROPERTY"},
  };
  return *table;
}

const std::map<std::string, std::int32_t, std::less<>>& ChunkCallValues() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, std::int32_t, std::less<>>();
    for (const auto& [number, name] : ChunkCallNames()) t->emplace(name, number);
    return t;
  }();
  return *table;
}

std::string ChunkCallString(std::int32_t call) {
  const auto& names = ChunkCallNames();
  if (auto it = names.find(call); it != names.end()) return it->second;
  return std::to_string(call);
}

std::optional<std::int32_t> ChunkCallFromName(std::string_view name) {
  const auto& values = ChunkCallValues();
  // The map's transparent comparator finds a string_view without building a string.
  if (auto it = values.find(name); it != values.end()) return it->second;
  return std::nullopt;
}

}  // namespace llx
