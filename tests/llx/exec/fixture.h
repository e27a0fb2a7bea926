// What the executor tests share: code under construction, a runtime, the
// test functions and a sink, and the execution built from them. The
// execution calls the test functions and TestDispatch unless a test clears
// `test_functions` before Make: then it calls the process's global
// functions and builtin table, as in production.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "llx/code.h"
#include "llx/dereference.h"
#include "llx/primitive.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/execution.h"
#include "llx/testing/fake_runtime.h"
#include "llx/testing/test_functions.h"
#include "logger/logger.h"

namespace llx::testing {

class ExecTest : public ::testing::Test {
 protected:
  ExecTest() : runtime(std::make_shared<FakeRuntime>()) { main = b.AddBlock(); }
  ~ExecTest() override {
    // Deliveries end before the execution goes; the runtime outlives it.
    fns.Join();
    runtime->Join();
    fns.Join();
    x.reset();
  }

  // Builds the execution from the code so far and runs it.
  Execution& Start() {
    Make();
    multierr::Error err = x->Run();
    EXPECT_FALSE(err) << err.Text();
    return *x;
  }
  Execution& Make() {
    x = std::make_unique<Execution>(b.Finish(), runtime, sink);
    if (test_functions) {
      x->ctx->globals = fns.table;
      x->ctx->dispatch = TestDispatch;
    }
    return *x;
  }
  std::string Sum(uint64_t ref) const { return sink.Text(b.Checksum(ref)); }
  size_t Count(uint64_t ref) const { return sink.Count(b.Checksum(ref)); }
  bool Wait(uint64_t ref, size_t n = 1) const { return sink.WaitFor(b.Checksum(ref), n); }

  bool test_functions = true;
  CodeBuilder b;
  uint64_t main = 0;
  std::shared_ptr<FakeRuntime> runtime;
  TestFunctions fns;
  ResultSink sink;
  std::unique_ptr<Execution> x;
};

// The process's global functions and builtin table, at the provider's log
// level: the trace lines of thousands of block runs would be most of the
// work.
class QuietExecTest : public ExecTest {
 protected:
  QuietExecTest() : level_(logger::GlobalLevel()) {
    test_functions = false;
    logger::SetGlobalLevel(logger::Level::kWarn);
  }
  ~QuietExecTest() override { logger::SetGlobalLevel(level_); }

 private:
  logger::Level level_;
};

inline Primitive Int(int64_t i) { return IntPrimitive(i); }
inline Primitive Str(std::string_view s) { return StringPrimitive(s); }

}  // namespace llx::testing
