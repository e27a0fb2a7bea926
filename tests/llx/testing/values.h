// Values for handler tests: one fresh RawData per call.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace llx::testing
