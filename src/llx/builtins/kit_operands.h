// Typed reads of native values, and the wrong-kind error of an operand.
//
// Native values are read with Value::if_*, never as_*: a value of another
// kind than a row expects fails the call ("incorrect internal data type for
// left operand, expected int"), it never aborts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "llx/value.h"
#include "utils/multierr/error.h"
#include "utils/timex/time.h"

namespace llx::builtins {

// Typed reads of a native value: Read gives the payload or nothing when the
// value is of another kind; kLabel names the kind in the wrong-kind error.
namespace operand {
struct Bool {
  static constexpr std::string_view kLabel = "bool";
  static std::optional<bool> Read(const Value& v) { return v.if_bool() ? std::optional(*v.if_bool()) : std::nullopt; }
};
struct Int {
  static constexpr std::string_view kLabel = "int";
  static std::optional<int64_t> Read(const Value& v) { return ValueAccess::Int(v); }
};
struct Float {
  static constexpr std::string_view kLabel = "float";
  static std::optional<double> Read(const Value& v) { return ValueAccess::Float(v); }
};
struct Text {
  static constexpr std::string_view kLabel = "string";
  static std::optional<std::string_view> Read(const Value& v) { return ValueAccess::Text(v); }
};
struct Pattern {
  static constexpr std::string_view kLabel = "regex";
  static std::optional<std::string_view> Read(const Value& v) { return ValueAccess::Text(v); }
};
// A time value; the inner pointer is null when it holds no instant.
struct Time {
  static constexpr std::string_view kLabel = "time";
  static std::optional<const timex_::Time*> Read(const Value& v) {
    return v.is(Value::Kind::Time) ? std::optional(v.if_time()) : std::nullopt;
  }
};
}  // namespace operand

// "incorrect internal data type for left operand, expected <label>" ("right
// operand" for the right side).
multierr::Error WrongOperand(bool left, std::string_view label);

// f(left payload, right payload), or the wrong-kind error of the first side
// that is not of its kind.
template <class L, class R, class F>
auto WithOperands(const Value& left, const Value& right, F&& f) -> decltype(f(*L::Read(left), *R::Read(right))) {
  auto l = L::Read(left);
  if (!l) return WrongOperand(true, L::kLabel);
  auto r = R::Read(right);
  if (!r) return WrongOperand(false, R::kLabel);
  return f(*l, *r);
}

}  // namespace llx::builtins
