// Conversions between wire values (Primitive, Result) and in-memory values
// (RawData).
//
// Both directions are driven by tables keyed by the type's first code byte.
// Encoding writes into a caller's Primitive and reports failures as errors;
// decoding never fails as a call: every problem (an unknown type byte,
// bytes that do not decode, values nested too deeply) travels in the Error
// of the returned RawData. Primitives from peers are outside input: nothing
// here aborts on them or reads past their bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <google/protobuf/map.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "llx.pb.h"
#include "llx/primitive.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"

namespace llx {

// How deeply values may nest (lists, maps, blocks, dicts and nested
// RawData, together). Deeper values fail to convert, to be read from JSON or
// written as JSON with ValueTooDeep(): "value nesting is deeper than 100
// levels".
inline constexpr int kMaxValueDepth = 100;
multierr::Error ValueTooDeep();

// How many values one value may be made of as written out: a nested value
// it holds twice counts twice, because encoding writes it twice. Values
// share what they hold, so nested blocks that each hold the level below
// several times stay small in memory while their wire form grows
// exponentially. Larger values fail to convert, or to be written as JSON,
// with ValueTooLarge(): "value is made of more than 16777216 values".
inline constexpr size_t kMaxValueNodes = size_t{1} << 24;
multierr::Error ValueTooLarge();
// The same for another bound: "value is made of more than <bound> values".
multierr::Error ValueTooLarge(uint64_t bound);
// How long a text that executed code builds may be (64 MiB); a longer one
// fails with TextTooLong(): "value is a text of more than 67108864 bytes".
// Texts the code is given are not held to it.
inline constexpr size_t kMaxTextBytes = size_t{1} << 26;
multierr::Error TextTooLong(uint64_t bound = kMaxTextBytes);
// How deeply a value that executed code builds may nest (Value::depth):
// more than what block calls nested as deep as they may make (about 300
// levels), and few enough that every walk that recurses into a value's
// levels (its truth, its display text, comparing and hashing it) stays
// within a thread of 1 MiB of stack even under the sanitizers; releasing
// a value does not recurse into its levels at all. A deeper one fails with
// ValueNestedTooDeep(): "value is nested deeper than 512 levels".
inline constexpr uint64_t kMaxBuiltDepth = 512;
multierr::Error ValueNestedTooDeep(uint64_t bound = kMaxBuiltDepth);
// ValueTooLarge() when `v` written out is made of more than kMaxValueNodes
// values (Value::written_nodes; nothing is walked).
multierr::Error CheckValueSize(const Value& v);

using PrimitiveMap = google::protobuf::Map<std::string, Primitive>;
using PrimitiveList = google::protobuf::RepeatedPtrField<Primitive>;

// ---- encoding --------------------------------------------------------------

// Encodes `v` under `type` into `out` (overwritten). On failure `out` is
// left cleared.
multierr::Error raw2primitive(const Value& v, const types::Type& type, Primitive* out);

// The wire bytes of the Primitive raw2primitive makes of `v` under `type`
// (`out` overwritten, cleared on failure), with the same errors. Lists are
// written straight from their values, without a message per element.
multierr::Error Raw2Bytes(const Value& v, const types::Type& type, std::string* out);

// A row of the memory-to-wire table: encode a native value under a type.
// `out` is a fresh message.
using DataConverter = multierr::Error (*)(const Value& v, const types::Type& type, Primitive* out);
// 256 entries, null where a code byte has no row.
const std::array<DataConverter, 256>& DataConverters();

// The Primitive tree of a dict node (NilPrimitive for none).
multierr::Error dict2primitive(const Value& node, Primitive* out);

// The error "could not convert %T to %s": the native kind name, then the
// type's label.
multierr::Error errInvalidConversion(const Value& v, const types::Type& type);

// ---- decoding --------------------------------------------------------------

// RawData of Primitive: the value a primitive holds. An absent primitive,
// or one without type, gives a value with the error "cannot convert
// primitive with NO type information". A list, map, block or dict whose child
// fails to decode holds no value, only the child's error. The result may be a
// shared static.
RawDataPtr PrimitiveRawData(const Primitive* p);
RawDataPtr PrimitiveRawData(const Primitive& p);
// As above, moving texts and bytes out of `p` instead of copying them.
RawDataPtr PrimitiveRawData(Primitive&& p);

// A row of the wire-to-memory table.
using PrimitiveConverter = RawDataPtr (*)(const Primitive& p);
const std::array<PrimitiveConverter, 256>& PrimitiveConverters();

// Resolves ref elements of argument lists (the block executor implements
// it). `value` null with `awaited` 0 and no error: the element is still being
// computed and the chunk already waits on it.
struct ResolvedValue {
  RawDataPtr value;
  uint64_t awaited = 0;
  multierr::Error error;
};
class ValueResolver {
 public:
  virtual ~ValueResolver() = default;
  // `p` is a ref primitive (type exactly 0x03); `ref` the ref of the chunk
  // being computed.
  virtual ResolvedValue resolveValue(const Primitive& p, uint64_t ref) = 0;
};

struct ArrayResult {
  ValueList list;  // empty on failure
  uint64_t awaited = 0;
  multierr::Error error;
  bool later = false;  // a ref child is still being computed
};
// The native values of child primitives, in order. With a resolver, ref
// children are resolved through it; the first awaited ref, error or child
// still being computed ends the conversion and is handed back.
ArrayResult primitive2array(ValueResolver* exec, uint64_t ref, const PrimitiveList& children);

struct MapResult {
  ValueMap map;  // empty on failure
  multierr::Error error;
};
// The native values of text-keyed children; the first error ends it.
MapResult primitive2mapV2(const PrimitiveMap& children);
// As primitive2mapV2, each entry the whole decoded RawData (kind Data).
MapResult primitive2rawdataMapV2(const PrimitiveMap& children);

struct DictResult {
  Value node;
  multierr::Error error;
};
// The dict node of the root of a dict tree.
DictResult primitive2dictV2(const Primitive& root);

// ---- results ---------------------------------------------------------------

// RawData of Result: null for an absent result; a result without data gives
// a value with empty type; data of empty or null type gives a fresh null
// value; the result's error text becomes the value's error.
RawDataPtr ResultRawData(const vindlux::llx::Result* r);
// RawResultV2 of Result: nullopt for an absent result; Ref 0.
std::optional<RawResult> RawResultV2(const vindlux::llx::Result* r);

}  // namespace llx
