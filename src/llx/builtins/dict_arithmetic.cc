// "+", "-", "*" and "/" between a dict and an int or a float (either side),
// a dict text plus a string, and a time times a dict number (either side).
//
// A dict takes part only when it holds a number (an int or a float; a text
// of digits is not parsed, a 32-bit int is no number here), or a text for
// "+" with a string. The arithmetic itself is the scalar rows': ints wrap,
// any float makes it IEEE-754, a time times a number saturates at the never
// times. A dict that cannot take part is an error value of type null; the
// call still succeeds. Every row is DataOp (the text one TextOp, which also
// hands it the text bound): a null side gives a typed null.
#include <optional>
#include <string>
#include <string_view>

#include "llx/builtins/kit_arith.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/row_groups.h"

namespace llx::builtins {

namespace {

using Kind = Value::Kind;
using Operation = multierr::Result<RawDataPtr>;

std::optional<Number> DictNumber(const Value& payload) {
  if (const int64_t* i = payload.if_int()) return Number::OfInt(*i);
  if (const double* f = payload.if_float()) return Number::OfFloat(*f);
  return std::nullopt;
}

// The typed operand of the row, on side `left` or not.
using Operand = multierr::Result<Number> (*)(const Value& v, bool left);
multierr::Result<Number> IntOperand(const Value& v, bool left) {
  auto i = operand::Int::Read(v);
  if (!i) return WrongOperand(left, operand::Int::kLabel);
  return Number::OfInt(*i);
}
multierr::Result<Number> FloatOperand(const Value& v, bool left) {
  auto f = operand::Float::Read(v);
  if (!f) return WrongOperand(left, operand::Float::kLabel);
  return Number::OfFloat(*f);
}

constexpr std::string_view Symbol(Arith op) {
  constexpr std::string_view kSymbols[] = {"+", "-", "*", "/"};
  return kSymbols[static_cast<int>(op)];
}

RawDataPtr NotNumber(std::string_view side, Arith op) {
  return ErrorValue(types::Nil(),
                    std::string(side) + " side of `" + std::string(Symbol(op)) + "` operation is not number");
}

// The dict and the typed number, the dict on the left or on the right.
ValueOperation WithDict(Arith op, Operand typed, bool dict_left) {
  return [op, typed, dict_left](const Value& l, const Value& r) -> Operation {
    multierr::Result<Number> n = typed(dict_left ? r : l, !dict_left);
    if (!n.ok()) return n.error();
    std::optional<Number> d = DictNumber(dict_left ? l : r);
    if (!d) return NotNumber(dict_left ? "left" : "right", op);
    return dict_left ? NumberArithmetic(op, *d, *n) : NumberArithmetic(op, *n, *d);
  };
}
ValueOperation DictOp(Arith op, Operand typed) { return WithDict(op, typed, true); }
ValueOperation OpDict(Arith op, Operand typed) { return WithDict(op, typed, false); }

// The time always the first operand of the time operations, whichever side
// of the row it is on.
Operation TimeTimesPayload(const Value& time, const Value& payload) {
  if (payload.is(Kind::Int)) return opTimeTimesInt(time, payload);
  if (payload.is(Kind::Float)) return opTimeTimesFloat(time, payload);
  return ErrorValue(types::Nil(), "left side of `*` operation is not compatible with `time`");
}
Operation timeTimesDict(const Value& l, const Value& r) { return TimeTimesPayload(l, r); }
Operation dictTimesTime(const Value& l, const Value& r) { return TimeTimesPayload(r, l); }

Operation dictPlusString(const Value& l, const Value& r, uint64_t text_bytes) {
  if (l.is(Kind::Text)) return OpStringPlusString(l, r, text_bytes);
  return ErrorValue(types::Nil(), "dict value does not support `+` operation with string");
}

}  // namespace

void RegisterDictArithmetic(TableBuilder& t) {
  namespace code = types::code;
  using types::Float;
  using types::Int;
  using types::String;
  using types::Time;
  constexpr Arith kPlus = Arith::Plus, kMinus = Arith::Minus, kTimes = Arith::Times, kDivided = Arith::Divided;

  Family ints = t.Family(code::Int);
  ints.Row(Op("+", code::Dict), DataOp(Float(), OpDict(kPlus, IntOperand)), "+", Float());     // intPlusDictV2
  ints.Row(Op("-", code::Dict), DataOp(Float(), OpDict(kMinus, IntOperand)), "-", Float());    // intMinusDictV2
  ints.Row(Op("*", code::Dict), DataOp(Float(), OpDict(kTimes, IntOperand)), "*", Float());    // intTimesDictV2
  ints.Row(Op("/", code::Dict), DataOp(Float(), OpDict(kDivided, IntOperand)), "/", Float());  // intDividedDictV2

  Family floats = t.Family(code::Float);
  floats.Row(Op("+", code::Dict), DataOp(Float(), OpDict(kPlus, FloatOperand)), "+", Float());     // floatPlusDictV2
  floats.Row(Op("-", code::Dict), DataOp(Float(), OpDict(kMinus, FloatOperand)), "-", Float());    // floatMinusDictV2
  floats.Row(Op("*", code::Dict), DataOp(Float(), OpDict(kTimes, FloatOperand)), "*", Float());    // floatTimesDictV2
  floats.Row(Op("/", code::Dict), DataOp(Float(), OpDict(kDivided, FloatOperand)), "/", Float());  // floatDividedDictV2

  t.Family(code::Time).Row(Op("*", code::Dict), DataOp(Time(), timeTimesDict), "*", Time());  // timeTimesDictV2

  // A null with an int is an int: what a dict int with an int computes.
  Family d = t.Family(code::Dict);
  d.Row(Op("+", code::String), TextOp(String(), dictPlusString), "+");                // dictPlusStringV2
  d.Row(Op("+", code::Int), DataOp(Int(), DictOp(kPlus, IntOperand)), "+");           // dictPlusIntV2
  d.Row(Op("-", code::Int), DataOp(Int(), DictOp(kMinus, IntOperand)), "-");          // dictMinusIntV2
  d.Row(Op("*", code::Int), DataOp(Int(), DictOp(kTimes, IntOperand)), "*");          // dictTimesIntV2
  d.Row(Op("/", code::Int), DataOp(Int(), DictOp(kDivided, IntOperand)), "/");        // dictDividedIntV2
  d.Row(Op("+", code::Float), DataOp(Float(), DictOp(kPlus, FloatOperand)), "+");     // dictPlusFloatV2
  d.Row(Op("-", code::Float), DataOp(Float(), DictOp(kMinus, FloatOperand)), "-");    // dictMinusFloatV2
  d.Row(Op("*", code::Float), DataOp(Float(), DictOp(kTimes, FloatOperand)), "*");    // dictTimesFloatV2
  d.Row(Op("/", code::Float), DataOp(Float(), DictOp(kDivided, FloatOperand)), "/");  // dictDividedFloatV2
  d.Row(Op("*", code::Time), DataOp(Time(), dictTimesTime), "*");                     // dictTimesTimeV2
}

}  // namespace llx::builtins
