// Many threads delivering into one execution while chains of block calls
// run: meant for the ThreadSanitizer and AddressSanitizer builds.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "llx/exec/fixture.h"

namespace llx::testing {
namespace {

using Stress = ExecTest;

TEST_F(Stress, UpdatesFromSeveralThreadsIntoChainedBlockCalls) {
  constexpr int kFields = 4;
  constexpr int kUpdates = 100;
  constexpr int kChain = 20;
  std::map<std::string, types::Type> fields;
  for (int i = 0; i < kFields; ++i) fields["f" + std::to_string(i)] = types::Int();
  runtime->AddResource("r", fields);
  runtime->OnCreate("r", {Created("r", "1")});

  // A block that adds one to its argument, and one that runs it on its
  // argument (a block call inside a block call).
  uint64_t plus = b.AddSingleValueBlock();
  uint64_t p = b.Placeholder(plus, types::Int());
  b.Entrypoint(b.Global(plus, "sum", types::Int(), {Ref(p), Int(1)}));
  uint64_t nest = b.AddSingleValueBlock();
  uint64_t q = b.Placeholder(nest, types::Int());
  b.Entrypoint(b.Global(nest, "call", types::Int(), {BlockArg(plus), Ref(q)}));

  uint64_t r = b.Global(main, "r", types::Resource("r"));
  std::vector<uint64_t> ends;
  for (int i = 0; i < kFields; ++i) {
    Watch w{Watch::When::Later, {}, {}};
    for (int u = 1; u <= kUpdates; ++u) w.updates.push_back(Update{Value::Int(u), {}});
    runtime->OnWatch("f" + std::to_string(i), w);
    uint64_t last = b.Function(main, "f" + std::to_string(i), types::Int(), r);
    for (int k = 0; k < kChain; ++k) last = b.Global(main, "call", types::Int(), {BlockArg(nest), Ref(last)});
    ends.push_back(b.Entrypoint(last));
    // Block calls over several lists beside them.
    b.Entrypoint(b.Global(main, "each", types::Array(types::Any()), {BlockArg(plus), Int(8)}));
  }
  Start();
  for (uint64_t end : ends) ASSERT_TRUE(Wait(end)) << end;
  runtime->Join();
  // Each chain is computed from the first update its field delivered.
  for (uint64_t end : ends) EXPECT_EQ(Sum(end), "int " + std::to_string(1 + kChain)) << end;
  EXPECT_EQ(runtime->Watches().size(), static_cast<size_t>(kFields));
}

}  // namespace
}  // namespace llx::testing
