// The row helpers of the tables: EqPair, OrderQuad and ConstRows, one line
// per row, and the answer of an ordering function they are built over.
#pragma once

#include <compare>
#include <initializer_list>
#include <string>
#include <string_view>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/table.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"

namespace llx::builtins {

// A right-hand type of a key: one type byte (a bare kind byte for array,
// map, resource, function) or a whole type ([]int).
struct Rhs {
  Rhs(char c) : bytes(1, c) {}                     // NOLINT: reads like the row
  Rhs(const types::Type& t) : bytes(t.bytes()) {}  // NOLINT
  std::string bytes;
};
using Family = TableBuilder::FamilyBuilder;

// A comparator of two present native values (kit_compare.h).
using Comparator = BoolResult (*)(const Value& left, const Value& right);
// "==" as BoolOp(cmp) and "!=" as BoolNotOp(cmp) against each right-hand
// type, labelled with their operators.
void EqPair(Family f, std::initializer_list<Rhs> rhs, Comparator cmp);
// The same with handlers of their own.
void EqPair(Family f, std::initializer_list<Rhs> rhs, const Handler& eq, const Handler& ne);
// The operator `op` against each right-hand type by the handler `h`,
// labelled `op`.
void ConstRows(Family f, std::string_view op, std::initializer_list<Rhs> rhs, const Handler& h);

// An ordering function's answer: left against right (unordered when NaN is
// involved, so that every operator answers false), or the text of the error
// value of type bool that the result is instead.
struct Order {
  std::partial_ordering cmp = std::partial_ordering::unordered;
  std::string_view value_error;
};
using OrderFn = multierr::Result<Order> (*)(const Value& left, const Value& right);
// The four ordering operators and whether each holds for an ordering.
struct OrderOperator {
  std::string_view op;
  bool (*holds)(std::partial_ordering);
};
extern const OrderOperator kOrderOperators[4];
// "<", "<=", ">", ">=" against `rhs`, each NonNilDataOp(bool) over `order`,
// labelled with their operators.
void OrderQuad(Family f, Rhs rhs, OrderFn order);

}  // namespace llx::builtins
