/*
 * Checks "&&" and "||" between lists and maps, and between a map and a bool, by running table rows
 * against a fake executor. A case names the row by family and key, binds the left operand and sets
 * what the executor answers for the right one. The outcome is then compared as text, so values,
 * failures and waits share one column. Two non-null collections combine by whether they have
 * entries; nulls and bools follow rules of their own, grouped in the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llx/builtins/kit_operands.h"
#include "llx/builtins/table.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

RawDataPtr NullList() { return NullData(types::Array(types::String())); }
RawDataPtr NullMap() { return NullData(types::Map(types::String(), types::Int())); }

TEST(ListMapLogic, Rows) {
  RawDataPtr one = ListOf(types::String(), {Value::Text("x")});
  RawDataPtr none = ListOf(types::String(), {});
  // The entry's value is zero, yet this map counts as true: having an entry decides, not what the
  // entry holds.
  RawDataPtr entry = MapOf(types::Int(), {{"k", Value::Int(0)}});
  RawDataPtr empty = MapOf(types::Int(), {});
  RawDataPtr int_keyed = IntMapOf(types::Int(), {{1, Value::Int(0)}});
  struct Case {
    std::string what;
    char family;
    // Keys of the array family start with an element type, here any, and are built with Elem; keys
    // of the map family start at the operator and are built with Op.
    std::string key;
    // The left operand. The last case declares it a map but stores a list in it, and the row must
    // fail on that mismatch instead of counting the list's elements.
    RawDataPtr bound;
    // What the executor reports when the row asks for its argument: a value, a failure, or a ref
    // still being waited for. The failing cases show that even a left side that would settle the
    // answer doesn't spare the argument.
    Answer arg;
    std::string want;
  } cases[] = {
      {"empty list && a map", code::Array, Elem(code::Any, "&&", code::Map), none, Gives(entry), "false"},
      {"a list && a map", code::Array, Elem(code::Any, "&&", code::Map), one, Gives(entry), "true"},
      {"a list || empty map", code::Array, Elem(code::Any, "||", code::Map), one, Gives(empty), "true"},
      {"empty list || empty map", code::Array, Elem(code::Any, "||", code::Map), none, Gives(empty), "false"},
      {"a map && a list", code::Map, Op("&&", code::Array), entry, Gives(one), "true"},
      {"a map && empty list", code::Map, Op("&&", code::Array), entry, Gives(none), "false"},
      {"empty map || a list", code::Map, Op("||", code::Array), empty, Gives(one), "true"},
      {"empty map || empty list", code::Map, Op("||", code::Array), empty, Gives(none), "false"},
      {"a map && a map", code::Map, Op("&&", code::Map), entry, Gives(entry), "true"},
      {"a map && empty map", code::Map, Op("&&", code::Map), entry, Gives(empty), "false"},
      {"empty map || a map", code::Map, Op("||", code::Map), empty, Gives(entry), "true"},
      {"an int-keyed map || empty map", code::Map, Op("||", code::Map), int_keyed, Gives(empty), "true"},
      {"empty map && an int-keyed map", code::Map, Op("&&", code::Map), empty, Gives(int_keyed), "false"},
      // The null rule, the same for both operators.
      {"null list && null map", code::Array, Elem(code::Any, "&&", code::Map), NullList(), Gives(NullMap()), "true"},
      {"null list || null map", code::Array, Elem(code::Any, "||", code::Map), NullList(), Gives(NullMap()), "true"},
      {"a list || null map", code::Array, Elem(code::Any, "||", code::Map), one, Gives(NullMap()), "false"},
      {"null map || a map", code::Map, Op("||", code::Map), NullMap(), Gives(entry), "false"},
      {"null map && a list", code::Map, Op("&&", code::Array), NullMap(), Gives(one), "false"},
      // Nothing short-circuits: the argument is always computed.
      {"empty list && failing", code::Array, Elem(code::Any, "&&", code::Map), none, Fails("boom"), "fails: boom"},
      {"a map || failing", code::Map, Op("||", code::Map), entry, Fails("boom"), "fails: boom"},
      {"a map || pending", code::Map, Op("||", code::Array), entry, Awaits(9), "awaits 9"},
      // Against a bool: the constant rule, not the truth of either side.
      {"a map && true", code::Map, Op("&&", code::Bool), entry, Gives(BoolData(true)), "false"},
      {"empty map || false", code::Map, Op("||", code::Bool), empty, Gives(BoolData(false)), "true"},
      {"null map && null bool", code::Map, Op("&&", code::Bool), NullMap(), Gives(NullData(types::Bool())), "true"},
      {"null map || null bool", code::Map, Op("||", code::Bool), NullMap(), Gives(NullData(types::Bool())), "false"},
      {"a map || null bool", code::Map, Op("||", code::Bool), entry, Gives(NullData(types::Bool())), "true"},
      {"a list in a map", code::Map, Op("&&", code::Array),
       Odd(types::Map(types::String(), types::Int()), Value::List(ValueList{})), Gives(one),
       "fails: incorrect internal data type for left operand, expected map"},
  };
  for (const Case& c : cases) {
    // A fresh executor for each case keeps one case's argument from answering for the next.
    FakeExecutor e;
    e.Arg(0, c.arg);
    // The operator is cut from the key: the last byte is the right-hand type and the two before it
    // are the operator. This holds for both key shapes, but it needs a one-byte right-hand type
    // and a two-byte operator.
    EXPECT_EQ(Describe(RunRow(e, c.family, c.key, c.bound, FakeExecutor::Call(c.key.substr(c.key.size() - 3, 2), 1))),
              c.want)
        << c.what;
  }
}

}  // namespace
}  // namespace llx::builtins
