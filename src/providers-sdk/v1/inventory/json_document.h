// Inventory documents as JSON text, parsed for the readers of json.h.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "utils/multierr/error.h"

namespace inventory::internal {

// Parses JSON text in time linear in its size. Objects keep every member in
// document order, a key that comes twice included, so that the readers
// apply the keys in turn; only iteration is meant for such objects (a
// lookup by key finds the first). Errors are those of
// vault::internal::ParseJSON and never quote the text.
multierr::Result<nlohmann::ordered_json> ParseDocument(std::string_view data);

// The JSON text of `node`, one of the values of `root`, as it stands in
// `data`, which ParseDocument made `root` from; empty when `node` is not
// inside `root`. Walks the document: for error texts only.
std::string_view RawValueText(std::string_view data, const nlohmann::ordered_json& root,
                              const nlohmann::ordered_json* node);

}  // namespace inventory::internal
