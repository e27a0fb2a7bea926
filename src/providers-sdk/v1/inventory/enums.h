// Text and JSON forms of the inventory's enumerations.
//
// In JSON, every enumeration is written as its number. `State` reads a
// number only. `ProviderType` and `AssetCategory` read a number or a name
// from their name tables below, which hold the legacy backend names ("ssh",
// "docker+image", ...) and the category names ("fleet", "inventory",
// "cicd"); the enumerations' own value names ("SSH", "CATEGORY_CICD") are
// refused, because stored documents never carried them.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "providers-sdk/v1/inventory/inventory.pb.h"
#include "providers-sdk/v1/vault/types.h"
#include "utils/multierr/error.h"

namespace inventory {

// The schema name of the value ("SSH", "STATE_RUNNING"); a number without a
// name gives its decimal digits.
std::string String(vindlux::providers::v1::State state);
std::string String(vindlux::providers::v1::AssetCategory category);
std::string String(vindlux::providers::v1::ProviderType type);

// The name tables: 36 legacy backend names, and the three category names.
// Built once, read-only afterwards.
const std::map<std::string, vindlux::providers::v1::ProviderType, std::less<>>& LegacyBackendNames();
const std::map<std::string, vindlux::providers::v1::AssetCategory, std::less<>>& AssetCategoryNames();

// The JSON forms: the number as JSON text. A reader takes one JSON value as
// text; `ProviderType` and `AssetCategory` read an integer in the signed
// 32-bit range unchanged (null gives 0), else a JSON string (trimmed) from
// their name table, else fail with "unknown backend value: " and the JSON
// text as received (control characters and bytes that are not UTF-8
// escaped). A failed read leaves *out as it was.
std::string MarshalJSON(vindlux::providers::v1::State state);
std::string MarshalJSON(vindlux::providers::v1::AssetCategory category);
std::string MarshalJSON(vindlux::providers::v1::ProviderType type);
multierr::Error UnmarshalJSON(vindlux::providers::v1::State* out, std::string_view data);
multierr::Error UnmarshalJSON(vindlux::providers::v1::AssetCategory* out, std::string_view data);
multierr::Error UnmarshalJSON(vindlux::providers::v1::ProviderType* out, std::string_view data);

namespace internal {

// The readers on an already parsed value; `raw` gives its JSON text as
// received, which the errors quote. It is asked for only on a miss, since
// finding it in a document costs a walk through the document.
using RawText = std::function<std::string()>;
multierr::Error ReadState(const nlohmann::ordered_json& value, vindlux::providers::v1::State* out);
multierr::Error ReadAssetCategory(const nlohmann::ordered_json& value, const RawText& raw,
                                  vindlux::providers::v1::AssetCategory* out);
multierr::Error ReadProviderType(const nlohmann::ordered_json& value, const RawText& raw,
                                 vindlux::providers::v1::ProviderType* out);

}  // namespace internal

}  // namespace inventory
