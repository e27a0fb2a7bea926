/*
 * Pins the exact set of rows that five registration functions put into a builtin table. Rows runs
 * one such function on a fresh TableBuilder, freezes it and flattens each row to a string, so a
 * test is one comparison of two sets and a failure prints the rows that are missing or extra.
 * Generated sets also have their size checked, which catches a slip in the loops that build them.
 * The last test looks up sample keys in the shared table instead, to show that it holds these
 * groups too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "llx/builtins/row_groups.h"
#include "llx/builtins/table.h"

namespace llx::builtins {
namespace {

namespace code = types::code;

// Every row of a table as "<family label> <key with type bytes as labels>
// | label | result type", for reading in failures.
std::set<std::string> Rows(void (*add)(TableBuilder&)) {
  TableBuilder t;
  add(t);
  auto table = t.Freeze();
  std::set<std::string> rows;
  table->ForEachRow([&](char family, const std::string& key, const chunkHandlerV2& row) {
    std::string k;
    for (char c : key) {
      // Type codes are taken to lie below 0x20 and are spelled as labels, so the key of int + int
      // reads "+<int>". The cast keeps bytes from 0x80 up from counting as negative where char is
      // signed.
      if (static_cast<unsigned char>(c) < 0x20) {
        k += "<" + types::Type(std::string(1, c)).SafeLabel() + ">";
      } else {
        k += c;
      }
    }
    EXPECT_TRUE(row.f) << k;
    EXPECT_FALSE(row.Compiler) << k;
    rows.insert(types::Type(std::string(1, family)).SafeLabel() + " " + k + " | " + row.Label + " | " +
                (row.Typ.NotSet() ? "-" : row.Typ.SafeLabel()));
  });
  // A set swallows duplicates, so equal sizes prove that no two rows print alike and hide one
  // another.
  EXPECT_EQ(rows.size(), table->Count());
  return rows;
}

TEST(OperatorRows, Arithmetic) {
  const std::set<std::string> want = {
      "int +<int> | + | int",       "int -<int> | - | int",       "int *<int> | * | int",
      "int /<int> | / | int",       "int +<float> | + | float",   "int -<float> | - | float",
      "int *<float> | * | float",   "int /<float> | / | float",   "int *<time> | * | time",
      "float +<int> | + | float",   "float -<int> | - | float",   "float *<int> | * | float",
      "float /<int> | / | float",   "float +<float> | + | float", "float -<float> | - | float",
      "float *<float> | * | float", "float /<float> | / | float", "float *<time> | * | time",
      "time -<time> | - | -",       "time +<time> | + | -",       "time *<int> | * | time",
      "time *<float> | * | time",   "string +<string> | + | -",
  };
  EXPECT_EQ(want.size(), 23u);
  EXPECT_EQ(Rows(RegisterScalarArithmetic), want);
}

TEST(OperatorRows, LogicalOperators) {
  std::set<std::string> want;
  auto both = [&](const std::string& family, const std::string& prefix, const std::string& rhs) {
    for (const char* op : {"&&", "||"}) want.insert(family + " " + prefix + op + "<" + rhs + "> | " + op + " | -");
  };
  for (const char* family : {"bool", "int", "float", "string", "regex", "time"}) {
    for (const char* rhs : {"bool", "int", "float", "string", "regex", "time", "[]", "map"}) both(family, "", rhs);
  }
  // The element type stands before the operator in a list's key, giving "<any>&&<bool>". The pairs
  // of list or map missing from these two loops are expected in ListMapLogic.
  for (const char* rhs : {"bool", "int", "float", "string", "regex", "[]"}) both("[]", "<any>", rhs);
  for (const char* rhs : {"int", "float", "string", "regex", "time"}) both("map", "", rhs);
  // Six scalar families with 8 right sides, 6 for lists and 5 for maps make 59 pairs, doubled by
  // the two operators.
  EXPECT_EQ(want.size(), 118u);
  EXPECT_EQ(Rows(RegisterLogicalOperators), want);
}

TEST(OperatorRows, TimeMethods) {
  EXPECT_EQ(
      Rows(RegisterTimeMethods),
      (std::set<std::string>{"time days | days | -", "time hours | hours | -", "time inRange | inRange | -",
                             "time minutes | minutes | -", "time seconds | seconds | -", "time unix | unix | -"}));
}

TEST(OperatorRows, ListMapLogic) {
  std::set<std::string> want;
  for (const char* op : {"&&", "||"}) {
    const std::string o = op;
    want.insert("[] <any>" + o + "<map> | " + o + " | -");
    want.insert("map " + o + "<[]> | " + o + " | -");
    want.insert("map " + o + "<map> | " + o + " | -");
    want.insert("map " + o + "<bool> | " + o + " | -");
  }
  EXPECT_EQ(want.size(), 8u);
  EXPECT_EQ(Rows(RegisterListMapLogic), want);
}

TEST(OperatorRows, DictLogic) {
  std::set<std::string> want;
  for (const char* op : {"&&", "||"}) {
    const std::string o = op;
    for (const char* rhs : {"bool", "int", "float", "string", "regex", "time", "dict", "[]", "map"}) {
      want.insert("dict " + o + "<" + rhs + "> | " + o + " | -");
    }
    for (const char* family : {"bool", "int", "float", "string", "regex", "time", "map"}) {
      want.insert(std::string(family) + " " + o + "<dict> | " + o + " | -");
    }
  }
  // Nine right sides of dict and seven families with dict on the right, times two operators. The
  // pair dict with dict is in the first loop only.
  EXPECT_EQ(want.size(), 32u);
  EXPECT_EQ(Rows(RegisterDictLogic), want);
}

TEST(OperatorRows, TheProcessTableHoldsThem) {
  const BuiltinTable& t = BuiltinFunctionsV2();
  EXPECT_NE(t.Find(code::Int, Op("/", code::Int)), nullptr);
  EXPECT_NE(t.Find(code::Array, Elem(code::Any, "&&", code::Array)), nullptr);
  EXPECT_NE(t.Find(code::Time, "inRange"), nullptr);
  EXPECT_NE(t.Find(code::Map, Op("||", code::Array)), nullptr);
  EXPECT_NE(t.Find(code::Dict, Op("&&", code::Dict)), nullptr);
}

}  // namespace
}  // namespace llx::builtins
