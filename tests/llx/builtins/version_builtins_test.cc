/*
 * Exercises the rows for version values: comparisons, the epoch and the inRange check. Each case
 * gives the expected outcome as text, and where arguments matter also how many were resolved,
 * which fixes the order of null checks, argument evaluation and parsing. Equality goes by the
 * text, while ordering goes by the parsed version.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llx/builtins/kit_operands.h"
#include "llx/builtins/row_call.h"
#include "llx/builtins/table.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// A version value holds its plain text, so "1.0" and "1.0.0" stay different values even though
// neither sorts before the other.
RawDataPtr V(std::string s) { return NewRawData(types::Version(), Value::Text(std::move(s))); }
Answer S(std::string s) { return Gives(StringData(std::move(s))); }

using testrows::Invoke;
using testrows::Ran;

TEST(VersionBuiltins, Comparisons) {
  // Because equality goes by text, 1.0 is both <= and >= 1.0.0 and yet not == to it. Number parts
  // compare as numbers (1.2.3 < 1.10.0), a pre-release sorts before its release, and an epoch
  // outweighs the rest (1:1.0 > 2.0). Words such as abc and abd fall back to text order.
  struct Case {
    std::string what;
    char family;
    RawDataPtr bound;
    std::string op;
    char rhs;
    Answer arg;
    std::string want;
    size_t resolved;
  } cases[] = {
      {"1.0 == 1.0", code::Version, V("1.0"), "==", code::Version, Gives(V("1.0")), "true", 1},
      {"1.0 == 1.0.0 (texts)", code::Version, V("1.0"), "==", code::Version, Gives(V("1.0.0")), "false", 1},
      {"1.2.3 == 1.2.3+b5", code::Version, V("1.2.3"), "==", code::String, S("1.2.3+b5"), "false", 1},
      {"1.0 != 1.0.0", code::Version, V("1.0"), "!=", code::Version, Gives(V("1.0.0")), "true", 1},
      {"1.0 != 1.0", code::Version, V("1.0"), "!=", code::String, S("1.0"), "false", 1},
      {"1.2.3 < 1.10.0", code::Version, V("1.2.3"), "<", code::Version, Gives(V("1.10.0")), "true", 1},
      {"1.0.0-beta < 1.0.0", code::Version, V("1.0.0-beta"), "<", code::String, S("1.0.0"), "true", 1},
      {"1:1.0 > 2.0", code::Version, V("1:1.0"), ">", code::Version, Gives(V("2.0")), "true", 1},
      {"abc < abd (text order)", code::Version, V("abc"), "<", code::String, S("abd"), "true", 1},
      {"1.0 <= 1.0.0", code::Version, V("1.0"), "<=", code::Version, Gives(V("1.0.0")), "true", 1},
      {"1.0 >= 1.0.0", code::Version, V("1.0"), ">=", code::String, S("1.0.0"), "true", 1},
      {"2.0 <= 1.9", code::Version, V("2.0"), "<=", code::Version, Gives(V("1.9")), "false", 1},
      {"1.9 >= 2.0", code::Version, V("1.9"), ">=", code::Version, Gives(V("2.0")), "false", 1},
      {"1.0 > 1.0", code::Version, V("1.0"), ">", code::Version, Gives(V("1.0.0")), "false", 1},
      {"null < 1.0", code::Version, NullData(types::Version()), "<", code::String, Fails("boom"),
       "bool error: left side of operation is null", 0},
      {"null == 1.0", code::Version, NullData(types::Version()), "==", code::Version, Fails("boom"),
       "bool error: left side of operation is null", 0},
      {"1.0 < null", code::Version, V("1.0"), "<", code::String, Gives(NullData(types::String())),
       "bool error: right side of operation is null", 1},
      {"1.0 < failing", code::Version, V("1.0"), "<", code::String, Fails("boom"), "fails: boom", 1},
      {"1.0 < pending", code::Version, V("1.0"), "<", code::String, Awaits(9), "awaits 9", 1},
      {"string 1.2 < version 1.10", code::String, StringData("1.2"), "<", code::Version, Gives(V("1.10")), "true", 1},
      {"string 1.2 == version 1.2", code::String, StringData("1.2"), "==", code::Version, Gives(V("1.2")), "true", 1},
      {"string 1.2 >= version 1.10", code::String, StringData("1.2"), ">=", code::Version, Gives(V("1.10")), "false",
       1},
      {"dict 2.0 > version 1.10", code::Dict, NewRawData(types::Dict(), Value::Text("2.0")), ">", code::Version,
       Gives(V("1.10")), "true", 1},
      {"dict 2.0 != version 2.0", code::Dict, NewRawData(types::Dict(), Value::Text("2.0")), "!=", code::Version,
       Gives(V("2.0")), "false", 1},
      {"dict 5 < version", code::Dict, NewRawData(types::Dict(), Value::Int(5)), "<", code::Version, Gives(V("1.0")),
       "fails: incorrect internal data type for left operand, expected string", 1},
      {"dict true == version", code::Dict, NewRawData(types::Dict(), Value::Bool(true)), "==", code::Version,
       Gives(V("1.0")), "fails: incorrect internal data type for left operand, expected string", 1},
      {"null dict <= version", code::Dict, NullData(types::Dict()), "<=", code::Version, Gives(V("1.0")),
       "bool error: left side of operation is null", 0},
  };
  // A null left side answers before the argument is resolved, hence 0 and no "boom". A dict
  // holding something other than text fails only after the argument was resolved, hence 1. A null
  // right side can only be seen by resolving it.
  for (const Case& c : cases) {
    // The row is found by the bound value's family and by the operator followed by the type of the
    // right side, so a string or dict on the left has rows of its own.
    Ran r = Invoke(c.family, Op(c.op, c.rhs), c.bound, {c.arg}, c.op);
    EXPECT_EQ(r.outcome, c.want) << c.what;
    EXPECT_EQ(r.resolved, c.resolved) << c.what;
  }
}

TEST(VersionBuiltins, Epoch) {
  // Both "2:" and "3!" introduce an epoch, and a version without one has 0. The prefix alone is
  // not enough: "2:rubbish" gives 0, since the rest is no version. A null version gives a null
  // int, which keeps the error the value carried.
  struct Case {
    RawDataPtr bound;
    std::string want;
  } cases[] = {
      {V("2:1.0"), "int 2"},
      {V("3!1.0"), "int 3"},
      {V("1.0"), "int 0"},
      {V("2:rubbish"), "int 0"},
      {NullData(types::Version()), "null int"},
      {NewRawData(types::Version(), {}, multierr::New("no package")), "int error: no package"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Invoke(code::Version, "epoch", c.bound, {}, "epoch").outcome, c.want);
  }
}

TEST(VersionBuiltins, InRange) {
  // Argument types are checked before the version is judged: "abc" with an int argument reports
  // this error and not the one about comparable versions. A null string counts as a wrong type
  // too.
  const std::string wrong = "fails: incorrect type for argument in `inRange` call (expected string)";
  const std::string not_semver = "fails: inRange is only supported on comparable versions (semver or similar)";
  // Only an epoch other than zero is refused; 0:1.2.3 is compared like 1.2.3.
  const std::string epoch = "fails: inRange is only supported on comparable versions (epoch doesn't work yet)";
  // The message quotes the constraint as it was finally built, including the operator that was put
  // in front.
  auto invalid = [](const std::string& c) {
    return "fails: inRange was called with an invalid constraint: '" + c + "'";
  };
  // A bare first argument becomes ">= x" and a bare second one "<= x", after blanks around it are
  // trimmed; text that starts with a comparison such as ">" or "<" is used as given. "~1.2" is not
  // among those, so it turns into ">= ~1.2" and is invalid. A blank argument leaves just the
  // operator, which is invalid as well.
  struct Case {
    std::string version;
    std::vector<Answer> args;
    std::string want;
    // Arguments are resolved in order before any constraint is applied, so an excluding first one
    // still counts 2. Constraints are then parsed one at a time: ">= 2.0" rejects 1.0 before
    // "garbage" is read, while the reverse order reports the invalid one. With no arguments
    // nothing can exclude the version, so the result is true.
    size_t resolved;
  } cases[] = {
      {"1.2.3", {S("1.0"), S("2.0")}, "true", 2},
      {"2.1", {S("1.0"), S("2.0")}, "false", 2},
      {"0.9", {S("1.0"), S("2.0")}, "false", 2},
      {"1.5.0", {S("> 1.0"), S("<2.0")}, "true", 2},
      {"1.5.0", {S(">= 1.6")}, "false", 1},
      {"1.5.0", {}, "true", 0},
      {"1.0.0", {S(" 1.0 "), S("\t2.0\n")}, "true", 2},
      {"1.0.0-rc1", {S("0.9"), S("2.0")}, "false", 2},
      // The pre-release rule holds per constraint: "<= 2.0" names none.
      {"1.0.0-rc1", {S(">= 1.0.0-rc0"), S("2.0")}, "false", 2},
      {"1.0.0-rc1", {S(">= 1.0.0-rc0, < 2.0")}, "true", 1},
      {"0:1.2.3", {S("1.0"), S("2.0")}, "true", 2},
      {"2:1.0", {S("1.0")}, epoch, 1},
      {"abc", {S("1.0")}, not_semver, 1},
      {"1.0", {Gives(IntData(5))}, wrong, 1},
      {"abc", {Gives(IntData(5))}, wrong, 1},
      {"1.0", {Gives(NullData(types::String()))}, wrong, 1},
      {"1.0", {S(">= 2.0"), S("garbage")}, "false", 2},
      {"1.0", {S("garbage"), S(">= 2.0")}, invalid(">= garbage"), 2},
      {"1.2.5", {S("~1.2")}, invalid(">= ~1.2"), 1},
      {"1.2.5", {S("  ")}, invalid(">= "), 1},
      {"1.2.5", {S("1.0"), S("")}, invalid("<= "), 2},
      {"1.2.5", {S(">1.0, <1.2 || >1.2.4")}, "true", 1},
      {"1.0", {Fails("boom"), S("2.0")}, "fails: boom", 1},
      {"1.0", {S("1.0"), Awaits(31)}, "awaits 31", 2},
  };
  // In ">1.0, <1.2 || >1.2.4" the comma means and, and the bars mean or: 1.2.5 fails the first
  // group because of <1.2 but passes the second. A pre-release such as 1.0.0-rc1 is refused by
  // "0.9" to "2.0", although it sorts between them.
  for (const Case& c : cases) {
    Ran r = Invoke(code::Version, "inRange", V(c.version), c.args, "inRange");
    EXPECT_EQ(r.outcome, c.want) << c.version << " with " << c.args.size() << " arguments";
    EXPECT_EQ(r.resolved, c.resolved) << c.version;
    // Only plain booleans have shared objects; failures and pending results are not checked for
    // it.
    if (c.want == "true" || c.want == "false") {
      EXPECT_TRUE(r.shared) << c.version;
    }
  }
  // A null version ends the call first: its own error is passed on in the bool result, and the
  // failing argument is never resolved.
  Ran null = Invoke(code::Version, "inRange", NewRawData(types::Version(), {}, multierr::New("no package")),
                    {Fails("boom")}, "inRange");
  EXPECT_EQ(null.outcome, "bool error: no package");
  EXPECT_EQ(null.resolved, 0u);
}

}  // namespace
}  // namespace llx::builtins
