// Dict values and one-row runs for the tests of the dict operators.
#pragma once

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

// How many rows one group adds to each family of a table of its own.
inline std::map<char, size_t> RowsPerFamily(void (*add)(builtins::TableBuilder&)) {
  builtins::TableBuilder t;
  add(t);
  auto table = t.Freeze();
  std::map<char, size_t> out;
  for (int family = 0; family < 256; ++family) {
    if (size_t n = table->Count(static_cast<char>(family))) out[static_cast<char>(family)] = n;
  }
  return out;
}

}  // namespace llx::testing
