/*
 * Runs the functions that register scalar rows, one group at a time, each into a table of its own,
 * and checks how many rows it adds and what each row carries: a label, a handler, no fixed type
 * and no compiler. A second test looks up sample keys in the table the process itself uses, which
 * the group tables never touch.
 */
#include <gtest/gtest.h>

#include <string>

#include "llx/builtins/row_call.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/table.h"

namespace llx::builtins {
namespace {

// The ip methods and "epoch" carry no label; every other row its name or
// operator.
std::string MethodLabel(char family, const std::string& key) {
  std::string name = testrows::NameOf(key);
  // Under the IP family "isUnspecified" gives an empty label while "!=" keeps its own; outside
  // that family only "epoch" goes without one.
  bool unlabelled = (family == types::code::IP && name != "==" && name != "!=") || name == "epoch";
  return unlabelled ? "" : name;
}

TEST(ScalarRows, CountsAndLabels) {
  struct Group {
    std::string name;
    void (*add)(TableBuilder&);
    size_t rows;
    // Left null, the expected label comes from cutting one byte off the key, so a group whose keys
    // end in a longer type, or in none, needs a function here.
    std::string (*label)(char family, const std::string& key) = nullptr;
  } groups[] = {
      {"constant rows", RegisterConstantRows, 52},
      {"equality", RegisterScalarEquality, 72},
      {"ordering", RegisterScalarOrdering, 40},
      {"numeric inRange", RegisterNumericInRange, 3},
      {"string methods", RegisterStringMethods, 21, MethodLabel},
      {"ip", RegisterIPBuiltins, 15, MethodLabel},
      {"version", RegisterVersionBuiltins, 26, MethodLabel},
  };
  for (const Group& g : groups) {
    // A fresh builder for each group keeps the count to that group's own rows.
    TableBuilder t;
    g.add(t);
    auto table = t.Freeze();
    EXPECT_EQ(table->Count(), g.rows) << g.name;
    table->ForEachRow([&](char family, const std::string& key, const chunkHandlerV2& row) {
      // The label is the operator or name: the key without its right-hand
      // type byte ("inRange" has none).
      std::string want = g.label ? g.label(family, key) : key == "inRange" ? key : key.substr(0, key.size() - 1);
      EXPECT_EQ(row.Label, want) << g.name;
      EXPECT_TRUE(row.f) << g.name << " " << want;
      EXPECT_TRUE(row.Typ.NotSet()) << g.name << " " << want;
      EXPECT_FALSE(row.Compiler) << g.name << " " << want;
    });
  }
  TableBuilder t;
  RegisterConstantRows(t);
  EXPECT_EQ(t.Freeze()->Count(types::code::Nil), 26u);
  TableBuilder v;
  RegisterVersionBuiltins(v);
  auto versions = v.Freeze();
  // 14, 6 and 6 add up to the 26 rows expected of the version group above, so no row can sit under
  // a fourth family.
  EXPECT_EQ(versions->Count(types::code::Version), 14u);
  EXPECT_EQ(versions->Count(types::code::String), 6u);
  EXPECT_EQ(versions->Count(types::code::Dict), 6u);
}

// Find gives null for a key without a row, so these check presence only.
TEST(ScalarRows, TheProcessTableHoldsThem) {
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::Nil, Op("==", types::code::Empty)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::IP, Op("!=", types::code::Empty)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::Time, Op(">=", types::code::Time)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::String, "inRange"), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::String, Op("contains", types::Array(types::Regex()))), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::StringSlice, Op("==", types::Array(types::String()))), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::Dict, Op("!=", types::code::IP)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::IP, "isUnspecified"), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::Dict, Op(">=", types::code::Version)), nullptr);
}

}  // namespace
}  // namespace llx::builtins
