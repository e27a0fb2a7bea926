/*
 * Tests the helpers that turn a plain operation on two values into a call handler, and the
 * handlers that answer by a constant rule. A table runs the helpers through the same situations of
 * null, failing, pending and missing operands; the tests after it look at what the fake executor
 * recorded, to prove which arguments were resolved, skipped or stored. The last two tests cover
 * the constant handlers, first called directly and then reached through table rows by family and
 * key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_compare.h"
#include "llx/builtins/kit_operands.h"
#include "llx/primitive.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"
#include "utils/quote/quote.h"

namespace llx::builtins {
namespace {

using testing::Answer;
using testing::Awaits;
using testing::Describe;
using testing::Fails;
using testing::FakeExecutor;
using testing::Gives;
using testing::IntData;
using testing::kStepRef;
using testing::NothingYet;
using testing::NullData;

// Truthiness of the test's ints: not 0.
BoolResult NotZero(const Value& v) {
  // Read comes back empty when the value is not an int, so a wrong kind becomes an error instead
  // of a misread value.
  auto i = operand::Int::Read(v);
  // The true selects the left side for the message, which is why the tests on text operands expect
  // "left operand".
  if (!i) return WrongOperand(true, operand::Int::kLabel);
  return *i != 0;
}

// Sums two ints.
multierr::Result<RawDataPtr> Sum(const Value& l, const Value& r) {
  // WithOperands reads both sides as int before the lambda runs, so the lambda sees plain numbers
  // and a text operand ends in a call error.
  return WithOperands<operand::Int, operand::Int>(
      l, r, [](int64_t a, int64_t b) -> multierr::Result<RawDataPtr> { return IntData(a + b); });
}

// Whether the argument is null; shows what a raw predicate is handed.
BoolResult ArgIsNull(const RawDataPtr&, const RawDataPtr& arg) { return NativeOf(arg) == nullptr; }

// One combination of operands: bound is the left side, handed to the handler directly, and arg is
// what the executor answers when the right side is resolved.
struct Situation {
  std::string name;
  RawDataPtr bound;
  Answer arg;
  // When false, the call is built with no arguments, which differs from an argument that is null.
  bool has_arg = true;
};

// The order is a contract: the expected outcomes in the table below are matched to these entries
// by position, so a situation added or moved here needs the same change in each row.
std::vector<Situation> Situations() {
  const auto null = [] { return NullData(types::Int()); };
  return {
      {"both null", null(), Gives(null())},
      {"left null", null(), Gives(IntData(5))},
      {"right null", IntData(5), Gives(null())},
      {"both present", IntData(5), Gives(IntData(5))},
      {"argument error", IntData(5), Fails("boom")},
      {"pending", IntData(5), Awaits(77)},
      // Being computed, and the step already waits on it: the step waits
      // too rather than answer from a null operand.
      {"nothing", IntData(5), NothingYet()},
      {"no argument", IntData(5), {}, false},
  };
}

TEST(OperandHelpers, NullRulesAndArgumentOutcomes) {
  const std::string left_null = "int error: left side of operation is null";
  const std::string right_null = "int error: right side of operation is null";
  const std::string missing = "fails: missing argument 1 of op";
  // The "Not" helpers flip answers but leave errors, waits and failures as they are. The raw
  // helpers hand nulls to the predicate, while boolOpV2 settles them itself: two nulls are equal,
  // one null is not. With a null left, the logical helpers answer true only if the right is null
  // too, so null against 5 is false although 5 is truthy. dataOpV2 turns any null into a typed
  // null; nonNilDataOpV2 turns it into an error that names the left side first.
  struct Row {
    std::string helper;
    Handler h;
    std::vector<std::string> want;  // one per situation, in order
  } rows[] = {
      {"rawboolOpV2",
       RawBoolOp(ArgIsNull),
       {"true", "false", "true", "false", "fails: boom", "awaits 77", "later", missing}},
      {"rawboolNotOpV2",
       RawBoolNotOp(ArgIsNull),
       {"false", "true", "false", "true", "fails: boom", "awaits 77", "later", missing}},
      {"boolOpV2",
       BoolOp(opIntCmpInt),
       {"true", "false", "false", "true", "fails: boom", "awaits 77", "later", missing}},
      {"boolNotOpV2",
       BoolNotOp(opIntCmpInt),
       {"false", "true", "true", "false", "fails: boom", "awaits 77", "later", missing}},
      // A truthy left answers at once: no argument is looked at, not even
      // counted.
      {"boolOrOpV2", BoolOrOp(NotZero, NotZero), {"true", "false", "true", "true", "true", "true", "true", "true"}},
      {"boolAndOpV2",
       BoolAndOp(NotZero, NotZero),
       {"true", "false", "false", "true", "fails: boom", "awaits 77", "later", missing}},
      {"dataOpV2",
       DataOp(types::Int(), Sum),
       {"null int", "null int", "null int", "int 10", "fails: boom", "awaits 77", "later", missing}},
      {"nonNilDataOpV2",
       NonNilDataOp(types::Int(), Sum),
       {left_null, left_null, right_null, "int 10", "fails: boom", "awaits 77", "later", missing}},
  };
  std::vector<Situation> situations = Situations();
  for (const Row& row : rows) {
    // Stops the test before row.want[i] below could read past the end of a short row.
    ASSERT_EQ(row.want.size(), situations.size()) << row.helper;
    for (size_t i = 0; i < situations.size(); ++i) {
      const Situation& s = situations[i];
      // A new executor for each run keeps answers and recorded waits of one situation out of the
      // next.
      FakeExecutor e;
      e.Arg(0, s.arg);
      Chunk chunk = FakeExecutor::Call("op", s.has_arg ? 1 : 0);
      EXPECT_EQ(Describe(row.h(e, s.bound, chunk, kStepRef)), row.want[i]) << row.helper << ", " << s.name;
    }
  }
}

TEST(OperandHelpers, ArgumentsAreResolvedForTheHandlersRef) {
  FakeExecutor e;
  e.Arg(0, Gives(IntData(5)));
  Chunk chunk = FakeExecutor::Call("==", 1);
  EXPECT_EQ(Describe(boolOpV2(e, IntData(5), chunk, kStepRef, opIntCmpInt)), "true");
  auto log = e.Resolutions();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].arg_ref, FakeExecutor::ArgRef(0));
  // The ref given to the handler has to arrive unchanged, as it tells the executor which step is
  // asking.
  EXPECT_EQ(log[0].step_ref, kStepRef);
}

TEST(OperandHelpers, ValueErrorsOfTheOperationPassThroughAndFailuresFailTheCall) {
  FakeExecutor e;
  e.Arg(0, Gives(IntData(5)));
  Chunk chunk = FakeExecutor::Call("+", 1);
  // The operation itself succeeds here and returns a value that carries an error. That is
  // described as "int error: ...", while a failed call is described as "fails: ...".
  Handler value_error = DataOp(types::Int(), [](const Value&, const Value&) -> multierr::Result<RawDataPtr> {
    return ErrorValue(types::Int(), "overflowed");
  });
  EXPECT_EQ(Describe(value_error(e, IntData(1), chunk, kStepRef)), "int error: overflowed");
  // A native value of the wrong kind is a call error, never an abort.
  Handler sum = DataOp(types::Int(), Sum);
  EXPECT_EQ(Describe(sum(e, testing::StringData("1"), chunk, kStepRef)),
            "fails: incorrect internal data type for left operand, expected int");
  // The bound float is fine for this comparison; it is the scripted int 5 that has the wrong kind,
  // so the message names the right operand.
  EXPECT_EQ(Describe(boolOpV2(e, testing::FloatData(1), chunk, kStepRef, opFloatCmpFloat)),
            "fails: incorrect internal data type for right operand, expected float");
}

TEST(OperandHelpers, NonNilDataOpDecidesANullLeftBeforeTheArgument) {
  FakeExecutor e;
  // Had the argument been resolved, the outcome would read "fails: never seen".
  e.Arg(0, Fails("never seen"));
  Chunk chunk = FakeExecutor::Call("<", 1);
  // The error takes the result type passed in, here bool, and not the int type of the operands.
  // Sum is not reached.
  EXPECT_EQ(Describe(nonNilDataOpV2(e, NullData(types::Int()), chunk, kStepRef, types::Bool(), Sum)),
            "bool error: left side of operation is null");
  EXPECT_TRUE(e.Resolutions().empty());
}

TEST(OperandHelpers, OrShortCircuitLeavesTheArgumentAlone) {
  FakeExecutor e;
  e.Arg(0, Fails("never seen"));
  Chunk chunk = FakeExecutor::Call("||", 1);
  EXPECT_EQ(Describe(boolOrOpV2(e, IntData(1), chunk, kStepRef, NotZero, NotZero)), "true");
  EXPECT_TRUE(e.Resolutions().empty());
  // Unlike the "and" case in the next test, skipping the right side of an "or" leaves nothing
  // stored under its ref.
  EXPECT_TRUE(e.Stores().empty());
  // A falsy left asks for the right.
  e.Arg(0, Gives(IntData(3)));
  // 0 is falsy, so the answer now comes from the right side: 3 is truthy and the result is true.
  // This answer replaces the failing one scripted above.
  EXPECT_EQ(Describe(boolOrOpV2(e, IntData(0), chunk, kStepRef, NotZero, NotZero)), "true");
  // The log covers both calls on this executor, so a count of 1 also confirms that the first call
  // added nothing.
  EXPECT_EQ(e.Resolutions().size(), 1u);
}

TEST(OperandHelpers, AndShortCircuitStoresATypedNullUnderTheSkippedRef) {
  FakeExecutor e;
  e.Arg(0, Fails("never seen"));
  Chunk chunk = FakeExecutor::Call("&&", 1);
  EXPECT_EQ(Describe(boolAndOpV2(e, IntData(0), chunk, kStepRef, NotZero, NotZero)), "false");
  EXPECT_TRUE(e.Resolutions().empty());
  // The skipped argument is not set going either; the handler only records a result for it.
  EXPECT_TRUE(e.Triggers().empty());
  auto stores = e.Stores();
  // ASSERT rather than EXPECT, because the lines below index the first entry.
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].first, FakeExecutor::ArgRef(0));
  ASSERT_TRUE(stores[0].second.Result);
  EXPECT_EQ(stores[0].second.Result->Type, types::Ref());
  // The stored result is a null with a type and without an error, so skipping the argument does
  // not look like a failure.
  EXPECT_TRUE(stores[0].second.Result->value.is_none());
  EXPECT_FALSE(stores[0].second.Result->Error);
  EXPECT_FALSE(stores[0].second.IsStatic);

  // A literal argument has no ref to store under.
  FakeExecutor literal;
  EXPECT_EQ(Describe(boolAndOpV2(literal, IntData(0), FakeExecutor::Call("&&", {IntPrimitive(1)}), kStepRef, NotZero,
                                 NotZero)),
            "false");
  EXPECT_TRUE(literal.Stores().empty());

  // An argument without type cannot be skipped soundly.
  FakeExecutor untyped;
  // The stored null needs a type, so an argument without one fails the call even though the falsy
  // left side has already decided the answer.
  EXPECT_EQ(
      Describe(boolAndOpV2(untyped, IntData(0), FakeExecutor::Call("&&", {Primitive()}), kStepRef, NotZero, NotZero)),
      "fails: argument 1 of && has no type");
  EXPECT_TRUE(untyped.Stores().empty());
}

TEST(OperandHelpers, LeftSidesOfAnotherKindFailTheLogicalShortCircuits) {
  FakeExecutor e;
  Chunk chunk = FakeExecutor::Call("&&", 1);
  // No answer is scripted for the argument: the left side is judged first, and its wrong kind ends
  // the call.
  EXPECT_EQ(Describe(boolAndOpV2(e, testing::StringData("x"), chunk, kStepRef, NotZero, NotZero)),
            "fails: incorrect internal data type for left operand, expected int");
  EXPECT_EQ(Describe(boolOrOpV2(e, testing::StringData("x"), chunk, kStepRef, NotZero, NotZero)),
            "fails: incorrect internal data type for left operand, expected int");
}

// The "chunk" handlers look only at which sides are null, and the "binding" ones only at the bound
// side. Values are not compared: 1 and 2 still give true under chunkEqTrueV2. True or False in a
// chunk name is the answer when both sides are present, and each "Neq" row is the exact inverse of
// an "Eq" row.
TEST(ConstantHandlers, AnswerByTheirConstantRule) {
  const auto null = [] { return NullData(types::Int()); };
  struct Side {
    RawDataPtr bound, arg;
  };
  // The order matches the four letters of each expected string.
  std::vector<Side> sides = {{null(), null()}, {null(), IntData(1)}, {IntData(1), null()}, {IntData(1), IntData(2)}};
  struct Row {
    std::string name;
    Outcome (*h)(Executor&, const RawDataPtr&, const Chunk&, uint64_t);
    std::string want;  // both null, left null, right null, both present
  } rows[] = {
      {"chunkEqTrueV2", chunkEqTrueV2, "TFFT"},     {"chunkEqFalseV2", chunkEqFalseV2, "TFFF"},
      {"chunkNeqFalseV2", chunkNeqFalseV2, "FTTF"}, {"chunkNeqTrueV2", chunkNeqTrueV2, "FTTT"},
      {"bindingEqNil", bindingEqNil, "TTFF"},       {"bindingNeqNil", bindingNeqNil, "FFTT"},
  };
  for (const Row& row : rows) {
    std::string got;
    for (const Side& s : sides) {
      FakeExecutor e;
      e.Arg(0, Gives(s.arg));
      Outcome o = row.h(e, s.bound, FakeExecutor::Call("==", 1), kStepRef);
      // Any outcome other than true or false is spelled out after a question mark, so it cannot
      // match and the failure message shows what came back.
      got += Describe(o) == "true" ? "T" : Describe(o) == "false" ? "F" : "?" + Describe(o);
    }
    EXPECT_EQ(got, row.want) << row.name;
  }
  // The binding handlers never look at the argument; the others resolve it.
  FakeExecutor e;
  // The failing answer separates the two kinds: a handler that resolves the argument reports
  // "boom", one that ignores it still answers.
  e.Arg(0, Fails("boom"));
  EXPECT_EQ(Describe(bindingEqNil(e, null(), FakeExecutor::Call("==", 1), kStepRef)), "true");
  // The call has no argument at all, and the handler still answers instead of reporting one
  // missing.
  EXPECT_EQ(Describe(bindingNeqNil(e, null(), FakeExecutor::Call("==", 0), kStepRef)), "false");
  EXPECT_TRUE(e.Resolutions().empty());
  EXPECT_EQ(Describe(chunkEqFalseV2(e, null(), FakeExecutor::Call("==", 1), kStepRef)), "fails: boom");
}

TEST(ConstantRows, NullFamilyAndNeverEqualPairs) {
  namespace code = types::code;
  // Nil equals a null of any type tried here, so nil == null int is true, but an empty string is a
  // present value and nil != "" is true. For pairs of types that are never equal, two nulls still
  // count as equal: a null regex != a null array is false. One case passes an int where the key
  // says array, which shows that the argument's kind is not checked.
  struct Case {
    char family;
    std::string key;
    RawDataPtr bound, arg;
    std::string want;
  } cases[] = {
      {code::Nil, Op("==", code::Nil), NilData(), NilData(), "true"},
      {code::Nil, Op("==", code::Empty), NilData(), NullData(types::Empty()), "true"},
      {code::Nil, Op("==", code::Int), NilData(), IntData(1), "false"},
      {code::Nil, Op("==", code::Int), NilData(), NullData(types::Int()), "true"},
      {code::Nil, Op("!=", code::Nil), NilData(), NilData(), "false"},
      {code::Nil, Op("!=", code::Empty), NilData(), NullData(types::Empty()), "false"},
      {code::Nil, Op("!=", code::String), NilData(), testing::StringData(""), "true"},
      {code::Bool, Op("==", code::Int), testing::BoolData(true), IntData(1), "false"},
      {code::Bool, Op("!=", code::Time), testing::BoolData(false), testing::NoInstantData(), "true"},
      {code::Bool, Op("==", code::Function), NullData(types::Bool()), NilData(), "true"},
      {code::Int, Op("==", code::Array), IntData(1), NullData(types::Array(types::Int())), "false"},
      {code::String, Op("!=", code::Array), testing::StringData("a"), IntData(1), "true"},
      {code::Regex, Op("==", code::Bool), testing::RegexData("true"), testing::BoolData(true), "false"},
      {code::Regex, Op("!=", code::Array), NullData(types::Regex()), NullData(types::Array(types::Int())), "false"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    e.Arg(0, Gives(c.arg));
    // The key ends in type bytes that may not print, so the failure message quotes it and adds the
    // family's label.
    EXPECT_EQ(Describe(testing::RunRow(e, c.family, c.key, c.bound, FakeExecutor::Call(c.key, 1))), c.want)
        << types::Type::FromByte(c.family).Label() << " " << quote::Text(c.key);
  }
}

}  // namespace
}  // namespace llx::builtins
