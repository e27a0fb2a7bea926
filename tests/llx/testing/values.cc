/*
 * Pairs a type descriptor with a native Value and hands both to NewRawData, so tests get a new
 * object from each call. NullData is the exception and gives a type alone. Nothing here checks
 * that type and native kind agree, which is what lets Odd build mismatches.
 */
#include "llx/testing/values.h"

namespace llx::testing {

RawDataPtr BoolData(bool b) { return NewRawData(types::Bool(), Value::Bool(b)); }
RawDataPtr IntData(int64_t i) { return NewRawData(types::Int(), Value::Int(i)); }
RawDataPtr FloatData(double f) { return NewRawData(types::Float(), Value::Float(f)); }
RawDataPtr StringData(std::string s) { return NewRawData(types::String(), Value::Text(std::move(s))); }
RawDataPtr RegexData(std::string pattern) { return NewRawData(types::Regex(), Value::Text(std::move(pattern))); }
RawDataPtr TimeData(const timex_::Time& t) { return NewRawData(types::Time(), Value::Time(t)); }
// A null TimePtr still makes a value of kind Time, so this differs from NullData(types::Time()),
// which has no native value at all.
RawDataPtr NoInstantData() { return NewRawData(types::Time(), Value::Time(TimePtr())); }
RawDataPtr NullData(const types::Type& type) { return NewRawData(type); }
RawDataPtr Odd(const types::Type& type, Value v) { return NewRawData(type, std::move(v)); }

RawDataPtr ListOf(const types::Type& element, ValueList l) {
  return NewRawData(types::Array(element), Value::List(std::move(l)));
}
// ValueMap sorts the entries by key bytes and keeps the last of duplicate keys.
RawDataPtr MapOf(const types::Type& value, std::vector<ValueMap::Entry> entries) {
  return NewRawData(types::Map(types::String(), value), Value::Map(ValueMap(std::move(entries))));
}
RawDataPtr IntMapOf(const types::Type& value, std::vector<IntValueMap::Entry> entries) {
  return NewRawData(types::Map(types::Int(), value), Value::IntMap(IntValueMap(std::move(entries))));
}

}  // namespace llx::testing
