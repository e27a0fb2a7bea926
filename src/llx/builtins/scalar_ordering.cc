// "<", "<=", ">" and ">=" between strings, numbers and times.
#include "llx/builtins/kit_compare.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"
#include "llx/primitive.h"

namespace llx::builtins {

using operand::Float;
using operand::Int;
using operand::Text;
using operand::Time;

namespace {

// Orders two scalar operands and hands back a single three-way result per type pair, from which
// the four relational operators are served. Each handler passes both values through WithOperands,
// which gives its lambda typed operands; the lambda converts text to a number where the pair needs
// it and wraps the comparison in an Order. RegisterScalarOrdering ties the handlers to their type
// pairs, with the left operand's type choosing the family.
constexpr std::string_view kNotAnInt = "failed to convert string to int";
constexpr std::string_view kNotAFloat = "failed to convert string to float";

// The empty second member marks a real comparison. A NaN operand also gives unordered here, so the
// text is what tells it from a failed conversion.
Order By(std::partial_ordering cmp) { return Order{cmp, {}}; }
Order ValueError(std::string_view text) { return Order{std::partial_ordering::unordered, text}; }

// By instant; the never times lie beyond every other time, and each equals
// itself.
std::partial_ordering TimeOrder(const timex_::Time& a, const timex_::Time& b) {
  // Ranks settle the order as soon as either side is a never time: ranks 1 and 0 give greater, and
  // equal non-zero ranks give equal. Only two ordinary times, both of rank 0, reach the clock
  // fields below.
  int ra = NeverRank(a);
  int rb = NeverRank(b);
  if (ra != 0 || rb != 0) return ra <=> rb;
  // Seconds decide first, and nanoseconds only break a tie: 10 s + 5 ns is less than 10 s + 7 ns.
  if (a.Unix() != b.Unix()) return a.Unix() <=> b.Unix();
  return a.Nanosecond() <=> b.Nanosecond();
}

}  // namespace

multierr::Result<Order> OpStringOrderString(const Value& l, const Value& r) {
  // Byte-wise, each byte unsigned: char_traits<char> compares like memcmp.
  return WithOperands<Text, Text>(l, r, [](std::string_view a, std::string_view b) -> multierr::Result<Order> {
    // Comparing with 0 keeps only the sign of the result. Digits get no special treatment, so "10"
    // is less than "9".
    return By(TextsCompare(a, b) <=> 0);
  });
}

multierr::Result<Order> OpStringOrderInt(const Value& l, const Value& r) {
  return WithOperands<Text, Int>(l, r, [](std::string_view a, int64_t b) -> multierr::Result<Order> {
    // The text becomes a number first, so "10" against 9 is greater, unlike the order between two
    // strings.
    auto n = ParseInt(a);
    if (!n) return ValueError(kNotAnInt);
    return By(*n <=> b);
  });
}

multierr::Result<Order> OpStringOrderFloat(const Value& l, const Value& r) {
  return WithOperands<Text, Float>(l, r, [](std::string_view a, double b) -> multierr::Result<Order> {
    auto d = ParseFloat(a);
    if (!d) return ValueError(kNotAFloat);
    return By(*d <=> b);
  });
}

multierr::Result<Order> OpIntOrderInt(const Value& l, const Value& r) {
  return WithOperands<Int, Int>(l, r, [](int64_t a, int64_t b) -> multierr::Result<Order> { return By(a <=> b); });
}

// Mixed numbers: the int as the nearest double.
multierr::Result<Order> OpIntOrderFloat(const Value& l, const Value& r) {
  // Above 2^53 the conversion can round: 9007199254740993 becomes 9007199254740992.0 and equals
  // that float.
  return WithOperands<Int, Float>(
      l, r, [](int64_t a, double b) -> multierr::Result<Order> { return By(static_cast<double>(a) <=> b); });
}

multierr::Result<Order> OpIntOrderString(const Value& l, const Value& r) {
  return WithOperands<Int, Text>(l, r, [](int64_t a, std::string_view b) -> multierr::Result<Order> {
    auto n = ParseInt(b);
    if (!n) return ValueError(kNotAnInt);
    // The int stays on the left, so 5 against "7" is less; swapping the sides would reverse every
    // operator.
    return By(a <=> *n);
  });
}

multierr::Result<Order> OpFloatOrderFloat(const Value& l, const Value& r) {
  // NaN on either side gives unordered, while -0.0 and 0.0 are equivalent.
  return WithOperands<Float, Float>(l, r, [](double a, double b) -> multierr::Result<Order> { return By(a <=> b); });
}

multierr::Result<Order> OpFloatOrderInt(const Value& l, const Value& r) {
  return WithOperands<Float, Int>(
      l, r, [](double a, int64_t b) -> multierr::Result<Order> { return By(a <=> static_cast<double>(b)); });
}

multierr::Result<Order> OpFloatOrderString(const Value& l, const Value& r) {
  return WithOperands<Float, Text>(l, r, [](double a, std::string_view b) -> multierr::Result<Order> {
    auto d = ParseFloat(b);
    if (!d) return ValueError(kNotAFloat);
    return By(a <=> *d);
  });
}

multierr::Result<Order> OpTimeOrderTime(const Value& l, const Value& r) {
  return WithOperands<Time, Time>(l, r, [](const timex_::Time* a, const timex_::Time* b) -> multierr::Result<Order> {
    // Both pointers must be checked before the dereference below; when both are null, the left
    // side is the one reported.
    if (a == nullptr) return ValueError("left side of operation is null");
    if (b == nullptr) return ValueError("right side of operation is null");
    return By(TimeOrder(*a, *b));
  });
}

void RegisterScalarOrdering(TableBuilder& t) {
  namespace code = types::code;
  // The family holds the left type and OrderQuad's second argument the right, so each mixed pair
  // needs an entry in both families.
  Family s = t.Family(code::String);
  OrderQuad(s, code::String,
            OpStringOrderString);  // stringLTStringV2, stringLTEStringV2, stringGTStringV2, stringGTEStringV2
  OrderQuad(s, code::Int, OpStringOrderInt);      // stringLTIntV2 ... stringGTEIntV2
  OrderQuad(s, code::Float, OpStringOrderFloat);  // stringLTFloatV2 ... stringGTEFloatV2

  Family i = t.Family(code::Int);
  OrderQuad(i, code::Int, OpIntOrderInt);        // intLTIntV2 ... intGTEIntV2
  OrderQuad(i, code::Float, OpIntOrderFloat);    // intLTFloatV2 ... intGTEFloatV2
  OrderQuad(i, code::String, OpIntOrderString);  // intLTStringV2 ... intGTEStringV2

  Family f = t.Family(code::Float);
  OrderQuad(f, code::Float, OpFloatOrderFloat);    // floatLTFloatV2 ... floatGTEFloatV2
  OrderQuad(f, code::Int, OpFloatOrderInt);        // floatLTIntV2 ... floatGTEIntV2
  OrderQuad(f, code::String, OpFloatOrderString);  // floatLTStringV2 ... floatGTEStringV2

  OrderQuad(t.Family(code::Time), code::Time, OpTimeOrderTime);  // timeLTTimeV2 ... timeGTETimeV2
}

}  // namespace llx::builtins
