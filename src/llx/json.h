// The JSON output of values, for people and for tools that read query
// results.
//
// Every type prints in a fixed form of its own, some beyond strict JSON:
// int and float infinities are the bare words Inf and -Inf, a float NaN is
// NaN, a never time is "Never" wherever it sits and in whatever zone, a
// CVSS score prints as 9.80 (CVSSv3). Maps, dicts and blocks are
// written with their keys sorted; block entries are named by the labels of a
// code bundle (CodeLabel, dereference.h). A value that cannot be written
// gives an error object {"error":"..."} instead of partial text. Texts are
// always escaped (json_encode.h), so error texts cannot break the document.
#pragma once

#include <string>
#include <string_view>

#include "llx.pb.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"

namespace llx {

// The JSON text of `v`. A value without a native value but with an error
// gives JSONerror of that error; a value with both prints its value. A value
// that cannot be written gives JSONerror of the failure. `code_id` is the
// checksum of the code that produced the value; with `bundle` it names the
// entries of blocks.
std::string JSON(const RawData& v, std::string_view code_id, const vindlux::llx::CodeBundle* bundle);

// One object member without braces: the label of `code_id` as a JSON string,
// ":" and JSON of the value.
std::string JSONfield(const RawData& v, std::string_view code_id, const vindlux::llx::CodeBundle* bundle);

// {"error":<the error's text as a JSON string>}.
std::string JSONerror(const multierr::Error& err);

// Appends the JSON text of a native value under a type to `out`. Fails with
// "type information is missing" for an empty type (here or in a nested
// array element or map value), with "unable to marshal map, its type is not
// supported: ..." for maps keyed by neither strings nor ints, with "could
// not convert %T to %s" for a native value that does not fit its type, and
// with the encoders' errors (a time outside the years 0 to 9999). On
// failure `out` holds partial text.
multierr::Error rawDataJSON(const types::Type& type, const Value& v, std::string_view code_id,
                            const vindlux::llx::CodeBundle* bundle, std::string* out);

}  // namespace llx
