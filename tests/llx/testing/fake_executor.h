// A scripted Executor for handler tests.
//
// Arguments: a chunk made by `Call(id, n)` has n ref arguments, argument i
// pointing to `ArgRef(i)`; `Arg(i, answer)` scripts what resolving it gives:
// a value, a pending ref, an error, or nothing (the argument is being
// computed and the step already waits on it). A ref without script is
// pending on itself; a literal argument is converted as the executor does.
//
// Logs: every argument resolution, every Store, every triggerChain and
// triggerChainError, every block call.
//
// Block runs: `ScriptBlocks` says what each run of a block call reports
// (per run: values by checksum, an error, and when it is delivered: at once,
// later from another thread, twice, or never). A later delivery is held
// until `JoinDeliveries` (or the destructor) sends it from a thread of its
// own, so it always comes after the handler has returned: a test of a late
// report never races the handler.
//
// Thread-safe where the real executor is: Store, triggerChain and the logs
// may be reached from delivery threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "llx/builtins/executor.h"

namespace llx::testing {

using builtins::ArgSpan;
using builtins::Chunk;
using builtins::Outcome;
using builtins::stepCache;

// What resolving one scripted argument gives.
struct Answer {
  RawDataPtr value;
  uint64_t awaited = 0;
  multierr::Error error;
};
// A value; one that carries an error comes with that error, as from the
// real executor.
Answer Gives(RawDataPtr value);
Answer Awaits(uint64_t ref);
Answer Fails(std::string text);
// Nothing reported: the step already waits on the argument.
Answer NothingYet();

// What one run of a block reports.
struct BlockRun {
  enum class Delivery { AtOnce, Later, Twice, Never };
  std::map<std::string, RawDataPtr> entrypoints;  // by checksum
  std::map<std::string, RawDataPtr> datapoints;
  multierr::Error error;        // an error the run's values carried
  multierr::Error start_error;  // starting this run fails
  Delivery delivery = Delivery::AtOnce;
};
// A run whose one entrypoint "e" reports the bool `truthy`.
BlockRun TruthyRun(bool truthy, BlockRun::Delivery delivery = BlockRun::Delivery::AtOnce);
// (run index, the run's arguments) to what it reports.
using BlockScript = std::function<BlockRun(size_t run, const std::vector<RawDataPtr>& args)>;

// The ref of the step that handler tests run (block 1, chunk 100).
inline constexpr uint64_t kStepRef = (uint64_t{1} << 32) | 100;

class FakeExecutor : public builtins::Executor {
 public:
  FakeExecutor() = default;
  ~FakeExecutor() override;
  FakeExecutor(const FakeExecutor&) = delete;
  FakeExecutor& operator=(const FakeExecutor&) = delete;

  // The ref that argument `index` of a chunk from Call points to (block 1).
  static uint64_t ArgRef(int index);
  // A FUNCTION chunk calling `id` with `n` ref arguments ArgRef(0..n-1), or
  // with the given argument primitives.
  static Chunk Call(std::string_view id, int n);
  static Chunk Call(std::string_view id, const std::vector<Primitive>& args);

  // Scripts argument `index`, or any ref.
  void Arg(int index, Answer answer);
  void Ref(uint64_t ref, Answer answer);
  void ScriptBlocks(BlockScript script);
  void SetRuntime(builtins::Runtime* runtime) { runtime_ = runtime; }

  // One argument resolution: the argument's ref (0 for a literal) and the
  // ref of the step that asked.
  struct Resolution {
    uint64_t arg_ref = 0;
    uint64_t step_ref = 0;
  };
  // One block call: the block's ref and each run's arguments.
  struct BlockCall {
    uint64_t block_ref = 0;
    std::vector<std::vector<RawDataPtr>> arg_lists;
  };
  std::vector<Resolution> Resolutions() const;
  std::vector<std::pair<uint64_t, stepCache>> Stores() const;
  std::vector<std::pair<uint64_t, RawDataPtr>> Triggers() const;
  std::vector<std::pair<uint64_t, multierr::Error>> ErrorTriggers() const;
  std::vector<BlockCall> BlockCalls() const;
  // Waits until at least `n` triggerChain calls were logged; false on time-out.
  bool WaitForTriggers(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Sends every held delivery, each from a thread of its own, and waits for
  // them.
  void JoinDeliveries();

  // Executor.
  Outcome resolveValue(const Primitive& p, uint64_t ref) override;
  Outcome ensureArgsResolved(ArgSpan args, uint64_t ref) override;
  void Store(uint64_t ref, stepCache entry) override;
  void triggerChain(uint64_t ref, const RawDataPtr& value) override;
  void triggerChainError(uint64_t ref, const multierr::Error& error) override;
  // Logged as a block call of one run with `args`; answers `run_block`.
  Outcome runBlock(const RawDataPtr& bound, const Primitive& fn, ArgSpan args, uint64_t ref) override;
  multierr::Error runFunctionBlocks(std::vector<std::vector<RawDataPtr>> arg_lists, uint64_t block_ref,
                                    builtins::BlockCallCompletion done) override;
  multierr::Error runFunctionBlock(std::vector<RawDataPtr> args, uint64_t block_ref,
                                   builtins::ResultFunction on_result) override;
  // Answer `resource_function` and `create_resource`.
  Outcome runResourceFunction(const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) override;
  Outcome createResource(const std::string& name, const builtins::Function& fn, uint64_t ref) override;
  const builtins::CodeV2& Code() const override { return code; }
  // Aborts unless SetRuntime was called: a test that reaches the runtime
  // must supply one.
  builtins::Runtime& runtime() const override;
  builtins::BuildBounds bounds() const override { return build_bounds; }

  // What the calls without script answer (default: delivered later).
  Outcome run_block;
  Outcome resource_function;
  Outcome create_resource;
  builtins::CodeV2 code;
  // What the handlers may build (the process's defaults unless a test sets
  // others).
  builtins::BuildBounds build_bounds;

 private:
  void Deliver(std::function<void()> delivery, bool later);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<uint64_t, Answer> answers_;
  BlockScript blocks_;
  builtins::Runtime* runtime_ = nullptr;
  std::vector<Resolution> resolutions_;
  std::vector<std::pair<uint64_t, stepCache>> stores_;
  std::vector<std::pair<uint64_t, RawDataPtr>> triggers_;
  std::vector<std::pair<uint64_t, multierr::Error>> error_triggers_;
  std::vector<BlockCall> block_calls_;
  std::vector<std::function<void()>> deliveries_;  // held later deliveries
};

// An outcome as one short text: "fails: <error>", "awaits <ref>", "later",
// or the value: "true", "false", "null <label>", "<label> error: <error>",
// "<label> <display text>".
std::string Describe(const Outcome& o);

// Runs the row `key` of `family` in the process's table on `bound`; a row
// that is not there fails with "no row".
Outcome RunRow(FakeExecutor& e, char family, const std::string& key, const RawDataPtr& bound, const Chunk& chunk,
               uint64_t ref = kStepRef);

}  // namespace llx::testing
