#include <gtest/gtest.h>

#include <string>

#include "llx/builtins/registers.h"
#include "llx/builtins/table.h"

namespace llx::builtins {
namespace {

TEST(ScalarRows, CountsAndLabels) {
  struct Group {
    std::string name;
    void (*add)(TableBuilder&);
    size_t rows;
  } groups[] = {
      {"constant rows", registerConstantRows, 52},
      {"equality", registerScalarEquality, 72},
      {"ordering", registerScalarOrdering, 40},
      {"numeric inRange", registerNumericInRange, 3},
  };
  for (const Group& g : groups) {
    TableBuilder t;
    g.add(t);
    auto table = t.Freeze();
    EXPECT_EQ(table->Count(), g.rows) << g.name;
    for (int family = 0; family < 256; ++family) {
      const FamilyRows* rows = table->Family(static_cast<char>(family));
      if (rows == nullptr) continue;
      for (const auto& [key, row] : *rows) {
        // The label is the operator or name: the key without its right-hand
        // type byte ("inRange" has none).
        std::string want = key == "inRange" ? key : key.substr(0, key.size() - 1);
        EXPECT_EQ(row.Label, want) << g.name;
        EXPECT_TRUE(row.f) << g.name << " " << want;
        EXPECT_TRUE(row.Typ.NotSet()) << g.name << " " << want;
        EXPECT_FALSE(row.Compiler) << g.name << " " << want;
      }
    }
  }
  TableBuilder t;
  registerConstantRows(t);
  EXPECT_EQ(t.Freeze()->Count(types::code::Nil), 26u);
}

TEST(ScalarRows, TheProcessTableHoldsThem) {
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::Nil, Op("==", types::code::Empty)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::IP, Op("!=", types::code::Empty)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::Time, Op(">=", types::code::Time)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(types::code::String, "inRange"), nullptr);
}

}  // namespace
}  // namespace llx::builtins
