// Mixed lists for the set operations of lists and dicts, and those
// operations written out pair by pair, to check the hashed forms against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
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

// `n` elements drawn from `pool`, repeats likely.
inline ValueList DrawN(const ValueList& pool, size_t n, std::mt19937_64& gen) {
  ValueList out(n);
  for (Value& v : out) v = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(gen)];
  return out;
}

// Up to `max` elements drawn from `pool`.
inline ValueList Draw(const ValueList& pool, size_t max, std::mt19937_64& gen) {
  return DrawN(pool, std::uniform_int_distribution<size_t>(0, max)(gen), gen);
}

// The lengths of the two lists of a set operation: a short side against a
// long one both ways round, and two long ones each way round. A side of a
// few elements is sought by scans of the other, a longer one is grouped in
// a table, and a list of more than a thousand is marked before it is
// copied.
struct Sides {
  size_t list, arg;
};
inline constexpr Sides kSides[] = {{3, 3}, {3, 60}, {60, 3}, {30, 60}, {60, 30}, {4, 1500}, {1500, 4}};
// Random rounds for one pair of lengths: fewer for the long ones.
inline int RoundsFor(Sides s) { return s.list + s.arg > 1000 ? 8 : 80; }

// How the lists of a fixed case grow, by elements that equal nothing in
// the case, so that it runs with the same pairs of short and long sides.
inline constexpr Sides kGrowths[] = {{0, 40}, {40, 0}, {30, 50}, {50, 30}};

// `list` followed by make(0) to make(n - 1).
template <class Make>
ValueList Grown(ValueList list, size_t n, const Make& make) {
  for (size_t i = 0; i < n; ++i) list.push_back(make(i));
  return list;
}

inline ValueList Joined(ValueList a, const ValueList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `n` ints drawn from [0, range), with null elements among them and, with
// `int32s`, int32 elements of the same values: lists long enough that the
// table of their groups is probed ahead.
inline ValueList LongInts(size_t n, int64_t range, bool int32s, std::mt19937_64& gen) {
  ValueList out;
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = std::uniform_int_distribution<int64_t>(0, range - 1)(gen);
    if (x % 97 == 0) {
      out.push_back(Value());
    } else if (int32s && x % 13 == 0) {
      out.push_back(Value::Int32(static_cast<int32_t>(x)));
    } else {
      out.push_back(Value::Int(x));
    }
  }
  return out;
}

// Where the element that decides a walk that can stop early sits in a
// long receiver of n elements: first, in the middle, last, or nowhere (n).
inline std::vector<size_t> DecidingPlaces(size_t n) { return {0, n / 2, n - 1, n}; }

// The ints 0 to n - 1 in shuffled order.
inline ValueList ShuffledInts(size_t n, std::mt19937_64& gen) {
  ValueList out;
  for (size_t i = 0; i < n; ++i) out.push_back(Value::Int(static_cast<int64_t>(i)));
  std::shuffle(out.begin(), out.end(), gen);
  return out;
}

// Short arguments against `list`, a long receiver of distinct ints, for
// "containsAll", which stops at the receiver element that takes the last
// argument entry left. That element is the first, the third, one in the
// middle or the last; or there is none, for an entry that no element
// takes: an int the receiver lacks, a null (which equals nothing), or an
// int32 of an int the receiver holds, listed before the int or after it
// (a typed list of ints takes the two as one value, so one of them stays;
// a dict never takes the int32).
inline std::vector<ValueList> DecidedArguments(const ValueList& list) {
  const size_t n = list.size();
  auto int32_at = [&](size_t i) { return Value::Int32(static_cast<int32_t>(*list[i].if_int())); };
  return {
      {list[0]},
      {list[2], list[0], list[1]},
      {list[n / 2], list[0], list[n / 4]},
      {list[n - 1], list[n / 3], list[0]},
      {list[0], Value::Int(-1), list[n / 2]},
      {list[n / 2], Value(), list[0]},
      {list[n - 1], int32_at(0), list[0], int32_at(n - 1)},
  };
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
      return ::testing::AssertionFailure()
             << "element " << i << " is a " << (*list)[i].KindName() << ", want a " << want[i].KindName();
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

// The native key of an element of LongInts: int32 and int elements of one
// value are not natively equal, null elements are.
inline std::optional<std::pair<int, int64_t>> NativeIntKey(const Value& v) {
  if (const int32_t* i = v.if_int32()) return std::pair{32, int64_t{*i}};
  if (const int64_t* i = v.if_int()) return std::pair{64, *i};
  return std::pair{0, int64_t{0}};
}

// The same operations by counts per key, for lists too long to compare
// pair by pair: key(element) is the element's key (a std::map key), or
// nothing for an element that equals nothing.

template <class KeyOf>
ValueList DifferenceByKey(const ValueList& list, const ValueList& arg, const KeyOf& key) {
  std::set<typename decltype(key(list[0]))::value_type> in_arg;
  for (const Value& a : arg) {
    if (auto k = key(a)) in_arg.insert(*k);
  }
  ValueList out;
  for (const Value& v : list) {
    auto k = key(v);
    if (!k || in_arg.count(*k) == 0) out.push_back(v);
  }
  return out;
}

// Of the argument entries of one key, the receiver's elements of that key
// take the first ones.
template <class KeyOf>
ValueList UncoveredByKey(const ValueList& list, const ValueList& arg, const KeyOf& key) {
  std::map<typename decltype(key(list[0]))::value_type, size_t> takers;
  for (const Value& v : list) {
    if (auto k = key(v)) ++takers[*k];
  }
  ValueList out;
  for (const Value& a : arg) {
    auto k = key(a);
    auto it = k ? takers.find(*k) : takers.end();
    if (it != takers.end() && it->second > 0) {
      --it->second;
    } else {
      out.push_back(a);
    }
  }
  return out;
}

template <class KeyOf>
ValueList CommonByKey(const ValueList& list, const ValueList& arg, const KeyOf& key, bool each) {
  std::map<typename decltype(key(list[0]))::value_type, size_t> count;
  for (const Value& a : arg) {
    if (auto k = key(a)) ++count[*k];
  }
  ValueList out;
  for (const Value& v : list) {
    auto k = key(v);
    auto it = k ? count.find(*k) : count.end();
    if (it != count.end()) out.insert(out.end(), each ? it->second : 1, v);
  }
  return out;
}

}  // namespace llx::testing
