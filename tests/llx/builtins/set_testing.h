// Mixed lists for the set operations of lists and dicts, and those
// operations written out pair by pair, to check the hashed forms against.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "llx/rawdata.h"
#include "llx/value.h"
#include "utils/timex/time.h"

namespace llx::testing {

inline Value TimeAt(int64_t unix, int offset) {
  return Value::Time(timex_::Time::FromUnix(unix, 0, timex_::Zone::Fixed("Z", offset)));
}

// Values of every native kind, with pairs that are equal in different forms
// (0 and -0, one instant in two zones, an IPv4 address and its IPv4-mapped
// form, equal texts, lists, maps and nested values that share no payload),
// pairs that look alike but are not equal (int 1, int32 1, float 1, text
// "1"; text and bytes "a"), and values that equal nothing, not even
// themselves (NaN, a time without instant, a list holding NaN).
inline ValueList MixedPool() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto list = [](ValueList v) { return Value::List(std::move(v)); };
  auto map = [](std::vector<ValueMap::Entry> e) { return Value::Map(ValueMap(std::move(e))); };
  auto resource = std::make_shared<MockResource>("r", "1");
  std::string v4("\x0a\x00\x00\x01", 4);
  std::string mapped = std::string(10, '\0') + "\xff\xff" + v4;
  return {
      Value(),
      Value::Bool(true),
      Value::Bool(false),
      Value::Int(1),
      Value::Int(2),
      Value::Int(-7),
      Value::Int32(1),
      Value::Uint(1),
      Value::Float(1.0),
      Value::Float(0.0),
      Value::Float(-0.0),
      Value::Float(nan),
      Value::Text("a"),
      Value::Text("a"),
      Value::Text("1"),
      Value::Bytes("a"),
      TimeAt(100, 0),
      TimeAt(100, 3600),
      TimeAt(200, 0),
      Value::Time(TimePtr()),
      list({Value::Int(1)}),
      list({Value::Int(1)}),
      list({}),
      list({Value::Int(1), Value::Float(nan)}),
      list({list({Value::Text("a")}), Value::Float(-0.0)}),
      list({list({Value::Text("a")}), Value::Float(0.0)}),
      map({{"a", Value::Int(1)}}),
      map({{"a", Value::Int(1)}}),
      map({{"a", Value::Int(2)}}),
      map({}),
      Value::IntMap(IntValueMap({{1, Value::Int(1)}})),
      Value::IntMap(IntValueMap({{1, Value::Int(1)}})),
      Value::IP(RawIP(v4, false, 0)),
      Value::IP(RawIP(mapped, false, 0)),
      Value::IP(RawIP(v4, true, 8)),
      Value::Resource(resource),
      Value::Resource(resource),
      Value::Resource(std::make_shared<MockResource>("r", "1")),
      Value::Data(NewRawData(types::Int(), Value::Int(1))),
      Value::Data(NewRawData(types::Int(), Value::Int(1))),
      Value::Data(NewRawData(types::Float(), Value::Int(1))),
  };
}

// Up to `max` elements drawn from `pool`, repeats likely.
inline ValueList Draw(const ValueList& pool, size_t max, std::mt19937_64& gen) {
  ValueList out(std::uniform_int_distribution<size_t>(0, max)(gen));
  for (Value& v : out) v = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(gen)];
  return out;
}

// The very same value: the same kind and bits, or the same payload object.
inline bool SameValue(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::None:
      return true;
    case K::Bool:
      return *a.if_bool() == *b.if_bool();
    case K::Int:
      return *a.if_int() == *b.if_int();
    case K::Int32:
      return *a.if_int32() == *b.if_int32();
    case K::Uint:
      return *a.if_uint() == *b.if_uint();
    case K::Float:
      return std::bit_cast<uint64_t>(*a.if_float()) == std::bit_cast<uint64_t>(*b.if_float());
    case K::Text:
      return a.if_text() == b.if_text();
    case K::Bytes:
      return a.if_bytes() == b.if_bytes();
    case K::Time:
      return a.if_time() == b.if_time();
    case K::List:
      return a.if_list() == b.if_list();
    case K::Map:
      return a.if_map() == b.if_map();
    case K::IntMap:
      return a.if_int_map() == b.if_int_map();
    case K::Data:
      return a.if_data() == b.if_data();
    case K::IP:
      return a.if_ip() == b.if_ip();
    case K::Resource:
      return a.if_resource() == b.if_resource();
  }
  return false;
}

// Whether `got` is a list holding exactly the values of `want`, in order.
inline ::testing::AssertionResult SameElements(const RawDataPtr& got, const ValueList& want) {
  const ValueList* list = got ? got->value.if_list() : nullptr;
  if (list == nullptr) return ::testing::AssertionFailure() << "no list";
  if (list->size() != want.size()) {
    return ::testing::AssertionFailure() << list->size() << " elements, want " << want.size();
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (!SameValue((*list)[i], want[i])) {
      return ::testing::AssertionFailure() << "element " << i << " is a " << (*list)[i].KindName() << ", want a "
                                           << want[i].KindName();
    }
  }
  return ::testing::AssertionSuccess();
}

// The operations pair by pair, with the element equality `eq(receiver
// element, argument element)`.

// Receiver elements equal to no argument element.
template <class Eq>
ValueList PairwiseDifference(const ValueList& list, const ValueList& arg, const Eq& eq) {
  ValueList out;
  for (const Value& v : list) {
    bool found = false;
    for (const Value& a : arg) found = found || eq(v, a);
    if (!found) out.push_back(v);
  }
  return out;
}

// The argument with, for each receiver element in order, the first
// remaining argument entry equal to it taken out.
template <class Eq>
ValueList PairwiseUncovered(const ValueList& list, const ValueList& arg, const Eq& eq) {
  ValueList rest = arg;
  for (const Value& v : list) {
    if (rest.empty()) break;
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      if (eq(v, *it)) {
        rest.erase(it);
        break;
      }
    }
  }
  return rest;
}

// Receiver elements equal to some argument element: once per equal
// argument entry (`each`), or once.
template <class Eq>
ValueList PairwiseCommon(const ValueList& list, const ValueList& arg, const Eq& eq, bool each) {
  ValueList out;
  for (const Value& v : list) {
    for (const Value& a : arg) {
      if (!eq(v, a)) continue;
      out.push_back(v);
      if (!each) break;
    }
  }
  return out;
}

}  // namespace llx::testing
