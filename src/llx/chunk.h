// Names of the chunk kinds (Chunk.Call) in both directions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace llx {

// Number to name: 0 "PRIMITIVE", 1 "FUNCTION", 2 "PROPERTY".
const std::map<std::int32_t, std::string>& ChunkCallNames();
// Name to number.
const std::map<std::string, std::int32_t, std::less<>>& ChunkCallValues();

// The text form of a chunk kind: its name, or its decimal digits when the
// number has no name (a newer peer may send kinds this build does not know).
std::string ChunkCallString(std::int32_t call);

// The number of a kind's name; nullopt when no kind has that name.
std::optional<std::int32_t> ChunkCallFromName(std::string_view name);

}  // namespace llx
