// The arithmetic that the dict rows reuse: time times a number, numbers of
// either kind, text concatenation.
#pragma once

#include <cstdint>

#include "llx/rawdata.h"
#include "llx/value.h"
#include "utils/multierr/error.h"

namespace llx::builtins {

// ---- time arithmetic ---------------------------------------------------------------
//
// A time times a number (the time read as a duration from year zero): a
// time holding no instant gives a typed null of type time, the never times
// stay what they are, and a product beyond them is the never time on its
// side. A float product is truncated toward zero; NaN gives no seconds.

multierr::Result<RawDataPtr> opTimeTimesInt(const Value& time, const Value& factor);
multierr::Result<RawDataPtr> opTimeTimesFloat(const Value& time, const Value& factor);

// ---- number arithmetic ---------------------------------------------------------------
//
// What the int and float rows compute, for rows whose operands are numbers
// of either kind (the dict rows). Two ints wrap in two's complement, "/"
// truncates toward zero, the most negative int divided by -1 is itself and
// a divisor of 0 is the error value "division by zero" of type int; with a
// float on either side the int is the nearest double and the arithmetic is
// IEEE-754 (a division by 0 an infinity or NaN).

enum class Arith : uint8_t { Plus, Minus, Times, Divided };
// An int or a float operand (of arithmetic, of a range test). Two ints meet
// as ints, anything else as doubles.
struct Number {
  bool is_int = false;
  int64_t i = 0;  // when is_int
  double f = 0;   // otherwise
  static Number OfInt(int64_t v) { return {true, v, 0}; }
  static Number OfFloat(double v) { return {false, 0, v}; }
  // The float, or the int as the nearest double.
  double AsDouble() const { return is_int ? static_cast<double>(i) : f; }
};
RawDataPtr NumberArithmetic(Arith op, Number a, Number b);
// The concatenation of two texts, a new string; the call's error
// TextTooLong(text_bytes) when it would be longer than that, decided before
// anything is written.
multierr::Result<RawDataPtr> OpStringPlusString(const Value& l, const Value& r, uint64_t text_bytes);

}  // namespace llx::builtins
