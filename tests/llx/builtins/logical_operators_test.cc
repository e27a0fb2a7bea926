/*
 * Checks "&&" and "||" across pairs of operand kinds, including when the right side is evaluated
 * at all. RunLogic runs one table row on a fresh fake executor and reports the outcome together
 * with what the row did to its argument. TheMatrix assigns each pair of kinds a rule letter,
 * derives the expected result from that letter and tries it with truthy, falsy, null and failing
 * operands. EdgeCases then spells out single cases whose answers are easy to get wrong, such as
 * NaN, negative zero, pending arguments and values that don't fit their type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "llx/builtins/kit_operands.h"
#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

RawDataPtr ListData(ValueList l) { return ListOf(types::Int(), std::move(l)); }
// Keyed by text; the int-keyed kind below is a separate representation, so both are needed to
// check that entries are counted in either.
RawDataPtr MapData(std::vector<ValueMap::Entry> e) { return MapOf(types::Int(), std::move(e)); }
RawDataPtr IntMapData(std::vector<IntValueMap::Entry> e) { return IntMapOf(types::Int(), std::move(e)); }

// What one call did: its outcome, how many arguments it resolved, whether
// it stored a null under the skipped argument, and whether its result is
// the shared BoolTrueData.
struct Call {
  std::string outcome;
  size_t resolved = 0;
  bool stored_skip = false;
  bool shared_true = false;
};

// The side effects are read back from the executor after the row has run. A failing argument that
// was never resolved therefore shows up as a resolved count of zero, not just as a missing
// failure.
Call RunLogic(char family, const std::string& key, const RawDataPtr& bound, const Answer& arg) {
  FakeExecutor e;
  e.Arg(0, arg);
  // The operator is the two bytes before the last one, which is the right-hand type; an element
  // type in front of it doesn't disturb this.
  Outcome o = RunRow(e, family, key, bound, FakeExecutor::Call(key.substr(key.size() - 3, 2), 1));
  // Compares pointers, not values: another true built by the handler would not count as the shared
  // one.
  Call c{Describe(o), e.Resolutions().size(), false, o.value == BoolTrueData()};
  for (const auto& [ref, entry] : e.Stores()) {
    // The settled entry has to be a null typed as a ref and not marked static; a store of any
    // other form leaves the flag false.
    c.stored_skip = ref == FakeExecutor::ArgRef(0) && entry.Result && entry.Result->value.is_none() &&
                    entry.Result->Type == types::Ref() && !entry.IsStatic;
  }
  return c;
}

// The key of a row: the array family's keys begin with the element type
// any.
std::string Key(char family, const std::string& op, char rhs) {
  return family == code::Array ? Elem(code::Any, op, rhs) : Op(op, rhs);
}

// One operand kind: its family or right-hand byte and three samples.
struct Kind {
  char code;
  // The truthy list and map hold a zero, so a row that looked at the elements instead of counting
  // them would give the wrong answer.
  RawDataPtr truthy, falsy, null;  // falsy: the kind's empty or zero value
  bool always_true;                // a time: true whatever it is
};

// Covers 59 of the 64 cells, five being "-". With two operators, three left values and four right
// ones, that is 1416 calls.
TEST(LogicalOperators, TheMatrix) {
  auto utc = timex_::Zone::UTC();
  // The order must match the rows and columns of the matrix below, because both are reached by the
  // same indexes.
  const std::vector<Kind> kinds = {
      {code::Bool, BoolData(true), BoolData(false), NullData(types::Bool()), false},
      {code::Int, IntData(-1), IntData(0), NullData(types::Int()), false},
      {code::Float, FloatData(0.5), FloatData(0), NullData(types::Float()), false},
      {code::String, StringData("a"), StringData(""), NullData(types::String()), false},
      {code::Regex, RegexData("a+"), RegexData(""), NullData(types::Regex()), false},
      {code::Time, TimeData(timex_::Time::FromUnix(1700000000, 0, utc)), TimeData(DurationToTime(0)),
       NullData(types::Time()), true},
      {code::Array, ListData({Value::Int(0)}), ListData({}), NullData(types::Array(types::Int())), false},
      {code::Map, MapData({{"a", Value::Int(0)}}), MapData({}), NullData(types::Map(types::String(), types::Int())),
       false},
  };
  // By left family, the cells against bool, int, float, string, regex,
  // time, list and map: S short circuit, P paired, T time, K constant, -
  // rows that answer by the list and map logic or the dict logic, or none.
  const std::vector<std::string> matrix = {
      "SSSSSTSP",  // bool
      "SSPPPTPP",  // int
      "SPSPPTPP",  // float
      "SPPSSTPP",  // string
      "SPPSSTPP",  // regex
      "TTTTTKTT",  // time
      "SPPPP-S-",  // array
      "-PPPPT--",  // map
  };
  for (size_t li = 0; li < kinds.size(); ++li) {
    for (size_t ri = 0; ri < kinds.size(); ++ri) {
      // The left operand picks the row and the right one the column, and the table is not
      // symmetric: bool against map is P, but map against bool is "-".
      const char cell = matrix[li][ri];
      const Kind& L = kinds[li];
      const Kind& R = kinds[ri];
      for (const std::string op : {"&&", "||"}) {
        const std::string key = Key(L.code, op, R.code);
        const std::string where =
            std::string(1, cell) + " " + L.truthy->Type.SafeLabel() + " " + op + " " + R.truthy->Type.SafeLabel();
        if (cell == '-') continue;
        const bool conj = op == "&&";
        // A list is true in the short-circuit rows whatever it holds.
        auto truth = [&](const Kind& k, bool falsy) {
          // The list exception reaches just the S cells. An empty list && true is therefore true,
          // while an empty list && 1, a paired cell, is false.
          return !falsy || k.always_true || (cell == 'S' && k.code == code::Array);
        };
        for (int l = 0; l < 3; ++l) {    // truthy, falsy, null
          for (int r = 0; r < 4; ++r) {  // truthy, falsy, null, failing
            const RawDataPtr left = l == 0 ? L.truthy : l == 1 ? L.falsy : L.null;
            const Answer right = r == 0   ? Gives(R.truthy)
                                 : r == 1 ? Gives(R.falsy)
                                 : r == 2 ? Gives(R.null)
                                          : Fails("boom");
            // Null counts as true here, but the value is not used then: the branches below handle
            // null operands before they look at lt or rt.
            const bool lt = truth(L, l == 1);
            const bool rt = truth(R, r == 1);
            std::string want;
            bool resolves = true;
            // The order of these branches is the order in which a row decides: constants first,
            // then a left side that settles it, then the argument's failure, then nulls, and plain
            // truth last.
            if (cell == 'K' || (cell == 'T' && !conj)) {
              want = "true";
              resolves = false;
            } else if (cell == 'S' && l != 2 && lt != conj) {
              // The left side settles "&&" when it is false and "||" when it is true, which is
              // when lt differs from conj. So false && failing is "false", and the failure is
              // never seen.
              want = lt ? "true" : "false";  // the left side decides
              resolves = false;
            } else if (r == 3) {
              // Comes before the null checks, so a null left side with a failing argument reports
              // the failure.
              want = "fails: boom";
            } else if (l == 2) {
              // Two nulls give true under either operator, and a null beside a value gives false.
              want = r == 2 ? "true" : "false";
            } else if (r == 2) {
              // Reached when the left side is not null and did not settle the answer. Thus 1 ||
              // null is false although 1 is truthy, while true || null has already been answered
              // as true.
              want = "false";
            } else {
              want = (conj ? lt && rt : lt || rt) ? "true" : "false";
            }
            const Call got = RunLogic(L.code, key, left, right);
            const std::string what = where + " (" + std::to_string(l) + ", " + std::to_string(r) + ")";
            EXPECT_EQ(got.outcome, want) << what;
            // Exactly one resolution, so a row that asks for its argument twice fails as well.
            EXPECT_EQ(got.resolved, resolves ? 1u : 0u) << what;
            // Only a short-circuited "&&" settles the argument it skipped.
            EXPECT_EQ(got.stored_skip, cell == 'S' && conj && !resolves) << what;
            // Constant answers must hand out the shared object, while a true worked out from the
            // operands must be a different one.
            EXPECT_EQ(got.shared_true, cell == 'K' || (cell == 'T' && !conj)) << what;
          }
        }
      }
    }
  }
}

TEST(LogicalOperators, EdgeCases) {
  // NaN is not equal to zero and counts as true, while -0.0 is equal to zero and counts as false.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RawDataPtr date = TimeData(timex_::Time::FromUnix(0, 0, timex_::Zone::UTC()));
  struct Case {
    std::string what;
    char family;
    std::string op;
    char rhs;
    RawDataPtr bound;
    // A failing argument doubles as a probe: where the expected text is not the failure, the row
    // must have answered without evaluating it. In contrast, 0 && a failing float expects "fails:
    // boom", since that pair evaluates both sides before deciding.
    Answer arg;
    // A wait is an outcome too: "awaits 9" names the ref being waited for, and "later" is what an
    // argument that has reported nothing yet leads to.
    std::string want;
  } cases[] = {
      {"empty list && true", code::Array, "&&", code::Bool, ListData({}), Gives(BoolData(true)), "true"},
      {"empty list && 1", code::Array, "&&", code::Int, ListData({}), Gives(IntData(1)), "false"},
      {"1 && empty list", code::Int, "&&", code::Array, IntData(1), Gives(ListData({})), "false"},
      {"empty list || false, unresolved", code::Array, "||", code::Bool, ListData({}), Fails("boom"), "true"},
      {"empty list && empty list", code::Array, "&&", code::Array, ListData({}), Gives(ListData({})), "true"},
      {"1 || null string", code::Int, "||", code::String, IntData(1), Gives(NullData(types::String())), "false"},
      {"true || null string", code::Bool, "||", code::String, BoolData(true), Gives(NullData(types::String())), "true"},
      {"a || null int", code::String, "||", code::Int, StringData("a"), Gives(NullData(types::Int())), "false"},
      {"empty string || b", code::String, "||", code::String, StringData(""), Gives(StringData("b")), "true"},
      {"empty string && regex, unresolved", code::String, "&&", code::Regex, StringData(""), Fails("boom"), "false"},
      {"NaN && true", code::Float, "&&", code::Bool, FloatData(nan), Gives(BoolData(true)), "true"},
      {"-0.0 || false", code::Float, "||", code::Bool, FloatData(-0.0), Gives(BoolData(false)), "false"},
      {"0 && 1.5 resolves", code::Int, "&&", code::Float, IntData(0), Fails("boom"), "fails: boom"},
      {"false && failing bool", code::Bool, "&&", code::Bool, BoolData(false), Fails("boom"), "false"},
      {"true || failing bool", code::Bool, "||", code::Bool, BoolData(true), Fails("boom"), "true"},
      {"null time || false", code::Time, "||", code::Bool, NullData(types::Time()), Gives(BoolData(false)), "true"},
      {"time && time, both null", code::Time, "&&", code::Time, NullData(types::Time()), Gives(NullData(types::Time())),
       "true"},
      {"time && 0", code::Time, "&&", code::Int, date, Gives(IntData(0)), "false"},
      {"time && null int", code::Time, "&&", code::Int, date, Gives(NullData(types::Int())), "false"},
      {"null time && true", code::Time, "&&", code::Bool, NullData(types::Time()), Gives(BoolData(true)), "false"},
      {"no instant && true", code::Time, "&&", code::Bool, NoInstantData(), Gives(BoolData(true)), "true"},
      {"time && empty list", code::Time, "&&", code::Array, date, Gives(ListData({})), "false"},
      {"0 || time", code::Int, "||", code::Time, IntData(0), Fails("boom"), "true"},
      {"abc && a list", code::String, "&&", code::Array, StringData("abc"), Gives(ListData({Value::Int(1)})), "true"},
      {"empty string || empty map", code::String, "||", code::Map, StringData(""), Gives(MapData({})), "false"},
      {"true && empty map", code::Bool, "&&", code::Map, BoolData(true), Gives(MapData({})), "false"},
      {"false || a map", code::Bool, "||", code::Map, BoolData(false), Gives(MapData({{"k", Value::Int(1)}})), "true"},
      {"true || null map", code::Bool, "||", code::Map, BoolData(true),
       Gives(NullData(types::Map(types::String(), types::Int()))), "false"},
      {"map && time", code::Map, "&&", code::Time, MapData({}), Gives(date), "false"},
      {"map || time", code::Map, "||", code::Time, MapData({}), Fails("boom"), "true"},
      // Maps keyed by ints count their entries as well.
      {"int map && 1", code::Map, "&&", code::Int, IntMapData({{7, Value::Int(0)}}), Gives(IntData(1)), "true"},
      {"empty int map || 0", code::Map, "||", code::Int, IntMapData({}), Gives(IntData(0)), "false"},
      {"1 && int map", code::Int, "&&", code::Map, IntData(1), Gives(IntMapData({{7, Value::Int(0)}})), "true"},
      // The argument: pending, reported nothing yet, of the wrong kind.
      {"paired, pending", code::Int, "&&", code::String, IntData(0), Awaits(9), "awaits 9"},
      {"undecided, pending", code::Bool, "||", code::Bool, BoolData(false), Awaits(9), "awaits 9"},
      {"nothing yet waits", code::Bool, "&&", code::Bool, BoolData(true), NothingYet(), "later"},
      {"bool holding an int", code::Bool, "&&", code::Bool, Odd(types::Bool(), Value::Int(1)), Gives(BoolData(true)),
       "fails: incorrect internal data type for left operand, expected bool"},
      {"map holding a list", code::Int, "||", code::Map, IntData(0),
       Gives(Odd(types::Map(types::String(), types::Int()), Value::List(ValueList{}))),
       "fails: incorrect internal data type for right operand, expected map"},
  };
  for (const Case& c : cases) {
    // Just the outcome is compared here; resolutions and stores are left to the matrix.
    EXPECT_EQ(RunLogic(c.family, Key(c.family, c.op, c.rhs), c.bound, c.arg).outcome, c.want) << c.what;
  }
}

}  // namespace
}  // namespace llx::builtins
