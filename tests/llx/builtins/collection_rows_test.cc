/*
 * Checks the shape of the rows that the list, set and map registration functions add. Each
 * function fills a fresh builder, and the frozen table is then counted and walked, with the label,
 * handler and compiler of a row compared to what its group and key call for. A second test looks
 * up four keys in the process-wide table, to show that such rows also arrive there.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "llx/builtins/row_groups.h"
#include "llx/builtins/table.h"

namespace llx::builtins {
namespace {

namespace code = types::code;

TEST(CollectionRows, CountsAndLabels) {
  struct Group {
    std::string name;
    void (*add)(TableBuilder&);
    size_t rows;
    std::set<std::string> labelled;  // keys whose label is their operator or name
  } groups[] = {
      {"members", RegisterArrayMembers, 10, {}},
      {"block calls", RegisterArrayBlockCalls, 10, {}},
      {"set operations", RegisterArraySetOperations, 6, {}},
      {"operators", RegisterArrayOperators, 6, {"==", "!=", "+", "-"}},
      {"typed lists", RegisterTypedListComparisons, 78, {}},
      {"maps", RegisterMapMembers, 16, {"keys", "values"}},
  };
  for (const Group& g : groups) {
    TableBuilder t;
    g.add(t);
    auto table = t.Freeze();
    EXPECT_EQ(table->Count(), g.rows) << g.name;
    table->ForEachRow([&](char, const std::string& key, const chunkHandlerV2& row) {
      EXPECT_TRUE(row.Typ.NotSet()) << g.name << " " << key;
      // A null or empty test has a key of two operator characters and one type byte, hence the
      // size of 3 below.
      if (g.name == "typed lists") {
        // Comparisons carry their operator; the null and empty tests none.
        bool null_or_empty = key.size() == 3 && (key[2] == code::Nil || key[2] == code::Empty);
        std::string op = key.find("==") != std::string::npos ? "==" : "!=";
        EXPECT_EQ(row.Label, null_or_empty ? "" : op) << key;
        EXPECT_TRUE(row.f) << key;
        // Leaves the callback for this row only; the general checks below would expect other
        // labels.
        return;
      }
      EXPECT_EQ(row.Label, g.labelled.contains(key) ? key : "") << g.name << " " << key;
      // Rows for `&&` and `||` must carry no handler `f`, whichever group adds them.
      bool logical = key == "&&" || key == "||";
      EXPECT_EQ(static_cast<bool>(row.f), !logical) << g.name << " " << key;
      EXPECT_EQ(static_cast<bool>(row.Compiler), g.name == "operators") << g.name << " " << key;
    });
  }
  TableBuilder t;
  RegisterTypedListComparisons(t);
  auto typed = t.Freeze();
  EXPECT_EQ(typed->Count(code::Array), 46u) << "10 list rows, 32 list-bound scalar rows, 4 null and empty";
  for (char f : {code::Bool, code::Int, code::Float, code::String, code::Regex}) {
    EXPECT_GT(typed->Count(f), 0u) << types::Type::FromByte(f).Label();
  }
  // With the 46 list rows these 32 make up the group's 78, so no further family has a row.
  EXPECT_EQ(typed->Count(code::Bool) + typed->Count(code::Int) + typed->Count(code::Float) +
                typed->Count(code::String) + typed->Count(code::Regex),
            32u);
}

TEST(CollectionRows, TheProcessTableHoldsThem) {
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Array, "fieldDuplicates"), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Array, Elem(code::Int, "==", code::Float)), nullptr);
  // A comparison with the scalar on the left is filed under the scalar's family, not under Array.
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Float, Op("==", types::Array(types::Int()))), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Map, "keys"), nullptr);
}

}  // namespace
}  // namespace llx::builtins
