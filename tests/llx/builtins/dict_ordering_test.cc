/*
 * Checks how `<`, `<=`, `>` and `>=` order two operands when at least one is a dict. Ordered runs
 * all four operators on the same pair and folds the answers into one short text, which lets a
 * single table row state the whole outcome. PairRule holds the rules for numbers, texts, unordered
 * payloads and nulls; the later tests cover what the folding hides, when the argument is resolved,
 * and how the rows are registered.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "dict_testing.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/table.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// The four operators on the row: "<<=>>=" as T or F letters; an error value
// with the operator in its text as that text with "op" for the operator;
// any other answer the four answers.
std::string Ordered(char family, char rhs, const RawDataPtr& bound, const Answer& arg) {
  // Letters collects the bool answers and texts keeps every answer in full, as the fallback when
  // the four do not fold.
  std::string letters, texts;
  std::string first_error;
  bool same_error = true;
  // The order of this list fixes how the letters read: TTFF means less, FTFT equal, FFTT greater,
  // and FFFF that the two have no order.
  for (const std::string op : {"<", "<=", ">", ">="}) {
    std::string d = RunOp(family, op, rhs, bound, arg);
    texts += (texts.empty() ? "" : " | ") + d;
    if (d == "true" || d == "false") {
      letters += d == "true" ? "T" : "F";
      continue;
    }
    // The quotes are part of the search, so a `<` elsewhere in the message is left alone. With the
    // operator masked, four messages that differ only in its name compare equal.
    std::string quoted = "'" + op + "'";
    if (size_t at = d.find(quoted); at != std::string::npos) d.replace(at, quoted.size(), "'op'");
    if (first_error.empty()) first_error = d;
    same_error = same_error && d == first_error;
  }
  // Four letters mean that all four answers were bools. A mix of bools and errors, or of different
  // errors, falls through to the full texts, so a failing case shows what each operator said.
  if (letters.size() == 4) return letters;
  if (letters.empty() && same_error) return first_error;
  return texts;
}

TEST(DictOrdering, PairRule) {
  // NaN is unordered even against itself, so all four operators answer false. That rules out
  // computing `<=` as the negation of `>`, which would give true.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An int is compared with a float as a float. The largest int64, 2^63 - 1, has no exact double
  // and rounds to 2^63, so it comes out equal to 0x1p63.
  const int64_t max = std::numeric_limits<int64_t>::max();
  const std::string conflict = "bool error: type conflict for 'op'";
  // The number on the other side decides how a text is parsed. "3.5" cannot be read against int 4
  // but is less than float 4.0. A leading plus is accepted, while surrounding spaces and a 0x
  // prefix are not, and 9223372036854775808 is one above the int64 range and so cannot be parsed
  // either.
  auto cannot_parse = [](const std::string& text) { return "bool error: cannot parse " + text + " as number"; };
  // Two texts are compared by bytes, even if both look like numbers: "10" is less than "9" because
  // '1' comes before '9', whereas the number 10 against the text "9" is greater. Bytes count as
  // unsigned, so é, which starts with 0xc3, comes after z at 0x7a.
  struct Case {
    std::string what;
    // The family is the type of the left side and selects the set of rows; rhs is the type of the
    // right side and completes the key.
    char family, rhs;
    // A null on either side gives an error value, and the left is checked first, so null against
    // null blames the left. An int operand that really holds text is different: there the call
    // itself fails.
    RawDataPtr bound, arg;
    std::string want;  // <, <=, >, >=
  } cases[] = {
      // numbers
      {"10, int 11", code::Dict, code::Int, Dict(Value::Int(10)), IntData(11), "TTFF"},
      {"10, float 10.0", code::Dict, code::Float, Dict(Value::Float(10)), FloatData(10), "FTFT"},
      {"int 10, float 10.0", code::Dict, code::Float, Dict(Value::Int(10)), FloatData(10), "FTFT"},
      {"max int, float 2^63", code::Dict, code::Float, Dict(Value::Int(max)), FloatData(0x1p63), "FTFT"},
      {"-3, int 2", code::Dict, code::Int, Dict(Value::Int(-3)), IntData(2), "TTFF"},
      {"2.5, int 2", code::Dict, code::Int, Dict(Value::Float(2.5)), IntData(2), "FFTT"},
      {"NaN, int 1", code::Dict, code::Int, Dict(Value::Float(nan)), IntData(1), "FFFF"},
      {"NaN, float NaN", code::Dict, code::Float, Dict(Value::Float(nan)), FloatData(nan), "FFFF"},
      {"int 5, 3", code::Int, code::Dict, IntData(5), Dict(Value::Int(3)), "FFTT"},
      {"int 5, string 5", code::Int, code::Dict, IntData(5), Dict(Value::Text("5")), "FTFT"},
      {"float 2.5, 2", code::Float, code::Dict, FloatData(2.5), Dict(Value::Int(2)), "FFTT"},
      {"int 1, NaN", code::Int, code::Dict, IntData(1), Dict(Value::Float(nan)), "FFFF"},
      // texts against numbers are parsed as the number's kind
      {"string 10, int 9", code::Dict, code::Int, Dict(Value::Text("10")), IntData(9), "FFTT"},
      {"string +10, int 10", code::Dict, code::Int, Dict(Value::Text("+10")), IntData(10), "FTFT"},
      {"string 3.5, int 4", code::Dict, code::Int, Dict(Value::Text("3.5")), IntData(4), cannot_parse("3.5")},
      {"string 3.5, float 4.0", code::Dict, code::Float, Dict(Value::Text("3.5")), FloatData(4), "TTFF"},
      {"string ' 1', int 1", code::Dict, code::Int, Dict(Value::Text(" 1")), IntData(1), cannot_parse(" 1")},
      {"string '1 ', float 1", code::Dict, code::Float, Dict(Value::Text("1 ")), FloatData(1), cannot_parse("1 ")},
      {"string 0x10, int 16", code::Dict, code::Int, Dict(Value::Text("0x10")), IntData(16), cannot_parse("0x10")},
      {"string 2^63, int 0", code::Dict, code::Int, Dict(Value::Text("9223372036854775808")), IntData(0),
       cannot_parse("9223372036854775808")},
      {"string 1e3, float 999.5", code::Dict, code::Float, Dict(Value::Text("1e3")), FloatData(999.5), "FFTT"},
      {"string abc, 1", code::String, code::Dict, StringData("abc"), Dict(Value::Int(1)), cannot_parse("abc")},
      {"string 2, 1.5", code::String, code::Dict, StringData("2"), Dict(Value::Float(1.5)), "FFTT"},
      {"10, dict string 9", code::Dict, code::Dict, Dict(Value::Int(10)), Dict(Value::Text("9")), "FFTT"},
      {"string 10, dict 9", code::Dict, code::Dict, Dict(Value::Text("10")), Dict(Value::Int(9)), "FFTT"},
      {"string 9, dict 1.5", code::Dict, code::Dict, Dict(Value::Text("9")), Dict(Value::Float(1.5)), "FFTT"},
      {"string x, dict 1", code::Dict, code::Dict, Dict(Value::Text("x")), Dict(Value::Int(1)), cannot_parse("x")},
      // texts against texts byte by byte
      {"string 10, string 9", code::Dict, code::String, Dict(Value::Text("10")), StringData("9"), "TTFF"},
      {"string 10, dict string 9", code::Dict, code::Dict, Dict(Value::Text("10")), Dict(Value::Text("9")), "TTFF"},
      {"string ab, string abc", code::Dict, code::String, Dict(Value::Text("ab")), StringData("abc"), "TTFF"},
      {"string abc, string abc", code::String, code::Dict, StringData("abc"), Dict(Value::Text("abc")), "FTFT"},
      {"string é, z", code::Dict, code::String, Dict(Value::Text("\xc3\xa9")), StringData("z"), "FFTT"},
      // payloads without order
      {"true, int 1", code::Dict, code::Int, Dict(Value::Bool(true)), IntData(1), conflict},
      {"[a], string a", code::Dict, code::String, Dict(Value::List(ValueList{Value::Text("a")})), StringData("a"),
       conflict},
      {"{}, float 1", code::Dict, code::Float, Dict(Value::Map(ValueMap())), FloatData(1), conflict},
      {"int32 1, int 1", code::Dict, code::Int, Dict(Value::Int32(1)), IntData(1), conflict},
      {"int 1, int32 1", code::Int, code::Dict, IntData(1), Dict(Value::Int32(1)), conflict},
      {"string a, true", code::String, code::Dict, StringData("a"), Dict(Value::Bool(true)), conflict},
      {"1, dict true", code::Dict, code::Dict, Dict(Value::Int(1)), Dict(Value::Bool(true)), conflict},
      {"true, dict [1]", code::Dict, code::Dict, Dict(Value::Bool(true)), Dict(Value::List(ValueList{})), conflict},
      {"true, dict 1", code::Dict, code::Dict, Dict(Value::Bool(true)), Dict(Value::Int(1)), conflict},
      // null sides
      {"null, int 1", code::Dict, code::Int, NullDict(), IntData(1), "bool error: left side of operation is null"},
      {"int 1, null", code::Int, code::Dict, IntData(1), NullDict(), "bool error: right side of operation is null"},
      {"1, null int", code::Dict, code::Int, Dict(Value::Int(1)), NullData(types::Int()),
       "bool error: right side of operation is null"},
      {"null, null", code::Dict, code::Dict, NullDict(), NullDict(), "bool error: left side of operation is null"},
      // a typed operand of another native kind is a broken call
      {"1, int holding text", code::Dict, code::Int, Dict(Value::Int(1)), Odd(types::Int(), Value::Text("1")),
       "fails: incorrect internal data type for right operand, expected int"},
  };
  // All four operators run for each case, so one expected text covers four rows.
  for (const Case& c : cases) EXPECT_EQ(Ordered(c.family, c.rhs, c.bound, Gives(c.arg)), c.want) << c.what;
}

// Ordered replaces the operator in the message with 'op', so the real wording is checked here
// through RunOp, for one-character and two-character operators.
TEST(DictOrdering, TheOperatorIsInTheConflict) {
  EXPECT_EQ(RunOp(code::Dict, "<", code::Int, Dict(Value::Bool(true)), Gives(IntData(1))),
            "bool error: type conflict for '<'");
  EXPECT_EQ(RunOp(code::Dict, ">=", code::String, Dict(Value::List(ValueList{})), Gives(StringData("a"))),
            "bool error: type conflict for '>='");
  // With the dict on the right, the message still names the operator as written, not a mirrored
  // one.
  EXPECT_EQ(RunOp(code::Int, ">", code::Dict, IntData(1), Gives(Dict(Value::Bool(false)))),
            "bool error: type conflict for '>'");
}

// The failing argument acts as a probe: "boom" appears only if the row resolves its argument, so
// its absence for a null dict shows that the left side was decided first.
TEST(DictOrdering, ArgumentsAfterTheLeftSide) {
  // A null dict is decided before the argument is resolved.
  EXPECT_EQ(Ordered(code::Dict, code::Int, NullDict(), Fails("boom")), "bool error: left side of operation is null");
  // With a value on the left the argument is needed, and its failure becomes the outcome of all
  // four operators.
  EXPECT_EQ(Ordered(code::Dict, code::Int, Dict(Value::Int(1)), Fails("boom")), "fails: boom");
  // A pending argument is passed on as pending. Its text names no operator, so the four answers
  // are equal already and fold into one.
  EXPECT_EQ(Ordered(code::String, code::Dict, StringData("a"), Awaits(9)), "awaits 9");
}

// The sixteen dict rows are the four operators times four right-hand types: dict, int, float and
// string. The other three families take only a dict on the right, which gives four rows each.
TEST(DictOrdering, RowsAndLabels) {
  // 28 rows, each labelled with its operator, none with a result type.
  ExpectRows(RegisterDictOrdering, {{code::Dict, 16}, {code::Int, 4}, {code::Float, 4}, {code::String, 4}},
             [](char, const std::string& key) {
               // The right-hand types here are encoded in a single byte at the end of the key, so
               // dropping that byte leaves the operator, whether it has one character or two.
               return RowShape{key.substr(0, key.size() - 1), {}};
             });
  // ExpectRows looks at the group in a table of its own; these lookups show that the group is also
  // part of the table the process uses.
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Dict, Op("<=", code::Dict)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Float, Op(">", code::Dict)), nullptr);
}

}  // namespace
}  // namespace llx::builtins
