// Values for handler tests: one fresh RawData per call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "llx/rawdata.h"
#include "utils/timex/time.h"

namespace llx::testing {

RawDataPtr BoolData(bool b);
RawDataPtr IntData(int64_t i);
RawDataPtr FloatData(double f);
RawDataPtr StringData(std::string s);
RawDataPtr RegexData(std::string pattern);
RawDataPtr TimeData(const timex_::Time& t);
// A time value that holds no instant.
RawDataPtr NoInstantData();
// A value of `type` without native value (a null of the row's own type).
RawDataPtr NullData(const types::Type& type);
// `type` holding `v` as it is, for values of the wrong native kind.
RawDataPtr Odd(const types::Type& type, Value v);

// A list of `element` values, a text-keyed map and an int-keyed map of
// `value` values.
RawDataPtr ListOf(const types::Type& element, ValueList l);
RawDataPtr MapOf(const types::Type& value, std::vector<ValueMap::Entry> entries);
RawDataPtr IntMapOf(const types::Type& value, std::vector<IntValueMap::Entry> entries);

}  // namespace llx::testing
