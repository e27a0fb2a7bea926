/*
 * Builds a small program around a single builtin call, executes it, and compares the printed
 * result with an expected text. ExpectBothForms walks the cases and RunBothForms runs each one
 * twice through RunOnce, which assembles the code, executes it and looks up the call's text in the
 * sink by checksum. Each run gets its own builder, runtime and sink.
 */
#include "llx/testing/row_forms.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "llx/convert.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/execution.h"
#include "llx/testing/fake_runtime.h"

namespace llx::testing {

namespace {

vindlux::llx::Primitive WireOf(const RawDataPtr& v) {
  vindlux::llx::Primitive p;
  multierr::Error err = raw2primitive(v->value, v->Type, &p);
  // A failed conversion is recorded without stopping the test, so the caller still gets `p` and
  // goes on.
  EXPECT_FALSE(err) << "cannot write the test value " << v->String() << " as a primitive: " << err.Text();
  return p;
}

std::string RunOnce(const RawDataPtr& bound, const std::string& key, const types::Type& type,
                    const std::vector<RawDataPtr>& args, const builtins::BuildBounds& bounds, bool computed) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t receiver = b.Literal(main, WireOf(bound));
  std::vector<vindlux::llx::Primitive> wire;
  // Computed: the literal becomes a chunk of `main` and the call holds only a ref to it. Otherwise
  // the primitive sits in the call itself.
  for (const RawDataPtr& a : args) wire.push_back(computed ? Ref(b.Literal(main, WireOf(a))) : WireOf(a));
  uint64_t call = b.Entrypoint(b.Function(main, key, type, receiver, std::move(wire)));
  auto runtime = std::make_shared<FakeRuntime>();
  ResultSink sink;
  std::string out;
  {
    Execution x(b.Finish(), runtime, sink);
    // The execution widens the bound of values by the largest value it
    // was given, its literals here: the row is held to `bounds` as given.
    uint64_t largest = bound->value.written_nodes();
    for (const RawDataPtr& a : args) largest = std::max<uint64_t>(largest, a->value.written_nodes());
    x.ctx->buildBounds = bounds;
    // With a bound of 100 nodes and a largest value of 7 this sets 93, which the widening brings
    // back to 100. The test before the subtraction keeps it from going below zero.
    x.ctx->buildBounds.nodes = bounds.nodes > largest ? bounds.nodes - largest : 0;
    multierr::Error err = x.Run();
    EXPECT_FALSE(err) << err.Text();
    out = sink.Text(b.Checksum(call));
  }
  runtime->Join();
  return out;
}

}  // namespace

Forms RunBothForms(const RawDataPtr& bound, const std::string& key, const types::Type& type,
                   const std::vector<RawDataPtr>& args, const builtins::BuildBounds& bounds) {
  return Forms{RunOnce(bound, key, type, args, bounds, false), RunOnce(bound, key, type, args, bounds, true)};
}

void ExpectBothForms(const std::vector<RowCall>& calls) {
  for (const RowCall& c : calls) {
    Forms f = RunBothForms(c.bound, c.key, c.type, c.args, c.bounds);
    EXPECT_EQ(f.literal, c.want) << c.what << ", arguments as literals";
    // An empty `computed_want` means "same as `want`", so a row cannot expect an empty text from
    // the computed form alone.
    EXPECT_EQ(f.computed, c.computed_want.empty() ? c.want : c.computed_want) << c.what << ", arguments computed";
  }
}

}  // namespace llx::testing
