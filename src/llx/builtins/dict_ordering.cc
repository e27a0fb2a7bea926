// "<", "<=", ">" and ">=" between a dict and an int, a float or a string
// (either side), and between two dicts.
//
// One pair rule serves every row: numbers compare as numbers (an int meets
// a float as the nearest double), a text meets a number parsed as that
// number's kind, two texts compare byte by byte. A dict holding anything
// else (a bool, a list, a map, a 32-bit int) has no order: the answer is a
// bool carrying "type conflict for '<op>'". A text that does not parse is
// "cannot parse <text> as number".
#include <compare>
#include <string>
#include <string_view>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

namespace {

using Kind = Value::Kind;

// One side of the pair as the rule sees it.
struct Side {
  enum { Int, Float, Text, None } kind = None;  // None: it has no order
  int64_t i = 0;
  double f = 0;
  std::string_view text;
};

// A dict payload.
multierr::Result<Side> Payload(const Value& v, bool) {
  if (const int64_t* i = v.if_int()) return Side{Side::Int, *i, 0, {}};
  if (const double* f = v.if_float()) return Side{Side::Float, 0, *f, {}};
  if (const std::string* s = v.if_text()) return Side{Side::Text, 0, 0, *s};
  return Side{};
}

// A typed operand of the row's family.
multierr::Result<Side> TypedInt(const Value& v, bool left) {
  auto i = operand::Int::Read(v);
  if (!i) return WrongOperand(left, operand::Int::kLabel);
  return Side{Side::Int, *i, 0, {}};
}
multierr::Result<Side> TypedFloat(const Value& v, bool left) {
  auto f = operand::Float::Read(v);
  if (!f) return WrongOperand(left, operand::Float::kLabel);
  return Side{Side::Float, 0, *f, {}};
}
multierr::Result<Side> TypedText(const Value& v, bool left) {
  auto s = operand::Text::Read(v);
  if (!s) return WrongOperand(left, operand::Text::kLabel);
  return Side{Side::Text, 0, 0, *s};
}

using SideFn = multierr::Result<Side> (*)(const Value& v, bool left);

// The order of two sides, or the text of the error value it is instead.
struct Answer {
  std::partial_ordering cmp = std::partial_ordering::unordered;
  std::string error;
};

std::string CannotParse(std::string_view text) { return "cannot parse " + std::string(text) + " as number"; }

// A text against a number of the other side's kind, the text on the left.
Answer TextAgainst(std::string_view text, const Side& number) {
  if (number.kind == Side::Int) {
    auto n = ParseInt(text);
    if (!n) return {std::partial_ordering::unordered, CannotParse(text)};
    return {*n <=> number.i, {}};
  }
  auto x = ParseFloat(text);
  if (!x) return {std::partial_ordering::unordered, CannotParse(text)};
  return {*x <=> number.f, {}};
}

double AsDouble(const Side& s) { return s.kind == Side::Int ? static_cast<double>(s.i) : s.f; }

// The left side against the right one under `op`.
Answer PairRule(const Side& l, const Side& r, std::string_view op) {
  if (l.kind == Side::None || r.kind == Side::None) {
    return {std::partial_ordering::unordered, "type conflict for '" + std::string(op) + "'"};
  }
  if (l.kind == Side::Text && r.kind == Side::Text) return {TextsCompare(l.text, r.text) <=> 0, {}};
  if (l.kind == Side::Text) return TextAgainst(l.text, r);
  if (r.kind == Side::Text) {
    Answer a = TextAgainst(r.text, l);
    return {0 <=> a.cmp, std::move(a.error)};
  }
  if (l.kind == Side::Int && r.kind == Side::Int) return {l.i <=> r.i, {}};
  return {AsDouble(l) <=> AsDouble(r), {}};
}

// The four rows against `rhs`: `left` and `right` read the bound value and
// the argument.
void dictQuad(Family f, char rhs, SideFn left, SideFn right) {
  for (const OrderOperator& o : kOrderOperators) {
    ValueOperation g = [left, right, o](const Value& l, const Value& r) -> multierr::Result<RawDataPtr> {
      multierr::Result<Side> a = left(l, true);
      if (!a.ok()) return a.error();
      multierr::Result<Side> b = right(r, false);
      if (!b.ok()) return b.error();
      Answer answer = PairRule(*a, *b, o.op);
      if (!answer.error.empty()) return ErrorValue(types::Bool(), std::move(answer.error));
      return FreshBool(o.holds(answer.cmp));
    };
    f.Row(Op(o.op, rhs), NonNilDataOp(types::Bool(), std::move(g)), std::string(o.op));
  }
}

}  // namespace

void RegisterDictOrdering(TableBuilder& t) {
  namespace code = types::code;
  Family d = t.Family(code::Dict);
  dictQuad(d, code::Int, Payload, TypedInt);      // dictLTIntV2 ... dictGTEIntV2
  dictQuad(d, code::Float, Payload, TypedFloat);  // dictLTFloatV2 ... dictGTEFloatV2
  dictQuad(d, code::String, Payload, TypedText);  // dictLTStringV2 ... dictGTEStringV2
  dictQuad(d, code::Dict, Payload, Payload);      // dictLTDictV2 ... dictGTEDictV2

  dictQuad(t.Family(code::Int), code::Dict, TypedInt, Payload);      // intLTDictV2 ... intGTEDictV2
  dictQuad(t.Family(code::Float), code::Dict, TypedFloat, Payload);  // floatLTDictV2 ... floatGTEDictV2
  dictQuad(t.Family(code::String), code::Dict, TypedText, Payload);  // stringLTDictV2 ... stringGTEDictV2
}

}  // namespace llx::builtins
