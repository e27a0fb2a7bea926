// The builtin kit: what every group of builtin rows is written with.
//
//   arguments     argument access with the "missing argument N of <id>" error
//   results       fresh bools, typed nulls, error values, call errors
//   operand helpers  the frame of every two-operand operator (rawboolOpV2,
//                 boolOpV2, ..., nonNilDataOpV2), each also as a factory that
//                 returns a Handler (boolOp(cmp), ...), and the constant
//                 handlers
//   rows          eqPair, orderQuad and constRows: one line per row of a
//                 table
//   numbers/text  int text, int and float parsing, the float-to-int clamp
//                 (the float text is llx::FloatString), and the counted
//                 comparisons, hashes and searches of texts
//   patterns      RE2 compiled through a bounded cache, unanchored search
//   operands      typed reads of native values with the wrong-kind error
//   comparators   equality of two present scalars, three-way orderings, the
//                 numeric range tests (reused by the list and dict rows)
//   arithmetic    time times a number, numbers of either kind, text
//                 concatenation (reused by the dict rows)
//
// Null rules: a side is null when its native value is absent (`NativeOf`
// gives nullptr); a present value is never null, whatever it holds.
//
// Native values are read with Value::if_*, never as_*: a value of another
// kind than a row expects fails the call ("incorrect internal data type for
// left operand, expected int"), it never aborts.
#pragma once

#include <algorithm>
#include <compare>
#include <cstring>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "llx/builtins/executor.h"
#include "llx/builtins/table.h"
#include "llx/meter.h"
#include "llx/number.h"
#include "llx/rawdata.h"
#include "llx/value.h"
#include "types/types.h"
#include "utils/multierr/error.h"
#include "utils/timex/time.h"

namespace llx::builtins {

using BoolResult = multierr::Result<bool>;

// ---- arguments ----------------------------------------------------------------

// Argument `index` (from 0) of the chunk's function, or null when the call
// has fewer arguments.
const Primitive* ArgAt(const Chunk& chunk, int index);
// The call error "missing argument <index + 1> of <chunk id>".
multierr::Error MissingArgument(const Chunk& chunk, int index);
// The call error of an argument of another kind than the call needs:
// "incorrect type for argument in `<name>` call (expected <label>)".
multierr::Error WrongArgument(std::string_view name, std::string_view label);
// Argument `index` resolved for the step at `ref`, as the executor answers;
// a missing argument is the outcome's error.
Outcome ResolveArg(Executor& e, const Chunk& chunk, int index, uint64_t ref);
// Whether a resolution stops the handler (an error, an awaited ref, or no
// value yet: the argument is being computed and the step already waits on
// it), and what the handler then returns: the error, else the awaited ref,
// else nothing (the step waits, and runs again once the argument is
// delivered).
inline bool Stopped(const Outcome& o) { return o.error || o.awaited != 0 || !o.value; }
inline Outcome PassOn(const Outcome& o) { return o.error ? Outcome{nullptr, 0, o.error} : Outcome{nullptr, o.awaited, {}}; }

// The native value of an operand, or nullptr when it is null (no RawData at
// all, or no native value).
inline const Value* NativeOf(const RawDataPtr& d) { return d && !d->value.is_none() ? &d->value : nullptr; }

// ---- results ----------------------------------------------------------------

// A new bool value.
RawDataPtr FreshBool(bool b);
// A new value of `type` without native value or error.
RawDataPtr TypedNull(const types::Type& type);
// The typed null of a method on a null receiver that passes the receiver's
// own error on (none for a receiver that is absent altogether).
RawDataPtr NullCarrying(const RawDataPtr& bound, const types::Type& type);
// A new value of `type` without native value, carrying a new error `text`.
RawDataPtr ErrorValue(const types::Type& type, std::string text);
// A handler's outcomes: done with `v`, failed with `err`.
inline Outcome Done(RawDataPtr v) { return Outcome{std::move(v), 0, {}}; }
inline Outcome Fail(multierr::Error err) { return Outcome{nullptr, 0, std::move(err)}; }

// ---- operand helpers ----------------------------------------------------------
//
// The right-hand operand is the call's argument 0. Every helper that resolves
// it passes an error or an awaited ref on unchanged; when the executor
// reports nothing (the argument is being computed and this step already
// waits on it) the helper reports nothing either: an answer from a null
// operand would be cached and stay once the argument arrives. The step runs
// again when the argument is delivered.

// (bound value, resolved argument).
using RawPredicate = std::function<BoolResult(const RawDataPtr& bound, const RawDataPtr& arg)>;
// Two present native values.
using ValuePredicate = std::function<BoolResult(const Value& left, const Value& right)>;
// One present native value.
using Truthiness = std::function<BoolResult(const Value& v)>;
// Two present native values to the whole result (a value, a typed null or
// an error value); a failure fails the call.
using ValueOperation = std::function<multierr::Result<RawDataPtr>(const Value& left, const Value& right)>;
// The same for an operation that builds a text longer than either operand
// (a concatenation): it is handed the longest text the execution may build.
using TextOperation = multierr::Result<RawDataPtr> (*)(const Value& left, const Value& right, uint64_t text_bytes);

// A fresh bool p(bound, argument), or its negation; no null rule.
Outcome rawboolOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const RawPredicate& p);
Outcome rawboolNotOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const RawPredicate& p);
// Left null: whether the right is null too; right null: false; else f.
// boolNotOpV2 answers the exact negation in every case.
Outcome boolOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const ValuePredicate& f);
Outcome boolNotOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const ValuePredicate& f);
// `||`: a present truthy left answers true without looking at the argument;
// `&&`: a present falsy left answers false and stores a typed null of the
// argument's own type under a ref argument, so that nothing computes it on
// this call's account (nothing is triggered). Otherwise the null rule of
// boolOpV2, and for two present values tr(right).
Outcome boolOrOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const Truthiness& tl,
                   const Truthiness& tr);
Outcome boolAndOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const Truthiness& tl,
                    const Truthiness& tr);
// Either side null: a typed null of `t`; else g(left, right) as it is.
Outcome dataOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
                 const ValueOperation& g);
// Left null: the error value of `t` "left side of operation is null",
// decided before the argument is looked at; right null: "right side of
// operation is null"; else g(left, right) as it is.
Outcome nonNilDataOpV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
                       const ValueOperation& g);

// The same helpers as handlers.
Handler rawBoolOp(RawPredicate p);
Handler rawBoolNotOp(RawPredicate p);
Handler boolOp(ValuePredicate f);
Handler boolNotOp(ValuePredicate f);
Handler boolOrOp(Truthiness tl, Truthiness tr);
Handler boolAndOp(Truthiness tl, Truthiness tr);
Handler dataOp(types::Type t, ValueOperation g);
// dataOp whose operation is handed the execution's text bound.
Handler textOp(types::Type t, TextOperation g);
Handler nonNilDataOp(types::Type t, ValueOperation g);

// Constant handlers. boolOpV2 with a predicate that is always true
// (chunkEqTrueV2) or always false (chunkEqFalseV2); boolNotOpV2 with always
// true (chunkNeqFalseV2) or always false (chunkNeqTrueV2).
Outcome chunkEqTrueV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome chunkEqFalseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome chunkNeqFalseV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome chunkNeqTrueV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Whether the bound value is null (or present); the argument is never
// looked at.
Outcome bindingEqNil(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome bindingNeqNil(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// ---- rows ---------------------------------------------------------------------

// A right-hand type of a key: one type byte (a bare kind byte for array,
// map, resource, function) or a whole type ([]int).
struct Rhs {
  Rhs(char c) : bytes(1, c) {}                          // NOLINT: reads like the row
  Rhs(const types::Type& t) : bytes(t.bytes()) {}       // NOLINT
  std::string bytes;
};
using Family = TableBuilder::FamilyBuilder;

// A comparator of two present native values (see below).
using Comparator = BoolResult (*)(const Value& left, const Value& right);
// "==" as boolOp(cmp) and "!=" as boolNotOp(cmp) against each right-hand
// type, labelled with their operators.
void eqPair(Family f, std::initializer_list<Rhs> rhs, Comparator cmp);
// The same with handlers of their own.
void eqPair(Family f, std::initializer_list<Rhs> rhs, const Handler& eq, const Handler& ne);
// The operator `op` against each right-hand type by the handler `h`,
// labelled `op`.
void constRows(Family f, std::string_view op, std::initializer_list<Rhs> rhs, const Handler& h);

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
// "<", "<=", ">", ">=" against `rhs`, each nonNilDataOp(bool) over `order`,
// labelled with their operators.
void orderQuad(Family f, Rhs rhs, OrderFn order);

// ---- numbers and text -----------------------------------------------------------
//
// An int's text is its decimal form; a float's text is llx::FloatString (the
// shortest plain text that reads back exactly: 1.0 gives "1").

std::string IntText(int64_t i);
// An optional "+" or "-", then one or more decimal digits, nothing else,
// within the signed 64-bit range.
std::optional<int64_t> ParseInt(std::string_view s);
// The floating-point text: optional sign; a decimal mantissa (digits with at
// most one point, at least one digit) with an optional exponent, or "0x" and
// a hexadecimal mantissa with a mandatory "p" exponent; single underscores
// between digits and after "0x"; "inf", "infinity" (signed or not) and
// "nan" in any letter case; the whole text, without spaces. The nearest
// double; beyond the largest double fails, too small for one gives 0.
std::optional<double> ParseFloat(std::string_view s);
// The text with the ASCII letters A to Z in lower case (names of layouts,
// units and version kinds are ASCII).
std::string AsciiLower(std::string_view s);
// A double as an int: llx::FloatToInt (llx/number.h), truncated toward zero,
// clamped to the 64-bit range, NaN gives 0.
using llx::FloatToInt;

// The reads of texts that every row shares, each counting the bytes it may
// read in this thread's meter (llx/meter.h): a query that repeats them on
// long texts pays for them. A text longer than a piece is read a piece at
// a time, each counted before it is read, so that a step found over stops
// the read (llx/meter.h: the thread is halted, and what the read answers
// then is never used). Texts that are one in memory are counted as any
// others: only the reading is spared.
inline constexpr size_t kTextPiece = size_t{1} << 20;
bool LongTextsEqual(std::string_view a, std::string_view b);
int LongTextsCompare(std::string_view a, std::string_view b);
size_t LongTextHash(std::string_view s);
// The hash of a text's bytes, uncounted for a text of one piece (its
// caller counts it); a longer one is counted as TextHash counts it.
inline size_t HashOfText(std::string_view s) {
  return s.size() <= kTextPiece ? std::hash<std::string_view>{}(s) : LongTextHash(s);
}
// Whether two texts hold the same bytes, uncounted for texts of one piece
// (their caller counts them).
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > kTextPiece) [[unlikely]] return LongTextsEqual(a, b);
  return a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
}
//
// Whether two texts hold the same bytes; texts of different lengths are
// told apart without reading them.
inline bool TextsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > kTextPiece) return LongTextsEqual(a, b);
  meter::Scanned(a.size());
  return a == b;
}
// The order of two texts by their bytes, each unsigned (memcmp's order).
inline int TextsCompare(std::string_view a, std::string_view b) {
  if (std::min(a.size(), b.size()) > kTextPiece) return LongTextsCompare(a, b);
  meter::Scanned(std::min(a.size(), b.size()));
  return a.compare(b);
}
// The hash of a text's bytes.
inline size_t TextHash(std::string_view s) {
  if (s.size() > kTextPiece) return LongTextHash(s);
  meter::Scanned(s.size());
  return std::hash<std::string_view>{}(s);
}
// Where `part` first occurs in `text` as a byte substring, from `from` on;
// npos where it does not. Counted by its caller, as a scan of the text:
// seeking a part of up to 256 bytes compares at most that many bytes per
// byte of text, and a longer part is sought in time linear in the text
// (std::string_view::find would compare the whole part at every byte).
// A long text is sought a piece at a time, and not beyond a piece once the
// thread is halted.
inline constexpr size_t kShortPart = 256;
size_t FindLongText(std::string_view text, std::string_view part, size_t from);
size_t FindInPieces(std::string_view text, std::string_view part, size_t from);
inline size_t FindText(std::string_view text, std::string_view part, size_t from = 0) {
  if (text.size() - std::min(from, text.size()) > kTextPiece) return FindInPieces(text, part, from);
  return part.size() <= kShortPart ? text.find(part, from) : FindLongText(text, part, from);
}
// Whether `part` occurs in `text` (the empty text occurs in every text).
inline bool TextContains(std::string_view text, std::string_view part) {
  meter::Scanned(text.size());
  return FindText(text, part) != std::string_view::npos;
}

// ---- patterns -------------------------------------------------------------------

using PatternPtr = std::shared_ptr<const RE2>;
// The compiled pattern (RE2 syntax, UTF-8, leftmost-first; RE2 logs
// nothing), shared through a cache of the most recently used patterns that
// holds at most kPatternCacheBytes of them (each counted as PatternBytes);
// or the error "Failed to compile regular expression: " + pattern, which a
// pattern that failed once gives again without being compiled.
//
// What a pattern costs is priced before its engine runs (llx/meter.h,
// Opaque): compiling it by its length and then by the time it took, and
// the memory its program and its engine's caches may come to hold as bytes
// made, by the step whose call compiled it. A call whose step cannot afford
// the compilation is halted before it starts.
multierr::Result<PatternPtr> CompilePattern(std::string_view pattern);
inline constexpr uint64_t kPatternCacheBytes = uint64_t{256} << 20;
// What a compiled pattern may hold: its text, its programs, and as much
// as RE2 lets its engines' caches take (its max_mem).
uint64_t PatternBytes(const RE2& re);
// The prices of patterns, in units of a sixteenth of a nanosecond
// (llx/exec/budget.h): a byte of a pattern compiled (a compilation takes
// 130 to 1,000 ns a byte of pattern, and a pattern's repetitions may
// take far more), and a byte of text read by one instruction of a search's
// program (a search that cannot use RE2's DFA, as `a[ab]{200}c` over
// random text, takes up to 8 ns per byte and instruction).
inline constexpr uint64_t kPatternBytePrice = 16 * 150;
inline constexpr uint64_t kSearchPrice = 16 * 8;
// What one search of `bytes` bytes of text with `re` may cost at worst.
inline uint64_t SearchUnits(const RE2& re, size_t bytes) {
  const uint64_t program = static_cast<uint64_t>(std::max(re.ProgramSize(), 1));
  const uint64_t most = UINT64_MAX / kSearchPrice / program;
  return (bytes > most ? most : bytes) * program * kSearchPrice;
}
// Whether the pattern matches somewhere in the text (unanchored search),
// counted as a scan of the text and priced as its engine's worst before it
// runs; false, unread, once the thread is halted.
inline bool Search(const RE2& re, std::string_view text) {
  meter::Scanned(text.size());
  meter::Opaque(SearchUnits(re, text.size()));
  if (meter::Halted()) return false;
  return RE2::PartialMatch(text, re);
}
// The matches of a pattern one after another (a find): the first search is
// priced as Search prices it, before it runs; each search after it by the
// time it took, since the engine does not say how much of the text it read
// and each may read up to the end. Nothing is sought once the thread is
// halted.
class Searches {
 public:
  Searches(const RE2& re, std::string_view text);
  // The next match at or after `pos`; false when there is none or the
  // thread is halted.
  bool Next(size_t pos, re2::StringPiece* match);

 private:
  const RE2& re_;
  std::string_view text_;
  bool first_ = true;
};
// Compile and search.
BoolResult PatternMatches(std::string_view pattern, std::string_view text);

// ---- operands --------------------------------------------------------------------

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

// ---- comparators -----------------------------------------------------------------
//
// Equality of two present native values, operands in the order of the name.
// Mixed numbers compare the int as the nearest double; numbers against text
// compare the number's text; bool against text the words "true" and
// "false"; patterns search the text (or the number's text). A pattern that
// does not compile is the comparator's error.

BoolResult opBoolCmpBool(const Value& l, const Value& r);
BoolResult opIntCmpInt(const Value& l, const Value& r);
BoolResult opFloatCmpFloat(const Value& l, const Value& r);
BoolResult opStringCmpString(const Value& l, const Value& r);
BoolResult opTimeCmpTime(const Value& l, const Value& r);
BoolResult opIntCmpFloat(const Value& l, const Value& r);
BoolResult opFloatCmpInt(const Value& l, const Value& r);
BoolResult opStringCmpInt(const Value& l, const Value& r);
BoolResult opIntCmpString(const Value& l, const Value& r);
BoolResult opStringCmpFloat(const Value& l, const Value& r);
BoolResult opFloatCmpString(const Value& l, const Value& r);
BoolResult opStringCmpBool(const Value& l, const Value& r);
BoolResult opBoolCmpString(const Value& l, const Value& r);
BoolResult opStringCmpRegex(const Value& l, const Value& r);
BoolResult opRegexCmpString(const Value& l, const Value& r);
BoolResult opRegexCmpInt(const Value& l, const Value& r);
BoolResult opIntCmpRegex(const Value& l, const Value& r);
BoolResult opRegexCmpFloat(const Value& l, const Value& r);
BoolResult opFloatCmpRegex(const Value& l, const Value& r);
// Whether the left value is null: under boolOpV2 always false.
BoolResult opBoolCmpNil(const Value& l, const Value& r);
BoolResult opIntCmpNil(const Value& l, const Value& r);
BoolResult opFloatCmpNil(const Value& l, const Value& r);
BoolResult opStringCmpNil(const Value& l, const Value& r);
// Raw predicate: the bound value is null or a time holding no instant.
BoolResult opTimeCmpNil(const RawDataPtr& bound, const RawDataPtr& arg);

// ---- orderings -------------------------------------------------------------------
//
// Left against right. Text against a number is parsed first (ParseInt for
// int, ParseFloat for float); a text that does not parse is the error value
// "failed to convert string to int" (or "... to float"). A time holding no
// instant is the error value "left side of operation is null" (or right).

multierr::Result<Order> opStringOrderString(const Value& l, const Value& r);
multierr::Result<Order> opStringOrderInt(const Value& l, const Value& r);
multierr::Result<Order> opStringOrderFloat(const Value& l, const Value& r);
multierr::Result<Order> opIntOrderInt(const Value& l, const Value& r);
multierr::Result<Order> opIntOrderFloat(const Value& l, const Value& r);
multierr::Result<Order> opIntOrderString(const Value& l, const Value& r);
multierr::Result<Order> opFloatOrderFloat(const Value& l, const Value& r);
multierr::Result<Order> opFloatOrderInt(const Value& l, const Value& r);
multierr::Result<Order> opFloatOrderString(const Value& l, const Value& r);
multierr::Result<Order> opTimeOrderTime(const Value& l, const Value& r);

// ---- numeric range tests -----------------------------------------------------------
//
// Bounds are arguments 0 (min) and 1 (max), resolved when needed: the upper
// one only once the receiver has passed the lower one. An int, float or
// numeric text bounds; a null bound sets no limit; a text that is not a
// number is the error value "failed to parse minimum value of inRange as a
// number" (or maximum); a bound of any other kind fails the call. Results
// are the shared BoolTrueData and BoolFalseData.

Outcome int64InRange(Executor& e, int64_t v, const Chunk& chunk, uint64_t ref);
Outcome float64InRange(Executor& e, double x, const Chunk& chunk, uint64_t ref);
// A null receiver is false; a text receiver is parsed as an int, else as a
// float, else the error value "can only check `inRange` on numbers".
Outcome stringInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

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
multierr::Result<RawDataPtr> opStringPlusString(const Value& l, const Value& r, uint64_t text_bytes);

}  // namespace llx::builtins
