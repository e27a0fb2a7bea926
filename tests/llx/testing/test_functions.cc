/*
 * Supplies small global functions with predictable results, failures and delays, plus a dispatcher
 * for calls on a bound value. The constructor fills a table of handlers, which count their calls
 * under a mutex. Some answer directly through the Outcome; "later" and "each" deliver their value
 * afterwards, by storing it under the call's ref and then triggering the chain. Since the handlers
 * capture `this`, the TestFunctions object has to outlive every execution that uses its table.
 */
#include "llx/testing/test_functions.h"

#include <thread>
#include <utility>

#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "providers-sdk/v1/resources/resources.h"

namespace llx::testing {

using builtins::Executor;
using builtins::Function;
using builtins::Outcome;

TestFunctions::TestFunctions() {
  auto t = std::make_shared<builtins::GlobalTable>();
  (*t)["sum"] = [this](Executor& e, const Function& fn, uint64_t ref) -> Outcome {
    Count("sum");
    int64_t sum = 0;
    for (const Primitive& a : fn.args()) {
      Outcome o = e.resolveValue(a, ref);
      // Stops at the first argument without a value and hands its awaited ref or error upward, so
      // a partial sum is never reported.
      if (o.awaited != 0 || o.error || !o.value) return {nullptr, o.awaited, o.error};
      // An argument that resolves to something other than an int adds nothing and raises no error.
      if (o.value->value.if_int()) sum += *o.value->value.if_int();
    }
    return {NewRawData(types::Int(), Value::Int(sum)), 0, {}};
  };
  (*t)["fail"] = [this](Executor&, const Function&, uint64_t) -> Outcome {
    Count("fail");
    return {nullptr, 0, multierr::New("failed on purpose")};
  };
  (*t)["notready"] = [this](Executor&, const Function&, uint64_t) -> Outcome {
    Count("notready");
    // fetch_sub returns the count before the decrement: with `not_ready` at 2, the calls see 2 and
    // 1 and fail, and the third sees 0 and yields 1.
    if (not_ready.fetch_sub(1) > 0) return {nullptr, 0, resources::NewNotReadyError()};
    return {NewRawData(types::Int(), Value::Int(1)), 0, {}};
  };
  (*t)["later"] = [this](Executor& e, const Function& fn, uint64_t ref) -> Outcome {
    Count("later");
    int64_t v = 0;
    if (fn.args_size() > 0) {
      Outcome o = e.resolveValue(fn.args(0), ref);
      if (o.awaited != 0 || o.error || !o.value) return {nullptr, o.awaited, o.error};
      if (o.value->value.if_int()) v = *o.value->value.if_int();
    }
    Executor* ep = &e;
    // Larger values come sooner, so runs over 0, 1, 2 report in reverse.
    auto delay = later_delay / (v > 0 ? v + 1 : 1);
    // The thread outlives this handler call, so it copies `ref`, `v` and `delay` and holds the
    // executor by plain pointer. The executor must therefore stay alive until the delivery is
    // done, which Join waits for.
    threads_.Start(std::thread([ep, ref, v, delay] {
      std::this_thread::sleep_for(delay);
      RawDataPtr d = NewRawData(types::Int(), Value::Int(v));
      // Stored before the trigger, so that the value is already in place under `ref` when the
      // chain continues.
      ep->Store(ref, builtins::stepCache{d, false});
      ep->triggerChain(ref, d);
    }));
    // An empty outcome, with no value, awaited ref or error: the result comes from the thread.
    return {};
  };
  (*t)["call"] = [this](Executor& e, const Function& fn, uint64_t ref) -> Outcome {
    Count("call");
    if (fn.args_size() == 0) return {nullptr, 0, multierr::New("call needs a block")};
    // The 1 skips the block itself, leaving the arguments that follow it.
    return e.runBlock(nullptr, fn.args(0), builtins::Args(fn.args(), 1), ref);
  };
  (*t)["each"] = [this](Executor& e, const Function& fn, uint64_t ref) -> Outcome {
    Count("each");
    if (fn.args_size() < 2) return {nullptr, 0, multierr::New("each needs a block and a count")};
    Outcome n = e.resolveValue(fn.args(1), ref);
    if (n.awaited != 0 || n.error || !n.value) return {nullptr, n.awaited, n.error};
    RefResult block = RefV2(fn.args(0));
    int64_t count = n.value && n.value->value.if_int() ? *n.value->value.if_int() : 0;
    std::vector<std::vector<RawDataPtr>> lists;
    // A count of 3 gives the lists {0}, {1} and {2}. A zero, negative or non-int count gives no
    // lists at all.
    for (int64_t i = 0; i < count; ++i) lists.push_back({NewRawData(types::Int(), Value::Int(i))});
    Executor* ep = &e;
    auto* completions = &completions_;
    multierr::Error err = e.runFunctionBlocks(
        std::move(lists), block.ref,
        [ep, ref, completions](const builtins::BlockCallResults& runs, const std::vector<multierr::Error>&) {
          completions->fetch_add(1);
          ValueList out;
          for (size_t i = 0; i < runs.size(); ++i) {
            builtins::arrayBlockCallResult r = runs.at(i);
            // A run without an entrypoint value still contributes an empty Value, so position i in
            // the result always belongs to run i.
            out.push_back(r.entrypoints.empty() || !r.entrypoints.begin()->second
                              ? Value()
                              : r.entrypoints.begin()->second->value);
          }
          RawDataPtr d = NewRawData(types::Array(types::Any()), Value::List(std::move(out)));
          ep->Store(ref, builtins::stepCache{d, false});
          ep->triggerChain(ref, d);
        });
    // Only an error from runFunctionBlocks itself is returned here; the list arrives through the
    // completion.
    return {nullptr, 0, err};
  };
  (*t)["nohandler"] = builtins::GlobalHandler();
  table = std::move(t);
}

// Joining in the body means the delivery threads have ended before any member is destroyed.
TestFunctions::~TestFunctions() { Join(); }

void TestFunctions::Count(const std::string& name) {
  std::lock_guard<std::mutex> l(mu_);
  ++calls_[name];
}

int TestFunctions::Calls(const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  // Looks the name up without inserting it, so asking about a function that was never called gives
  // 0 and leaves the map unchanged.
  auto it = calls_.find(name);
  return it == calls_.end() ? 0 : it->second;
}

void TestFunctions::Join() { threads_.Join(); }

// Reads the type of `bound` straight away, so `bound` must not be null. The resource branches
// return the executor's outcome as it is; only the builtin branch stores anything here.
Outcome TestDispatch(Executor& e, const RawDataPtr& bound, const builtins::Chunk& chunk, uint64_t ref) {
  if (bound->Type.IsResource()) {
    // A "{}" chunk without arguments has no block to run and falls through to runResourceFunction.
    if (chunk.id() == "{}" && chunk.function().args_size() > 0) {
      return e.runBlock(bound, chunk.function().args(0), builtins::Args(chunk.function().args(), 1), ref);
    }
    return e.runResourceFunction(bound, chunk, ref);
  }
  auto row = builtins::BuiltinFunctionV2(bound->Type, chunk.id());
  if (!row.ok()) return {nullptr, 0, row.error()};
  if (!row.value().f) return {nullptr, 0, multierr::New("no handler for '" + chunk.id() + "'")};
  Outcome o = row.value().f(e, bound, chunk, ref);
  if (o.value) e.Store(ref, builtins::stepCache{o.value, false});
  // The error is stored as data with an empty value, so the ref has an entry even when the call
  // failed. An outcome that only awaits another ref stores nothing.
  if (o.error) e.Store(ref, builtins::stepCache{NewRawData(types::Type(), {}, o.error), false});
  return o;
}

}  // namespace llx::testing
