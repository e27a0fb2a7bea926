/*
 * Plays the executor for handler tests: answers calls from a script and logs what the handler
 * asked for. A test scripts answers by ref and block runs by function, runs a handler through
 * RunRow, then reads the logs or the text Describe makes of the outcome. One mutex guards scripts
 * and logs, while block scripts and completions run without it because they may call back into the
 * executor. Deliveries marked later wait in a queue until JoinDeliveries sends them, so a test
 * calls that before it checks their effects.
 */
#include "llx/testing/fake_executor.h"

#include <algorithm>
#include <utility>

#include "llx/builtins/table.h"
#include "llx/convert.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "utils/multierr/abort.h"

namespace llx::testing {

Answer Gives(RawDataPtr value) {
  // Copied before the value is moved into the answer below; a null value gives an answer without
  // error.
  multierr::Error error = value ? value->Error : multierr::Error();
  return Answer{std::move(value), 0, std::move(error)};
}
Answer Awaits(uint64_t ref) { return Answer{nullptr, ref, {}}; }
Answer Fails(std::string text) { return Answer{nullptr, 0, multierr::New(std::move(text))}; }
Answer NothingYet() { return Answer{}; }

BlockRun TruthyRun(bool truthy, BlockRun::Delivery delivery) {
  BlockRun run;
  run.entrypoints["e"] = truthy ? BoolTrueData() : BoolFalseData();
  run.delivery = delivery;
  return run;
}

FakeExecutor::~FakeExecutor() { JoinDeliveries(); }

// Block 1 sits in the high 32 bits and the 1-based chunk number in the low ones: index 0 gives
// 4294967297. Index 99 would give chunk 100, which is kStepRef, so calls need to stay below 100
// arguments.
uint64_t FakeExecutor::ArgRef(int index) { return (uint64_t{1} << 32) | static_cast<uint64_t>(index + 1); }

Chunk FakeExecutor::Call(std::string_view id, int n) {
  std::vector<Primitive> args;
  for (int i = 0; i < n; ++i) {
    Primitive p;
    p.set_type(std::string(1, types::code::Ref));
    p.set_value(Int2Bytes(static_cast<int64_t>(ArgRef(i))));
    args.push_back(std::move(p));
  }
  return Call(id, args);
}

Chunk FakeExecutor::Call(std::string_view id, const std::vector<Primitive>& args) {
  Chunk c;
  c.set_call(vindlux::llx::Chunk::FUNCTION);
  c.set_id(std::string(id));
  for (const Primitive& a : args) *c.mutable_function()->add_args() = a;
  return c;
}

void FakeExecutor::Arg(int index, Answer answer) { Ref(ArgRef(index), std::move(answer)); }

void FakeExecutor::Ref(uint64_t ref, Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  // A second script for the same ref replaces the first. Resolving does not use an answer up, so
  // it repeats until it is replaced.
  answers_[ref] = std::move(answer);
}

void FakeExecutor::ScriptBlocks(BlockScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  blocks_ = std::move(script);
}

std::vector<FakeExecutor::Resolution> FakeExecutor::Resolutions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resolutions_;
}

std::vector<std::pair<uint64_t, stepCache>> FakeExecutor::Stores() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stores_;
}

std::vector<std::pair<uint64_t, RawDataPtr>> FakeExecutor::Triggers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return triggers_;
}

std::vector<std::pair<uint64_t, multierr::Error>> FakeExecutor::ErrorTriggers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return error_triggers_;
}

std::vector<FakeExecutor::BlockCall> FakeExecutor::BlockCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return block_calls_;
}

bool FakeExecutor::WaitForTriggers(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Triggers logged before the call count too, since the predicate is checked before the first
  // wait. Error triggers wake the waiter but do not count towards `n`.
  return changed_.wait_for(lock, timeout, [&] { return triggers_.size() >= n; });
}

void FakeExecutor::JoinDeliveries() {
  // A delivery may start further ones (a completion that runs blocks).
  for (;;) {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Taken out under the lock but run without it: a delivery may call Store or triggerChain,
      // which lock the same mutex. What a delivery queues in turn lands in the emptied list and is
      // sent in the next round.
      held.swap(deliveries_);
    }
    if (held.empty()) return;
    std::vector<std::thread> threads;
    threads.reserve(held.size());
    for (auto& delivery : held) threads.emplace_back(std::move(delivery));
    for (auto& t : threads) t.join();
  }
}

Outcome FakeExecutor::resolveValue(const Primitive& p, uint64_t ref) {
  if (p.type() == std::string(1, types::code::Ref)) {
    RefResult r = RefV2(p);
    if (!r.ok) return Outcome{nullptr, 0, multierr::New("fake executor: the argument holds no ref")};
    std::lock_guard<std::mutex> lock(mu_);
    // Logged before the lookup, so a ref without script shows up in Resolutions as well.
    resolutions_.push_back({r.ref, ref});
    auto it = answers_.find(r.ref);
    if (it == answers_.end()) return Outcome{nullptr, r.ref, {}};
    return Outcome{it->second.value, it->second.awaited, it->second.error};
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    resolutions_.push_back({0, ref});
  }
  RawDataPtr v = PrimitiveRawData(p);
  return Outcome{v, 0, v->Error};
}

Outcome FakeExecutor::ensureArgsResolved(ArgSpan args, uint64_t ref) {
  for (const Primitive* a : args) {
    Outcome o = resolveValue(*a, ref);
    // Stops at the first argument that is not ready, so those after it are neither resolved nor
    // logged. With arguments (value, error, value) the log gains two entries and the outcome is
    // the error.
    if (o.error || o.awaited != 0 || !o.value) return Outcome{nullptr, o.awaited, o.error};
  }
  // Also the answer for an empty argument list; the nil only says that nothing is left to wait
  // for.
  return Outcome{NilData(), 0, {}};
}

void FakeExecutor::Store(uint64_t ref, stepCache entry) {
  std::lock_guard<std::mutex> lock(mu_);
  stores_.emplace_back(ref, std::move(entry));
  changed_.notify_all();
}

void FakeExecutor::triggerChain(uint64_t ref, const RawDataPtr& value) {
  std::lock_guard<std::mutex> lock(mu_);
  triggers_.emplace_back(ref, value);
  changed_.notify_all();
}

void FakeExecutor::triggerChainError(uint64_t ref, const multierr::Error& error) {
  std::lock_guard<std::mutex> lock(mu_);
  error_triggers_.emplace_back(ref, error);
  changed_.notify_all();
}

Outcome FakeExecutor::runBlock(const RawDataPtr& bound, const Primitive& fn, ArgSpan args, uint64_t ref) {
  std::vector<RawDataPtr> values;
  // Converts the primitives directly, without going through resolveValue: scripted answers do not
  // apply here and no resolution is logged.
  for (const Primitive* a : args) values.push_back(PrimitiveRawData(*a));
  std::lock_guard<std::mutex> lock(mu_);
  block_calls_.push_back(BlockCall{RefV2(fn).ref, {std::move(values)}});
  return run_block;
}

void FakeExecutor::Deliver(std::function<void()> delivery, bool later) {
  if (!later) {
    // Runs on the caller's thread, before the handler's own call returns. The mutex must not be
    // held here, because the completion may log to this executor.
    delivery();
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  deliveries_.emplace_back(std::move(delivery));
}

// Asks the script about each run first and only then decides on one completion for all of them. An
// empty `arg_lists` completes at once with no results.
multierr::Error FakeExecutor::runFunctionBlocks(std::vector<std::vector<RawDataPtr>> arg_lists, uint64_t block_ref,
                                                builtins::BlockCallCompletion done) {
  BlockScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    block_calls_.push_back(BlockCall{block_ref, arg_lists});
    // Copied so that the script can run after the lock is released and may itself use the
    // executor.
    script = blocks_;
  }
  std::vector<BlockRun> runs;
  for (size_t i = 0; i < arg_lists.size(); ++i) {
    BlockRun run = script ? script(i, arg_lists[i]) : BlockRun{};
    // The first run that cannot start ends the call: later runs are not scripted and `done` is
    // never called. The block call stays in the log.
    if (run.start_error) return run.start_error;
    runs.push_back(std::move(run));
  }
  auto any = [&](BlockRun::Delivery d) {
    return std::any_of(runs.begin(), runs.end(), [d](const BlockRun& r) { return r.delivery == d; });
  };
  // The completion waits for every run: one that never reports holds it
  // back for good.
  if (any(BlockRun::Delivery::Never)) return {};
  std::vector<builtins::arrayBlockCallResult> results;
  std::vector<multierr::Error> errors;
  for (const BlockRun& r : runs) {
    results.push_back(builtins::arrayBlockCallResult{r.entrypoints, r.datapoints});
    // Holds just the runs that failed, so a position in `errors` is not a run index: if only run 2
    // of three fails, its error is at 0.
    if (r.error) errors.push_back(r.error);
  }
  // One run decides for the whole call: a single Twice among AtOnce runs repeats the full
  // completion, and a single Later holds it back. Together they give two completions from the
  // delivery thread.
  bool twice = any(BlockRun::Delivery::Twice);
  Deliver(
      [done = std::move(done), results = std::move(results), errors = std::move(errors), twice] {
        done(builtins::ListedBlockCallResults(results), errors);
        if (twice) done(builtins::ListedBlockCallResults(results), errors);
      },
      any(BlockRun::Delivery::Later));
  return {};
}

multierr::Error FakeExecutor::runFunctionBlock(std::vector<RawDataPtr> args, uint64_t block_ref,
                                               builtins::ResultFunction on_result) {
  BlockScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    block_calls_.push_back(BlockCall{block_ref, {args}});
    script = blocks_;
  }
  // Without a script the run is empty, so the call succeeds but `on_result` is not called.
  BlockRun run = script ? script(0, args) : BlockRun{};
  if (run.start_error) return run.start_error;
  if (run.delivery == BlockRun::Delivery::Never) return {};
  int times = run.delivery == BlockRun::Delivery::Twice ? 2 : 1;
  Deliver(
      [on_result = std::move(on_result), run, times] {
        // Reports value by value, entrypoints before datapoints, and Twice repeats the whole
        // sequence: one of each gives four calls, in the order entrypoint, datapoint, entrypoint,
        // datapoint.
        for (int n = 0; n < times; ++n) {
          for (const auto& [checksum, v] : run.entrypoints) on_result(RawResult{v, checksum, 0});
          for (const auto& [checksum, v] : run.datapoints) on_result(RawResult{v, checksum, 0});
        }
      },
      run.delivery == BlockRun::Delivery::Later);
  return {};
}

Outcome FakeExecutor::runResourceFunction(const RawDataPtr&, const Chunk&, uint64_t) { return resource_function; }

Outcome FakeExecutor::createResource(const std::string&, const builtins::Function&, uint64_t) {
  return create_resource;
}

builtins::Runtime& FakeExecutor::runtime() const {
  if (runtime_ == nullptr) multierr::Panic("fake executor: the test set no runtime");
  return *runtime_;
}

// The order of the checks matters: an error hides a pending ref, which hides a value. The form
// "<label> error:" therefore appears only if the value carries an error that the outcome itself
// does not.
std::string Describe(const Outcome& o) {
  if (o.error) return "fails: " + o.error.Text();
  if (o.awaited != 0) return "awaits " + std::to_string(o.awaited);
  if (!o.value) return "later";
  const RawData& v = *o.value;
  std::string label = v.Type.SafeLabel();
  if (v.Error) return label + " error: " + v.Error.Text();
  // Comes before the bool check, so a bool without a value reads as null and not as "false".
  if (v.value.is_none()) return "null " + label;
  if (const bool* b = v.value.if_bool()) return *b ? "true" : "false";
  return label + " " + v.String();
}

Outcome RunRow(FakeExecutor& e, char family, const std::string& key, const RawDataPtr& bound, const Chunk& chunk,
               uint64_t ref) {
  const builtins::chunkHandlerV2* row = builtins::BuiltinFunctionsV2().Find(family, key);
  // A missing row and a row without a function both become an ordinary failure, which Describe
  // shows as "fails: no row".
  if (row == nullptr || !row->f) return Outcome{nullptr, 0, multierr::New("no row")};
  return row->f(e, bound, chunk, ref);
}

}  // namespace llx::testing
