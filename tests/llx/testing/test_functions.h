// Global functions and a bound-call dispatcher for executor tests.
//
// Globals (TestFunctions::table):
//   "sum"        the sum of its int arguments (each resolved)
//   "fail"       fails with "failed on purpose"
//   "notready"   a resources::NotReadyError for the first `not_ready`
//                calls, then int 1
//   "later"      delivered later from another thread: int v of its first
//                argument, stored and triggered after later_delay / (v+1)
//                (larger values come sooner)
//   "call"       runBlock of its first argument (a function primitive)
//                with the other arguments, no bound value
//   "each"       runFunctionBlocks of its first argument over n lists
//                (n: the second argument, an int; list i holds int i);
//                the completion stores the list of each run's first
//                entrypoint value, in run order
//   "nohandler"  a row without handler
// Every call of a name is counted (Calls), as is every completion of
// "each" (Completions).
//
// TestDispatch: a call on a resource reads the field through the runtime
// ("{}" runs a block on it); any other call runs the row of the process's
// builtin table and stores its result or error.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "llx/builtins/executor.h"
#include "llx/testing/threads.h"

namespace llx::testing {

class TestFunctions {
 public:
  TestFunctions();
  ~TestFunctions();  // joins
  TestFunctions(const TestFunctions&) = delete;
  TestFunctions& operator=(const TestFunctions&) = delete;

  std::shared_ptr<const builtins::GlobalTable> table;
  std::atomic<int> not_ready{0};
  std::chrono::milliseconds later_delay{5};

  int Calls(const std::string& name) const;
  int Completions() const { return completions_.load(); }
  // Waits for every "later" delivery started so far.
  void Join();

 private:
  void Count(const std::string& name);

  mutable std::mutex mu_;
  std::map<std::string, int> calls_;
  std::atomic<int> completions_{0};
  Threads threads_;
};

builtins::Outcome TestDispatch(builtins::Executor& e, const RawDataPtr& bound, const builtins::Chunk& chunk,
                               uint64_t ref);

}  // namespace llx::testing
