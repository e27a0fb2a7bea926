/*
 * Runs the array operations that find repeats or compare two lists, and holds them to the expected
 * elements, order and error texts. Small tables run an operation on a FakeExecutor and compare
 * descriptions; random and long lists go through AgreeOn, against reference results computed pair
 * by pair or by key. The operation that runs a block per element answers "later" and leaves its
 * result among the executor's stores, where the test reads it. The last test uses compiled
 * entrypoints, which are declared before Start and read through Sum afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "collection_testing.h"
#include "llx/builtins/collections.h"
#include "llx/exec/fixture.h"
#include "llx/primitive.h"
#include "set_testing.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// A value is listed among the duplicates when it is met for the second time, and not again: [1, 2,
// 1, 3, 2, 1] gives 1 at its third element and 2 at its fifth. The element listed is that second
// one, so 0 and -0 give -0, while "unique" keeps the first and gives 0. Elements that equal
// nothing, such as NaN and null, are never duplicates and all stay in "unique".
TEST(ArraySetOperations, DuplicatesAndUnique) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto floats = [](ValueList v) { return List(ListOf(code::Float), std::move(v)); };
  RawDataPtr with_null = List(ListOf(code::Int), {Value::Int(1), Value(), Value::Int(1), Value()});
  // The list is typed as holding dicts although its elements are two equal ints, so the refusal
  // has to come from the element type and not from a look at the elements.
  RawDataPtr dicts = List(ListOf(code::Dict), {Value::Int(1), Value::Int(1)});
  struct Case {
    std::string what;
    RawDataPtr list;
    std::string dupes, unique;
  } cases[] = {
      {"ints", Ints({1, 2, 1, 3, 2, 1}), "[]int [1,2]", "[]int [1,2,3]"},
      {"strings", Strings({"b", "a", "b"}), "[]string [\"b\"]", "[]string [\"b\",\"a\"]"},
      {"NaN equals nothing", floats({Value::Float(1.5), Value::Float(nan), Value::Float(nan)}), "[]float []",
       "[]float [1.5,NaN,NaN]"},
      {"0 and -0 are equal", floats({Value::Float(0.0), Value::Float(-0.0)}), "[]float [-0]", "[]float [0]"},
      {"null elements equal nothing", with_null, "[]int [1]", "[]int [1,<null>,<null>]"},
      {"a list of dicts", dicts,
       "fails: cannot extract duplicates from array, must be a basic type. Try using a field argument.",
       "fails: cannot extract duplicates from array, must be a basic type. Try using a field argument."},
      {"null list", NewRawData(ListOf(code::Int), {}, multierr::New("lost")), "[]int error: lost", "[]int error: lost"},
      {"not a list", Odd(ListOf(code::Int), Value::Int(1)), "fails: failed to typecast []int into array",
       "fails: failed to typecast []int into array"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    EXPECT_EQ(Describe(RunRow(e, code::Array, "duplicates", c.list, FakeExecutor::Call("duplicates", 0))), c.dupes)
        << c.what;
    EXPECT_EQ(Describe(RunRow(e, code::Array, "unique", c.list, FakeExecutor::Call("unique", 0))), c.unique) << c.what;
  }
  // Times by their instant, whatever their zone.
  auto t = [](int64_t s, int offset) {
    return Value::Time(timex_::Time::FromUnix(s, 0, timex_::Zone::Fixed("Z", offset)));
  };
  // The first two are the same instant in different zones and the third is another instant, so
  // exactly one duplicate is expected.
  RawDataPtr times = List(ListOf(code::Time), {t(100, 0), t(100, 3600), t(200, 0)});
  FakeExecutor e;
  Outcome d = RunRow(e, code::Array, "duplicates", times, FakeExecutor::Call("duplicates", 0));
  ASSERT_TRUE(d.value);
  EXPECT_EQ(d.value->value.if_list()->size(), 1u);
}

TEST(ArraySetOperations, FieldDuplicates) {
  // The computed value of element i is "x" or "y" as `values` says.
  auto run = [](const std::string& values, std::vector<int64_t> want) {
    FakeExecutor e;
    AddBlocks(e);
    std::vector<int64_t> elements;
    // Each element is its own index, so the ints in the result can be read as positions in
    // `values`.
    for (size_t i = 0; i < values.size(); ++i) elements.push_back(static_cast<int64_t>(i));
    e.Arg(0, Gives(Ints(elements)));
    e.ScriptBlocks([values](size_t i, const std::vector<RawDataPtr>&) {
      return Reports(StringData(std::string(1, values[i])), i == 0 ? "odd" : "");
    });
    Chunk call = CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)), BlockArg(kBlock)});
    // The list is taken from argument 0, not from the empty receiver passed here. The call itself
    // answers "later", because the result depends on the block runs; it is found in the one store
    // made.
    EXPECT_EQ(Describe(RunRow(e, code::Array, "fieldDuplicates", Ints({}), call)), "later") << values;
    ASSERT_EQ(e.Stores().size(), 1u);
    EXPECT_EQ(IntsOf(e.Stores()[0].second.Result), want) << values;
    // Run 0 alone reports "odd", so a count of 1 shows that its error was kept and not repeated.
    // This holds for "xyz" too, where no element is listed.
    EXPECT_EQ(ErrorCount(e.Stores()[0].second.Result, "odd"), 1) << "the runs' errors are carried";
    EXPECT_EQ(e.Triggers().size(), 1u);
  };
  run("xxyy", {1, 0, 3, 2});
  run("xyxy", {2, 0, 3, 1});
  run("xxx", {1, 0, 2});
  run("xyz", {});

  // A computed value without equality: an error value of the list's type.
  FakeExecutor e;
  AddBlocks(e);
  e.Arg(0, Gives(Ints({1, 2})));
  // The blocks compute lists, which is known only from their results. The failure therefore
  // arrives as a stored error value after "later", unlike the cases below, which fail in the call
  // itself.
  e.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) { return Reports(Ints({1})); });
  Chunk call = CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)), BlockArg(kBlock)});
  EXPECT_EQ(Describe(RunRow(e, code::Array, "fieldDuplicates", Ints({}), call)), "later");
  EXPECT_EQ(LastStored(e), "[]int error: cannot extract duplicates from array, field must be a basic type");

  struct Case {
    std::string what;
    Answer list;
    Chunk call;
    std::string want;
  } cases[] = {
      {"null list", Gives(NullList(code::Int)), call, "null []int"},
      {"not a list", Gives(IntData(3)), call, "fails: failed to typecast int into array"},
      {"not a block", Gives(Ints({1})), CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)), IntPrimitive(1)}),
       "fails: Expected resource field, unable to get field value from int"},
      {"no ref", Gives(Ints({1})),
       CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)),
                                    [] {
                                      Primitive p = BlockArg(kBlock);
                                      p.set_value("");
                                      return p;
                                    }()}),
       "fails: Failed to retrieve function reference of 'field duplicates' call"},
      {"no such block", Gives(Ints({1})),
       CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)), BlockArg(uint64_t{5} << 32)}),
       "fails: block function is nil"},
  };
  // These executors have blocks added but no script for running them: each case is expected to be
  // settled by the call itself, before a block's result is needed.
  for (const Case& c : cases) {
    FakeExecutor f;
    AddBlocks(f);
    f.Arg(0, c.list);
    EXPECT_EQ(Describe(RunRow(f, code::Array, "fieldDuplicates", Ints({}), c.call)), c.want) << c.what;
  }
  FakeExecutor f;
  // With no elements there is nothing to compute, so the argument's own list is the immediate
  // result and neither a store nor "later" is involved.
  RawDataPtr empty = Ints({});
  f.Arg(0, Gives(empty));
  EXPECT_EQ(RunRow(f, code::Array, "fieldDuplicates", Ints({}), call).value, empty);
}

// "difference" removes receiver elements equal to one in the argument. "containsAll" gives the
// argument entries left uncovered, where one receiver entry covers one argument entry: [1, 2]
// against [1, 1] leaves a single 1. "containsNone" gives what the lists share, once per equal
// pair: [1, 2, 2] against [2, 2, 5] has 2 * 2 pairs and gives four twos. Null elements match
// nothing, so they stay in the first two results.
TEST(ArraySetOperations, DifferenceAndContains) {
  RawDataPtr with_null = List(ListOf(code::Int), {Value::Int(2), Value()});
  struct Case {
    std::string what, id;
    RawDataPtr list;
    // The number of arguments in the call, kept apart from `arg` so that calls with 0 or 2
    // arguments can be made; those are refused by their count, and their answer is left empty.
    int args;
    Answer arg;
    std::string want;
  } cases[] = {
      {"difference", "difference", Ints({1, 2, 3}), 1, Gives(Ints({2})), "[]int [1,3]"},
      {"difference keeps repeats", "difference", Ints({1, 1, 2}), 1, Gives(Ints({2})), "[]int [1,1]"},
      {"difference, null element", "difference", with_null, 1, Gives(with_null), "[]int [<null>]"},
      {"difference, wrong type", "difference", Ints({1}), 1, Gives(Strings({"1"})),
       "fails: called `difference` with wrong type (got: []string, expected:[]int)"},
      {"difference, no argument",
       "difference",
       Ints({1}),
       0,
       {},
       "fails: Called `difference` with 0 arguments, only 1 supported."},
      {"difference, two",
       "difference",
       Ints({1}),
       2,
       {},
       "fails: called `difference` with 2 arguments, only 1 supported."},
      {"difference of dicts", "difference", List(ListOf(code::Dict), {}), 1, Gives(List(ListOf(code::Dict), {})),
       "fails: cannot compare array entries"},
      {"difference, null list", "difference", NewRawData(ListOf(code::Int), {}, multierr::New("lost")), 1,
       Gives(Ints({})), "[]int error: lost"},
      {"difference, null argument", "difference", Ints({1}), 1, Gives(NullList(code::Int)), "[]int [1]"},
      {"difference, argument on its way", "difference", Ints({1}), 1, NothingYet(), "later"},
      {"containsAll [2, 3, 3]", "containsAll", Ints({1, 2}), 1, Gives(Ints({2, 3, 3})), "[]int [3,3]"},
      {"containsAll [1, 1]", "containsAll", Ints({1, 2}), 1, Gives(Ints({1, 1})), "[]int [1]"},
      {"containsAll [2, 1]", "containsAll", Ints({1, 2}), 1, Gives(Ints({2, 1})), "[]int []"},
      {"containsAll, null entries stay", "containsAll", with_null, 1, Gives(with_null), "[]int [<null>]"},
      {"containsAll, no argument",
       "containsAll",
       Ints({1}),
       0,
       {},
       "fails: Called `arrayContainsNone` with 0 arguments, only 1 supported."},
      {"containsAll, wrong type", "containsAll", Ints({1}), 1, Gives(Strings({})),
       "fails: called `arrayNone` with wrong type (got: []string, expected:[]int)"},
      {"containsNone [2, 2, 5]", "containsNone", Ints({1, 2, 2}), 1, Gives(Ints({2, 2, 5})), "[]int [2,2,2,2]"},
      {"containsNone, none", "containsNone", Ints({1}), 1, Gives(Ints({3})), "[]int []"},
      {"containsNone, two",
       "containsNone",
       Ints({1}),
       2,
       {},
       "fails: called `arrayContainsNone` with 2 arguments, only 1 supported."},
      {"containsNone, argument not a list", "containsNone", Ints({1}), 1, Gives(Odd(ListOf(code::Int), Value::Int(1))),
       "fails: failed to typecast []int into array"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    e.Arg(0, c.arg);
    Outcome plain = RunRow(e, code::Array, c.id, c.list, FakeExecutor::Call(c.id, c.args));
    EXPECT_EQ(Describe(plain), c.want) << c.what;
    // The case again with a short and a long side both ways round: the
    // sides grow by ints that equal nothing in it, which stay in the
    // result of "difference" (the receiver's) and of "containsAll" (the
    // argument's), after what was there.
    const ValueList* list = SequenceOf(c.list);
    const ValueList* arg = SequenceOf(c.arg.value);
    const ValueList* got = SequenceOf(plain.value);
    // Failures, waits and calls without an argument have no elements to extend, so growing applies
    // just to cases where both lists and the result can be read as sequences.
    if (list == nullptr || arg == nullptr || got == nullptr) continue;
    for (Sides g : kGrowths) {
      // The added ints start at 1000 for the receiver and 2000 for the argument, far from the
      // small values in the cases. The two ranges stay apart only while the receiver grows by at
      // most 1000; beyond that they would share values and the expected results below would no
      // longer hold.
      const ValueList more_list =
          Grown({}, g.list, [](size_t i) { return Value::Int(1000 + static_cast<int64_t>(i)); });
      const ValueList more_arg = Grown({}, g.arg, [](size_t i) { return Value::Int(2000 + static_cast<int64_t>(i)); });
      // For "containsNone" the result stays as it was, since the added ints form no equal pair.
      // For "difference", [1, 2, 3] against [2] grown by two on the receiver's side becomes [1, 3,
      // 1000, 1001].
      ValueList want = *got;
      if (c.id == "difference") want = Joined(want, more_list);
      if (c.id == "containsAll") want = Joined(want, more_arg);
      FakeExecutor f;
      // The list types of the case are kept, because the operations compare the types of both
      // sides before they look at elements.
      f.Arg(0, Gives(List(c.arg.value->Type, Joined(*arg, more_arg))));
      Outcome o =
          RunRow(f, code::Array, c.id, List(c.list->Type, Joined(*list, more_list)), FakeExecutor::Call(c.id, 1));
      EXPECT_TRUE(SameElements(o.value, want)) << c.what << ", grown by " << g.list << " and " << g.arg;
    }
  }
}

TEST(ArraySetOperations, ContainsNoneIsHeldToTheBoundOfValues) {
  // Each receiver entry once per equal argument entry, as many as both
  // lengths multiplied: each result at a bound of exactly its values (its
  // elements and itself), then of one less, refused as it is listed.
  const ValueList many_twos(300, Value::Int(2));
  struct Case {
    std::string what;
    RawDataPtr list, arg;
    // The elements expected in the result, which can far exceed both inputs: [2, 7] against 300
    // twos gives 300, as 7 matches nothing, and 300 twos against 300 twos give 300 * 300 = 90000.
    size_t elements;
  } cases[] = {
      {"each once", Ints({1, 2, 3}), Ints({3, 2, 1}), 3},
      {"repeats on both sides", Ints({1, 2, 2}), Ints({2, 2, 5}), 4},
      {"long on one side", Ints({2, 7}), List(ListOf(code::Int), many_twos), 300},
      {"long on both sides", List(ListOf(code::Int), many_twos), List(ListOf(code::Int), many_twos), 90000},
  };
  for (const Case& c : cases) {
    // The list counts as one value beside its elements. Four elements therefore fit a bound of 5
    // and fail at 4, with a message that names the bound.
    for (uint64_t bound : {c.elements + 1, uint64_t{c.elements}}) {
      FakeExecutor e;
      e.build_bounds.nodes = bound;
      e.Arg(0, Gives(c.arg));
      Outcome o = RunRow(e, code::Array, "containsNone", c.list, FakeExecutor::Call("containsNone", 1));
      if (bound > c.elements) {
        ASSERT_TRUE(o.value && o.value->value.if_list()) << c.what << ": " << Describe(o);
        EXPECT_EQ(o.value->value.if_list()->size(), c.elements) << c.what;
      } else {
        EXPECT_EQ(Describe(o), "fails: value is made of more than " + std::to_string(bound) + " values") << c.what;
      }
    }
  }
}

// Whether the element type's equality takes `v` at all: a null element, or
// one of another kind than the type's, equals nothing.
bool TakesElement(char type, const Value& v) {
  switch (type) {
    case code::Bool:
      return ValueAccess::Bool(v).has_value();
    case code::Int:
      return ValueAccess::Int(v).has_value();
    case code::Float:
      return ValueAccess::Float(v).has_value();
    case code::String:
    // A regex element is read as text, just as a string is, so both types accept the same values.
    case code::Regex:
      return ValueAccess::Text(v).has_value();
    case code::Time:
      return ValueAccess::Time(v).has_value();
    case code::Score:
      return ValueAccess::ScoreBytes(v).has_value();
    // Types without a case here take no element, so a reference equality built on this function
    // finds no equal pairs for them.
    default:
      return false;
  }
}

// Whether "difference", "containsAll" and "containsNone" on lists of
// `type` give `wants`, in this order, of the same type.
::testing::AssertionResult AgreeOn(const types::Type& type, const ValueList& list, const ValueList& arg,
                                   const std::vector<ValueList>& wants) {
  // The order is a contract with the callers, whose `wants` are matched to these operations by
  // position.
  const std::string ids[] = {"difference", "containsAll", "containsNone"};
  for (size_t i = 0; i < 3; ++i) {
    FakeExecutor e;
    e.Arg(0, Gives(List(type, arg)));
    Outcome o = RunRow(e, code::Array, ids[i], List(type, list), FakeExecutor::Call(ids[i], 1));
    ::testing::AssertionResult same = SameElements(o.value, wants[i]);
    if (!same) return same << " (" << ids[i] << ")";
    // The expected lists carry no type, so it is checked separately: the right elements in a list
    // of another type still fail.
    if (o.value->Type != type) return ::testing::AssertionFailure() << ids[i] << " gives " << o.value->Type.SafeLabel();
  }
  return ::testing::AssertionSuccess();
}

// Random mixed lists of each element type against the operations written
// out pair by pair with the type's equality: the same elements in the same
// order, down to which of two equal elements is kept.
TEST(ArraySetOperations, HashedFormsAgreeWithPairwiseOnMixedLists) {
  const ValueList mixed = MixedPool();
  // The values of a kind include ones that are equal but can be told apart, such as 0.0 and -0.0,
  // so that keeping the wrong one of two shows up. Others equal nothing, such as NaN or a null
  // time, and have to come through as such.
  struct Typed {
    char type;
    ValueList own;  // values of the type's kind, drawn more often
  } typed[] = {
      {code::Bool, {Value::Bool(true), Value::Bool(false)}},
      {code::Int, {Value::Int(1), Value::Int(2), Value::Int32(2), Value::Int(3)}},
      {code::Float, {Value::Float(1.5), Value::Float(std::nan("")), Value::Float(0.0), Value::Float(-0.0)}},
      {code::String, {Value::Text("a"), Value::Text("b"), Value::Text("a")}},
      {code::Regex, {Value::Text("a."), Value::Text("a.")}},
      {code::Time, {TimeAt(100, 0), TimeAt(100, -3600), TimeAt(300, 0), Value::Time(TimePtr())}},
      {code::Score, {Value::Bytes("x"), Value::Bytes("x"), Value::Bytes("y")}},
  };
  // One seeded generator serves all the types in turn, so failures repeat from run to run, but
  // adding a type or a round changes the draws for those after it.
  std::mt19937_64 gen(7);
  for (const Typed& t : typed) {
    ValueList pool = mixed;
    // The type's own values are added four times over the mixed pool. For ints that is 16 more
    // entries, which makes equal pairs more frequent while values of other kinds still turn up
    // among them.
    for (int i = 0; i < 4; ++i) pool.insert(pool.end(), t.own.begin(), t.own.end());
    const types::Type list_type = ListOf(t.type);
    EqualFn equal = llx::TypeEqual().at(types::Type::FromByte(t.type));
    auto eq = [&](const Value& a, const Value& b) {
      // Both values are checked before `equal` is called, so the type's equality never sees a null
      // or a value of a kind it doesn't take. Such values simply count as unequal, even to
      // themselves.
      return TakesElement(t.type, a) && TakesElement(t.type, b) && equal(a, b);
    };
    for (Sides sides : kSides) {
      for (int round = 0; round < RoundsFor(sides); ++round) {
        ValueList list = DrawN(pool, sides.list, gen);
        ValueList arg = DrawN(pool, sides.arg, gen);
        // The three references follow the order of the ids in AgreeOn: what "difference" keeps,
        // what "containsAll" leaves uncovered, and the pairs that "containsNone" lists.
        ASSERT_TRUE(AgreeOn(
            list_type, list, arg,
            {PairwiseDifference(list, arg, eq), PairwiseUncovered(list, arg, eq), PairwiseCommon(list, arg, eq, true)}))
            << list_type.SafeLabel() << ", " << sides.list << " against " << sides.arg << ", round " << round;
      }
    }
  }
}

// Lists whose groups fill tables large enough to be probed ahead, the
// longer one on either side, and a long receiver against a few whose walk
// in "containsAll" ends at its first, a middle or its last element, or
// goes through, against the operations by counts per key.
TEST(ArraySetOperations, LongListsOnEitherSide) {
  std::mt19937_64 gen(17);
  auto key = [](const Value& v) { return ValueAccess::Int(v); };  // int32 elements too, nulls not
  // The expected results are built from keys, because going pair by pair over lists of this length
  // would take hundreds of millions of comparisons for each operation. A value without a key takes
  // part in no match.
  auto agree = [&](const ValueList& list, const ValueList& arg) {
    return AgreeOn(
        ListOf(code::Int), list, arg,
        {DifferenceByKey(list, arg, key), UncoveredByKey(list, arg, key), CommonByKey(list, arg, key, true)});
  };
  for (Sides sides : {Sides{20000, 24000}, Sides{24000, 20000}}) {
    const ValueList list = LongInts(sides.list, 30000, true, gen);
    const ValueList arg = LongInts(sides.arg, 30000, true, gen);
    EXPECT_TRUE(agree(list, arg)) << sides.list << " against " << sides.arg;
  }
  // This receiver is shared by all the arguments below, which are derived from it so that the
  // place where the walk ends is known.
  const ValueList list = ShuffledInts(20000, gen);
  for (const ValueList& arg : DecidedArguments(list)) {
    EXPECT_TRUE(agree(list, arg)) << "20000 against " << List(ListOf(code::Int), arg)->String();
  }
}

// Compiled code hands the argument over as a literal list: the handler's
// resolution is then its only owner, and the result must not read a list
// that is gone (the sanitizers see it). The operators "-" and "in" take
// their literal argument the same way.
using SetOperationLiterals = ExecTest;

// The receivers are literals too. With [1, 2, 3, 2], "containsAll" is given [2, 5, 2, 2]: the
// receiver's two twos cover the first two of the argument, which leaves 5 and the last 2. "in"
// holds because both "a" and "b" are found in the argument, in whatever order they stand there.
TEST_F(SetOperationLiterals, SetOperationsReadTheirLiteralList) {
  test_functions = false;
  auto ints = [](std::vector<int64_t> xs) {
    std::vector<Primitive> p;
    for (int64_t x : xs) p.push_back(IntPrimitive(x));
    return ArrayPrimitive(std::move(p), types::Int());
  };
  auto strings = [](std::vector<std::string> xs) {
    std::vector<Primitive> p;
    for (const std::string& x : xs) p.push_back(StringPrimitive(x));
    return ArrayPrimitive(std::move(p), types::String());
  };
  const types::Type int_list = types::Array(types::Int());
  uint64_t receiver = b.Literal(main, ints({1, 2, 3, 2}));
  uint64_t names = b.Literal(main, strings({"a", "b"}));
  struct Case {
    std::string id;
    // The reference of the literal that the function is bound to as its receiver; `arg` is passed
    // inside the call instead and is not a literal node of its own.
    uint64_t bound;
    Primitive arg;
    types::Type type;
    std::string want;
    // Filled in once the function has been added to the plan, and used afterwards to ask for the
    // result.
    uint64_t ref = 0;
  } cases[] = {
      {"difference", receiver, ints({2}), int_list, "[]int [1,3]"},
      {"containsAll", receiver, ints({2, 5, 2, 2}), int_list, "[]int [5,2]"},
      {"containsNone", receiver, ints({2, 4}), int_list, "[]int [2,2]"},
      {"-", receiver, ints({3, 1}), int_list, "[]int [2,2]"},
      {"in", names, strings({"c", "b", "a"}), types::Bool(), "true"},
  };
  // All the entrypoints are added before Start, and the results are read only after it, so the
  // five calls are part of one execution. The loop takes its cases by non-const reference because
  // it writes their refs.
  for (Case& c : cases) c.ref = b.Entrypoint(b.Function(main, c.id, c.type, c.bound, {c.arg}));
  Start();
  for (const Case& c : cases) EXPECT_EQ(Sum(c.ref), c.want) << c.id;
}

}  // namespace
}  // namespace llx::builtins
