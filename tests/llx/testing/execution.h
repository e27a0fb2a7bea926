// A test-only top-level entry of the block executor, and a sink for the
// values it reports.
//
//   FakeRuntime runtime;  (a std::shared_ptr, outliving the execution)
//   ResultSink sink;
//   Execution x(b.Finish(), runtime, sink);
//   ASSERT_FALSE(x.Run());
//   EXPECT_EQ(sink.Text(b.Checksum(eq)), "true");
//
// The execution's context is `ctx` (a shared_ptr, as the executor needs):
// set its props before Run, and its globals and dispatcher to replace the
// process's global functions and builtin table (the executor's defaults)
// with test ones.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "llx/exec/executor.h"

namespace llx::testing {

// The latest value by checksum and every report in order. Safe to use from
// several threads; outlives the executions that report into it.
class ResultSink {
 public:
  // Without `log`, Log() is empty: a host that keeps only the latest value
  // of each point, which a query that reports millions of times needs.
  explicit ResultSink(bool log = true) : log_on_(log) {}
  exec::ResultCallback Callback();

  // Null when nothing was reported under the code id.
  RawDataPtr Latest(const std::string& code_id) const;
  // The latest value as one short text (see Describe): "int 5",
  // "<label> error: <text>", ...; "none" when nothing was reported.
  std::string Text(const std::string& code_id) const;
  size_t Count(const std::string& code_id) const;
  std::vector<RawResult> Log() const;
  // The latest report of each code id, in no order.
  std::vector<RawResult> Latests() const;
  // Waits until at least `reports` values came under the code id; false on
  // time-out.
  bool WaitFor(const std::string& code_id, size_t reports = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void Add(const RawResult& r);

  struct Point {
    RawDataPtr latest;
    size_t count = 0;
  };
  const bool log_on_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::unordered_map<std::string, Point> points_;
  std::vector<RawResult> log_;
};

class Execution {
 public:
  // Runs block 1 of `code` with `runtime`, reporting into `sink`.
  Execution(std::shared_ptr<const vindlux::llx::CodeV2> code, std::shared_ptr<builtins::Runtime> runtime,
            ResultSink& sink);

  // Creates, registers and runs the entry block's executor; a construction
  // error is returned and nothing runs.
  multierr::Error Run();
  // Reports `why` to every callback point of the entry block instead of
  // running it.
  multierr::Error NoRun(const multierr::Error& why);
  // Stops registrations and releases every watcher of every registered
  // block executor through the runtime.
  multierr::Error Unregister();

  std::shared_ptr<exec::YxlExecutorV2> ctx;
  exec::BlockExecutorPtr entry;  // set by Run and NoRun

 private:
  exec::ResultCallback callback_;
};

}  // namespace llx::testing
