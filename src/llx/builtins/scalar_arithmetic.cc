// "+", "-", "*" and "/" between ints and floats, the time arithmetic and the
// concatenation of texts. Every row is DataOp: a null side gives a typed null
// of the row's result type. The concatenation is TextOp, DataOp that hands it
// the execution's text bound.
//
// Ints wrap in two's complement. The sums are computed on uint64_t, where
// wrapping is defined, and converted back (modular since C++20), so no
// overflow is ever undefined behaviour.
//
// Times double as durations counted from year zero. All time arithmetic
// happens here, on 128-bit integers, so that no intermediate sum wraps; a
// result beyond the never times becomes the never time on its side rather
// than a random date far off (a date times 2^40 is never, not some year).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "llx/builtins/kit_arith.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/row_groups.h"
#include "llx/primitive.h"

namespace llx::builtins {

namespace {

using operand::Float;
using operand::Int;
using operand::Text;
using operand::Time;
using Operation = multierr::Result<RawDataPtr>;

// ---- numbers -----------------------------------------------------------------
//
// One template for both kinds of number; the overloads below say what each
// operator means for ints and for doubles. The rows name their operator at
// compile time, so a row does the one operation it is for; the dict rows,
// which learn the kinds only when they run, come through NumberArithmetic.

int64_t Wrap(uint64_t u) { return static_cast<int64_t>(u); }
int64_t Plus(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t Minus(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t Times(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
double Plus(double a, double b) { return a + b; }
double Minus(double a, double b) { return a - b; }
double Times(double a, double b) { return a * b; }

RawDataPtr New(int64_t i) { return NewRawData(types::Int(), Value::Int(i)); }
RawDataPtr New(double d) { return NewRawData(types::Float(), Value::Float(d)); }

// Truncated toward zero. The one quotient that overflows wraps like the
// other operators; a divisor of 0 answers in the value, so that one bad row
// does not fail the whole query.
RawDataPtr Quotient(int64_t a, int64_t b) {
  if (b == 0) return ErrorValue(types::Int(), "division by zero");
  if (b == -1) return New(Minus(int64_t{0}, a));
  return New(a / b);
}
// IEEE-754: a division by 0 is an infinity or NaN.
RawDataPtr Quotient(double a, double b) { return New(a / b); }

template <Arith kOp, class T>
RawDataPtr Apply(T a, T b) {
  if constexpr (kOp == Arith::Plus) {
    return New(Plus(a, b));
  } else if constexpr (kOp == Arith::Minus) {
    return New(Minus(a, b));
  } else if constexpr (kOp == Arith::Times) {
    return New(Times(a, b));
  } else {
    return Quotient(a, b);
  }
}

// Two ints stay ints; any float makes both doubles.
template <Arith kOp>
RawDataPtr Arithmetic(Number a, Number b) {
  if (a.is_int && b.is_int) return Apply<kOp>(a.i, b.i);
  return Apply<kOp>(a.AsDouble(), b.AsDouble());
}

Number ToNumber(int64_t i) { return Number::OfInt(i); }
Number ToNumber(double d) { return Number::OfFloat(d); }

// The row of two typed numbers.
template <class L, class R, Arith kOp>
ValueOperation NumberOp() {
  return [](const Value& l, const Value& r) {
    return WithOperands<L, R>(l, r,
                              [](auto a, auto b) -> Operation { return Arithmetic<kOp>(ToNumber(a), ToNumber(b)); });
  };
}

// ---- times -------------------------------------------------------------------

__extension__ typedef __int128 Seconds;  // wide enough for every sum and product below

// The distance from year zero to the Unix epoch.
constexpr Seconds kYearZero = -Seconds{timex_::kYearZeroUnix};

Seconds U(const timex_::Time& t) { return t.Unix(); }
Seconds D(const timex_::Time& t) { return U(t) + kYearZero; }

// A new time at Unix second `unix`, nanosecond 0, in the local zone; beyond
// the never times it is the never time on that side.
RawDataPtr TimeAt(Seconds unix) {
  int64_t s = unix >= kNeverFutureUnix ? kNeverFutureUnix
              : unix <= kNeverPastUnix ? kNeverPastUnix
                                       : static_cast<int64_t>(unix);
  return NewRawData(types::Time(), Value::Time(timex_::Time::FromUnix(s, 0, timex_::Zone::Local())));
}
RawDataPtr NeverFuture() { return TimeAt(kNeverFutureUnix); }
RawDataPtr NeverPast() { return TimeAt(kNeverPastUnix); }
RawDataPtr NoTime() { return TypedNull(types::Time()); }

Operation opTimeMinusTime(const Value& l, const Value& r) {
  return WithOperands<Time, Time>(l, r, [](const timex_::Time* a, const timex_::Time* b) -> Operation {
    if (a == nullptr || b == nullptr) return NoTime();
    if (IsNeverPast(*b)) return NeverFuture();
    if (IsNeverFuture(*b)) return NeverPast();
    if (IsNeverPast(*a)) return NeverPast();
    if (IsNeverFuture(*a)) return NeverFuture();
    return TimeAt(U(*a) - U(*b) - kYearZero);
  });
}

Operation opTimePlusTime(const Value& l, const Value& r) {
  return WithOperands<Time, Time>(l, r, [](const timex_::Time* a, const timex_::Time* b) -> Operation {
    if (a == nullptr || b == nullptr) return NoTime();
    if (IsNeverPast(*b)) return NeverPast();
    if (IsNeverFuture(*b)) return NeverFuture();
    if (IsNeverPast(*a)) return NeverPast();
    if (IsNeverFuture(*a)) return NeverFuture();
    // Two dates add their Unix seconds; anything before 1970 counts as a
    // duration, and adding one adds its length.
    if (U(*a) >= 0 && U(*b) >= 0) return TimeAt(U(*a) + U(*b));
    return TimeAt(U(*a) + U(*b) + kYearZero);
  });
}

}  // namespace

Operation opTimeTimesInt(const Value& time, const Value& factor) {
  return WithOperands<Time, Int>(time, factor, [](const timex_::Time* t, int64_t n) -> Operation {
    if (t == nullptr) return NoTime();
    if (IsNeverPast(*t)) return NeverPast();
    if (IsNeverFuture(*t)) return NeverFuture();
    return TimeAt(D(*t) * n - kYearZero);  // |D| < 2^64, so the product fits
  });
}

Operation opTimeTimesFloat(const Value& time, const Value& factor) {
  return WithOperands<Time, Float>(time, factor, [](const timex_::Time* t, double x) -> Operation {
    if (t == nullptr) return NoTime();
    if (IsNeverPast(*t)) return NeverPast();
    if (IsNeverFuture(*t)) return NeverFuture();
    double product = static_cast<double>(D(*t)) * x;
    // Far beyond the never times, so clamping there changes no result;
    // NaN is no time span at all.
    constexpr double kLimit = 0x1p100;
    Seconds seconds = std::isnan(product)  ? 0
                      : product >= kLimit  ? Seconds{1} << 100
                      : product <= -kLimit ? -(Seconds{1} << 100)
                                           : static_cast<Seconds>(product);
    return TimeAt(seconds - kYearZero);
  });
}

RawDataPtr NumberArithmetic(Arith op, Number a, Number b) {
  switch (op) {
    case Arith::Plus:
      return Arithmetic<Arith::Plus>(a, b);
    case Arith::Minus:
      return Arithmetic<Arith::Minus>(a, b);
    case Arith::Times:
      return Arithmetic<Arith::Times>(a, b);
    case Arith::Divided:
      return Arithmetic<Arith::Divided>(a, b);
  }
  return nullptr;  // not reached: every operator is handled above
}

Operation OpStringPlusString(const Value& l, const Value& r, uint64_t text_bytes) {
  return WithOperands<Text, Text>(l, r, [text_bytes](std::string_view a, std::string_view b) -> Operation {
    // Before anything is written: a text that a query doubles step by step
    // must stop at the bound, not one doubling beyond it.
    if (a.size() + b.size() > text_bytes) return TextTooLong(text_bytes);
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a).append(b);
    return NewRawData(types::String(), Value::Text(std::move(s)));
  });
}

namespace {

// The operation with its operands swapped: a number times a time.
ValueOperation Swapped(Operation (*g)(const Value&, const Value&)) {
  return [g](const Value& l, const Value& r) { return g(r, l); };
}

}  // namespace

void RegisterScalarArithmetic(TableBuilder& t) {
  namespace code = types::code;
  using types::Float;
  using types::Int;
  using types::String;
  using types::Time;
  using IntOp = operand::Int;
  using FloatOp = operand::Float;

  Family ints = t.Family(code::Int);
  ints.Row(Op("+", code::Int), DataOp(Int(), NumberOp<IntOp, IntOp, Arith::Plus>()), "+", Int());
  ints.Row(Op("-", code::Int), DataOp(Int(), NumberOp<IntOp, IntOp, Arith::Minus>()), "-", Int());
  ints.Row(Op("*", code::Int), DataOp(Int(), NumberOp<IntOp, IntOp, Arith::Times>()), "*", Int());
  ints.Row(Op("/", code::Int), DataOp(Int(), NumberOp<IntOp, IntOp, Arith::Divided>()), "/", Int());
  ints.Row(Op("+", code::Float), DataOp(Float(), NumberOp<IntOp, FloatOp, Arith::Plus>()), "+", Float());
  ints.Row(Op("-", code::Float), DataOp(Float(), NumberOp<IntOp, FloatOp, Arith::Minus>()), "-", Float());
  ints.Row(Op("*", code::Float), DataOp(Float(), NumberOp<IntOp, FloatOp, Arith::Times>()), "*", Float());
  ints.Row(Op("/", code::Float), DataOp(Float(), NumberOp<IntOp, FloatOp, Arith::Divided>()), "/", Float());
  ints.Row(Op("*", code::Time), DataOp(Time(), Swapped(opTimeTimesInt)), "*", Time());

  Family floats = t.Family(code::Float);
  floats.Row(Op("+", code::Int), DataOp(Float(), NumberOp<FloatOp, IntOp, Arith::Plus>()), "+", Float());
  floats.Row(Op("-", code::Int), DataOp(Float(), NumberOp<FloatOp, IntOp, Arith::Minus>()), "-", Float());
  floats.Row(Op("*", code::Int), DataOp(Float(), NumberOp<FloatOp, IntOp, Arith::Times>()), "*", Float());
  floats.Row(Op("/", code::Int), DataOp(Float(), NumberOp<FloatOp, IntOp, Arith::Divided>()), "/", Float());
  floats.Row(Op("+", code::Float), DataOp(Float(), NumberOp<FloatOp, FloatOp, Arith::Plus>()), "+", Float());
  floats.Row(Op("-", code::Float), DataOp(Float(), NumberOp<FloatOp, FloatOp, Arith::Minus>()), "-", Float());
  floats.Row(Op("*", code::Float), DataOp(Float(), NumberOp<FloatOp, FloatOp, Arith::Times>()), "*", Float());
  floats.Row(Op("/", code::Float), DataOp(Float(), NumberOp<FloatOp, FloatOp, Arith::Divided>()), "/", Float());
  floats.Row(Op("*", code::Time), DataOp(Time(), Swapped(opTimeTimesFloat)), "*", Time());

  Family times = t.Family(code::Time);
  times.Row(Op("-", code::Time), DataOp(Time(), opTimeMinusTime), "-");
  times.Row(Op("+", code::Time), DataOp(Time(), opTimePlusTime), "+");
  times.Row(Op("*", code::Int), DataOp(Time(), opTimeTimesInt), "*", Time());
  times.Row(Op("*", code::Float), DataOp(Time(), opTimeTimesFloat), "*", Time());

  t.Family(code::String).Row(Op("+", code::String), TextOp(String(), OpStringPlusString), "+");
}

}  // namespace llx::builtins
