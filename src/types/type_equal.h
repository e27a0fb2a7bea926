// The per-type equality table for plain values.
//
// The table maps a complete one-byte type (bool, int, float, string, regex,
// time, score) to a comparison of two native values of that type. Any other
// type, composites included, has no row. The value model owns the native
// values; it plugs them in through an access struct `A` that satisfies
// NativeAccess, and uses TypeEqual<A>() or FindTypeEqual<A>(type).
//
// A row is only ever called with values of its own type; a value of another
// native kind is a broken invariant and aborts.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "types/types.h"

namespace types {

// A moment as Unix seconds and nanoseconds within the second. The zone a
// time was given in is not part of it, so equal moments compare equal.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// A native time value as the time row sees it: the moment it refers to, or
// none when it refers to no instant.
struct TimeOperand {
  std::optional<Instant> instant;
};

// How the equality rows read native values. Each accessor gives the value in
// the named native form, or nullopt when the value does not have that form:
//   Bool, Int, Float     the number;
//   Text                 the text of a string or a regex;
//   Time                 the time value;
//   ScoreBytes           the bytes of a score.
template <class A>
concept NativeAccess = requires(const typename A::Value& v) {
  { A::Bool(v) } -> std::same_as<std::optional<bool>>;
  { A::Int(v) } -> std::same_as<std::optional<std::int64_t>>;
  { A::Float(v) } -> std::same_as<std::optional<double>>;
  { A::Text(v) } -> std::same_as<std::optional<std::string_view>>;
  { A::Time(v) } -> std::same_as<std::optional<TimeOperand>>;
  { A::ScoreBytes(v) } -> std::same_as<std::optional<std::string_view>>;
};

template <NativeAccess A>
using EqualFn = bool (*)(const typename A::Value& a, const typename A::Value& b);

namespace detail {
// Aborts: an equality row got a value that is not of its native kind.
[[noreturn]] void WrongNativeKind(char code);

template <class T>
T Need(std::optional<T> v, char code) {
  if (!v) WrongNativeKind(code);
  return *v;
}
}  // namespace detail

// The table, built on first use and never changed or destroyed.
template <NativeAccess A>
const std::unordered_map<Type, EqualFn<A>>& TypeEqual() {
  using V = typename A::Value;
  using detail::Need;
  static const auto* table = new std::unordered_map<Type, EqualFn<A>>{
      {Bool(), [](const V& a, const V& b) { return Need(A::Bool(a), code::Bool) == Need(A::Bool(b), code::Bool); }},
      {Int(), [](const V& a, const V& b) { return Need(A::Int(a), code::Int) == Need(A::Int(b), code::Int); }},
      {Float(),
       // IEEE equality: NaN is not equal to itself.
       [](const V& a, const V& b) { return Need(A::Float(a), code::Float) == Need(A::Float(b), code::Float); }},
      {String(),
       [](const V& a, const V& b) { return Need(A::Text(a), code::String) == Need(A::Text(b), code::String); }},
      {Regex(), [](const V& a, const V& b) { return Need(A::Text(a), code::Regex) == Need(A::Text(b), code::Regex); }},
      {Time(),
       // Two times that refer to no instant are not equal either.
       [](const V& a, const V& b) {
         TimeOperand x = Need(A::Time(a), code::Time);
         TimeOperand y = Need(A::Time(b), code::Time);
         return x.instant && y.instant && *x.instant == *y.instant;
       }},
      {Score(),
       // Scores compare by their bytes.
       [](const V& a, const V& b) {
         return Need(A::ScoreBytes(a), code::Score) == Need(A::ScoreBytes(b), code::Score);
       }},
  };
  return *table;
}

// The row for `type`, or nullptr when there is none.
template <NativeAccess A>
EqualFn<A> FindTypeEqual(const Type& type) {
  const auto& table = TypeEqual<A>();
  auto it = table.find(type);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace types
