// One call of a table row through the fake executor, for the tests of the
// method rows.
#pragma once

#include <string>
#include <vector>

#include "llx/testing/fake_executor.h"

namespace llx::builtins::testrows {

// The key's name or operator: the key without its right-hand type.
inline std::string NameOf(const std::string& key) {
  size_t end = 0;
  while (end < key.size() && static_cast<unsigned char>(key[end]) >= 0x20) ++end;
  return key.substr(0, end);
}

struct Ran {
  std::string outcome;  // Describe's text, or what `show` made of the outcome
  size_t resolved = 0;  // arguments the row resolved
  bool shared = false;  // the result is BoolTrueData or BoolFalseData itself
};

// Runs the row `key` of `family` on `bound`; the chunk's id is `name` and
// its arguments answer as `args` script them.
inline Ran Invoke(char family, const std::string& key, const RawDataPtr& bound,
                  const std::vector<llx::testing::Answer>& args, const std::string& name,
                  std::string (*show)(const Outcome&) = llx::testing::Describe) {
  llx::testing::FakeExecutor e;
  for (size_t i = 0; i < args.size(); ++i) e.Arg(static_cast<int>(i), args[i]);
  Outcome o = llx::testing::RunRow(e, family, key, bound,
                                   llx::testing::FakeExecutor::Call(name, static_cast<int>(args.size())));
  return Ran{show(o), e.Resolutions().size(), o.value == BoolTrueData() || o.value == BoolFalseData()};
}

}  // namespace llx::builtins::testrows
