/*
 * Checks which rows three register functions add to a table builder and what each row carries. The
 * first test freezes one table per group, walks it family by family and compares counts, labels
 * and handlers. The second looks up a few such rows in the process-wide table, so a group left out
 * of that table fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "llx/builtins/registers.h"
#include "llx/builtins/table.h"

namespace llx::builtins {
namespace {

namespace code = types::code;

// The key's name or operator: the key without its right-hand type.
std::string NameOf(const std::string& key) {
  // The type part begins with a byte below 0x20. The cast keeps bytes from 0x80 up from turning
  // negative where char is signed, which would end the name early.
  size_t end = 0;
  while (end < key.size() && static_cast<unsigned char>(key[end]) >= 0x20) ++end;
  return key.substr(0, end);
}

TEST(MethodRows, CountsAndLabels) {
  struct Group {
    std::string name;
    void (*add)(TableBuilder&);
    size_t rows;
  } groups[] = {
      {"string methods", registerStringMethods, 21},
      {"ip", registerIPBuiltins, 15},
      {"version", registerVersionBuiltins, 26},
  };
  for (const Group& g : groups) {
    TableBuilder t;
    g.add(t);
    auto table = t.Freeze();
    EXPECT_EQ(table->Count(), g.rows) << g.name;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int family = 0; family < 256; ++family) {
      const FamilyRows* rows = table->Family(static_cast<char>(family));
      if (rows == nullptr) continue;
      for (const auto& [key, row] : *rows) {
        std::string name = NameOf(key);
        // The ip methods and "epoch" carry no label; every other row its
        // name or operator.
        bool unlabelled = (family == code::IP && name != "==" && name != "!=") || name == "epoch";
        EXPECT_EQ(row.Label, unlabelled ? "" : name) << g.name << " " << name;
        EXPECT_TRUE(row.f) << g.name << " " << name;
        EXPECT_TRUE(row.Typ.NotSet()) << g.name << " " << name;
        EXPECT_FALSE(row.Compiler) << g.name << " " << name;
      }
    }
  }
  TableBuilder t;
  registerVersionBuiltins(t);
  auto versions = t.Freeze();
  // 14 + 6 + 6 makes the 26 rows expected of the group above, so no version row sits in another
  // family.
  EXPECT_EQ(versions->Count(code::Version), 14u);
  EXPECT_EQ(versions->Count(code::String), 6u);
  EXPECT_EQ(versions->Count(code::Dict), 6u);
}

TEST(MethodRows, TheProcessTableHoldsThem) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  EXPECT_NE(table.Find(code::String, Op("contains", types::Array(types::Regex()))), nullptr);
  EXPECT_NE(table.Find(code::StringSlice, Op("==", types::Array(types::String()))), nullptr);
  EXPECT_NE(table.Find(code::Dict, Op("!=", code::IP)), nullptr);
  EXPECT_NE(table.Find(code::IP, "isUnspecified"), nullptr);
  EXPECT_NE(table.Find(code::Version, "inRange"), nullptr);
  EXPECT_NE(table.Find(code::Dict, Op(">=", code::Version)), nullptr);
}

}  // namespace
}  // namespace llx::builtins
