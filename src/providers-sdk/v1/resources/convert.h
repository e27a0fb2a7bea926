// The wire and JSON forms of a resource schema.
//
// The wire form nests each resource's others inside it, so shared records
// are written once per place they appear; a record that would repeat one of
// the records it is nested in (a circle made by merges) is written without
// its fields and others, which ends the writing.
#pragma once

#include <memory>
#include <string>

#include "providers-sdk/v1/resources/resources.h"
#include "resources.pb.h"

namespace resources {

// A new schema of new records. An empty fields map on the wire reads as an
// absent one (the wire cannot tell them apart).
std::shared_ptr<Schema> FromProto(const zorbel::resources::Schema& message);

zorbel::resources::Schema ToProto(const ResourcesSchema& schema);

// The JSON form: keys are the wire schema's field names in declaration
// order, empty fields are left out, map keys in ascending byte order.
std::string MarshalJSON(const ResourcesSchema& schema);

}  // namespace resources
