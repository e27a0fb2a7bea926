// Dict values and one-row runs for the tests of the dict operators.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "llx/builtins/table.h"
#include "llx/testing/fake_executor.h"

namespace llx::testing {

inline RawDataPtr Dict(Value payload) { return NewRawData(types::Dict(), std::move(payload)); }
inline RawDataPtr NullDict() { return NewRawData(types::Dict()); }

// The row `op` + `rhs` of `family` on `bound`, its argument answered by
// `arg`, described.
inline std::string RunOp(char family, const std::string& op, const types::Type& rhs, const RawDataPtr& bound,
                         const Answer& arg) {
  FakeExecutor e;
  e.Arg(0, arg);
  return Describe(RunRow(e, family, builtins::Op(op, rhs), bound, FakeExecutor::Call(op, 1)));
}
inline std::string RunOp(char family, const std::string& op, char rhs, const RawDataPtr& bound, const Answer& arg) {
  return RunOp(family, op, types::Type::FromByte(rhs), bound, arg);
}

// Checks the rows of one group in a table of their own: how many each
// family has, and that each has a handler, no key compiler, and the label
// and declared result type that `want` gives for its family and key.
struct RowShape {
  std::string label;
  types::Type typ;
};
inline void ExpectRows(void (*add)(builtins::TableBuilder&), const std::map<char, size_t>& counts,
                       const std::function<RowShape(char family, const std::string& key)>& want) {
  builtins::TableBuilder t;
  add(t);
  auto table = t.Freeze();
  std::map<char, size_t> got;
  for (int f = 0; f < 256; ++f) {
    const auto family = static_cast<char>(f);
    const builtins::FamilyRows* rows = table->Family(family);
    if (rows == nullptr) continue;
    got[family] = rows->size();
    for (const auto& [key, row] : *rows) {
      RowShape shape = want(family, key);
      EXPECT_EQ(row.Label, shape.label) << key;
      EXPECT_EQ(row.Typ.bytes(), shape.typ.bytes()) << key;
      EXPECT_TRUE(row.f) << key;
      EXPECT_FALSE(row.Compiler) << key;
    }
  }
  EXPECT_EQ(got, counts);
}

}  // namespace llx::testing
