/*
 * Runs the "==", "!=", "+" and "-" rows of arrays, the compilers that choose their keys, and the
 * native equality and hashing that results are measured against. A table case holds a receiver and
 * an Answer for argument 0; the test gives the answer to a fresh FakeExecutor, runs the row
 * through RunRow and compares the text from Describe. That text tells failures and results still
 * awaited from values, so such outcomes sit in the same tables. Random and long lists come from a
 * seeded generator and are compared with a plain reference computation.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "collection_testing.h"
#include "llx/builtins/collections.h"
#include "llx/builtins/key_groups.h"
#include "llx/builtins/row_groups.h"
#include "llx/convert.h"
#include "llx/testing/threads.h"
#include "set_testing.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// The type of a list counts as well as its elements: [1] as []int differs from [1] as a list of
// Any, and within two lists of Any an Int 1 differs from a Float 1.0. Null equals null but not an
// empty list, whichever side it is on.
TEST(ArrayOperators, GenericEquality) {
  RawDataPtr one_int = List(ListOf(code::Any), {Value::Int(1)});
  RawDataPtr one_float = List(ListOf(code::Any), {Value::Float(1.0)});
  auto nested = [](int64_t x) {
    return List(types::Array(ListOf(code::Int)), {Value::List(ValueList{Value::Int(x)})});
  };
  struct Case {
    std::string what;
    RawDataPtr left;
    Answer right;
    std::string eq;
  } cases[] = {
      {"[1, 2] == [1, 2]", Ints({1, 2}), Gives(Ints({1, 2})), "true"},
      {"[1, 2] == [2, 1]", Ints({1, 2}), Gives(Ints({2, 1})), "false"},
      {"[1] == [1, 1]", Ints({1}), Gives(Ints({1, 1})), "false"},
      {"[] == []", Ints({}), Gives(Ints({})), "true"},
      {"null == null", NullList(code::Int), Gives(NullList(code::Int)), "true"},
      {"null == []", NullList(code::Int), Gives(Ints({})), "false"},
      {"[] == null", Ints({}), Gives(NullList(code::Int)), "false"},
      {"int 1 against float 1.0", one_int, Gives(one_float), "false"},
      {"other element types", Ints({1}), Gives(List(ListOf(code::Any), {Value::Int(1)})), "false"},
      {"lists of lists", nested(1), Gives(nested(1)), "true"},
      {"lists of lists differ", nested(1), Gives(nested(2)), "false"},
      {"not a list", Odd(ListOf(code::Int), Value::Int(1)), Gives(Ints({1})),
       "fails: failed to typecast []int into array"},
      {"pending", Ints({1}), Awaits(4), "awaits 4"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    e.Arg(0, c.right);
    std::string eq = Describe(RunRow(e, code::Array, "==", c.left, FakeExecutor::Call("==", 1)));
    std::string ne = Describe(RunRow(e, code::Array, "!=", c.left, FakeExecutor::Call("!=", 1)));
    EXPECT_EQ(eq, c.eq) << c.what;
    // Only "true" and "false" are turned round. A failure or a wait has to read the same for both
    // operators, so "awaits 4" is expected from "!=" unchanged.
    EXPECT_EQ(ne, c.eq == "true" ? "false" : c.eq == "false" ? "true" : c.eq) << c.what;
  }
  // Native equality beyond the basic kinds.
  auto t = [](int64_t s, int offset) {
    return Value::Time(timex_::Time::FromUnix(s, 0, timex_::Zone::Fixed("Z", offset)));
  };
  EXPECT_TRUE(NativeEqual(t(5, 0), t(5, 7200)));
  // A null time is unequal even to itself, so code that groups equal values can't assume that a
  // value matches itself.
  EXPECT_FALSE(NativeEqual(Value::Time(TimePtr()), Value::Time(TimePtr())));
  EXPECT_TRUE(NativeEqual(Value::Float(0.0), Value::Float(-0.0)));
  // As deep as executed code may build, two lists built apart are walked
  // to their ends on a thread of 1 MiB of stack: equal, hashed alike and
  // flattened; one level deeper they are unequal.
  auto nested_list = [](uint64_t depth) {
    // Depth counts the lists, so the innermost one is depth 1 and the loop starts from there: a
    // depth of 3 gives [[[1]]].
    Value v = Value::List(ValueList{Value::Int(1)});
    for (uint64_t i = 1; i < depth; ++i) v = Value::List(ValueList{v});
    return v;
  };
  ASSERT_TRUE(testing::OnStackOf(size_t{1} << 20, [&] {
    const Value a = nested_list(kMaxBuiltDepth), b = nested_list(kMaxBuiltDepth);
    EXPECT_TRUE(NativeEqual(a, b));
    EXPECT_EQ(NativeHash(a), NativeHash(b));
    EXPECT_EQ(flatten(a).size(), 1u);
    EXPECT_FALSE(NativeEqual(a, nested_list(kMaxBuiltDepth - 1)));
    const Value deeper = nested_list(kMaxBuiltDepth + 1);
    // The limit holds even when a value is compared with itself, so being the same object is no
    // shortcut to equality here.
    EXPECT_FALSE(NativeEqual(deeper, deeper)) << "deeper than executed code builds is unequal";
  }));
}

// Null is treated differently on each side: a null receiver is refused by both operators, even
// with an empty argument, while adding a null argument gives null of the argument's type, []string
// here. Removal drops every element equal to one in the argument, so [1, 2, 1, 3] - [1] loses both
// ones.
TEST(ArrayOperators, ConcatAndRemove) {
  RawDataPtr one_two = Ints({1, 2});
  struct Case {
    std::string what, op;
    RawDataPtr left;
    Answer right;
    std::string want;
  } cases[] = {
      {"[1] + [2, 3]", "+", Ints({1}), Gives(Ints({2, 3})), "[]int [1,2,3]"},
      {"[1] + null", "+", Ints({1}), Gives(NullList(code::String)), "null []string"},
      {"null + [1]", "+", NullList(code::Int), Gives(Ints({1})), "fails: cannot add arrays to null"},
      {"[1, 2, 1, 3] - [1]", "-", Ints({1, 2, 1, 3}), Gives(Ints({1})), "[]int [2,3]"},
      {"null - []", "-", NullList(code::Int), Gives(Ints({})), "fails: cannot add arrays to null"},
      {"[1] - a number", "-", Ints({1}), Gives(IntData(1)), "fails: failed to typecast int into array"},
      {"on its way", "+", Ints({1}), NothingYet(), "later"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    e.Arg(0, c.right);
    EXPECT_EQ(Describe(RunRow(e, code::Array, c.op, c.left, FakeExecutor::Call(c.op, 1))), c.want) << c.what;
  }
  for (std::string op : {"+", "-"}) {
    FakeExecutor e;
    e.Arg(0, Gives(Ints({})));
    // An empty argument changes nothing, and the receiver itself is expected back: the comparison
    // is with one_two, not with its description.
    EXPECT_EQ(RunRow(e, code::Array, op, one_two, FakeExecutor::Call(op, 1)).value, one_two) << op;
  }
}

TEST(ArrayOperators, AConcatenationIsHeldToTheBoundOfValues) {
  // [[1, 2], [1, 2]] (one list held twice) + [3] is a list of three
  // elements, eight values written out: built within a bound of eight,
  // refused within one of seven, before anything is copied.
  const Value pair = Value::List({Value::Int(1), Value::Int(2)});
  for (uint64_t bound : {8u, 7u}) {
    FakeExecutor e;
    // The bound counts lists as well as their elements, and a shared list each time it appears: 1
    // for the outer list, 3 for each of the two pairs and 1 for the added 3 make 1 + 3 + 3 + 1 =
    // 8.
    e.build_bounds.nodes = bound;
    e.Arg(0, Gives(List(ListOf(code::Any), {Value::Int(3)})));
    Outcome o = RunRow(e, code::Array, "+", List(ListOf(code::Any), {pair, pair}), FakeExecutor::Call("+", 1));
    if (bound == 8) {
      ASSERT_TRUE(o.value) << Describe(o);
      EXPECT_EQ(o.value->value.written_nodes(), 8u);
    } else {
      EXPECT_EQ(Describe(o), "fails: value is made of more than 7 values");
    }
  }
}

// The key is chosen from the operand types alone. Int lists get an element key against an int or a
// list of the same type, while lists of times, or lists whose element types differ, fall back to
// the plain operator. Nil on the right has a key of its own, and a right type that fits none of
// these is an error naming both operands.
TEST(ArrayOperators, KeyCompilers) {
  const types::Type ints = ListOf(code::Int);
  struct Case {
    std::string op;
    types::Type left, right;
    std::string want;
  } cases[] = {
      {"==", ints, types::Int(), Elem(code::Int, "==", code::Int)},
      {"!=", ints, ints, Elem(code::Int, "!=", ints)},
      {"==", ListOf(code::Time), ListOf(code::Time), "=="},
      {"==", ints, ListOf(code::String), "=="},
      {"==", ints, types::Nil(), Op("==", code::Nil)},
      {"+", ints, types::Nil(), Op("+", code::Nil)},
      {"-", ints, ints, "-"},
      {"==", ints, types::Time(), "error: don't know how to compile []int == time"},
      {"+", ints, types::Type(), "error: don't know how to compile []int + EMPTY"},
  };
  for (const Case& c : cases) {
    auto key = compileArrayOpArray(c.op)(c.left, c.right);
    EXPECT_EQ(key.ok() ? *key : "error: " + key.error().Text(), c.want) << c.op << " " << c.right.SafeLabel();
  }
  // The rows' own compilers.
  const chunkHandlerV2* eq = BuiltinFunctionsV2().Find(code::Array, "==");
  ASSERT_TRUE(eq && eq->Compiler);
  EXPECT_EQ(*eq->Compiler(ints, types::Float()), Elem(code::Int, "==", code::Float));

  // The logical compilers search the family they were given.
  TableBuilder t;
  // The single row is keyed for Any elements, so finding it for []int && []string shows that the
  // search isn't tied to the receiver's own element type. Its handler can be null because the
  // compilers are asked for a key and no row is run.
  t.Family(code::Array).Row(Elem(code::Any, "&&", code::Array), nullptr);
  auto table = t.Freeze();
  auto found = compileLogicalArrayOp(code::Array, "&&", table.get())(ints, ListOf(code::String));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, Elem(code::Any, "&&", code::Array));
  auto missing = compileLogicalArrayOp(code::Array, "||", table.get())(ints, types::Dict());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "cannot find operation for []int || dict");
  // "&&" does have a row in this table, so the failure comes from the empty right type and not
  // from a missing operator.
  EXPECT_FALSE(compileLogicalArrayOp(code::Array, "&&", table.get())(ints, types::Type()).ok());
}

// The hash agrees with native equality on values of every kind, and the
// groups are the same whether they are searched one by one or hashed,
// including a table that outgrows the room it was made with.
TEST(ArrayOperators, NativeGroupsFollowNativeEquality) {
  const ValueList pool = MixedPool();
  for (const Value& a : pool) {
    for (const Value& b : pool) {
      if (NativeEqual(a, b)) {
        // This is checked in one direction: unequal values may share a hash, but equal ones with
        // different hashes would end up in separate groups.
        EXPECT_EQ(NativeHash(a), NativeHash(b)) << a.KindName() << " " << b.KindName();
      }
    }
  }
  for (size_t room : {size_t{0}, pool.size()}) {
    KeyTable<NativeKeys, size_t> groups(room);
    for (const Value& v : pool) {
      std::optional<const Value*> k = NativeKeys::Read(v);
      // A value that isn't equal to itself has no key and joins no group, which is why the lookup
      // below expects a count of 0 for it.
      EXPECT_EQ(!k, !NativeEqual(v, v)) << v.KindName();
      if (k) ++*groups.Add(*k).first;
    }
    for (const Value& v : pool) {
      size_t equal = 0;
      // The count takes in v itself, so it is at least 1 for a value with a key and must match
      // what the first loop tallied for its group.
      for (const Value& w : pool) equal += NativeEqual(v, w) ? 1 : 0;
      std::optional<const Value*> k = NativeKeys::Read(v);
      size_t* n = k ? groups.Find(*k) : nullptr;
      EXPECT_EQ(n == nullptr ? 0 : *n, equal) << v.KindName() << ", room " << room;
    }
    const Value absent = Value::Int(99);
    EXPECT_EQ(groups.Find(&absent), nullptr);
  }
}

// "-" on random lists of every kind against removal written out pair by
// pair with native equality: the same elements, down to which of two equal
// ones is kept.
TEST(ArrayOperators, RemovalAgreesWithPairwiseOnMixedLists) {
  const ValueList pool = MixedPool();
  // The fixed seed makes a failing round repeatable. One generator feeds both loops, so a change
  // to the sides or rounds of the first alters the long lists of the second.
  std::mt19937_64 gen(11);
  auto remove = [](const ValueList& list, const ValueList& arg) {
    FakeExecutor e;
    e.Arg(0, Gives(List(ListOf(code::Any), arg)));
    return RunRow(e, code::Array, "-", List(ListOf(code::Any), list), FakeExecutor::Call("-", 1));
  };
  for (Sides sides : kSides) {
    for (int round = 0; round < RoundsFor(sides); ++round) {
      ValueList list = DrawN(pool, sides.list, gen);
      ValueList arg = DrawN(pool, sides.arg, gen);
      ASSERT_TRUE(SameElements(remove(list, arg).value, PairwiseDifference(list, arg, NativeEqual)))
          << sides.list << " against " << sides.arg << ", round " << round;
    }
  }
  // Lists whose groups fill tables large enough to be probed ahead, the
  // longer one on either side.
  for (Sides sides : {Sides{20000, 24000}, Sides{24000, 20000}}) {
    // Pair by pair these sizes would need up to 20000 * 24000 = 480 million comparisons, so the
    // expected result is worked out by key instead.
    const ValueList list = LongInts(sides.list, 30000, true, gen);
    const ValueList arg = LongInts(sides.arg, 30000, true, gen);
    EXPECT_TRUE(SameElements(remove(list, arg).value, DifferenceByKey(list, arg, NativeIntKey)))
        << sides.list << " against " << sides.arg;
  }
}

}  // namespace
}  // namespace llx::builtins
