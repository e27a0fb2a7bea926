// In-memory values: a type, a native value and an optional error.
//
// A RawData is built complete and never changed afterwards; it travels as a
// RawDataPtr (shared, const). The shared statics (UnsetData, NilData,
// BoolTrueData, BoolFalseData) are built once and read by every thread;
// code that must attach an error to one of them makes a copy first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "llx.pb.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"

namespace llx {

// A judgement that may be undetermined: truthiness and success.
struct Verdict {
  bool value = false;
  bool determined = false;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The number of a score value, with whether it could be read.
struct ScoreVerdict {
  int64_t score = 0;
  bool ok = false;
};

struct RawData {
  types::Type Type;
  Value value;
  multierr::Error Error;

  // Truthiness and success by the per-type rules; a value with an error is
  // (false, undetermined).
  Verdict IsTruthy() const;
  Verdict IsSuccess() const;
  // The score (0 to 100) of a value of type score.
  ScoreVerdict Score() const;
  // The display text.
  std::string String() const;

  // The value's own JSON form (rawdata_json.cc): {"type":..,"value":..},
  // or {"error":..} for a value with an error.
  multierr::Result<std::string> MarshalJSON() const;
  // Reads that form into this value. The bytes are outside input: nothing
  // aborts, and on failure this value is left unchanged.
  multierr::Error UnmarshalJSON(std::string_view json);

  // The transport form: the value encoded under its own type, with its
  // error text. Never fails; encoding problems become the error text.
  // `out` is overwritten.
  void Result(vindlux::llx::Result* out) const;
  // The value encoded under `type` (for bool: its truthiness). Fails with
  // "cannot cast from %s to %s" or the encoding error, and then leaves
  // `out` cleared.
  multierr::Error CastResult(const types::Type& type, vindlux::llx::Result* out) const;
};

// A fresh RawData.
RawDataPtr NewRawData(types::Type type, Value value = {}, multierr::Error error = {});

// The shared statics: type unset, null, and bool true/false, without value
// (unset, null) or error.
const RawDataPtr& UnsetData();
const RawDataPtr& NilData();
const RawDataPtr& BoolTrueData();
const RawDataPtr& BoolFalseData();

// A fresh map value of type map[string]<value_type> holding `m` (shared,
// not copied).
RawDataPtr MapData(std::shared_ptr<const ValueMap> m, const types::Type& value_type);
RawDataPtr MapData(ValueMap m, const types::Type& value_type);

// The workers of IsTruthy and IsSuccess, on a native value under a type.
Verdict isTruthy(const Value& v, const types::Type& type);
Verdict isSuccess(const Value& v, const types::Type& type);
// The display text of a native value under a type, and of a dict node.
std::string rawDataString(const types::Type& type, const Value& v);
std::string dictRawDataString(const Value& v);

// The shortest text that reads back to the same double, never in exponent
// form ("1e21" is written with all its digits); "NaN", "+Inf", "-Inf".
std::string FloatString(double f);

// A value with the checksum and ref of the chunk that produced it.
struct RawResult {
  RawDataPtr Data;
  std::string CodeID;
  uint64_t Ref = 0;

  // Result of Data, with the code id. A null Data counts as a value with
  // no type and no value.
  void Result(vindlux::llx::Result* out) const;
  // The cast of Data with the code id; a failed cast gives a Result of
  // `type` without value bytes and the failure as its error text.
  void CastResult(const types::Type& type, vindlux::llx::Result* out) const;
};

}  // namespace llx
