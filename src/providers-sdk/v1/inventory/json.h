// The JSON form of the inventory messages, as inventory documents, their
// YAML form and log fields carry it.
//
// Written: an object per message with the schema's field names as keys
// (snake case; `apiVersion` and `ownerReferences` as spelled), in
// declaration order; empty fields left out (0, false, empty text, empty
// list or map, absent message), a present message without fields as {};
// map keys in ascending byte order; enumerations and 64-bit integers as
// plain numbers. Credentials and vault configurations take the vault
// package's JSON form. This is not the Protocol Buffers JSON mapping.
//
// Read: keys match a field exactly or else without regard to ASCII letter
// case; keys naming no field are ignored; null leaves a field as it was
// (except the named enumerations, where it gives 0, see enums.h); a list
// replaces the list, a nested object merges into the nested message, a map
// entry replaces the entry of its key. The keys of an object are read in
// turn, so a key that comes twice is read twice, the second time over what
// the first one read. A failed read leaves the message as it was. Messages
// nested deeper than kMaxDepth are refused. UnmarshalJSON quotes a named
// enumeration's value that it cannot read as the text it received.
//
// Reading and writing take time linear in the size of the document (maps
// are sorted on writing).
//
// The functions take any message, but only the inventory, vault and upstream
// schemas' messages have this form.
#pragma once

#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "providers-sdk/v1/inventory/inventory.pb.h"
#include "utils/multierr/error.h"

namespace inventory {

inline constexpr int kMaxDepth = 100;

multierr::Result<nlohmann::ordered_json> ToJSON(const google::protobuf::Message& message);
multierr::Error FromJSON(const nlohmann::ordered_json& value, google::protobuf::Message* message);

multierr::Result<std::string> MarshalJSON(const google::protobuf::Message& message);
multierr::Error UnmarshalJSON(std::string_view data, google::protobuf::Message* message);

}  // namespace inventory
